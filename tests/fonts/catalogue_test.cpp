// The catalogue of installed fonts under the test prefix: Debian's Liberation and DejaVu fonts,
// the generated fixtures added privately, and registry font lists of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/font_fixture.h"
#include "fonts/catalogue_build.h"
#include "pal/locale.h"
#include "pal/settings.h"

namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace Settings = Tessmark::Meridox::PAL::Settings;
namespace Locale = Tessmark::Meridox::PAL::Locale;
namespace Build = Tessmark::Meridox::PAL::FontUtils::Build;
using Tessmark::Meridox::PAL::FontProvider;
using namespace mxpal::test;

TEST(Catalogue, TrueTypeFacesOfTheSystem) {
  const auto& fonts = FontUtils::getAllInstalledFonts();
  ASSERT_FALSE(fonts.empty());
  // Comparing addresses shows that the free function and the provider hand out the same cached
  // vector, not two equal ones.
  EXPECT_EQ(&fonts, &FontProvider::get()->getAllInstalledFonts());
  const auto liberation = recordsNamed(fonts, L"Liberation Sans");
  // Without this check an empty result would skip the loop below, and its expectations would never
  // run.
  ASSERT_FALSE(liberation.empty()) << "fonts-liberation is part of the set-up";
  bool sawBoldItalic = false;
  for (const auto& font : liberation) {
    EXPECT_EQ(font.faceName, L"Liberation Sans");
    EXPECT_EQ(font.family, FontUtils::FontFamilySwiss);
    EXPECT_EQ(font.pitch, FontUtils::FontPitchVariable);
    if (font.style == L"Bold Italic") {
      sawBoldItalic = true;
      EXPECT_EQ(font.weight, 7u);
      EXPECT_TRUE(font.attributes.italic);
      EXPECT_FALSE(font.attributes.bold);  // the enumerator's weight, not the bold flag
    }
  }
  EXPECT_TRUE(sawBoldItalic);
  // Face and style make a record once.
  std::vector<std::wstring> keys;
  // The separator keeps the two parts apart, so that different splits of the same letters do not
  // make equal keys.
  for (const auto& font : fonts) keys.push_back(font.faceName + L"|" + font.style);
  // Sorting puts equal keys next to each other, which is what adjacent_find needs to see a
  // duplicate.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(Catalogue, PrivateFontsComeAndGoAndMarlettIsNeverListed) {
  // The count is taken as a number, not through the reference, because the catalogue is rebuilt
  // once fonts are added.
  const std::size_t before = FontUtils::getAllInstalledFonts().size();
  {
    // The fonts live in this inner block, so their destructors remove them before the checks that
    // follow it.
    PrivateFont heavy(fixtureFont(L"mxheavy.ttf"));
    PrivateFont marlett(fixtureFont(L"marlett.ttf"));
    ASSERT_TRUE(heavy.ok());
    ASSERT_TRUE(marlett.ok());
    const auto& fonts = FontUtils::getAllInstalledFonts();
    const auto added = recordsNamed(fonts, L"MxPal Heavy");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].fullName, L"MxPal Heavy Bold");
    EXPECT_EQ(added[0].style, L"Bold");
    EXPECT_EQ(added[0].weight, 7u);
    // Not in the registry font list: no file.
    EXPECT_EQ(added[0].filePath, L"");
    EXPECT_EQ(added[0].fileName, L"");
    EXPECT_TRUE(recordsNamed(fonts, L"Marlett").empty());
    // Two fonts were added but the count grows by one, since Marlett is left out and MxPal Heavy
    // makes a single record.
    EXPECT_EQ(fonts.size(), before + 1);

    // A failed add leaves the catalogue as it was.
    const auto* storage = fonts.data();
    EXPECT_FALSE(FontUtils::addExternalFont(fixtureFont(L"no-such-font.ttf")));
    EXPECT_FALSE(FontUtils::removeExternalFont(fixtureFont(L"no-such-font.ttf")));
    EXPECT_EQ(FontUtils::getAllInstalledFonts().data(), storage);
  }
  EXPECT_TRUE(recordsNamed(FontUtils::getAllInstalledFonts(), L"MxPal Heavy").empty());
  EXPECT_EQ(FontUtils::getAllInstalledFonts().size(), before);

  // Clearing through the provider rebuilds the same catalogue.
  const auto copy = FontUtils::getAllInstalledFonts();
  // The provider is handed out as a pointer to const, while clearing its cache is not a const
  // operation.
  const_cast<FontProvider*>(FontProvider::get())->clearCachedInstallFonts();
  EXPECT_EQ(FontUtils::getAllInstalledFonts().size(), copy.size());
}

