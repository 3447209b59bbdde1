// The flip-model child view: a child window that covers its parent's client area and paints
// itself in the background colour until a swap chain presents into it.
#include <cstdlib>
#include <unordered_map>

#include "pal/windowing.h"

namespace Tessmark::Meridox::PAL {
namespace {

constexpr wchar_t kClassName[] = L"MRDXDM_CHILD_DXGI_FLIP_MODE_VIEW_CLASS";

// Child window to the view it was made for. Built on first use; updated on the UI thread.
std::unordered_map<HWND, ChildDXGIFlipModeView*>& viewMap() {
  static std::unordered_map<HWND, ChildDXGIFlipModeView*> map;
  return map;
}

ChildDXGIFlipModeView* findView(HWND child) {
  auto& map = viewMap();
  auto it = map.find(child);
  return it == map.end() ? nullptr : it->second;
}

SIZE clientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {std::abs(r.right - r.left), std::abs(r.bottom - r.top)};
}

void fill(HWND window, const RECT& area, COLORREF color) {
  HDC dc = GetDC(window);
  if (!dc) return;
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &area, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
}

COLORREF colorOf(const ChildDXGIFlipModeView& view) {
  return RGB(view.GetBackgroundColorR(), view.GetBackgroundColorG(), view.GetBackgroundColorB());
}

LRESULT CALLBACK childWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (ChildDXGIFlipModeView* view = findView(window)) {
    if (message == WM_ERASEBKGND) {
      const SIZE parent = clientSize(view->ParentView());
      const SIZE own = clientSize(window);
      if (parent.cx != own.cx || parent.cy != own.cy) {
        MoveWindow(window, 0, 0, parent.cx, parent.cy, FALSE);
        view->SetFlag(ChildDXGIFlipModeView::kResizePending);
      }
      fill(window, RECT{0, 0, parent.cx, parent.cy}, colorOf(*view));
    } else if (message == WM_PAINT) {
      if (view->IsFlagSet(ChildDXGIFlipModeView::kResizePending)) {
        SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        view->ClearFlag(ChildDXGIFlipModeView::kResizePending);
      }
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = childWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
}

void unregisterClassIfUnused() {
  if (viewMap().empty()) UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
}

}  // namespace

ChildDXGIFlipModeView::ChildDXGIFlipModeView(void* parent)
    : m_child(nullptr), m_parent(static_cast<HWND>(parent)), m_color{0, 0, 0, 0}, m_flags(0) {
  if (viewMap().empty()) registerClass();
  const SIZE size = clientSize(m_parent);
  m_child = CreateWindowExW(0, kClassName, L"",
                            WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                            0, 0, size.cx, size.cy, m_parent, reinterpret_cast<HMENU>(this),
                            GetModuleHandleW(nullptr), nullptr);
  // A failed creation enters nothing: a null key would match every window-less lookup.
  if (m_child) viewMap()[m_child] = this;
  else unregisterClassIfUnused();
}

ChildDXGIFlipModeView::ChildDXGIFlipModeView(const ChildDXGIFlipModeView& other) = default;
ChildDXGIFlipModeView& ChildDXGIFlipModeView::operator=(const ChildDXGIFlipModeView& other) {
  // The window this object made would otherwise stay in the map naming an object that no
  // longer stands for it.
  if (m_child != other.m_child) releaseOwnWindow();
  m_child = other.m_child;
  m_parent = other.m_parent;
  for (int i = 0; i < 4; ++i) m_color[i] = other.m_color[i];
  m_flags = other.m_flags;
  return *this;
}

ChildDXGIFlipModeView::ChildDXGIFlipModeView(ChildDXGIFlipModeView&& other) noexcept
    : ChildDXGIFlipModeView(static_cast<const ChildDXGIFlipModeView&>(other)) {
  takeOwnershipFrom(other);
}

ChildDXGIFlipModeView& ChildDXGIFlipModeView::operator=(ChildDXGIFlipModeView&& other) noexcept {
  if (this == &other) return *this;
  *this = static_cast<const ChildDXGIFlipModeView&>(other);
  takeOwnershipFrom(other);
  return *this;
}

ChildDXGIFlipModeView::~ChildDXGIFlipModeView() { releaseOwnWindow(); }

void ChildDXGIFlipModeView::takeOwnershipFrom(const ChildDXGIFlipModeView& other) {
  // Without this a temporary, or a vector growing, would destroy the window with the object it
  // was made for. The child's identifier stays the address of the view that owns it.
  if (!m_child) return;
  auto it = viewMap().find(m_child);
  if (it == viewMap().end() || it->second != &other) return;
  it->second = this;
  SetWindowLongPtrW(m_child, GWLP_ID, reinterpret_cast<LONG_PTR>(this));
}

void ChildDXGIFlipModeView::releaseOwnWindow() {
  // Copies share the child: only the object the map names owns the window.
  if (!m_child || findView(m_child) != this) return;
  viewMap().erase(m_child);
  DestroyWindow(m_child);
  unregisterClassIfUnused();
}

void ChildDXGIFlipModeView::SetBackgroundColor(unsigned char r, unsigned char g, unsigned char b) {
  const bool changed = r != m_color[0] || g != m_color[1] || b != m_color[2];
  m_color[0] = r;
  m_color[1] = g;
  m_color[2] = b;
  if (changed) BackgroundColorChanged();
}

void ChildDXGIFlipModeView::BackgroundColorChanged() {
  // GetDC(NULL) would be the whole screen.
  if (!m_child) return;
  RECT r{};
  GetClientRect(m_child, &r);
  fill(m_child, r, RGB(m_color[0], m_color[1], m_color[2]));
}

void ChildDXGIFlipModeView::PinViewOnBottom() {
  if (!m_child || GetWindow(m_child, GW_HWNDLAST) == m_child) return;
  SetWindowPos(m_child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void ChildDXGIFlipModeView::Resize(int cx, int cy) {
  if (m_child) SetWindowPos(m_child, nullptr, 0, 0, cx, cy, SWP_NOZORDER);
}

}  // namespace Tessmark::Meridox::PAL
