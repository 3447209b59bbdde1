// Window handles, device contexts, views, dummy views and system colours.
#include "pal/windowing.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Tessmark::Meridox::PAL {
namespace WindowingSystem {

WindowHandle::WindowHandle() = default;
WindowHandle::WindowHandle(void* hwnd) : m_cell(std::make_unique<HWND>(static_cast<HWND>(hwnd))) {}
WindowHandle::WindowHandle(const WindowHandle& other)
    : m_cell(std::make_unique<HWND>(static_cast<HWND>(other.rawNativePtr()))) {}
WindowHandle& WindowHandle::operator=(const WindowHandle& other) {
  const HWND value = static_cast<HWND>(other.rawNativePtr());
  if (m_cell) *m_cell = value;
  else m_cell = std::make_unique<HWND>(value);
  return *this;
}
WindowHandle::~WindowHandle() = default;

bool WindowHandle::IsValid() const { return m_cell && *m_cell && IsWindow(*m_cell); }
void* WindowHandle::rawNativePtr() const { return m_cell ? *m_cell : nullptr; }
bool WindowHandle::setWindowSize(int width, int height) {
  return MoveWindow(static_cast<HWND>(rawNativePtr()), 0, 0, width, height, TRUE) == 1;
}

bool enableWindow(WindowHandle window, bool enable) {
  return EnableWindow(static_cast<HWND>(window.rawNativePtr()), enable) != FALSE;
}

WindowHandle getLastActivePopup(WindowHandle window) {
  return WindowHandle(GetLastActivePopup(static_cast<HWND>(window.rawNativePtr())));
}

DeviceContextImp::~DeviceContextImp() {
  if (m_ownsDC && m_dc) ReleaseDC(m_window, m_dc);
}

DeviceContext::DeviceContext() = default;
DeviceContext::DeviceContext(void* hwnd, bool) {
  if (!hwnd) return;
  const HWND window = static_cast<HWND>(hwnd);
  m_imp = std::make_shared<DeviceContextImp>(true, window, GetDC(window));
}
DeviceContext::DeviceContext(void* hwnd, void* hdc) {
  if (!hwnd) return;
  m_imp = std::make_shared<DeviceContextImp>(false, static_cast<HWND>(hwnd), static_cast<HDC>(hdc));
}
DeviceContext::DeviceContext(std::shared_ptr<DeviceContextImp> imp) : m_imp(std::move(imp)) {}
DeviceContext::DeviceContext(const DeviceContext& other) = default;
DeviceContext& DeviceContext::operator=(const DeviceContext& other) = default;
DeviceContext::~DeviceContext() = default;

namespace {

LRESULT CALLBACK dummyWindowProc(HWND, UINT, WPARAM, LPARAM) { return 1; }

}  // namespace

DeviceContext DeviceContext::createDefault(float width, float height) {
  const HINSTANCE self = reinterpret_cast<HINSTANCE>(&__ImageBase);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = dummyWindowProc;
  wc.hInstance = self;
  wc.lpszClassName = L"PAL::DeviceContext_dummywnd";
  RegisterClassExW(&wc);  // fails harmlessly once registered
  const HWND window = CreateWindowExW(0, L"PAL::DeviceContext_dummywnd", L"", 0, 0, 0,
                                      static_cast<int>(width), static_cast<int>(height),
                                      HWND_MESSAGE, nullptr, self, nullptr);
  return DeviceContext(window, true);
}

WindowHandle DeviceContext::GetAssociatedWindowHandle() const {
  return WindowHandle(m_imp ? m_imp->window() : nullptr);
}
void* DeviceContext::rawNativePtr() const { return m_imp ? m_imp->dc() : nullptr; }
bool DeviceContext::isValid() const { return m_imp && m_imp->window(); }
unsigned DeviceContext::getNearestColor(unsigned color) const {
  if (!m_imp || !m_imp->dc()) return 0;
  return GetNearestColor(m_imp->dc(), color);
}
void DeviceContext::release() {}

}  // namespace WindowingSystem

