// [locale]: the system, user and product locales and the user's formats.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pal/locale.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace Locale = Tessmark::Meridox::PAL::Locale;

// Prints the locales the library reports, followed by the formatting choices of the user. Each of
// the four locales goes through the same description, which derives charset and resource folder
// from the locale object itself. The remaining fields come from separate queries and do not depend
// on one another.
std::wstring hex4(unsigned value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%04x", value);
  return text;
}

std::wstring describe(const MxLocale& locale) {
  const wchar_t* language = locale.iso2LangName();
  const wchar_t* country = locale.iso2CountryName();
  // A null language marks an empty locale, and returning here keeps the null pointer out of
  // quoted.
  if (!language) return L"(empty)";
  std::wstring text = L"language " + quoted(language) + L", country " + quoted(country);
  // The locale converts to int, and the second cast gives hex4 its unsigned value: 1033 prints as
  // 0x0409.
  text += L", LCID " + hex4(static_cast<unsigned>(static_cast<int>(locale)));
  text += L", charset " + std::to_wstring(static_cast<int>(Locale::getCharsetFromLocale(locale)));
  const std::wstring folder = Locale::getResourceFolderNameFromLocale(locale);
  text += L", folder " + (folder.empty() ? std::wstring(L"(none)") : quoted(folder));
  return text;
}

int localeSection() {
  field(L"system", describe(Locale::getSystemLocale()));
  field(L"user", describe(Locale::getUserDefaultLocale()));
  field(L"product", describe(Locale::getProductLocale()));
  field(L"product default", describe(Locale::getProductDefaultLocale()));
  // The answer is found in three steps, from the user's default locale to its language and from
  // there to the writing direction.
  field(L"right-to-left user language",
        Locale::isRightToLeftLanguage(Locale::getLanguageFromLocale(Locale::getUserDefaultLocale()))
            ? L"yes"
            : L"no");
  field(L"European French upper case", Locale::isSpecialFrenchUpperCaseLocale() ? L"yes" : L"no");
  // A fallback that no locale uses shows when a query failed.
  field(L"decimal separator", quoted(Locale::getDecimalSeparator(L'\xFFFD')));
  field(L"list separator", quoted(Locale::getListSeparator(L'\xFFFD')));
  field(L"thousand separator", quoted(Locale::getThousandSeparator(L'\xFFFD')));
  field(L"currency", quoted(Locale::getCurrency(L'\xFFFD')));
  field(L"digit grouping", quoted(Locale::getThousandGroupingStyle()));
  // Only USSystem is tested for, so any other result prints as metric.
  field(L"measurement", Locale::getMeasureUnits(Locale::Metric) == Locale::USSystem
                            ? L"U.S. system"
                            : L"metric");
  field(L"input language", hex4(Locale::getCurrentInputLanguage()));
  return kOk;
}

// Initialising this constant registers the section; there is no command to go with it.
const bool registered =
    addSection({L"locale", L"system, user and product locales; the user's formats", localeSection});

}  // namespace
}  // namespace palinfo
