// Window handles, device contexts, views, dummy views, system colours, display metrics and
// images, against the live window system under Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pal/windowing.h"
#include "windowing/test_windows.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace WS = Tessmark::Meridox::PAL::WindowingSystem;
using mxpal::test::clientSize;
using mxpal::test::hiddenWindow;
using mxpal::test::shownParent;

// Casts the untyped pointer back to HWND so the tests can compare it with real window handles; an
// empty handle comes out as null.
HWND hwndOf(const WS::WindowHandle& h) { return static_cast<HWND>(h.rawNativePtr()); }

// Checks validity on a live window, a null, a default handle and a destroyed window. The destroyed
// one matters most: its value is still non-null, so a plain null check would call it valid.
TEST(WindowHandle, ValidityCopiesAndSize) {
  HWND live = hiddenWindow();
  HWND gone = hiddenWindow();
  DestroyWindow(gone);
  EXPECT_TRUE(WS::WindowHandle(live).IsValid());
  EXPECT_FALSE(WS::WindowHandle(nullptr).IsValid());
  EXPECT_FALSE(WS::WindowHandle(gone).IsValid());
  EXPECT_FALSE(WS::WindowHandle().IsValid());
  EXPECT_EQ(WS::WindowHandle().rawNativePtr(), nullptr);

  // Each handle has its own cell: assigning to a copy leaves the original as it was.
  WS::WindowHandle original(live);
  WS::WindowHandle copy(original);
  copy = WS::WindowHandle(gone);
  EXPECT_EQ(hwndOf(original), live);
  EXPECT_EQ(hwndOf(copy), gone);
  WS::WindowHandle empty;
  // Assigning over a default-constructed handle must work too, since it starts out without a
  // window.
  empty = original;
  EXPECT_EQ(hwndOf(empty), live);

  // The size is the outer one, frame included, so it is read back with GetWindowRect and not from
  // the client area. The left edge staying at 0 shows that resizing does not move the window.
  EXPECT_TRUE(original.setWindowSize(150, 90));
  RECT r{};
  GetWindowRect(live, &r);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, 90);
  EXPECT_EQ(r.left, 0);
  // copy still holds the destroyed window, so the resize has nothing to act on and answers false.
  EXPECT_FALSE(copy.setWindowSize(10, 10));
  DestroyWindow(live);
}

// The result is the state before the call, as with Win32 EnableWindow: disabling an enabled window
// answers false, and enabling it again answers true. IsWindowEnabled checks the new state
// separately.
TEST(WindowHandle, EnableAnswersWhetherTheWindowWasDisabled) {
  HWND w = hiddenWindow();
  EXPECT_FALSE(WS::enableWindow(WS::WindowHandle(w), false));
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(WS::enableWindow(WS::WindowHandle(w), true));
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_EQ(hwndOf(WS::getLastActivePopup(WS::WindowHandle(w))), GetLastActivePopup(w));
  DestroyWindow(w);
}

// A DC given back with ReleaseDC no longer draws (SetPixel answers CLR_INVALID).
bool draws(HDC dc) { return SetPixel(dc, 1, 1, RGB(1, 2, 3)) != CLR_INVALID; }

TEST(DeviceContext, TheLastCopyOfAnOwningContextReleasesIt) {
  // The window has to be visible and cover the point (1, 1), because SetPixel also answers
  // CLR_INVALID outside the clipping region and draws() would then take a live DC for a released
  // one.
  HWND w = mxpal::test::childWindow(0, 0, 20, 20);
  HDC dc;
  std::weak_ptr<WS::DeviceContextImp> watch;
  {
    // Held by unique_ptr so that the first owner can be destroyed in mid-scope while its two
    // copies live on. The raw DC is kept outside the scope to be tried after the last copy has
    // gone.
    auto first = std::make_unique<WS::DeviceContext>(w, true);
    dc = static_cast<HDC>(first->rawNativePtr());
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(first->isValid());
    EXPECT_EQ(hwndOf(first->GetAssociatedWindowHandle()), w);
    WS::DeviceContext second(*first);
    WS::DeviceContext third;
    third = second;
    first.reset();
    EXPECT_TRUE(draws(dc)) << "released while copies were left";
    second.release();  // does nothing
    EXPECT_TRUE(draws(dc));
  }
  // Checked before DestroyWindow, so that the end of the window cannot be what stopped the DC from
  // drawing.
  EXPECT_FALSE(draws(dc)) << "never released";
  DestroyWindow(w);
}

