// The flip-model child view on children of a shown window; repaints are read back from the
// screen with GetPixel.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "pal/windowing.h"
#include "windowing/test_windows.h"

namespace {

using Tessmark::Meridox::PAL::ChildDXGIFlipModeView;
using mxpal::test::childWindow;
using mxpal::test::clientSize;
using mxpal::test::pixelAt;

constexpr wchar_t kClass[] = L"MRDXDM_CHILD_DXGI_FLIP_MODE_VIEW_CLASS";

bool classRegistered() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &wc) != FALSE;
}

// Paints the child white, lets its window procedure erase it, and reads back the colour: that
// of the view the procedure finds for the window.
COLORREF colourAfterErasing(HWND child) {
  HDC dc = GetDC(child);
  RECT all{0, 0, 200, 120};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SendMessageW(child, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(child, dc);
  return pixelAt(child, 5, 5);
}

class ChildView : public ::testing::Test {
protected:
  void SetUp() override {
    parent = childWindow(10, 10, 200, 120);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override { DestroyWindow(parent); }
  HWND parent = nullptr;
};

TEST_F(ChildView, CoversTheParentWithAChildOfTheExecutablesClass) {
  ChildDXGIFlipModeView view(parent);
  const HWND child = view.WindowHandler();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(view.ParentView(), parent);
  EXPECT_EQ(GetParent(child), parent);
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  EXPECT_STREQ(name, kClass);
  EXPECT_EQ(reinterpret_cast<HMODULE>(GetClassLongPtrW(child, GCLP_HMODULE)), GetModuleHandleW(nullptr));
  EXPECT_EQ(GetClassLongPtrW(child, GCL_STYLE), static_cast<ULONG_PTR>(CS_VREDRAW | CS_HREDRAW));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)), 0x5E000000u);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), reinterpret_cast<LONG_PTR>(&view));
  EXPECT_EQ(clientSize(child).cx, 200);
  EXPECT_EQ(clientSize(child).cy, 120);
  EXPECT_EQ(view.GetBackgroundColorR() | view.GetBackgroundColorG() | view.GetBackgroundColorB(), 0);
}

TEST_F(ChildView, BackgroundColourRepaintsOnlyWhenItChanges) {
  ChildDXGIFlipModeView view(parent);
  const HWND child = view.WindowHandler();
  view.SetBackgroundColor(200, 10, 20);
  EXPECT_EQ(pixelAt(child, 5, 5), RGB(200, 10, 20));
  EXPECT_EQ(pixelAt(child, 190, 110), RGB(200, 10, 20));
  EXPECT_EQ(view.GetBackgroundColorR(), 200);
  EXPECT_EQ(view.GetBackgroundColorG(), 10);
  EXPECT_EQ(view.GetBackgroundColorB(), 20);

  // Paint over it: the same colour again must not repaint, a new one must.
  HDC dc = GetDC(child);
  RECT all{0, 0, 200, 120};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(child, dc);
  view.SetBackgroundColor(200, 10, 20);
  EXPECT_EQ(pixelAt(child, 5, 5), RGB(255, 255, 255));
  view.SetBackgroundColor(0, 90, 180);
  EXPECT_EQ(pixelAt(child, 5, 5), RGB(0, 90, 180));
}

