// Input and message services over the calling thread's queue and the system's input state.
#include "pal/input.h"

#include "windowing/input_logic.h"

namespace Tessmark::Meridox::PAL {
namespace {

using Input::detail::BreakSystem;
using Input::detail::GestureState;
using Input::detail::GestureSystem;
using Input::detail::PointerSystem;

LPARAM messageExtraInfo() { return GetMessageExtraInfo(); }
SHORT keyState(int key) { return GetKeyState(key); }
SHORT asyncKeyState(int key) { return GetAsyncKeyState(key); }
BOOL cursorPos(POINT* p) { return GetCursorPos(p); }
HWND foregroundWindow() { return GetForegroundWindow(); }
BOOL screenToClient(HWND window, POINT* p) { return ScreenToClient(window, p); }
int screenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
ULONGLONG tickCount64() { return GetTickCount64(); }
LONG messageTime() { return GetMessageTime(); }
DWORD windowProcess(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) ? process : 0;
}
DWORD currentProcess() { return GetCurrentProcessId(); }

template <typename F>
F user32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"User32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

// The host reads these between calls; each call overwrites them.
AsyncApi::Input::PointerEventData g_pointer{};
GestureState g_gesture{};

}  // namespace

namespace Operation {

bool userBreak(bool onlyWhenBusy, unsigned int busyMilliseconds) {
  static constexpr BreakSystem system{tickCount64,    messageTime,   foregroundWindow,
                                      windowProcess,  currentProcess, asyncKeyState};
  return Input::detail::userBreak(system, onlyWhenBusy, busyMilliseconds);
}

bool isKeyPressed(int virtualKey) {
  const SHORT state = GetKeyState(virtualKey);
  return virtualKey == VK_CAPITAL ? (state & 1) != 0 : state < 0;
}

bool isKeyPressedAsync(int virtualKey) {
  const SHORT state = GetAsyncKeyState(virtualKey);
  return virtualKey == VK_CAPITAL ? (state & 1) != 0 : state < 0;
}

void drainMsgQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_MOUSEMOVE, 0x020E, PM_REMOVE | PM_NOYIELD)) {}
  while (PeekMessageW(&msg, nullptr, WM_KEYDOWN, 0x0109, PM_REMOVE | PM_NOYIELD)) {}
}

bool hasKeyboard() { return true; }
bool hasMouse() { return true; }
void setMouseAvailability(bool) {}
void setPhysicalKeyboardAvailability(bool) {}

}  // namespace Operation

namespace Input {

bool getPointerEventData(unsigned int pointerId, const PointerEventData*& data) {
  // Looked up at every call: GetPointerPenInfo is missing on older systems.
  const PointerSystem system{
      user32Function<decltype(PointerSystem::getPointerInfo)>("GetPointerInfo"),
      user32Function<decltype(PointerSystem::getPointerPenInfo)>("GetPointerPenInfo"),
      messageExtraInfo, keyState, cursorPos, foregroundWindow, screenToClient};
  if (!detail::fillPointerRecord(system, pointerId, g_pointer)) return false;
  data = &g_pointer;
  return true;
}

bool getGestureEventData(std::int64_t gestureInfo, const GestureEventData*& data) {
  static const GestureSystem system{
      user32Function<decltype(GestureSystem::getGestureInfo)>("GetGestureInfo"),
      user32Function<decltype(GestureSystem::closeGestureInfoHandle)>("CloseGestureInfoHandle"),
      screenWidth, screenToClient};
  return detail::fillGestureRecord(system, g_gesture, gestureInfo, data);
}

bool setCurrentEvent(const AsyncApi::Input::Event*) { return false; }

}  // namespace Input

namespace MessageUtilities {
bool hasPendingMessage(unsigned int message) { return hasPendingMessage(message, message); }
bool hasPendingMessage(unsigned int first, unsigned int last) {
  MSG msg;
  return PeekMessageW(&msg, nullptr, first, last, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}
std::int64_t getMessageExtraInfo() { return static_cast<std::int64_t>(GetMessageExtraInfo()); }
}  // namespace MessageUtilities

namespace Clipboard {
std::uint16_t registerClipboardFormat(const wchar_t* name) {
  return static_cast<std::uint16_t>(RegisterClipboardFormatW(name));
}
}  // namespace Clipboard

namespace OnCanvasUI {
MxPoint<int> getDynamicInputPosition(const WindowingSystem::WindowHandle& window,
                                     const MxPoint<int>& p) {
  POINT pt{p.x, p.y};
  if (!ClientToScreen(static_cast<HWND>(window.rawNativePtr()), &pt)) return p;
  return {pt.x, pt.y};
}
MxPoint<int> getDynamicInputOffset() {
  return {GetSystemMetrics(SM_CXCURSOR) / 2, GetSystemMetrics(SM_CYCURSOR) / 2};
}
}  // namespace OnCanvasUI

namespace NimbraDynamicInput {
bool getWindowExtents(const char*, const char*, int, int, int, int& width, int& height) {
  width = 50;
  height = 30;
  return true;
}
}  // namespace NimbraDynamicInput

}  // namespace Tessmark::Meridox::PAL