TEST(DeviceContext, AContextOfTheCallersDcNeverReleasesIt) {
  HWND w = mxpal::test::childWindow(0, 0, 20, 20);
  HDC dc = GetDC(w);
  {
    WS::DeviceContext borrowed(w, static_cast<void*>(dc));
    EXPECT_EQ(borrowed.rawNativePtr(), dc);
    EXPECT_EQ(borrowed.getNearestColor(RGB(10, 20, 30)), GetNearestColor(dc, RGB(10, 20, 30)));
    // The same rule one level down: an implementation built with false around the caller's DC
    // leaves that DC usable after its last holder goes.
    auto imp = std::make_shared<WS::DeviceContextImp>(false, w, dc);
    WS::DeviceContext shared(imp);
    EXPECT_EQ(shared.rawNativePtr(), dc);
  }
  EXPECT_TRUE(draws(dc));
  // The DC came from this test's own GetDC, so this test gives it back.
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(DeviceContext, ContextsOnANullWindowAreEmpty) {
  std::vector<WS::DeviceContext> empties;
  empties.emplace_back();
  empties.emplace_back(nullptr, true);
  // Even a real DC, here the screen's, is not exposed when the window is null.
  empties.emplace_back(nullptr, static_cast<void*>(GetDC(nullptr)));
  empties.emplace_back(std::shared_ptr<WS::DeviceContextImp>());
  for (const WS::DeviceContext& dc : empties) {
    EXPECT_FALSE(dc.isValid());
    EXPECT_EQ(dc.rawNativePtr(), nullptr);
    // White is asked for so that the expected 0 cannot be the requested colour handed back.
    EXPECT_EQ(dc.getNearestColor(RGB(255, 255, 255)), 0u);
    EXPECT_EQ(dc.GetAssociatedWindowHandle().rawNativePtr(), nullptr);
  }
}

TEST(DeviceContext, DefaultContextIsOfAHiddenMessageOnlyWindowOfThisLibrary) {
  // The fractions are cut off, not rounded: 300.7 x 200.2 must give a window of 300 x 200, as the
  // rectangle below confirms.
  WS::DeviceContext a = WS::DeviceContext::createDefault(300.7f, 200.2f);
  WS::DeviceContext b = WS::DeviceContext::createDefault(10, 10);  // registers again harmlessly
  ASSERT_TRUE(a.isValid());
  ASSERT_TRUE(b.isValid());
  ASSERT_NE(a.rawNativePtr(), nullptr);
  const HWND w = hwndOf(a.GetAssociatedWindowHandle());
  EXPECT_NE(w, hwndOf(b.GetAssociatedWindowHandle()));

  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  EXPECT_STREQ(name, L"PAL::DeviceContext_dummywnd");
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), static_cast<ULONG_PTR>(CS_OWNDC));
  // The window belongs to the library's module, not to the test executable that made the call.
  EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(w, GWLP_HINSTANCE)),
            GetModuleHandleW(L"MxPal.dll"));
  EXPECT_FALSE(IsWindowVisible(w));
  // Message-only windows share one parent, the message window.
  HWND probe = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetAncestor(w, GA_PARENT), GetAncestor(probe, GA_PARENT));
  DestroyWindow(probe);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  // DefWindowProc would answer 0 to a WM_USER message, so the 1 shows that the class has a window
  // procedure of its own.
  EXPECT_EQ(SendMessageW(w, WM_USER + 5, 0, 0), 1);  // answers 1 to everything
  EXPECT_TRUE(draws(static_cast<HDC>(a.rawNativePtr())));
}

TEST(View, ConversionsFollowTheClientArea) {
  HWND parent = shownParent();
  PAL::View view{WS::WindowHandle(parent)};
  // The screen position of client point (0, 0). Expected values are built from it, so they hold
  // wherever the window is placed.
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);

  EXPECT_EQ(view.clientToScreen({5, 7}), (PAL::MxPoint<int>{origin.x + 5, origin.y + 7}));
  EXPECT_EQ(view.screenToClient({origin.x + 5, origin.y + 7}), (PAL::MxPoint<int>{5, 7}));
  // Three pixels above the client area: the conversion must give y = -3 and not clamp it to 0.
  PAL::MxPoint<int> p{origin.x + 11, origin.y - 3};
  EXPECT_TRUE(view.adjustScreenCoordinates(p));
  EXPECT_EQ(p, (PAL::MxPoint<int>{11, -3}));
  EXPECT_EQ(hwndOf(view.windowHandle()), parent);
  EXPECT_TRUE(view.isEnabled());

  // Without a window, points pass through unchanged, and the in-place form reports false and
  // leaves its argument alone.
  PAL::View none{WS::WindowHandle(nullptr)};
  EXPECT_EQ(none.clientToScreen({5, 7}), (PAL::MxPoint<int>{5, 7}));
  EXPECT_EQ(none.screenToClient({5, 7}), (PAL::MxPoint<int>{5, 7}));
  PAL::MxPoint<int> q{5, 7};
  EXPECT_FALSE(none.adjustScreenCoordinates(q));
  EXPECT_EQ(q, (PAL::MxPoint<int>{5, 7}));
  EXPECT_FALSE(none.hasFocus());

  PAL::View copy(view);
  copy = none;
  EXPECT_EQ(hwndOf(view.windowHandle()), parent);
}

