// Locale answers of a process started by ctest under a chosen LC_ALL, which Wine turns into
// the system and user locale and ANSI code page at process start (a Windows parent cannot
// choose them for its child). The expectations are picked by the LC_ALL value.
#include <windows.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <string>
#include <vector>

#include "pal/datetime.h"
#include "pal/locale.h"
#include "pal/string.h"

#include <mbctype.h>
#undef _S1
#undef _S2
#undef _M1
#undef _M2

namespace Locale = Tessmark::Meridox::PAL::Locale;
namespace DateTime = Tessmark::Meridox::PAL::DateTime;

namespace {

struct Expected {
  const wchar_t* lcAll;
  int lcid;
  const wchar_t* folder;  // language-country of the system locale
  Charset charset;
  bool europeanFrench;
  const wchar_t* decimal;
  UINT ansiCodePage;
  int systemCodePageId;  // of getSystemCodePageIdEx
};

const std::vector<Expected> kExpected = {
    {L"ja_JP.UTF-8", 0x0411, L"ja-JP", CharsetShiftJis, false, L".", 932, 38},
    {L"fr_FR.UTF-8", 0x040C, L"fr-FR", CharsetAnsi, true, L",", 1252, 30},
    {L"fr_CA.UTF-8", 0x0C0C, L"fr-CA", CharsetAnsi, false, L",", 1252, 30},
    {L"de_DE.UTF-8", 0x0407, L"de-DE", CharsetAnsi, false, L",", 1252, 30},
    // Hindi has no ANSI code page: the process runs with UTF-8 as its ANSI code page, and the
    // user locale's default ANSI code page (0) is the system code page.
    {L"hi_IN.UTF-8", 0x0439, L"hi-IN", CharsetDevanagari, false, L".", 65001, 0},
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

TEST(LocaleUnderLcAll, DatesInTheUsersFormat) {
  const Expected& e = expected();
  ASSERT_NE(e.lcAll, nullptr);
  tm date = {};
  date.tm_year = 124;
  date.tm_mon = 2;
  date.tm_mday = 5;
  // The user's short date picture (each of these locales orders or separates it unlike en-US).
  wchar_t picture[80] = {};
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture, 80), 0);
  const std::wstring shortDate = DateTime::getShortDateString(date);
  EXPECT_EQ(shortDate, DateTime::getFormattedDateString(date, picture));
  EXPECT_NE(shortDate, L"3/5/2024");
  EXPECT_NE(shortDate.find(L"2024"), std::wstring::npos) << testing::PrintToString(shortDate);
  // The user's own short date reads back as the same day.
  tm parsed = {};
  ASSERT_TRUE(DateTime::parseDateTime(shortDate.c_str(), parsed));
  EXPECT_EQ(parsed.tm_year, 124);
  EXPECT_EQ(parsed.tm_mon, 2);
  EXPECT_EQ(parsed.tm_mday, 5);
}

TEST(LocaleUnderLcAll, SystemCodePage) {
  const Expected& e = expected();
  ASSERT_NE(e.lcAll, nullptr);
  const code_page_id_ex code = Tessmark::Meridox::PAL::Locale::getSystemCodePageIdEx();
  EXPECT_EQ(static_cast<int>(static_cast<code_page_id>(code)), e.systemCodePageId);
  EXPECT_TRUE(code.isValid());
}

TEST(LocaleUnderLcAll, RuntimeFormats) {
  const Expected& e = expected();
  ASSERT_NE(e.lcAll, nullptr);
  SetLastError(0);
  Locale::setCharAndNumericFormat(MxLocale(L"en", L"US"));
  // Only a failure to set the multibyte code page is reported (other calls may leave their
  // own last-error values behind).
  EXPECT_NE(GetLastError(), 1000u);
  const std::wstring ctype = _wsetlocale(LC_CTYPE, nullptr);
  EXPECT_EQ(ctype.substr(ctype.size() - 5), L".1252") << ctype;
  EXPECT_EQ(std::wstring(_wsetlocale(LC_NUMERIC, nullptr)), L"C");
  // The multibyte code page is the process's ANSI code page (932 under ja_JP), not that of
  // the LC_CTYPE just set.
  EXPECT_EQ(_getmbcp(), static_cast<int>(e.ansiCodePage));
}

}  // namespace
