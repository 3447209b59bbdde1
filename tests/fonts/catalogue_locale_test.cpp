// The catalogue of a process started by ctest under a Japanese or Traditional Chinese system
// locale (Wine takes it from LC_ALL at process start), where the enumerator reports localized
// family names and the catalogue maps them back to English.
//
// Wine's TranslateCharsetInfo(TCI_SRCLOCALE) always fails, so the system's answer for a
// language's character set is unknown here; the build is also run with the answers a Windows
// system gives (the locale services' table) passed in, to reach the rules that depend on them.
#include <windows.h>

#include <gtest/gtest.h>

#include "fonts/catalogue_build.h"
#include "fonts/font_fixture.h"
#include "pal/locale.h"

namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace Build = Tessmark::Meridox::PAL::FontUtils::Build;
namespace Locale = Tessmark::Meridox::PAL::Locale;
using namespace mxpal::test;

const std::wstring kJapanese = L"\x30a8\x30e0\x30a8\x30c3\x30af\x30b9\x898b\x672c";
const std::wstring kJapaneseTwo = L"\x30a8\x30e0\x30a8\x30c3\x30af\x30b9\x4e8c";

Charset windowsCharsetOf(std::uint32_t lcid) {
  return Locale::getCharsetFromLocale(MxLocale(static_cast<std::int32_t>(lcid)));
}
Charset unknownCharsetOf(std::uint32_t) { return CharsetUnknown; }

std::uint32_t systemLcid() { return static_cast<std::uint32_t>(GetSystemDefaultLCID()); }

// The tests below skip on the other locale; this one makes sure Wine applied one of them.
TEST(CatalogueUnderLocaleSetUp, TheLocaleOfLcAllIsInForce) {
  wchar_t lcAll[64] = {};
  GetEnvironmentVariableW(L"LC_ALL", lcAll, 64);
  const std::wstring name = lcAll;
  const std::uint32_t expected = name == L"ja_JP.UTF-8" ? 0x0411 : name == L"zh_TW.UTF-8" ? 0x0404 : 0;
  ASSERT_NE(expected, 0u) << "no expectations for LC_ALL=" << testing::PrintToString(name);
  EXPECT_EQ(systemLcid(), expected);
}

class CatalogueUnderLocale : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(list_.ok()); }
  FontListSandbox list_;
};

TEST_F(CatalogueUnderLocale, EnglishNameFromTheFontFile) {
  if (systemLcid() != 0x0411) GTEST_SKIP() << "Japanese names";
  PrivateFont sample(fixtureFont(L"mxsample.ttf"));
  ASSERT_TRUE(sample.ok());
  const auto first = recordsNamed(FontUtils::getAllInstalledFonts(), kJapanese);
  ASSERT_EQ(first.size(), 1u) << "the enumerator reports the Japanese name";
  // No file yet, and no pair: the name stays as enumerated.
  EXPECT_EQ(first[0].name, kJapanese);
  ASSERT_TRUE(list_.set(first[0].fullName + L" (TrueType)", fixtureFont(L"mxsample.ttf")));
  FontUtils::clearCachedInstallFonts();
  const auto& fonts = FontUtils::getAllInstalledFonts();
  const auto found = recordsNamed(fonts, kJapanese);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, L"MxPal Sample");
  EXPECT_EQ(found[0].filePath, fixtureFont(L"mxsample.ttf"));
  const auto vertical = recordsNamed(fonts, L"@" + kJapanese);
  ASSERT_EQ(vertical.size(), 1u);
  EXPECT_EQ(vertical[0].name, L"@MxPal Sample");
}

TEST_F(CatalogueUnderLocale, NamePairsOfTheFontsFolderForTheSystemsCharset) {
  if (systemLcid() != 0x0411) GTEST_SKIP() << "Japanese names";
  InFontsFolder copy(L"mxsample.ttf");
  ASSERT_TRUE(copy.ok());
  PrivateFont sample(fixtureFont(L"mxsample.ttf"));
  ASSERT_TRUE(sample.ok());
  const auto windows = Build::buildCatalogue({systemLcid(), windowsCharsetOf});
  const auto found = recordsNamed(windows, kJapanese);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].charset, CharsetShiftJis) << "enumerated for the system's character set";
  EXPECT_EQ(found[0].filePath, L"");
  EXPECT_EQ(found[0].name, L"MxPal Sample");
  const auto vertical = recordsNamed(windows, L"@" + kJapanese);
  ASSERT_EQ(vertical.size(), 1u);
  EXPECT_EQ(vertical[0].name, L"@MxPal Sample");
  // When the system's character set cannot be told, no pair is used.
  const auto unknown = recordsNamed(Build::buildCatalogue({systemLcid(), unknownCharsetOf}), kJapanese);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].name, kJapanese);
}

TEST_F(CatalogueUnderLocale, CollectionCharsetFromItsNames) {
  if (systemLcid() != 0x0411) GTEST_SKIP() << "Japanese names";
  PrivateFont collection(fixtureFont(L"mxcollection.ttc"));
  ASSERT_TRUE(collection.ok());
  for (const wchar_t* face : {L"MxPal Collection One", L"MxPal Collection Two"})
    ASSERT_TRUE(list_.set(std::wstring(face) + L" (TrueType)", fixtureFont(L"mxcollection.ttc")));
  ASSERT_TRUE(list_.set(kJapaneseTwo + L" (TrueType)", fixtureFont(L"mxcollection.ttc")));
  const auto catalogue = Build::buildCatalogue({systemLcid(), windowsCharsetOf});
  // Both faces of the file take the character set of the second face's Japanese names.
  for (const std::wstring& face : {std::wstring(L"MxPal Collection One"), kJapaneseTwo}) {
    const auto found = recordsNamed(catalogue, face);
    ASSERT_EQ(found.size(), 1u) << testing::PrintToString(face);
    EXPECT_EQ(found[0].filePath, fixtureFont(L"mxcollection.ttc"));
    EXPECT_EQ(found[0].charset, CharsetShiftJis);
  }
  const auto two = recordsNamed(catalogue, kJapaneseTwo);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].name, L"MxPal Collection Two");
}

TEST_F(CatalogueUnderLocale, Big5BytesNamesOnTraditionalChineseSystems) {
  if (systemLcid() != 0x0404) GTEST_SKIP() << "Traditional Chinese names";
  PrivateFont big5(fixtureFont(L"mxbig5.ttf"));
  ASSERT_TRUE(big5.ok());
  const std::wstring units = L"\x00B2\x00D3\x00A9\x00FA\x00C5\x00E9";
  const auto catalogue = Build::buildCatalogue({systemLcid(), windowsCharsetOf});
  const auto found = recordsNamed(catalogue, units);
  ASSERT_EQ(found.size(), 1u) << "the enumerator reports the Traditional Chinese name";
  ASSERT_EQ(found[0].charset, CharsetBig5);
  EXPECT_EQ(found[0].name, L"MingLiU");
}

}  // namespace
