/*
 * Checks how locale values are built from names or LCIDs, copied, moved and compared, and what the
 * Locale functions derive from them. A value made from an LCID keeps that number beside its names,
 * while one made from names has its LCID worked out from them, and several tests turn on that
 * difference. The queries reach the real system, so process-dependent answers are compared with
 * the system locale or with the Windows default LCIDs. The small helpers below read a value's
 * names and number for the expectations.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pal/locale.h"

namespace Locale = Tessmark::Meridox::PAL::Locale;

namespace {

// A null name becomes a visible marker, because building a std::wstring from a null pointer is
// undefined. It also keeps a null name distinct from an empty one.
std::wstring lang(const MxLocale& l) { return l.iso2LangName() ? l.iso2LangName() : L"<null>"; }
std::wstring country(const MxLocale& l) {
  return l.iso2CountryName() ? l.iso2CountryName() : L"<null>";
}
// Gives the stored LCID if there is one, otherwise the one derived from the names, or 0 when the
// names lead to none.
int lcid(const MxLocale& l) { return static_cast<int>(l); }

TEST(MxLocaleTest, ConstructionFromNames) {
  const MxLocale& system = Locale::getSystemLocale();
  // Stops early, since matching against an empty system name would prove nothing in the loop.
  ASSERT_FALSE(lang(system).empty());
  for (const auto& [language, countryName] :
       std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {nullptr, nullptr}, {L"", L""}, {L"", nullptr}, {nullptr, L""}}) {
    // Null and empty count alike: when both names are missing in either form, the system locale's
    // names are taken.
    const MxLocale l(language, countryName);
    EXPECT_EQ(lang(l), lang(system));
    EXPECT_EQ(country(l), country(system));
  }
  const MxLocale french(L"fr", nullptr);
  EXPECT_EQ(lang(french), L"fr");
  // Once a language is given, a null country is stored as an empty string and is not filled in
  // from the system.
  EXPECT_EQ(country(french), L"");
  // Stored unchanged: no case change, no validation.
  const MxLocale odd(L"EN", L"us");
  EXPECT_EQ(lang(odd), L"EN");
  EXPECT_EQ(country(odd), L"us");
}

TEST(MxLocaleTest, FromWinLcid) {
  const MxLocale us(0x0409);
  EXPECT_EQ(lang(us), L"en");
  EXPECT_EQ(country(us), L"US");
  EXPECT_EQ(lcid(us), 0x0409);
  EXPECT_TRUE(us.isValid());

  // An LCID the system does not know is kept, with empty names.
  const MxLocale unknown = MxLocaleService::createLocaleFromWinLCID(0x7F7F);
  EXPECT_EQ(lang(unknown), L"");
  EXPECT_EQ(country(unknown), L"");
  // The number survives although no names were found for it, so a nonzero LCID does not imply a
  // valid locale.
  EXPECT_EQ(lcid(unknown), 0x7F7F);
  EXPECT_FALSE(unknown.isValid());

  // Only the low 16 bits are the language: a sort identifier does not leak into the LANGID.
  const MxLocale sorted(0x00010407);
  // The whole value is kept, including sort identifier 1 above the low 16 bits; only the language
  // query cuts it down to 0x0407.
  EXPECT_EQ(lcid(sorted), 0x00010407);
  EXPECT_EQ(Locale::getLanguageFromLocale(sorted), 0x0407);

  const MxLocale japanese = Locale::getLocaleFromLanguage(0x0411);
  EXPECT_EQ(lang(japanese), L"ja");
  EXPECT_EQ(country(japanese), L"JP");
  EXPECT_EQ(lcid(japanese), 0x0411);
}

TEST(MxLocaleTest, LcidDerivedFromNames) {
  EXPECT_EQ(MxLocaleService::getWinLCIDFromLocaleClass(MxLocale(L"en", L"US")), 0x0409);
  EXPECT_EQ(lcid(MxLocale(L"ja", L"JP")), 0x0411);
  const MxLocale german(L"de", nullptr);
  // The low ten bits of a language identifier are the primary language, 0x07 for German. Without a
  // country the sublanguage is left to the system, so only these bits are checked.
  EXPECT_EQ(lcid(german) & 0x03FF, 0x07);
  EXPECT_TRUE(german.isValid());

  const MxLocale unknown(L"xq", L"QQ");
  // Names that the system cannot resolve derive LCID 0 instead of raising an error.
  EXPECT_EQ(lcid(unknown), 0);
  EXPECT_FALSE(unknown.isValid());
  // A country alone is not a valid locale.
  EXPECT_FALSE(MxLocale(L"", L"US").isValid());
}

TEST(MxLocaleTest, CopiesKeepTheStoredLcid) {
  // 0x040A (traditional sort) has the names es-ES, which would derive 0x0C0A.
  const MxLocale traditional(0x040A);
  // These preconditions give the test its meaning: the names alone lead to 0x0C0A, so a later
  // 0x040A can come only from the stored number.
  ASSERT_EQ(lang(traditional), L"es");
  ASSERT_EQ(country(traditional), L"ES");
  ASSERT_EQ(lcid(MxLocale(L"es", L"ES")), 0x0C0A);

  MxLocale copy(traditional);
  EXPECT_EQ(lcid(copy), 0x040A);
  MxLocale assigned(L"fr", L"FR");
  assigned = traditional;
  EXPECT_EQ(lcid(assigned), 0x040A);
  EXPECT_EQ(lang(assigned), L"es");
  const MxLocale& alias = assigned;
  // Self-assignment through an alias must keep names and number; an operator that released its own
  // record before copying would lose both.
  assigned = alias;
  EXPECT_EQ(lcid(assigned), 0x040A);
  EXPECT_EQ(lang(assigned), L"es");
  // The copy owns its own record.
  assigned = MxLocale(L"de", L"DE");
  // Overwriting the assigned value leaves the earlier copy alone, so the two do not share a record
  // that assignment changes.
  EXPECT_EQ(lang(copy), L"es");
}

TEST(MxLocaleTest, MovedFromIsEmptyAndEqualsNothing) {
  MxLocale source(0x0409);
  MxLocale target(std::move(source));
  EXPECT_EQ(lcid(target), 0x0409);
  // Moving leaves null names, unlike the empty strings of an unknown LCID. Code that reads the
  // names of a value that may have been moved from has to allow for null.
  EXPECT_EQ(source.iso2LangName(), nullptr);
  EXPECT_EQ(source.iso2CountryName(), nullptr);
  EXPECT_FALSE(source.isValid());
  EXPECT_EQ(lcid(source), 0);
  EXPECT_FALSE(source == target);
  EXPECT_FALSE(target == source);
  // Equality is not reflexive here: a moved-from value differs even from itself, so a search by ==
  // can never find one.
  EXPECT_FALSE(source == source);
  EXPECT_TRUE(source != source);
  // A moved-from value yields an empty folder name, just as a value lacking one of its names does.
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(source), L"");

  MxLocale other(L"fr", L"FR");
  // Move assignment replaces the old French record and empties its source in the same way as move
  // construction.
  other = std::move(target);
  EXPECT_EQ(lcid(other), 0x0409);
  EXPECT_EQ(target.iso2LangName(), nullptr);
  // A moved-from value can be assigned again.
  target = other;
  EXPECT_TRUE(target == other);
}

TEST(MxLocaleTest, EqualityIgnoresCaseNotLength) {
  EXPECT_TRUE(MxLocale(L"EN", L"us") == MxLocale(L"en", L"US"));
  EXPECT_FALSE(MxLocale(L"EN", L"us") != MxLocale(L"en", L"US"));
  // The LCIDs are not compared.
  EXPECT_TRUE(MxLocale(0x040A) == MxLocale(L"es", L"ES"));
  // One name being a prefix of the other is not enough: "US" and "USA" differ in length.
  EXPECT_FALSE(MxLocale(L"en", L"US") == MxLocale(L"en", L"USA"));
  EXPECT_FALSE(MxLocale(L"en", L"US") == MxLocale(L"en", L"GB"));
  // An empty country is compared like any other text and is no wildcard for the countries of that
  // language.
  EXPECT_FALSE(MxLocale(L"fr", nullptr) == MxLocale(L"fr", L"FR"));
}

TEST(LocaleTest, FromLocaleString) {
  struct Case {
    const wchar_t* text;
    const wchar_t* language;
    const wchar_t* countryName;
  };
  for (const Case& c : std::vector<Case>{{L"en-US", L"en", L"US"},
                                         {L"de", L"de", L""},
                                         {L"-US", L"", L"US"},
                                         {L"zh-Hans-CN", L"zh", L"Hans-CN"},
                                         {L"en_US", L"en_US", L""},
                                         {L"es-", L"es", L""}}) {
    // The text is split at the first hyphen only, so "zh-Hans-CN" gives "zh" and "Hans-CN". An
    // underscore does not split, and a missing part becomes an empty string, not the system's
    // name.
    const MxLocale l = Locale::getLocaleFromLocaleString(c.text);
    EXPECT_EQ(lang(l), c.language) << c.text;
    EXPECT_EQ(country(l), c.countryName) << c.text;
  }
  EXPECT_EQ(lcid(Locale::getLocaleFromLocaleString(L"de")) & 0x03FF, 0x07);

  const MxLocale& system = Locale::getSystemLocale();
  const MxLocale empty = Locale::getLocaleFromLocaleString(L"");
  EXPECT_TRUE(empty == system);
  const MxLocale null = Locale::getLocaleFromLocaleString(nullptr);
  EXPECT_TRUE(null == system);
  // Equality ignores the numbers, so the LCID needs its own check.
  EXPECT_EQ(lcid(null), lcid(system));
}

TEST(LocaleTest, ProductLocaleFromLanguageName) {
  for (const wchar_t* name : {L"es-ES", L"ES-es", L"es-es"}) {
    const MxLocale product = Locale::productLocaleFromLanguageName(name);
    // European Spanish in any letter case becomes the traditional sort LCID 0x040A, not the 0x0C0A
    // that the names would derive.
    EXPECT_EQ(lcid(product), 0x040A) << name;
    // The folder name is "es-ES" even for the input "ES-es", so the spelling of the input is not
    // carried over.
    EXPECT_EQ(Locale::getResourceFolderNameFromLocale(product), L"es-ES") << name;
  }
  const MxLocale us = Locale::productLocaleFromLanguageName(L"en-US");
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(us), L"en-US");
  EXPECT_EQ(lcid(us), 0x0409);
  // Mexican Spanish is not rewritten.
  EXPECT_EQ(lcid(Locale::productLocaleFromLanguageName(L"es-MX")), 0x080A);
  const MxLocale& system = Locale::getSystemLocale();
  // Without a language name, empty or null, the product locale falls back to the system locale.
  EXPECT_TRUE(Locale::productLocaleFromLanguageName(L"") == system);
  EXPECT_TRUE(Locale::productLocaleFromLanguageName(nullptr) == system);
}

TEST(LocaleTest, ProcessWideLocalesAreStable) {
  // Repeated calls return the same object, so a caller may hold on to the reference.
  EXPECT_EQ(&Locale::getSystemLocale(), &Locale::getSystemLocale());
  EXPECT_EQ(lcid(Locale::getSystemLocale()), static_cast<int>(GetSystemDefaultLCID()));
  EXPECT_EQ(lcid(Locale::getUserDefaultLocale()), static_cast<int>(GetUserDefaultLCID()));
  const MxLocale& fallback = Locale::getProductDefaultLocale();
  EXPECT_EQ(lang(fallback), L"en");
  EXPECT_EQ(country(fallback), L"US");
  EXPECT_EQ(&fallback, &Locale::getProductDefaultLocale());
  // No product is configured in a test process: the product locale has the system's names.
  EXPECT_TRUE(Locale::getProductLocale() == Locale::getSystemLocale());
  // The product locale is also one lasting object, though it equals the system locale here only by
  // its names.
  EXPECT_EQ(&Locale::getProductLocale(), &Locale::getProductLocale());
}

TEST(LocaleTest, ResourceFolderName) {
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(MxLocale(0x0409)), L"en-US");
  // The names are joined with a hyphen exactly as stored, so "br" stays in lower case.
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(MxLocale(L"pt", L"br")), L"pt-br");
  // Both names are needed. A lone language or country gives an empty string, not half a folder
  // name.
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(MxLocale(L"fr", nullptr)), L"");
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(MxLocale(L"", L"US")), L"");
}

TEST(LocaleTest, CharsetOfLocale) {
  struct Case {
    int lcid;
    Charset expected;
  };
  for (const Case& c : std::vector<Case>{{0x0409, CharsetAnsi},
                                         {0x0411, CharsetShiftJis},
                                         {0x0804, CharsetGb2312},
                                         {0x1404, CharsetBig5},
                                         {0x0419, CharsetCyrillic},
                                         {0x0429, CharsetArabic},
                                         {0x0405, CharsetCentralEuropean},
                                         {0x0427, CharsetBaltic},
                                         {0x042B, CharsetDefault},
                                         {0x0439, CharsetDevanagari},
                                         {0x0445, CharsetBengali},
                                         {0x044C, CharsetMalayalam}}) {
    EXPECT_EQ(Locale::getCharsetFromLocale(MxLocale(c.lcid)), c.expected) << std::hex << c.lcid;
  }
  // Through derived LCIDs too.
  EXPECT_EQ(Locale::getCharsetFromLocale(MxLocale(L"ko", L"KR")), CharsetHangul);
  // The names derive LCID 0 and the next case stores an LCID unknown to the system; both end as
  // CharsetUnknown, not as the default charset.
  EXPECT_EQ(Locale::getCharsetFromLocale(MxLocale(L"xq", L"QQ")), CharsetUnknown);
  EXPECT_EQ(Locale::getCharsetFromLocale(MxLocale(0x7F7F)), CharsetUnknown);
}

TEST(LocaleTest, LocaleOfCharset) {
  struct Case {
    int charset;
    int lcid;
  };
  // Not a one-to-one mapping: 129 and 130 both give Korean, while 0, 1, 255, 265 and -1 all end at
  // US English. The Indic charsets lie above 255, so a charset does not fit in one byte here.
  for (const Case& c : std::vector<Case>{{0, 0x0409},    {1, 0x0409},    {128, 0x0411},
                                         {129, 0x0412},  {130, 0x0412},  {134, 0x0804},
                                         {136, 0x0404},  {161, 0x0408},  {162, 0x041F},
                                         {163, 0x042A},  {177, 0x040D},  {178, 0x0401},
                                         {186, 0x0425},  {204, 0x0419},  {222, 0x041E},
                                         {238, 0x0405},  {255, 0x0409},  {256, 0x0445},
                                         {257, 0x0446},  {258, 0x0447},  {259, 0x0449},
                                         {260, 0x044A},  {261, 0x044B},  {262, 0x044C},
                                         {263, 0x044E},  {264, 0x0448},  {265, 0x0409},
                                         {-1, 0x0409}}) {
    const MxLocale l = Locale::getLocaleFromCharset(static_cast<Charset>(c.charset));
    EXPECT_EQ(lcid(l), c.lcid) << c.charset;
  }
  // The value made from a charset carries names as well as a number.
  EXPECT_EQ(lang(Locale::getLocaleFromCharset(CharsetJohab)), L"ko");
}

TEST(LocaleTest, LanguageClassification) {
  // The primary language in the low ten bits decides: 0x0801 & 0x03FF is 0x01, the same as for
  // 0x0401. A bare 0x0001 without a sublanguage is therefore accepted too.
  for (unsigned id : {0x0401u, 0x0801u, 0x040Du, 0x0001u}) EXPECT_TRUE(Locale::isRightToLeftLanguage(id)) << id;
  for (unsigned id : {0x0429u, 0x0409u, 0x0000u, 0x0C0Cu}) EXPECT_FALSE(Locale::isRightToLeftLanguage(id)) << id;

  for (int id : {0x040C, 0x080C, 0x100C, 0x140C}) EXPECT_TRUE(Locale::isEuropeanFrench(MxLocale(id))) << id;
  // Canadian French shares the primary language 0x0C but has sublanguage 3 (0x0C0C >> 10), which
  // is what excludes it.
  for (int id : {0x0C0C, 0x0409, 0x0410}) EXPECT_FALSE(Locale::isEuropeanFrench(MxLocale(id))) << id;
  EXPECT_TRUE(Locale::isEuropeanFrench(MxLocale(L"fr", L"FR")));
  // The names go through the derived LCID, so "fr" with "CA" is rejected just like 0x0C0C.
  EXPECT_FALSE(Locale::isEuropeanFrench(MxLocale(L"fr", L"CA")));

  struct Case {
    std::uint16_t primary, sub;
    bool expected;
  };
  // French (0x0C) depends on the sublanguage and fails for 3, Canada. Italian (0x10) and Spanish
  // (0x0A) pass with each sublanguage tried, while English (0x09) and Portuguese (0x16) fail.
  for (const Case& c : std::vector<Case>{{0x0C, 1, true},
                                         {0x0C, 3, false},
                                         {0x0C, 4, true},
                                         {0x10, 1, true},
                                         {0x10, 2, true},
                                         {0x0A, 1, true},
                                         {0x0A, 3, true},
                                         {0x09, 1, false},
                                         {0x16, 2, false}}) {
    const CLocale host{c.primary, c.sub};
    EXPECT_EQ(Locale::isSpecificLatinLanguage(host), c.expected) << c.primary << "/" << c.sub;
  }
}

TEST(LocaleTest, UserFormats) {
  // The test processes run in en-US (the suite's C.UTF-8 locale).
  if (GetUserDefaultLCID() != 0x0409) GTEST_SKIP() << "user locale is not en-US";
  // The question mark is the fallback for a failed query, and it matches no expected value, so
  // these answers must come from the system.
  EXPECT_EQ(Locale::getDecimalSeparator(L'?'), L".");
  EXPECT_EQ(Locale::getThousandSeparator(L'?'), L",");
  EXPECT_EQ(Locale::getListSeparator(L'?'), L",");
  EXPECT_EQ(Locale::getCurrency(L'?'), L"$");
  // Windows notation for groups of three digits, with the final 0 repeating the last group:
  // 1,234,567.
  EXPECT_EQ(Locale::getThousandGroupingStyle(), L"3;0");
  // The fallback passed is the opposite unit, so USSystem can only be the system's own answer.
  EXPECT_EQ(Locale::getMeasureUnits(Locale::Metric), Locale::USSystem);
  EXPECT_EQ(Locale::getCurrentInputLanguage(), 0x0409);
}

}  // namespace