TEST(DummyView, IsADisabledStaticChildOfTheDesktop) {
  int id = 0;
  HWND w = static_cast<HWND>(PAL::CreateDummyView(120, 80, GetModuleHandleW(nullptr), &id));
  ASSERT_NE(w, nullptr);
  wchar_t text[32] = {}, cls[32] = {};
  GetWindowTextW(w, text, 32);
  GetClassNameW(w, cls, 32);
  EXPECT_STREQ(text, L"MrdxDM");
  EXPECT_EQ(_wcsicmp(cls, L"Static"), 0) << cls;
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_CHILD | WS_DISABLED | WS_VISIBLE),
            WS_CHILD | WS_DISABLED);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & (WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY),
            WS_EX_NOACTIVATE | WS_EX_NOPARENTNOTIFY);
  EXPECT_EQ(GetParent(w), GetDesktopWindow());
  // The child id is the pointer passed in, not the number it points to, so the value of id plays
  // no part.
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_ID), reinterpret_cast<LONG_PTR>(&id));
  // The client area equals the requested size, so no border or frame takes space from it.
  EXPECT_EQ(clientSize(w).cx, 120);
  EXPECT_EQ(clientSize(w).cy, 80);
  PAL::DestroyDummyView(w);
  EXPECT_FALSE(IsWindow(w));

  EXPECT_EQ(PAL::GetBackingScaleFactor(nullptr), 1.0f);
  EXPECT_TRUE(PAL::GetOnlineGraphicEngineName().empty());
  SetLastError(1234);
  EXPECT_EQ(PAL::Win32Interop::getLastError(), 1234u);
  EXPECT_EQ(PAL::Win32Interop::getDesktopWindow(), GetDesktopWindow());
}

TEST(Color, SystemColoursOfTheSixTypesOnly) {
  const struct { int type; int index; } cases[] = {
      {1, COLOR_WINDOW},    {2, COLOR_WINDOWTEXT}, {3, COLOR_HIGHLIGHT},
      {4, COLOR_HIGHLIGHTTEXT}, {5, COLOR_INFOBK}, {6, COLOR_INFOTEXT}};
  for (const auto& c : cases)
    EXPECT_EQ(PAL::Color::getSysColor(static_cast<PAL::Color::ColorType>(c.type)),
              GetSysColor(c.index)) << c.type;
  // Window and window text differ on any usable scheme: the table is not one colour.
  EXPECT_NE(PAL::Color::getSysColor(PAL::Color::Window), PAL::Color::getSysColor(PAL::Color::WindowText));
  // The values just outside both ends of the range 1 to 6, and a negative one, must give 0.
  for (int outside : {0, 7, -1})
    EXPECT_EQ(PAL::Color::getSysColor(static_cast<PAL::Color::ColorType>(outside)), 0u) << outside;
}

// Each test case runs in a process of its own: these see the values of a fresh library.
TEST(DeviceCaps, DefaultsThenScaledMetricsCompound) {
  namespace DC = PAL::DeviceCaps;
  EXPECT_EQ(DC::getLogicalPixelsX(), 96);
  EXPECT_EQ(DC::getLogicalPixelsY(), 96);
  EXPECT_EQ(DC::getHorizontalRes(), 1920);
  EXPECT_EQ(DC::getVerticalRes(), 1080);
  EXPECT_EQ(DC::getDpiScalingValue(), 1.0f);
  // The scale multiplies the current DPI while the resolution is simply replaced: 96 x 1.5 = 144,
  // then 144 x 1.5 = 216, and 216 / 96 = 2.25.
  DC::setDisplayMetrics(1.5f, 800, 600);
  DC::setDisplayMetrics(1.5f, 1024, 768);
  EXPECT_EQ(DC::getLogicalPixelsX(), 216);
  EXPECT_EQ(DC::getLogicalPixelsY(), 216);
  EXPECT_EQ(DC::getHorizontalRes(), 1024);
  EXPECT_EQ(DC::getVerticalRes(), 768);
  EXPECT_EQ(DC::getDpiScalingValue(), 2.25f);
}

