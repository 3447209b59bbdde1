// Metrics, extents and coverage of the generated fixture fonts, whose glyphs are rectangles of
// known size (see tests/fixtures/fonts/make_fonts.py): measured at design size, the numbers are
// exact.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "common/child_process.h"
#include "fonts/font_fixture.h"
#include "fonts/metrics_rules.h"

namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace Rules = Tessmark::Meridox::PAL::FontUtils::Rules;
using namespace mxpal::test;

FontUtils::FontInformation fontNamed(const std::wstring& name, bool bold = false) {
  FontUtils::FontInformation font;
  font.name = name;
  font.attributes.bold = bold;
  return font;
}

class Metrics : public testing::Test {
protected:
  static void SetUpTestSuite() {
    sample_ = new PrivateFont(fixtureFont(L"mxsample.ttf"));
    heavy_ = new PrivateFont(fixtureFont(L"mxheavy.ttf"));
  }
  static void TearDownTestSuite() {
    delete sample_;
    delete heavy_;
  }
  void SetUp() override { ASSERT_TRUE(sample_->ok() && heavy_->ok()); }
  static PrivateFont* sample_;
  static PrivateFont* heavy_;
};
PrivateFont* Metrics::sample_ = nullptr;
PrivateFont* Metrics::heavy_ = nullptr;

TEST_F(Metrics, DesignMetricsOfAnOutlineFont) {
  const FontUtils::FontMetrics m = FontUtils::getFontMetrics(fontNamed(L"MxPal Sample"));
  EXPECT_EQ(m.faceName, L"MxPal Sample");
  EXPECT_EQ(m.emHeight, 2048.0);
  // The capital A is 1466 high; the ratio is a single-precision quotient.
  EXPECT_EQ(m.emToCapHeightRatio, static_cast<double>(2048.0f / 1466.0f));
  EXPECT_NE(m.emToCapHeightRatio, 2048.0 / 1466.0);
  EXPECT_EQ(m.ascent, 1854.0);
  EXPECT_EQ(m.descent, 434.0);
  EXPECT_EQ(m.height, 1854 + 434);
  EXPECT_GE(m.lineSpacing, 1854.0 + 434.0);
  // U+2205 falls back to the default glyph; U+00D8 has its own.
  EXPECT_EQ(m.slashedCircleChar, 0x00D8);
  EXPECT_FALSE(m.bold);
  EXPECT_FALSE(m.italic);
  EXPECT_EQ(m.pitchAndFamily & 0x0F, 2u);  // variable pitch
  EXPECT_EQ(m.firstChar, L' ');
}

TEST_F(Metrics, NoFontForAnEmptyOrLongName) {
  for (const std::wstring& name : {std::wstring(), std::wstring(32, L'x')}) {
    const FontUtils::FontMetrics m = FontUtils::getFontMetrics(fontNamed(name));
    EXPECT_EQ(m.emHeight, 0.0);
    EXPECT_EQ(m.lineSpacing, 0.0);
    EXPECT_EQ(m.ascent, 0.0);
    EXPECT_EQ(m.descent, 0.0);
    EXPECT_TRUE(std::isnan(m.emToCapHeightRatio));
    EXPECT_EQ(m.firstChar, 0);
    EXPECT_EQ(m.lastChar, 0);
    EXPECT_EQ(m.defaultChar, 0);
    EXPECT_EQ(m.breakChar, 0);
    EXPECT_EQ(m.slashedCircleChar, 0x2205);
    EXPECT_EQ(m.faceName, L"");
    // Nothing was measured, so nothing can be extended.
    float advances[2] = {-1, -1};
    const auto e = FontUtils::getExtentsMetrics(fontNamed(name), L"ab", 0, 1.0, 1, 1, advances);
    EXPECT_EQ(e.topRight.x, 0.0);
    EXPECT_EQ(advances[0], -1);
  }
}