using WindowingSystem::WindowHandle;

View::View(const WindowHandle& window)
    : m_cell(std::make_unique<HWND>(static_cast<HWND>(window.rawNativePtr()))) {}
View::View(const View& other) : m_cell(std::make_unique<HWND>(*other.m_cell)) {}
View& View::operator=(const View& other) {
  *m_cell = *other.m_cell;
  return *this;
}
View::~View() = default;

WindowHandle View::windowHandle() const { return WindowHandle(*m_cell); }
bool View::hasFocus() const { return *m_cell && *m_cell == GetFocus(); }
bool View::isEnabled() const { return IsWindowEnabled(*m_cell) != FALSE; }

MxPoint<int> View::clientToScreen(const MxPoint<int>& p) const {
  if (!*m_cell) return p;
  POINT pt{p.x, p.y};
  ClientToScreen(*m_cell, &pt);
  return {pt.x, pt.y};
}

MxPoint<int> View::screenToClient(const MxPoint<int>& p) const {
  if (!*m_cell) return p;
  POINT pt{p.x, p.y};
  ScreenToClient(*m_cell, &pt);
  return {pt.x, pt.y};
}

bool View::adjustScreenCoordinates(MxPoint<int>& p) const {
  if (!*m_cell) return false;
  POINT origin{0, 0};
  ClientToScreen(*m_cell, &origin);
  p.x -= origin.x;
  p.y -= origin.y;
  return true;
}

bool View::setSystemCursorPos(const MxPoint<int>& p) const {
  const MxPoint<int> screen = clientToScreen(p);
  SetCursorPos(screen.x, screen.y);
  return true;
}

bool View::mouseMoveEventPending(bool privateOnly, const MxPoint<int>& last,
                                 MxPoint<int>& next) const {
  const HWND window = *m_cell;
  constexpr UINT kFlags = PM_NOREMOVE | PM_NOYIELD;
  MSG msg;
  if (privateOnly) {
    if (!PeekMessageW(&msg, window, 0x7FF0, 0x7FF0, kFlags)) return false;
    next = {msg.pt.x, msg.pt.y};
    return true;
  }
  if (PeekMessageW(&msg, window, WM_MOUSEMOVE, WM_LBUTTONDOWN, kFlags)) {
    const MxPoint<int> at = screenToClient({msg.pt.x, msg.pt.y});
    if (at == last && msg.message == WM_MOUSEMOVE) return false;
    next = at;
    return true;
  }
  if (PeekMessageW(&msg, window, WM_POINTERUPDATE, WM_POINTERUPDATE, kFlags)) {
    const MxPoint<int> at = screenToClient({msg.pt.x, msg.pt.y});
    if (at == last) return false;
    next = at;
    return true;
  }
  return false;
}

void* CreateDummyView(int width, int height, void* instance, void* id) {
  return CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY, L"Static", L"MrdxDM",
                         WS_CHILD | WS_DISABLED, 0, 0, width, height, GetDesktopWindow(),
                         static_cast<HMENU>(id), static_cast<HINSTANCE>(instance), nullptr);
}

void DestroyDummyView(void* window) { DestroyWindow(static_cast<HWND>(window)); }
float GetBackingScaleFactor(void*) { return 1.0f; }
std::string GetOnlineGraphicEngineName() { return {}; }

namespace Win32Interop {
unsigned long getLastError() { return GetLastError(); }
void* getDesktopWindow() { return GetDesktopWindow(); }
}  // namespace Win32Interop

namespace Color {
unsigned long getSysColor(ColorType type) {
  static constexpr int kIndex[] = {COLOR_WINDOW,    COLOR_WINDOWTEXT, COLOR_HIGHLIGHT,
                                   COLOR_HIGHLIGHTTEXT, COLOR_INFOBK, COLOR_INFOTEXT};
  const int t = static_cast<int>(type);
  if (t < 1 || t > 6) return 0;
  return GetSysColor(kIndex[t - 1]);
}
}  // namespace Color

}  // namespace Tessmark::Meridox::PAL