TEST(DeviceCaps, InitialisationReadsTheScreen) {
  namespace DC = PAL::DeviceCaps;
  // Sets values the screen will not have, so the checks below pass only if initialisation
  // overwrites them.
  DC::setDisplayMetrics(3.0f, 1, 1);
  HDC screen = GetDC(nullptr);
  const int x = GetDeviceCaps(screen, LOGPIXELSX), y = GetDeviceCaps(screen, LOGPIXELSY);
  const int h = GetDeviceCaps(screen, HORZRES), v = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(nullptr, screen);
  for (int round = 0; round < 2; ++round) {
    // The first round tests initDeviceCaps and the second updateDeviceCaps, whose 5 x 5 arguments
    // must not show up in the resolution. The values are spoiled again at the end of each round
    // for the same reason as above.
    EXPECT_TRUE(round == 0 ? DC::initDeviceCaps() : DC::updateDeviceCaps(5, 5));
    EXPECT_EQ(DC::getLogicalPixelsX(), x);
    EXPECT_EQ(DC::getLogicalPixelsY(), y);
    EXPECT_EQ(DC::getHorizontalRes(), h);
    EXPECT_EQ(DC::getVerticalRes(), v);
    EXPECT_EQ(DC::getDpiScalingValue(), x / 96.0f);
    DC::setDisplayMetrics(2.0f, 1, 1);
  }
  EXPECT_EQ(h, 1280);  // the test display's screen
}

// A bottom-up 24-bit BMP of width x height in one colour.
std::vector<unsigned char> bmp(int width, int height) {
  // BMP rows are padded to a multiple of 4 bytes: for width 7, 21 bytes of pixels become 24.
  const int stride = (width * 3 + 3) & ~3;
  const std::uint32_t pixels = static_cast<std::uint32_t>(stride * height);
  // 54 is the 14-byte file header plus the 40-byte info header; a 7 x 3 image takes 54 + 72 = 126
  // bytes. Fields not written below stay zero, which for compression means uncompressed.
  std::vector<unsigned char> out(54 + pixels, 0);
  // Copies bytes because several header fields, such as the one at offset 2, are not aligned for a
  // direct 32-bit write.
  auto put16 = [&](size_t at, std::uint16_t v) { std::memcpy(&out[at], &v, 2); };
  auto put32 = [&](size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  // A positive height is what marks the rows as bottom-up.
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, pixels);
  for (size_t i = 54; i < out.size(); ++i) out[i] = 0x80;
  return out;
}

TEST(Image, DecodesFromMemory) {
  namespace GI = PAL::GraphicsImage;
  const std::vector<unsigned char> bytes = bmp(7, 3);
  // The Unknown format must not prevent decoding.
  GI::Image image(bytes.data(), static_cast<int>(bytes.size()), GI::ImageBufferFormat::Unknown);
  EXPECT_EQ(image.pixelWidth(), 7u);
  EXPECT_EQ(image.pixelHeight(), 3u);
  ASSERT_NE(image.handle(), nullptr);
  GI::ImageImp* imp = GI::ImageImp::getImp(&image);
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(imp->handle(), image.handle());
  EXPECT_EQ(imp->pixelWidth(), 7u);
  EXPECT_EQ(imp->pixelHeight(), 3u);
  // A second image after the first: GDI+ is started once and stays.
  GI::Image again(bytes.data(), static_cast<int>(bytes.size()), GI::ImageBufferFormat::Bmp);
  EXPECT_EQ(again.pixelWidth(), 7u);
}

TEST(Image, NoBytesOrBadBytesGiveAnEmptySize) {
  namespace GI = PAL::GraphicsImage;
  // A readable byte, so that in the next two cases only the length is wrong.
  const unsigned char one = 0;
  GI::Image none(nullptr, 10, GI::ImageBufferFormat::Png);
  GI::Image zero(&one, 0, GI::ImageBufferFormat::Png);
  GI::Image negative(&one, -5, GI::ImageBufferFormat::Png);
  for (const GI::Image* image : {&none, &zero, &negative}) {
    EXPECT_EQ(image->pixelWidth(), 0u);
    EXPECT_EQ(image->pixelHeight(), 0u);
    EXPECT_EQ(image->handle(), nullptr);
  }
  std::vector<unsigned char> truncated = bmp(7, 3);
  // Keeps the whole file header but only 6 bytes of the info header, so the data starts like a BMP
  // and ends before its height.
  truncated.resize(20);
  const unsigned char garbage[] = "not an image at all, just text";
  GI::Image bad(garbage, sizeof garbage, GI::ImageBufferFormat::Png);
  GI::Image cut(truncated.data(), static_cast<int>(truncated.size()), GI::ImageBufferFormat::Bmp);
  for (const GI::Image* image : {&bad, &cut}) {
    EXPECT_EQ(image->pixelWidth(), 0u);
    EXPECT_EQ(image->pixelHeight(), 0u);
  }
}

}  // namespace
