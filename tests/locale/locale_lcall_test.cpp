// Locale answers of a process started by ctest under a chosen LC_ALL, which Wine turns into
// the system and user locale and ANSI code page at process start (a Windows parent cannot
// choose them for its child). The expectations are picked by the LC_ALL value.
#include <windows.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <string>
#include <vector>

#include "pal/locale.h"

#include <mbctype.h>
#undef _S1
#undef _S2
#undef _M1
#undef _M2

namespace Locale = Tessmark::Meridox::PAL::Locale;

namespace {

struct Expected {
  const wchar_t* lcAll;
  int lcid;
  const wchar_t* folder;  // language-country of the system locale
  Charset charset;
  bool europeanFrench;
  const wchar_t* decimal;
  UINT ansiCodePage;
};

const std::vector<Expected> kExpected = {
    {L"ja_JP.UTF-8", 0x0411, L"ja-JP", CharsetShiftJis, false, L".", 932},
    {L"fr_FR.UTF-8", 0x040C, L"fr-FR", CharsetAnsi, true, L",", 1252},
    {L"fr_CA.UTF-8", 0x0C0C, L"fr-CA", CharsetAnsi, false, L",", 1252},
    {L"de_DE.UTF-8", 0x0407, L"de-DE", CharsetAnsi, false, L",", 1252},
};

const Expected& expected() {
  wchar_t lcAll[64] = {};
  GetEnvironmentVariableW(L"LC_ALL", lcAll, 64);
  for (const Expected& e : kExpected)
    if (std::wstring(lcAll) == e.lcAll) return e;
  ADD_FAILURE() << "no expectations for LC_ALL=" << testing::PrintToString(std::wstring(lcAll));
  static const Expected none{};
  return none;
}

TEST(LocaleUnderLcAll, ProcessLocales) {
  const Expected& e = expected();
  ASSERT_NE(e.lcAll, nullptr);
  // Wine must have applied LC_ALL, or nothing below means anything.
  ASSERT_EQ(static_cast<int>(GetSystemDefaultLCID()), e.lcid);
  ASSERT_EQ(GetACP(), e.ansiCodePage);

  const MxLocale& system = Locale::getSystemLocale();
  EXPECT_EQ(static_cast<int>(system), e.lcid);
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(system), e.folder);
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(Locale::getUserDefaultLocale()), e.folder);
  EXPECT_EQ(Locale::getCharsetFromLocale(system), e.charset);
  EXPECT_EQ(Locale::isSpecialFrenchUpperCaseLocale(), e.europeanFrench);
  EXPECT_EQ(Locale::getDecimalSeparator(L'?'), e.decimal);
  EXPECT_EQ(Locale::getMeasureUnits(Locale::USSystem), Locale::Metric);
  // Names made from nothing are the system locale's.
  EXPECT_EQ(Locale::getResourceFolderNameFromLocale(MxLocale(L"", nullptr)), e.folder);
  EXPECT_TRUE(Locale::getProductLocale() == system);
}

TEST(LocaleUnderLcAll, RuntimeFormats) {
  const Expected& e = expected();
  ASSERT_NE(e.lcAll, nullptr);
  SetLastError(0);
  Locale::setCharAndNumericFormat(MxLocale(L"en", L"US"));
  EXPECT_EQ(GetLastError(), 0u);
  const std::wstring ctype = _wsetlocale(LC_CTYPE, nullptr);
  EXPECT_EQ(ctype.substr(ctype.size() - 5), L".1252") << ctype;
  EXPECT_EQ(std::wstring(_wsetlocale(LC_NUMERIC, nullptr)), L"C");
  // The multibyte code page is the process's ANSI code page (932 under ja_JP), not that of
  // the LC_CTYPE just set.
  EXPECT_EQ(_getmbcp(), static_cast<int>(e.ansiCodePage));
}

}  // namespace
