// Windows and message pumping for tests that need a thread's message loop.
#pragma once

#include <windows.h>

#include <functional>

namespace mxpal::test {

// A message-only window of the calling thread, destroyed with the object.
class MessageWindow {
public:
  MessageWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MxPalTestMessageWindow";
    RegisterClassExW(&wc);
    m_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
  }
  ~MessageWindow() { if (m_window) DestroyWindow(m_window); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  HWND get() const { return m_window; }

private:
  HWND m_window = nullptr;
};

// Pumps the calling thread's messages, handing each to `onMessage` (true: handled, not
// dispatched), until done() holds or timeoutMs passes. Returns done().
inline bool pumpUntil(const std::function<bool()>& done, const std::function<bool(MSG&)>& onMessage,
                      DWORD timeoutMs = 10000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return done();
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (onMessage && onMessage(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

inline bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
  return pumpUntil(done, nullptr, timeoutMs);
}

}  // namespace mxpal::test