TEST_F(ChildView, ErasingFollowsTheParentsSizeAndPaintingClearsTheResizeFlag) {
  ChildDXGIFlipModeView view(parent);
  const HWND child = view.WindowHandler();
  view.SetBackgroundColor(30, 160, 60);
  view.SetFlag(0x100);  // a caller's own bit, untouched by the view
  SetWindowPos(parent, nullptr, 0, 0, 260, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  ASSERT_EQ(clientSize(child).cx, 200);

  HDC dc = GetDC(child);
  SendMessageW(child, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(child, dc);
  EXPECT_EQ(clientSize(child).cx, 260);
  EXPECT_EQ(clientSize(child).cy, 150);
  EXPECT_TRUE(view.IsFlagSet(ChildDXGIFlipModeView::kResizePending));
  EXPECT_EQ(pixelAt(child, 250, 140), RGB(30, 160, 60));

  SendMessageW(child, WM_PAINT, 0, 0);
  EXPECT_FALSE(view.IsFlagSet(ChildDXGIFlipModeView::kResizePending));
  EXPECT_TRUE(view.IsFlagSet(0x100));
  view.ClearFlag(0x100);
  EXPECT_FALSE(view.IsFlagSet(0x100));

  // Same size: erasing leaves the flag alone.
  dc = GetDC(child);
  SendMessageW(child, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(child, dc);
  EXPECT_FALSE(view.IsFlagSet(ChildDXGIFlipModeView::kResizePending));

  view.Resize(50, 40);
  EXPECT_EQ(clientSize(child).cx, 50);
  EXPECT_EQ(clientSize(child).cy, 40);
}

TEST_F(ChildView, PinningMovesTheChildBelowItsSiblings) {
  ChildDXGIFlipModeView view(parent);
  const HWND child = view.WindowHandler();
  HWND sibling = childWindow(0, 0, 20, 20, parent);
  SetWindowPos(sibling, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_EQ(GetWindow(child, GW_HWNDLAST), sibling);
  view.PinViewOnBottom();
  EXPECT_EQ(GetWindow(child, GW_HWNDLAST), child);
  view.PinViewOnBottom();  // already there
  EXPECT_EQ(GetWindow(child, GW_HWNDLAST), child);
  DestroyWindow(sibling);
}

TEST_F(ChildView, TheClassLivesWhileAnyViewDoes) {
  HWND other = childWindow(220, 10, 100, 100);
  auto first = std::make_unique<ChildDXGIFlipModeView>(parent);
  auto second = std::make_unique<ChildDXGIFlipModeView>(other);
  ASSERT_NE(second->WindowHandler(), nullptr);
  const HWND firstChild = first->WindowHandler();
  first.reset();
  EXPECT_FALSE(IsWindow(firstChild));
  EXPECT_TRUE(classRegistered());
  second.reset();
  EXPECT_FALSE(classRegistered());
  DestroyWindow(other);
}

TEST_F(ChildView, OnlyTheViewTheWindowWasMadeForDestroysIt) {
  auto original = std::make_unique<ChildDXGIFlipModeView>(parent);
  const HWND child = original->WindowHandler();
  {
    ChildDXGIFlipModeView copy(*original);
    EXPECT_EQ(copy.WindowHandler(), child);
  }
  EXPECT_TRUE(IsWindow(child));
  // The window procedure still finds the original: erasing paints its colour.
  original->SetBackgroundColor(5, 6, 7);
  EXPECT_EQ(colourAfterErasing(child), RGB(5, 6, 7));

  // An owner assigned another view's window gives up the one it made.
  HWND other = childWindow(220, 10, 100, 100);
  ChildDXGIFlipModeView second(other);
  *original = second;
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(original->WindowHandler(), second.WindowHandler());
  EXPECT_EQ(original->ParentView(), other);
  original.reset();
  EXPECT_TRUE(IsWindow(second.WindowHandler()));
  DestroyWindow(other);
}

// A view made as a temporary and moved into place, or moved by a growing vector, takes the
// window with it: the window lives, and its procedure paints with the new object's colour.
TEST_F(ChildView, AMovedViewKeepsItsWindow) {
  ChildDXGIFlipModeView held(nullptr);  // no window yet, as a member before its parent exists
  ASSERT_EQ(held.WindowHandler(), nullptr);
  held = ChildDXGIFlipModeView(parent);
  const HWND child = held.WindowHandler();
  ASSERT_TRUE(IsWindow(child)) << "destroyed with the temporary";
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), reinterpret_cast<LONG_PTR>(&held));
  held.SetBackgroundColor(40, 50, 60);
  EXPECT_EQ(colourAfterErasing(child), RGB(40, 50, 60));

  std::vector<ChildDXGIFlipModeView> views;
  views.emplace_back(parent);
  const HWND first = views[0].WindowHandler();
  for (int i = 0; i < 4; ++i) views.emplace_back(parent);  // reallocates
  EXPECT_TRUE(IsWindow(first));
  EXPECT_EQ(GetWindowLongPtrW(first, GWLP_ID), reinterpret_cast<LONG_PTR>(&views[0]));
  views.clear();
  EXPECT_FALSE(IsWindow(first));

  // Moved onto a view that owns another window: that one goes.
  ChildDXGIFlipModeView other(parent);
  const HWND replaced = other.WindowHandler();
  other = std::move(held);
  EXPECT_FALSE(IsWindow(replaced));
  EXPECT_EQ(other.WindowHandler(), child);
  EXPECT_EQ(other.GetBackgroundColorR(), 40);
}

TEST_F(ChildView, AFailedCreationLeavesNoTrace) {
  HWND gone = childWindow(0, 0, 10, 10);
  DestroyWindow(gone);
  {
    ChildDXGIFlipModeView orphan(gone);
    EXPECT_EQ(orphan.WindowHandler(), nullptr);
    orphan.SetBackgroundColor(1, 2, 3);  // nothing to paint
    orphan.PinViewOnBottom();
    orphan.Resize(10, 10);
    EXPECT_EQ(orphan.GetBackgroundColorB(), 3);
    // No null entry keeps the class alive for views that do not exist.
    EXPECT_FALSE(classRegistered());
  }
  {
    ChildDXGIFlipModeView real(parent);
    EXPECT_TRUE(classRegistered());
  }
  EXPECT_FALSE(classRegistered());
}

}  // namespace
