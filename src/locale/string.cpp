/*
 * Maps, compares and classifies wide text through the Windows string functions, with the language
 * rules taken from a locale's LCID where one is passed. The language-sensitive and width mappings
 * share one two-call helper and return a new string, while the insensitive ones rewrite the
 * caller's buffer. Null text gives an empty result or 0 in the mapping and classifying functions;
 * the comparisons pass their pointers straight on.
 */
#include <windows.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "pal/string.h"

namespace Tessmark::Meridox::PAL::String {
namespace {

std::wstring mapped(const MxLocale& locale, const wchar_t* text, DWORD flags) {
  if (!text) return std::wstring();
  const LCID lcid = static_cast<LCID>(MxLocaleService::getWinLCIDFromLocaleClass(locale));
  // The terminating zero is counted and mapped too, so an empty text has size 1 and does not look
  // like the failure tested below.
  const int sourceLength = static_cast<int>(std::wcslen(text)) + 1;
  const int size = LCMapStringW(lcid, flags, text, sourceLength, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::vector<wchar_t> buffer(size, L'\0');
  if (LCMapStringW(lcid, flags, text, sourceLength, buffer.data(), size) <= 0)
    return std::wstring();
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

}  // namespace

// Rewrites text in place and returns its length with the terminating zero: "abc" gives 4.
int toUpperLanguageInsensitive(wchar_t* text) {
  if (!text) return 0;
  CharUpperW(text);
  return static_cast<int>(std::wcslen(text)) + 1;
}

int toLowerLanguageInsensitive(wchar_t* text) {
  if (!text) return 0;
  CharLowerW(text);
  return static_cast<int>(std::wcslen(text)) + 1;
}

std::wstring toUpperLanguageSensitive(const MxLocale& locale, const wchar_t* text) {
  return mapped(locale, text, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING);
}

std::wstring toLowerLanguageSensitive(const MxLocale& locale, const wchar_t* text) {
  return mapped(locale, text, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING);
}

std::wstring toHalfWidth(const MxLocale& locale, const wchar_t* text) {
  return mapped(locale, text, LCMAP_HALFWIDTH);
}

int compareString(const MxLocale& locale, const wchar_t* first, const wchar_t* second,
                  int flags) {
  DWORD compareFlags = 0;
  if (flags & CompareIgnoreCase) compareFlags |= NORM_IGNORECASE;
  if (flags & CompareStringSort) compareFlags |= SORT_STRINGSORT;
  if (flags & CompareIgnoreWidth) compareFlags |= NORM_IGNOREWIDTH;
  const LCID lcid = static_cast<LCID>(MxLocaleService::getWinLCIDFromLocaleClass(locale));
  switch (CompareStringW(lcid, compareFlags, first, -1, second, -1)) {
    case CSTR_EQUAL: return 0;
    case CSTR_GREATER_THAN: return 1;
    default: return -1;  // less, or the comparison failed
  }
}

int compareNatural(const wchar_t* first, const wchar_t* second) {
  return StrCmpLogicalW(first, second);
}

std::wstring convertAccentedCharToBase(const wchar_t* text) {
  if (!text) return std::wstring();
  const size_t length = std::wcslen(text);
  // With -1 the terminating zero is counted, so "abc" gives 4, which is length + 1. A single e
  // with an acute accent gives 3 against 2, because its mark becomes a unit of its own.
  const int folded = FoldStringW(MAP_COMPOSITE, text, -1, nullptr, 0);
  // Nothing decomposes (or the system cannot tell): the text as it is.
  if (folded <= 0 || static_cast<size_t>(folded) <= length + 1) return std::wstring(text);
  // Each unit of text yields exactly one unit, so the result has the same length.
  std::wstring result;
  result.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    wchar_t parts[8] = {};
    // The first unit of the decomposition is the base character; the marks are dropped.
    if (FoldStringW(MAP_COMPOSITE, text + i, 1, parts, 8) > 0)
      result.push_back(parts[0]);
    else
      result.push_back(text[i]);
  }
  return result;
}

std::vector<CharacterTypes> getStringType(const wchar_t* text) {
  if (!text) return {};
  const size_t length = std::wcslen(text);
  if (length == 0) return {};
  // The extra last entry stays 0, because the call below is given the length without the
  // terminating zero: "ab" gives three entries. An empty text has returned no entries at all by
  // now.
  std::vector<CharacterTypes> types(length + 1, static_cast<CharacterTypes>(0));
  static_assert(sizeof(CharacterTypes) == sizeof(WORD));
  if (!GetStringTypeW(CT_CTYPE1, text, static_cast<int>(length),
                      reinterpret_cast<WORD*>(types.data())))
    return {};
  return types;
}

}  // namespace Tessmark::Meridox::PAL::String
