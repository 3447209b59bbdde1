/// \file
/// Input and message services: user break and key state, pointer, pen, touch and gesture
/// records, message-queue probes, clipboard formats and the placement of dynamic input.
///
/// Everything here runs on the user-interface thread that owns the queue and the windows.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "pal/export.h"
#include "pal/windowing.h"

namespace Tessmark::Meridox::AsyncApi::Input {

class Event;

/// A pointer's state as the host's input layer reads it.
struct PointerEventData {
  std::int32_t pointerId;
  std::int32_t pointerType;     ///< 1 generic, 2 touch, 3 pen, 4 mouse, 5 touchpad, 0 other
  float x, y;                   ///< client coordinates of the target window
  std::int32_t buttons;         ///< 1 first, 2 second, 4 third, 0x10 fourth, 8 fifth
  std::int32_t changedButtons;  ///< the button whose state changed, same bits
  std::int32_t modifiers;       ///< 1 Alt, 2 Ctrl, 4 Shift
  std::uint8_t inContact;
  std::uint32_t pressure;
  std::uint32_t rotation;
  std::int32_t tiltX;
  std::int32_t tiltY;
  std::uint8_t inverted;        ///< the pen's eraser end
  std::int32_t penMask;         ///< valid pen fields: 1 pressure, 2 rotation, 4 tilt X, 8 tilt Y
};
static_assert(offsetof(PointerEventData, pointerType) == 4 && offsetof(PointerEventData, x) == 8 &&
              offsetof(PointerEventData, y) == 12 && offsetof(PointerEventData, buttons) == 16 &&
              offsetof(PointerEventData, changedButtons) == 20 &&
              offsetof(PointerEventData, modifiers) == 24 &&
              offsetof(PointerEventData, inContact) == 28 &&
              offsetof(PointerEventData, pressure) == 32 &&
              offsetof(PointerEventData, rotation) == 36 && offsetof(PointerEventData, tiltX) == 40 &&
              offsetof(PointerEventData, tiltY) == 44 && offsetof(PointerEventData, inverted) == 48 &&
              offsetof(PointerEventData, penMask) == 52 && sizeof(PointerEventData) == 56);

/// A gesture as the host's input layer reads it.
struct GestureEventData {
  std::int32_t kind;  ///< 0 none, 1 zoom, pan or rotate, 2 two-finger tap, 3 press and tap
  float x, y;         ///< client coordinates of the target window
  float scale;        ///< current distance over the distance at the gesture's begin
  float angle;        ///< radians
  std::int32_t flags; ///< 1 begin, 2 inertia, 4 end
};
static_assert(offsetof(GestureEventData, x) == 4 && offsetof(GestureEventData, y) == 8 &&
              offsetof(GestureEventData, scale) == 12 && offsetof(GestureEventData, angle) == 16 &&
              offsetof(GestureEventData, flags) == 20 && sizeof(GestureEventData) == 24);

}  // namespace Tessmark::Meridox::AsyncApi::Input

namespace Tessmark::Meridox::PAL {

namespace Operation {

/// Whether the user asks to break the running operation: Escape is down and no other process's
/// window is in front. onlyWhenBusy: false while the thread took a message within
/// busyMilliseconds (it is not busy).
MXPAL_API bool userBreak(bool onlyWhenBusy, unsigned int busyMilliseconds);
/// The key is down (for VK_CAPITAL: Caps Lock is on), as the thread's messages last saw it.
MXPAL_API bool isKeyPressed(int virtualKey);
/// The same, from the keyboard's state now. For VK_CAPITAL this is the low bit of
/// GetAsyncKeyState, which Windows sets when the key was pressed since the previous query.
MXPAL_API bool isKeyPressedAsync(int virtualKey);
/// Removes the calling thread's pending mouse messages, then its keyboard messages.
MXPAL_API void drainMsgQueue();
MXPAL_API bool hasKeyboard();  ///< true
MXPAL_API bool hasMouse();     ///< true
MXPAL_API void setMouseAvailability(bool available);             ///< ignored
MXPAL_API void setPhysicalKeyboardAvailability(bool available);  ///< ignored

}  // namespace Operation

namespace Input {

using AsyncApi::Input::GestureEventData;
using AsyncApi::Input::PointerEventData;

/// Fills the process-wide pointer record for pointerId (zeroed first); on true data points at
/// it. Where the system has no pointer functions, the record is rebuilt from the current
/// message (true only when pointerId is the one its extra info names). The record is
/// overwritten by the next call.
MXPAL_API bool getPointerEventData(unsigned int pointerId, const PointerEventData*& data);
/// Fills the process-wide gesture record from a gesture handle (closed after reading). The same
/// handle again reports the record without reading; a begin only records the base distance
/// and points data at the zeroed record.
MXPAL_API bool getGestureEventData(std::int64_t gestureInfo, const GestureEventData*& data);
MXPAL_API bool setCurrentEvent(const AsyncApi::Input::Event* event);  ///< false

}  // namespace Input

namespace MessageUtilities {
/// Whether the calling thread's queue holds such a message (nothing is removed).
MXPAL_API bool hasPendingMessage(unsigned int message);
MXPAL_API bool hasPendingMessage(unsigned int first, unsigned int last);
MXPAL_API std::int64_t getMessageExtraInfo();
}  // namespace MessageUtilities

namespace Clipboard {
/// The registered format's number, 0 on failure.
MXPAL_API std::uint16_t registerClipboardFormat(const wchar_t* name);
}  // namespace Clipboard

namespace OnCanvasUI {
/// p from client to screen coordinates of window; p itself when that fails.
MXPAL_API MxPoint<int> getDynamicInputPosition(const WindowingSystem::WindowHandle& window,
                                               const MxPoint<int>& p);
/// Half the cursor's size.
MXPAL_API MxPoint<int> getDynamicInputOffset();
}  // namespace OnCanvasUI

namespace NimbraDynamicInput {
/// 50 x 30, always.
MXPAL_API bool getWindowExtents(const char* unused1, const char* unused2, int unused3,
                                int unused4, int unused5, int& width, int& height);
}  // namespace NimbraDynamicInput

}  // namespace Tessmark::Meridox::PAL