TEST_F(Metrics, ExtentsOfAFontNeverMeasuredAreZero) {
  float advances[3] = {-1, -2, -3};
  const auto e = FontUtils::getExtentsMetrics(fontNamed(L"Liberation Mono"), L"abc", 0, 1.0, 1, 1, advances);
  EXPECT_EQ(e.charAdvances, advances);
  EXPECT_EQ(e.bottomLeft.x, 0.0);
  EXPECT_EQ(e.topRight.x, 0.0);
  EXPECT_EQ(e.topRight.y, 0.0);
  EXPECT_EQ(e.maxAscent, 0.0f);
  EXPECT_EQ(advances[0], -1);
  EXPECT_EQ(advances[2], -3);
}

void expectSameBox(const FontUtils::TextExtentsMetrics& a, const FontUtils::TextExtentsMetrics& b) {
  for (auto [p, q] : {std::pair{a.bottomLeft, b.bottomLeft}, {a.bottomRight, b.bottomRight},
                      {a.topRight, b.topRight}, {a.topLeft, b.topLeft}}) {
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    EXPECT_EQ(p.z, 0.0);
  }
  EXPECT_EQ(a.maxAscent, b.maxAscent);
  EXPECT_EQ(a.maxDescent, b.maxDescent);
  EXPECT_EQ(a.firstCharA, b.firstCharA);
  EXPECT_EQ(a.lastCharC, b.lastCharC);
}

