// The catalogue's rules that need no system: weights, registry text, paths and names.
#include <windows.h>

#include <gtest/gtest.h>

#include "fonts/catalogue_rules.h"
#include "pal/fonts.h"

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace Rules = Tessmark::Meridox::PAL::FontUtils::Rules;

namespace {

TEST(CatalogueRules, WeightClassesAndGdiBytes) {
  // Weights are cut down to whole hundreds, not rounded: 199 gives 1 and 599 gives 5. The result
  // stays within 0 to 9, so -5 gives 0 and 1000 gives 9.
  const std::pair<long, std::uint32_t> weights[] = {{-5, 0}, {0, 0},   {99, 0},  {100, 1}, {199, 1},
                                                    {400, 4}, {599, 5}, {700, 7}, {899, 8}, {900, 9},
                                                    {1000, 9}};
  for (const auto& [weight, expected] : weights) EXPECT_EQ(Rules::weightClass(weight), expected) << weight;

  // GDI keeps the family in the high four bits of the byte. 0x22 reduces to 0x20, FF_SWISS, and
  // 0x52 to 0x50, FF_DECORATIVE; the low digit 2 is the pitch and plays no part here.
  EXPECT_EQ(FontUtils::convertToFontFamilyEnum(0x62), FontUtils::FontFamilyDontCare);  // at or above 96
  EXPECT_EQ(FontUtils::convertToFontFamilyEnum(0x22), FontUtils::FontFamilySwiss);
  EXPECT_EQ(FontUtils::convertToFontFamilyEnum(0x52), FontUtils::FontFamilyDecorative);
  EXPECT_EQ(FontUtils::convertToFontFamilyEnum(0x112), FontUtils::FontFamilyRoman);  // low 8 bits
  // The low digit chooses the pitch: 1 is FIXED_PITCH and 2 is VARIABLE_PITCH, while 3 is neither
  // and gives the default.
  EXPECT_EQ(FontUtils::convertToFontPitchEnum(0x23), FontUtils::FontPitchDefault);
  EXPECT_EQ(FontUtils::convertToFontPitchEnum(0x31), FontUtils::FontPitchFixed);
  EXPECT_EQ(FontUtils::convertToFontPitchEnum(0x12), FontUtils::FontPitchVariable);
}

TEST(CatalogueRules, RegistryTextIsCutAtItsSizeAndStringTypesOnly) {
  // Registry data need not end in a null, so this array has none. The size is the only bound: five
  // units are passed and the X and Y behind them must not appear.
  const wchar_t unterminated[] = {L'a', L'.', L't', L't', L'f', L'X', L'Y'};
  EXPECT_EQ(Rules::fontListText(REG_SZ, unterminated, 5 * sizeof(wchar_t)), L"a.ttf");
  // The size covers all ten units, yet the text ends at the first null, which comes after five.
  EXPECT_EQ(Rules::fontListText(REG_EXPAND_SZ, L"b.ttf\0junk", 10 * sizeof(wchar_t)), L"b.ttf");
  EXPECT_EQ(Rules::fontListText(REG_SZ, unterminated, 11), L"a.ttf");  // an odd byte is no unit
  // An empty value of a string type is still text, so it gives an empty string and not nullopt.
  EXPECT_EQ(Rules::fontListText(REG_SZ, unterminated, 0), L"");
  const DWORD number = 0x00740061;
  EXPECT_EQ(Rules::fontListText(REG_DWORD, &number, sizeof number), std::nullopt);
  // The type decides, not the bytes: the array that reads as text under REG_SZ gives nullopt under
  // REG_BINARY.
  EXPECT_EQ(Rules::fontListText(REG_BINARY, unterminated, 4), std::nullopt);
  EXPECT_EQ(Rules::fontListText(REG_MULTI_SZ, L"a\0", 4), std::nullopt);
}

TEST(CatalogueRules, FontPaths) {
  EXPECT_EQ(Rules::withTrueTypeExtension(L"old.fot"), L"old.TTF");
  EXPECT_EQ(Rules::withTrueTypeExtension(L"C:\\x\\OLD.FOT"), L"C:\\x\\OLD.TTF");
  EXPECT_EQ(Rules::withTrueTypeExtension(L"new.ttf"), L"new.ttf");
  // Without a dot the three letters are a file name, not an extension, so nothing is replaced.
  EXPECT_EQ(Rules::withTrueTypeExtension(L"FOT"), L"FOT");
  EXPECT_EQ(Rules::withCollectionExtension(L"font.ttf"), L"font.TTC");
  // Four characters are the least that can be given the new extension: ".ttf" has exactly four,
  // while "a.t" below has three and gives nullopt.
  EXPECT_EQ(Rules::withCollectionExtension(L".ttf"), L".TTC");
  EXPECT_EQ(Rules::withCollectionExtension(L"a.t"), std::nullopt);

  // The folder ends in a backslash because a relative name is appended to it directly.
  const std::wstring folder = L"C:\\windows\\FONTS\\";
  EXPECT_EQ(Rules::completeFontPath(L"arial.ttf", folder), L"C:\\windows\\FONTS\\arial.ttf");
  EXPECT_EQ(Rules::completeFontPath(L"sub\\arial.ttf", folder), L"C:\\windows\\FONTS\\sub\\arial.ttf");
  EXPECT_EQ(Rules::completeFontPath(L"D:\\fonts\\a.ttf", folder), L"D:\\fonts\\a.ttf");
  // A drive letter is enough to leave a path alone, even when no backslash follows it.
  EXPECT_EQ(Rules::completeFontPath(L"D:a.ttf", folder), L"D:a.ttf");
  EXPECT_EQ(Rules::completeFontPath(L"", folder), L"");
  // Parts longer than their 255 characters give nothing rather than a shortened path.
  const std::wstring longFolder = L"D:\\" + std::wstring(260, L'f') + L"\\a.ttf";
  const std::wstring longName = std::wstring(256, L'n') + L".ttf";
  const std::wstring longExtension = L"a." + std::wstring(256, L'e');
  EXPECT_EQ(Rules::completeFontPath(longFolder, folder), L"");
  EXPECT_EQ(Rules::completeFontPath(longName, folder), L"");
  EXPECT_EQ(Rules::completeFontPath(longExtension, folder), L"");
  // The limit applies to the name without its extension: 255 characters plus ".ttf" make 259 and
  // pass, where the 256 of longName fail.
  const std::wstring longest = std::wstring(255, L'n') + L".ttf";
  EXPECT_EQ(Rules::completeFontPath(longest, folder), folder + longest);

  EXPECT_EQ(Rules::fileNameOf(L"C:\\windows\\FONTS\\arial.ttf"), L"arial.ttf");
  // A forward slash ends the folder part as well as a backslash does.
  EXPECT_EQ(Rules::fileNameOf(L"D:/x/y.ttc"), L"y.ttc");
  EXPECT_EQ(Rules::fileNameOf(L""), L"");
}

TEST(CatalogueRules, CatalogueNames) {
  const Rules::NamePairs pairs = {{L"\x30b5\x30f3\x30d7\x30eb", L"Sample"}, {L"Other", L"Other English"}};
  // Each wide character holds one Big5 byte, not a whole Chinese character, so two units stand for
  // each double-byte character of the name.
  const std::wstring big5MingLiU = L"\x00B2\x00D3\x00A9\x00FA\x00C5\x00E9";
  const std::wstring big5PMingLiU = L"\x00B7\x0073\x00B2\x00D3\x00A9\x00FA\x00C5\x00E9";
  struct Case {
    std::uint32_t lcid;
    std::wstring face;
    std::optional<std::wstring> fromFile;
    // Opens the pairs and the Big5 table. The renames do not depend on it, as the rows that pass
    // false and still change the name show.
    bool sameCharset;
    std::wstring expected;
  };
  // A leading "@" is set aside for the comparison and put back on the result. The "Kai" row with a
  // name from the file shows that Taiwan's renames apply to that name too, and the 0x0804 row that
  // DFKaiShu-SB is renamed outside en-US and Taiwan as well.
  const Case cases[] = {
      // en-US keeps the face name, apart from the DFKaiShu-SB rename.
      {0x0409, L"Sample", L"ignored", true, L"Sample"},
      {0x0409, L"dfkaishu-sb", std::nullopt, true, L"DFKai-SB"},
      {0x0409, L"@DFKaiShu-SB", std::nullopt, false, L"@DFKai-SB"},
      // The file's English name wins.
      {0x0411, L"\x30b5\x30f3\x30d7\x30eb", L"From File", true, L"From File"},
      // Otherwise the fonts folder's pairs, only for a font of the system's character set.
      {0x0411, L"\x30b5\x30f3\x30d7\x30eb", std::nullopt, true, L"Sample"},
      {0x0411, L"@\x30b5\x30f3\x30d7\x30eb", std::nullopt, true, L"@Sample"},
      {0x0411, L"\x30b5\x30f3\x30d7\x30eb", std::nullopt, false, L"\x30b5\x30f3\x30d7\x30eb"},
      {0x0411, L"other", std::nullopt, true, L"other"},  // pairs compare exactly
      // The Big5 table, for Traditional Chinese systems only.
      {0x0404, big5MingLiU, std::nullopt, true, L"MingLiU"},
      {0x1404, L"@" + big5PMingLiU, std::nullopt, true, L"@PMingLiU"},
      {0x0411, big5MingLiU, std::nullopt, true, big5MingLiU},
      {0x0404, big5MingLiU, std::nullopt, false, big5MingLiU},
      // Taiwan's renames, compared without regard to case, on 0x0404 alone.
      {0x0404, L"mingli", std::nullopt, false, L"MingLiU"},
      {0x0404, L"@PMINGLI", std::nullopt, false, L"@PMingLiU"},
      {0x0404, L"Kai", L"Kai", false, L"DFKai-SB"},
      {0x1404, L"Kai", std::nullopt, false, L"Kai"},
      {0x0404, L"Kaiser", std::nullopt, false, L"Kaiser"},
      {0x0804, L"DFKaiShu-SB", std::nullopt, false, L"DFKai-SB"},
  };
  for (const Case& c : cases) {
    // The rows share one set of pairs, so the Japanese row with sameCharset false keeps its name
    // because of the character set and not for want of a pair.
    const Rules::NameSources sources{c.lcid, c.fromFile, c.sameCharset, &pairs};
    EXPECT_EQ(Rules::catalogueName(c.face, sources), c.expected)
        << std::hex << c.lcid << " " << testing::PrintToString(c.face);
  }
}

}  // namespace
