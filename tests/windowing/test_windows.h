// Windows for the windowing tests. Under Xvfb without a window manager, hiding or destroying a
// shown top-level window costs about two seconds, so each test process shows one parent and
// leaves it to process exit; everything else is a child of it or hidden.
#pragma once

#include <windows.h>

namespace mxpal::test {

inline const wchar_t* testWindowClass() {
  static const wchar_t* const name = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"MxPalTestWindow";
    RegisterClassExW(&wc);
    return wc.lpszClassName;
  }();
  return name;
}

inline void pumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A shown top-level window of this thread, 400 x 300 client area. Shown without activation:
// only the input tests, which hold the desktop lock, bring a window to the front.
inline HWND shownParent() {
  static const HWND window = [] {
    RECT r{0, 0, 400, 300};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND w = CreateWindowExW(0, testWindowClass(), L"MxPal test", WS_OVERLAPPEDWINDOW, 40, 40,
                             r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ShowWindow(w, SW_SHOWNOACTIVATE);
    UpdateWindow(w);
    pumpPending();
    return w;
  }();
  return window;
}

// A visible child of the shown parent (cheap to destroy).
inline HWND childWindow(int x, int y, int width, int height, HWND parent = shownParent()) {
  return CreateWindowExW(0, testWindowClass(), L"", WS_CHILD | WS_VISIBLE, x, y, width, height,
                         parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A hidden top-level window (cheap to destroy).
inline HWND hiddenWindow() {
  return CreateWindowExW(0, testWindowClass(), L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

inline SIZE clientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// The colour at a client point of window, as the screen shows it.
inline COLORREF pixelAt(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return c;
}

}  // namespace mxpal::test