// Where the registry font list puts the file of a face whose full name is "MxPal Sample".
TEST(Catalogue, FileFromTheRegistryFontList) {
  // Both files in this folder are copies of the same font, so only the path in the record tells
  // which rule found it.
  TempFolder folder;
  const std::wstring sample = folder / L"sample.ttf";
  const std::wstring collection = folder / L"other.TTC";  // only the collection form exists
  ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), sample));
  ASSERT_TRUE(copyTo(fixtureFont(L"mxsample.ttf"), collection));
  const InFontsFolder copy(L"mxsample.ttf");
  ASSERT_TRUE(copy.ok());
  const std::wstring inFontsFolder = copy.name();
  PrivateFont font(fixtureFont(L"mxsample.ttf"));
  ASSERT_TRUE(font.ok());
  // Declared after the private font and so destroyed before it: the real registry is back in place
  // when the font's removal makes the catalogue be built anew.
  FontListSandbox list;
  ASSERT_TRUE(list.ok());
  // Used by the row with the expandable value, which must come out as the full path of sample.ttf.
  ASSERT_TRUE(SetEnvironmentVariableW(L"MXPAL_FONT_FOLDER", folder.path().c_str()));
  const DWORD number = 7;

  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    // Adds a REG_DWORD under the exact value name, to show that the look-up passes over it and
    // goes on to the combined value.
    bool dwordNamedLikeTheFont;
    // An empty string means that the record has no file.
    std::wstring expected;
  };
  // In the .FOT row other.fot is first read as other.TTF, which does not exist, and then as
  // other.TTC, which does. The row with both value names lists the variant first, so its result
  // shows that the order of look-up counts and not the order of writing.
  const Case cases[] = {
      {"exact value name", {{L"MxPal Sample (TrueType)", sample}}, false, sample},
      {"relative to the fonts folder", {{L"MxPal Sample (TrueType)", inFontsFolder}}, false,
       windowsFonts() + inFontsFolder},
      {"' BT' variant", {{L"MxPal Sample BT (TrueType)", sample}}, false, sample},
      {"'BT' variant", {{L"MxPal SampleBT (TrueType)", sample}}, false, sample},
      {"exact name before the variants",
       {{L"MxPal Sample BT (TrueType)", collection}, {L"MxPal Sample (TrueType)", sample}}, false, sample},
      {".FOT read as .TTF, else .TTC", {{L"MxPal Sample (TrueType)", folder / L"other.fot"}}, false, collection},
      {"neither file exists", {{L"MxPal Sample (TrueType)", folder / L"missing.ttf"}}, false, L""},
      {"too short for .TTC", {{L"MxPal Sample (TrueType)", L"a"}}, false, L""},
      {"combined faces, any case",
       {{L"Other Face & MXPAL SAMPLE (TrueType)", sample}, {L"Unrelated (TrueType)", collection}}, false, sample},
      {"combined value without &", {{L"Other Face MxPal Sample (TrueType)", sample}}, false, L""},
      {"non-string value is missing", {{L"Other & MxPal Sample (TrueType)", sample}}, true, sample},
      {"expandable value", {{L"MxPal Sample (TrueType)", L"%MXPAL_FONT_FOLDER%\\sample.ttf"}}, false, sample},
      {"no value at all", {}, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Values left from the row before could otherwise answer for a name that this row leaves out.
    list.clear();
    for (const auto& [name, data] : c.values) {
      // A percent sign in the data marks the row whose value has to be expanded; the type is part
      // of what is tested, so set(), which writes REG_SZ, will not do.
      const bool expandable = data.find(L'%') != std::wstring::npos;
      ASSERT_TRUE(list.setRaw(name, expandable ? REG_EXPAND_SZ : REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
    }
    if (c.dwordNamedLikeTheFont) {
      ASSERT_TRUE(list.setRaw(L"MxPal Sample (TrueType)", REG_DWORD, &number, sizeof number));
    }
    // The catalogue is cached and does not notice registry changes, so each row has to drop it
    // after its values are written.
    FontUtils::clearCachedInstallFonts();
    const auto& fonts = FontUtils::getAllInstalledFonts();
    // The vertical face's full name is looked up without its "@".
    for (const wchar_t* name : {L"MxPal Sample", L"@MxPal Sample"}) {
      const auto found = recordsNamed(fonts, name);
      ASSERT_EQ(found.size(), 1u) << testing::PrintToString(std::wstring(name));
      EXPECT_EQ(found[0].filePath, c.expected);
      // For an empty path find_last_of gives npos, and npos + 1 wraps to 0, so substr(0) yields
      // the empty file name expected.
      EXPECT_EQ(found[0].fileName, c.expected.substr(c.expected.find_last_of(L'\\') + 1));
    }
  }
}

// The user's font list is read where the machine has none, and only there.
TEST(Catalogue, UserFontListWhereTheMachineHasNone) {
  namespace Testing = Tessmark::Meridox::PAL::Testing;
  PrivateFont font(fixtureFont(L"mxsample.ttf"));
  ASSERT_TRUE(font.ok());
  const std::wstring fontList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  const std::wstring file = fixtureFont(L"mxsample.ttf");
  {
    Testing::RegistrySandbox sandbox(true);
    ASSERT_TRUE(sandbox.ok());
    ASSERT_EQ(Testing::setString(HKEY_CURRENT_USER, fontList, L"MxPal Sample (TrueType)", file), ERROR_SUCCESS);
    auto found = recordsNamed(FontUtils::getAllInstalledFonts(), L"MxPal Sample");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filePath, file);

    // A machine list without the face: the user's is not consulted.
    ASSERT_EQ(Testing::createKey(HKEY_LOCAL_MACHINE, fontList), ERROR_SUCCESS);
    FontUtils::clearCachedInstallFonts();
    found = recordsNamed(FontUtils::getAllInstalledFonts(), L"MxPal Sample");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filePath, L"");
  }
}

