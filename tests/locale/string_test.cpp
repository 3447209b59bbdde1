/*
 * Checks case mapping, comparison, accent folding and character classification on short texts with
 * known results. The language-insensitive functions change the caller's buffer and return a count,
 * while the language-sensitive ones take a locale and return a new string. Failures come back as
 * ordinary values, an empty string or -1, so a caller cannot always tell them from a real answer.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/string.h"

namespace String = Tessmark::Meridox::PAL::String;

namespace {

const MxLocale kUs(L"en", L"US");
const MxLocale kTurkish(L"tr", L"TR");
// The system knows no locale with this number, so it drives the locale-taking functions into their
// failure path.
const MxLocale kUnknown(0x7F7F);

TEST(StringTest, LanguageInsensitiveCaseInPlace) {
  wchar_t text[] = L"abc";
  // The count includes the terminator: three letters plus one.
  EXPECT_EQ(String::toUpperLanguageInsensitive(text), 4);
  EXPECT_EQ(std::wstring(text), L"ABC");
  wchar_t mixed[] = L"\u00C0Bi\u0130";
  EXPECT_EQ(String::toLowerLanguageInsensitive(mixed), 5);
  EXPECT_EQ(mixed[0], L'\u00E0');
  EXPECT_EQ(mixed[1], L'b');
  wchar_t empty[] = L"";
  // An empty text still counts its terminator and gives 1, which leaves 0 to mark the null
  // pointer.
  EXPECT_EQ(String::toUpperLanguageInsensitive(empty), 1);
  EXPECT_EQ(String::toUpperLanguageInsensitive(nullptr), 0);
}

TEST(StringTest, LanguageSensitiveCase) {
  EXPECT_EQ(String::toUpperLanguageSensitive(kUs, L"i\u00E9z"), L"I\u00C9Z");
  EXPECT_EQ(String::toLowerLanguageSensitive(kUs, L"I\u00C9Z"), L"i\u00E9z");
  // Turkish: i and I pair with dotted capital and dotless small i.
  EXPECT_EQ(String::toUpperLanguageSensitive(kTurkish, L"i"), L"\u0130");
  EXPECT_EQ(String::toLowerLanguageSensitive(kTurkish, L"I"), L"\u0131");
  EXPECT_EQ(String::toUpperLanguageSensitive(kUs, L""), L"");
  // An unknown locale gives an empty string and not the unchanged text, the same result as for
  // empty input above.
  EXPECT_EQ(String::toUpperLanguageSensitive(kUnknown, L"abc"), L"");
  // Full-width letters and the full-width digit become their ASCII forms; the plain space and x
  // pass through.
  EXPECT_EQ(String::toHalfWidth(kUs, L"\uFF21\uFF42\uFF11 x"), L"Ab1 x");
}

TEST(StringTest, CompareWithFlags) {
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    int flags;
    int expected;
  };
  // The flags are bits: 1 ignores case, 4 ignores character width, and 5 does both, which lets
  // full-width small letters equal "AB".
  for (const Case& c : std::vector<Case>{{L"abc", L"abc", 0, 0},
                                         {L"abc", L"abd", 0, -1},
                                         {L"abd", L"abc", 0, 1},
                                         {L"abc", L"ABC", 1, 0},
                                         {L"\uFF21\uFF22", L"AB", 4, 0},
                                         {L"\uFF41\uFF42", L"AB", 5, 0},
                                         {L"", L"", 0, 0},
                                         {L"", L"a", 0, -1}}) {
    EXPECT_EQ(String::compareString(kUs, c.first, c.second, c.flags), c.expected)
        << testing::PrintToString(std::wstring(c.first)) << " "
        << testing::PrintToString(std::wstring(c.second)) << " " << c.flags;
  }
  // Without the flags the same pairs differ, so the zeros in the table come from the flags.
  EXPECT_NE(String::compareString(kUs, L"abc", L"ABC", 0), 0);
  EXPECT_NE(String::compareString(kUs, L"\uFF21\uFF22", L"AB", 0), 0);
  // A failed comparison reads as "less", even for equal texts.
  EXPECT_EQ(String::compareString(kUnknown, L"a", L"a", 0), -1);
}

TEST(StringTest, StringSortPutsHyphensWithSymbols) {
  // Word sort weighs a hyphen lightly, so "co-op" follows "coop"; string sort treats it as a
  // symbol before the letters, so it comes first. The pair sorts differently either way.
  EXPECT_EQ(String::compareString(kUs, L"co-op", L"coop", 0), 1);
  EXPECT_EQ(String::compareString(kUs, L"co-op", L"coop", String::CompareStringSort), -1);
  // Swapping the arguments flips the sign, so the order is consistent under string sort.
  EXPECT_EQ(String::compareString(kUs, L"coop", L"co-op", String::CompareStringSort), 1);
}

TEST(StringTest, NaturalOrder) {
  // Runs of digits compare as numbers, 2 before 10. Compared character by character, "sheet10"
  // would come first because '1' precedes '2'.
  EXPECT_LT(String::compareNatural(L"sheet2.dwg", L"sheet10.dwg"), 0);
  EXPECT_GT(String::compareNatural(L"sheet10.dwg", L"sheet2.dwg"), 0);
  EXPECT_EQ(String::compareNatural(L"Sheet10", L"sheet10"), 0);
  EXPECT_LT(String::compareNatural(L"a", L"b"), 0);
}

TEST(StringTest, AccentFolding) {
  struct Case {
    std::wstring in, out;
  };
  for (const Case& c : std::vector<Case>{{L"plain ASCII 123", L"plain ASCII 123"},
                                         {L"\u00E9", L"e"},
                                         {L"caf\u00E9 cr\u00E8me", L"cafe creme"},
                                         {L"\u00C5ngstr\u00F6m", L"Angstrom"},
                                         {L"\u00C6\u00F8", L"\u00C6\u00F8"},  // no decomposition
                                         {L"e\u0301", L"e\u0301"},           // already split
                                         {L"", L""}}) {
    // Only precomposed characters are reduced to their base letter. A letter followed by a
    // separate combining accent keeps that accent, and characters without a decomposition pass
    // unchanged.
    EXPECT_EQ(String::convertAccentedCharToBase(c.in.c_str()), c.out)
        << testing::PrintToString(c.in);
  }
}

TEST(StringTest, CharacterTypes) {
  const std::vector<String::CharacterTypes> types = String::getStringType(L"a1 Z.");
  // One entry for each of the five characters plus one for the terminator. The assertion stops the
  // test before a shorter vector would be indexed out of range.
  ASSERT_EQ(types.size(), 6u);
  // Asks only that the wanted bits are set, so extra bits do not fail a check.
  const auto has = [&](size_t i, unsigned bits) { return (types[i] & bits) == bits; };
  EXPECT_TRUE(has(0, String::Lower | String::Alpha | String::HexDigit | String::Defined));
  EXPECT_FALSE(has(0, String::Upper));
  EXPECT_TRUE(has(1, String::Digit | String::HexDigit | String::Defined));
  EXPECT_TRUE(has(2, String::Space | String::Blank));
  EXPECT_TRUE(has(3, String::Upper | String::Alpha));
  // Z is a letter beyond F, so it lacks the hex digit bit that the a above has.
  EXPECT_FALSE(has(3, String::HexDigit));
  EXPECT_TRUE(has(4, String::Punctuation));
  EXPECT_EQ(types[5], 0);
  EXPECT_EQ(String::getStringType(L"ab").size(), 3u);
  // Empty text is the exception to the length plus one rule: it gives no entries, not a single one
  // for the terminator.
  EXPECT_TRUE(String::getStringType(L"").empty());
}

}  // namespace