// The cached path (width factor 1) and the direct path (any other factor; here one whose extra
// space truncates to 0, and a divisor of 0, which gives none) agree with each other and with
// the glyphs' design.
TEST_F(Metrics, CachedAndDirectMeasurementAgree) {
  const auto font = fontNamed(L"MxPal Sample");
  FontUtils::getFontMetrics(font);
  struct Case {
    std::wstring text;
    double width;
    std::vector<float> advances;
    double left;
    float ascent, descent;
    int firstA, lastC;
  };
  const Case cases[] = {
      {L"abc", 2950, {1000, 1050, 900}, 0, 1500, 0, 80, 70},
      {L"jA", 1800, {500, 1300}, 3, 1466, 400, -3, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::vector<float> cached(c.text.size()), direct(c.text.size()), noDivisor(c.text.size());
    const auto e = FontUtils::getExtentsMetrics(font, c.text, 0, 1.0, 1, 1, cached.data());
    EXPECT_EQ(e.charAdvances, cached.data());
    EXPECT_EQ(cached, c.advances);
    EXPECT_EQ(e.bottomLeft.x, -c.left);
    EXPECT_EQ(e.bottomLeft.y, -434.0);
    EXPECT_EQ(e.bottomRight.x, c.width);
    EXPECT_EQ(e.topRight.y, 1854.0);
    EXPECT_EQ(e.topLeft.x, -c.left);
    EXPECT_EQ(e.maxAscent, c.ascent);
    EXPECT_EQ(e.maxDescent, c.descent);
    EXPECT_EQ(e.firstCharA, c.firstA);
    EXPECT_EQ(e.lastCharC, c.lastC);

    expectSameBox(FontUtils::getExtentsMetrics(font, c.text, 0, 1.0 + 1e-12, 1, 1, direct.data()), e);
    EXPECT_EQ(direct, cached);
    expectSameBox(FontUtils::getExtentsMetrics(font, c.text, 0, 1.5, 1, 0, noDivisor.data()), e);
    // Again from the filled pages.
    expectSameBox(FontUtils::getExtentsMetrics(font, c.text, 0, 1.0, 1, 1, nullptr), e);
  }
  const auto empty = FontUtils::getExtentsMetrics(font, L"", 0, 1.0, 1, 1, nullptr);
  EXPECT_EQ(empty.topRight.x, 0.0);
  EXPECT_EQ(empty.topRight.y, 0.0);
  EXPECT_EQ(empty.maxAscent, 0.0f);
}

TEST_F(Metrics, WidthFactorAddsExtraSpacing) {
  const auto font = fontNamed(L"MxPal Sample");
  FontUtils::getFontMetrics(font);
  HDC dc = GetDC(nullptr);
  LOGFONTW logFont = {};
  logFont.lfHeight = -2048;
  wcscpy(logFont.lfFaceName, L"MxPal Sample");
  HFONT measuring = CreateFontIndirectW(&logFont);
  HGDIOBJ old = SelectObject(dc, measuring);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  DeleteObject(measuring);
  ReleaseDC(nullptr, dc);
  const int extra = Rules::characterExtra(metrics.tmAveCharWidth, 2, 1.5, 1000);
  ASSERT_EQ(extra, metrics.tmAveCharWidth);
  const auto e = FontUtils::getExtentsMetrics(font, L"abc", 0, 1.5, 2, 1000, nullptr);
  // Each character gets the extra space after it.
  EXPECT_EQ(e.bottomRight.x, 2950.0 + 3 * extra);
}

TEST(MetricsRules, CharacterExtraIsZeroWhenNotAnInt) {
  EXPECT_EQ(Rules::characterExtra(100, 1, 1.5, 1000), 50);
  EXPECT_EQ(Rules::characterExtra(100, 1, 0.5, 1000), -50);
  EXPECT_EQ(Rules::characterExtra(100, 1, 1.5, 3000), 16);  // truncated toward zero
  EXPECT_EQ(Rules::characterExtra(100, 1, 1.5, 0), 0);
  EXPECT_EQ(Rules::characterExtra(100, 1, 0.5, 0), 0);
  EXPECT_EQ(Rules::characterExtra(100, 1, 1.0, 0), 0);  // 0/0
  EXPECT_EQ(Rules::characterExtra(100, 1, 1.5, 1e-9), 0);
  EXPECT_EQ(Rules::characterExtra(100, NAN, 1.5, 1000), 0);
  EXPECT_EQ(Rules::characterExtra(100, 1, INFINITY, 1000), 0);
}

TEST(MetricsRules, PlainAndOutlineRatios) {
  FontUtils::FontMetrics m;
  Rules::plainMetrics(20, 4, 1, 16, m);
  EXPECT_EQ(m.emHeight, 16.0);
  EXPECT_EQ(m.lineSpacing, 21.0);
  EXPECT_EQ(m.emToCapHeightRatio, 16.0 / 12.0);  // two floats divided in double precision
  // No capital A: the outline ascent, when it is within the em square.
  Rules::outlineMetrics({2048, 1600, false, 0, 2288, 240, 67, 1854, 434}, m);
  EXPECT_EQ(m.emToCapHeightRatio, static_cast<double>(2048.0f / 1600.0f));
  Rules::outlineMetrics({2048, 2100, true, 0, 2288, 240, 67, 1854, 434}, m);
  EXPECT_EQ(m.emToCapHeightRatio, 1.0);
  Rules::outlineMetrics({2048, 0, false, 0, 2288, 240, 67, 1854, 434}, m);
  EXPECT_EQ(m.emToCapHeightRatio, static_cast<double>(2048.0f / 1614.0f));
}

// Records are found by the key that was measured: a face heavier than 400 asked for as not
// bold, or a name in another case, still finds its record.
TEST_F(Metrics, RecordsAreFoundByTheMeasuredKey) {
  const auto heavy = fontNamed(L"MxPal Heavy", false);
  const FontUtils::FontMetrics m = FontUtils::getFontMetrics(heavy);
  EXPECT_TRUE(m.bold);
  EXPECT_GT(FontUtils::getExtentsMetrics(heavy, L"ab", 0, 1.0, 1, 1, nullptr).topRight.x, 0.0);
  EXPECT_GT(FontUtils::getExtentsMetrics(fontNamed(L"MxPal Heavy", true), L"ab", 0, 1.0, 1, 1, nullptr).topRight.x, 0.0);
  const auto lower = fontNamed(L"mxpal sample");
  EXPECT_EQ(FontUtils::getFontMetrics(lower).faceName, L"MxPal Sample");
  EXPECT_EQ(FontUtils::getExtentsMetrics(lower, L"abc", 0, 1.0, 1, 1, nullptr).topRight.x, 2950.0);
  // Asked for only in upper case: never measured under that key.
  EXPECT_EQ(FontUtils::getExtentsMetrics(fontNamed(L"MXPAL SAMPLE"), L"abc", 0, 1.0, 1, 1, nullptr).topRight.x, 0.0);
}

// How many more fonts this process can create (GetGuiResources is a stub under Wine).
int fontCapacity() {
  std::vector<HFONT> fonts;
  LOGFONTW logFont = {};
  logFont.lfHeight = 10;
  wcscpy(logFont.lfFaceName, L"MxPal Sample");
  for (int i = 0; i < 100000; ++i) {
    HFONT font = CreateFontIndirectW(&logFont);
    if (!font) break;
    fonts.push_back(font);
  }
  for (HFONT font : fonts) DeleteObject(font);
  return static_cast<int>(fonts.size());
}

TEST_F(Metrics, MeasuringAgainKeepsNoFont) {
  const auto font = fontNamed(L"MxPal Sample");
  FontUtils::getFontMetrics(font);
  FontUtils::getFontMetrics(fontNamed(L"mxpal sample"));
  const int before = fontCapacity();
  for (int i = 0; i < 300; ++i) {
    FontUtils::getFontMetrics(font);                       // the key is cached
    FontUtils::getFontMetrics(fontNamed(L"mxpal sample"));  // measured under another key
  }
  EXPECT_GE(fontCapacity(), before);
}

// Threads that measure and fill character pages at once get the answers of one thread alone.
TEST_F(Metrics, ConcurrentCallersShareTheCaches) {
  std::wstring text;
  for (wchar_t c = 0x20; c < 0x2000; c += 7) text.push_back(c);
  const auto font = fontNamed(L"MxPal Sample");
  std::vector<std::thread> threads;
  std::vector<std::vector<float>> advances(8, std::vector<float>(text.size()));
  std::vector<double> widths(8);
  std::vector<int> covered(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      FontUtils::getFontMetrics(font);
      widths[t] = FontUtils::getExtentsMetrics(font, text, 0, 1.0, 1, 1, advances[t].data()).bottomRight.x;
      for (wchar_t c : text) covered[t] += FontUtils::isWideCharSupportedByFont(c, L"MxPal Sample");
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<float> alone(text.size());
  const double width = FontUtils::getExtentsMetrics(font, text, 0, 1.0 + 1e-12, 1, 1, alone.data()).bottomRight.x;
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(widths[t], width) << t;
    EXPECT_EQ(advances[t], alone) << t;
    EXPECT_EQ(covered[t], covered[0]);
  }
  EXPECT_GT(covered[0], 0);
}

TEST_F(Metrics, CoverageAndCharsetSupport) {
  EXPECT_TRUE(FontUtils::isWideCharSupportedByFont(L'A', L"MxPal Sample"));
  EXPECT_TRUE(FontUtils::isWideCharSupportedByFont(L'y', L"MxPal Sample"));
  EXPECT_FALSE(FontUtils::isWideCharSupportedByFont(L'z', L"MxPal Sample"));
  EXPECT_FALSE(FontUtils::isWideCharSupportedByFont(0x2205, L"MxPal Sample"));
  // The last range is U+00D8 alone: one past its end is not covered.
  EXPECT_TRUE(FontUtils::isWideCharSupportedByFont(0x00D8, L"MxPal Sample"));
  EXPECT_FALSE(FontUtils::isWideCharSupportedByFont(0x00D9, L"MxPal Sample"));
  EXPECT_FALSE(FontUtils::isWideCharSupportedByFont(0xFFFF, L"MxPal Sample"));

  // Latin 1 and Japanese code pages.
  EXPECT_TRUE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Sample", CharsetAnsi));
  EXPECT_TRUE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Sample", CharsetShiftJis));
  EXPECT_FALSE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Sample", CharsetGb2312));
  EXPECT_FALSE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Heavy", CharsetShiftJis));
  // Not in the table.
  EXPECT_FALSE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Sample", CharsetDefault));
  EXPECT_FALSE(FontUtils::isMSCharsetSupportedByFont(L"MxPal Sample", CharsetOem));
}

}  // namespace
