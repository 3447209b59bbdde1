// How pointer, gesture and user-break answers are built from the system's records. The system
// calls come in through a table, so that records the system here cannot produce (pen and touch
// pointers, gestures, other processes in front) can be fed in.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pal/input.h"

namespace Tessmark::Meridox::PAL::Input::detail {

struct PointerSystem {
  // Null where the system lacks them; both present selects the pointer path.
  BOOL(WINAPI* getPointerInfo)(UINT32, POINTER_INFO*);
  BOOL(WINAPI* getPointerPenInfo)(UINT32, POINTER_PEN_INFO*);
  LPARAM (*messageExtraInfo)();
  SHORT (*keyState)(int);
  BOOL (*cursorPos)(POINT*);
  HWND (*foregroundWindow)();
  BOOL (*screenToClient)(HWND, POINT*);
};

// Zeroes record and fills it for pointerId; false when the pointer cannot be read.
bool fillPointerRecord(const PointerSystem& system, unsigned int pointerId,
                       PointerEventData& record);

struct GestureSystem {
  BOOL(WINAPI* getGestureInfo)(HGESTUREINFO, GESTUREINFO*);
  BOOL(WINAPI* closeGestureInfoHandle)(HGESTUREINFO);
  int (*screenWidth)();
  BOOL (*screenToClient)(HWND, POINT*);
};

// The gesture record with the library's own state behind it.
struct GestureState {
  GestureEventData data;
  float baseDistance;
  std::int64_t lastHandle;
};

bool fillGestureRecord(const GestureSystem& system, GestureState& state, std::int64_t handle,
                       const GestureEventData*& data);

// Milliseconds since a message's time stamp (GetMessageTime, ms since start-up in 32 bits),
// correct across the wrap of the 32-bit tick count.
std::uint32_t messageAge(std::uint64_t tickCount64, LONG messageTime);

struct BreakSystem {
  ULONGLONG (*tickCount64)();
  LONG (*messageTime)();
  HWND (*foregroundWindow)();
  DWORD (*windowProcess)(HWND);  // 0 when the window names no process
  DWORD (*currentProcess)();
  SHORT (*asyncKeyState)(int);
};

bool userBreak(const BreakSystem& system, bool onlyWhenBusy, unsigned int busyMilliseconds);

}  // namespace Tessmark::Meridox::PAL::Input::detail