// A collection's character set is that of its faces' names, also where no name is translated.
// Wine cannot tell the character set of a language, so the build is given a Windows system's
// answers (the locale services' table).
TEST(Catalogue, CollectionCharsetOnAnEnglishSystem) {
  PrivateFont collection(fixtureFont(L"mxcollection.ttc"));
  PrivateFont sample(fixtureFont(L"mxsample.ttf"));
  ASSERT_TRUE(collection.ok() && sample.ok());
  FontListSandbox list;
  ASSERT_TRUE(list.ok());
  for (const wchar_t* face : {L"MxPal Collection One", L"MxPal Collection Two"})
    ASSERT_TRUE(list.set(std::wstring(face) + L" (TrueType)", fixtureFont(L"mxcollection.ttc")));
  ASSERT_TRUE(list.set(L"MxPal Sample (TrueType)", fixtureFont(L"mxsample.ttf")));
  // Takes the place of the system's answer, so the result does not depend on what Wine can tell
  // about a language.
  const auto charsetOf = [](std::uint32_t lcid) {
    return Locale::getCharsetFromLocale(MxLocale(static_cast<std::int32_t>(lcid)));
  };
  // The build is called directly and returns its own catalogue, so the cache need not be cleared
  // first. 0x0409 is en-US, where face names are kept.
  const auto catalogue = Build::buildCatalogue({0x0409, charsetOf});
  for (const wchar_t* face : {L"MxPal Collection One", L"MxPal Collection Two"}) {
    const auto found = recordsNamed(catalogue, face);
    ASSERT_EQ(found.size(), 1u);
    // The first face takes Shift-JIS as well, because the character set is settled for the
    // collection file as a whole and the second face's Japanese names decide it.
    EXPECT_EQ(found[0].charset, CharsetShiftJis);
    EXPECT_EQ(found[0].name, face);
  }
  // A single font keeps the enumerated character set whatever its names.
  const auto single = recordsNamed(catalogue, L"MxPal Sample");
  ASSERT_EQ(single.size(), 1u);
  // The sample font has a Japanese name too, but it is not a collection, so that name does not
  // change its character set.
  EXPECT_EQ(single[0].charset, CharsetAnsi);
}

TEST(Catalogue, AlternateFileNamesFromTheProductSettings) {
  // The product settings are written inside the sandbox, whose user hive they are read from.
  FontListSandbox list;
  ASSERT_TRUE(list.ok());
  TestKeyPath keys;
  const std::wstring product = keys / L"Product";
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, keys / L"AltFontNames"));
  HKEY alt = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (keys / L"AltFontNames").c_str(), 0, KEY_SET_VALUE, &alt), 0);
  const std::wstring value = L"alternate.fot";
  RegSetValueExW(alt, L"MxPal Sample (TrueType)", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  const std::wstring tooLong = L"C:\\" + std::wstring(300, L'd') + L"\\a.ttf";
  RegSetValueExW(alt, L"MxPal Heavy Bold (TrueType)", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()),
                 static_cast<DWORD>((tooLong.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(alt);
  Settings::Roots::initializeFromRoots(keys.c_str(), product.c_str(), MxLocale(L"en", L"US"));

  PrivateFont sample(fixtureFont(L"mxsample.ttf"));
  PrivateFont heavy(fixtureFont(L"mxheavy.ttf"));
  ASSERT_TRUE(sample.ok() && heavy.ok());
  ASSERT_TRUE(list.set(L"Unrelated (TrueType)", L"unrelated.ttf"));
  FontUtils::clearCachedInstallFonts();
  const auto& fonts = FontUtils::getAllInstalledFonts();
  const auto found = recordsNamed(fonts, L"MxPal Sample");
  ASSERT_EQ(found.size(), 1u);
  // Not tested for existence; completed like a registry value.
  EXPECT_EQ(found[0].filePath, windowsFonts() + L"alternate.TTF");
  // A value too long to split gives no file rather than a cut path.
  const auto heavyFound = recordsNamed(fonts, L"MxPal Heavy");
  ASSERT_EQ(heavyFound.size(), 1u);
  EXPECT_EQ(heavyFound[0].fullName, L"MxPal Heavy Bold");
  EXPECT_EQ(heavyFound[0].filePath, L"");
}

}  // namespace
