/// \file
/// Text services: code-page identifiers, conversions between UTF-16 and UTF-8 or code-page
/// text, and locale-aware comparison, case mapping, accent folding and classification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pal/export.h"
#include "pal/locale.h"

/// The fixed code-page identifiers 0 to 44; the comment gives each one's Windows code page
/// (none: 0). Several code pages have two ids.
enum code_page_id : std::int32_t {
  CodePageIdInvalid = -1,  ///< in a code_page_id_ex: a code page the system rejects
  CodePageId0 = 0,         ///< none
  CodePageId1 = 1,         ///< none
  CodePageId2 = 2,         ///< 1252 Western European
  CodePageId3 = 3,         ///< 1250 Central European
  CodePageId4 = 4,         ///< none
  CodePageId5 = 5,         ///< none
  CodePageId6 = 6,         ///< none
  CodePageId7 = 7,         ///< none
  CodePageId8 = 8,         ///< 1253 Greek
  CodePageId9 = 9,         ///< none
  CodePageId10 = 10,       ///< 1254 Turkish
  CodePageId11 = 11,       ///< 437 OEM United States
  CodePageId12 = 12,       ///< 850 OEM Multilingual Latin 1
  CodePageId13 = 13,       ///< 852 OEM Latin 2
  CodePageId14 = 14,       ///< 855 OEM Cyrillic
  CodePageId15 = 15,       ///< 857 OEM Turkish
  CodePageId16 = 16,       ///< 860 OEM Portuguese
  CodePageId17 = 17,       ///< 861 OEM Icelandic
  CodePageId18 = 18,       ///< 863 OEM French Canadian
  CodePageId19 = 19,       ///< 864 OEM Arabic
  CodePageId20 = 20,       ///< 865 OEM Nordic
  CodePageId21 = 21,       ///< 869 OEM Modern Greek
  CodePageId22 = 22,       ///< 932 Japanese (Shift-JIS)
  CodePageId23 = 23,       ///< none
  CodePageId24 = 24,       ///< 950 Traditional Chinese (Big5)
  CodePageId25 = 25,       ///< 949 Korean
  CodePageId26 = 26,       ///< 1361 Korean (Johab)
  CodePageId27 = 27,       ///< 866 OEM Cyrillic
  CodePageId28 = 28,       ///< 1250 Central European
  CodePageId29 = 29,       ///< 1251 Cyrillic
  CodePageId30 = 30,       ///< 1252 Western European; stands in for ids outside 0 to 44
  CodePageId31 = 31,       ///< 936 Simplified Chinese
  CodePageId32 = 32,       ///< 1253 Greek
  CodePageId33 = 33,       ///< 1254 Turkish
  CodePageId34 = 34,       ///< 1255 Hebrew
  CodePageId35 = 35,       ///< 1256 Arabic
  CodePageId36 = 36,       ///< 1257 Baltic
  CodePageId37 = 37,       ///< 874 Thai
  CodePageId38 = 38,       ///< 932 Japanese (Shift-JIS)
  CodePageId39 = 39,       ///< 936 Simplified Chinese
  CodePageId40 = 40,       ///< 949 Korean
  CodePageId41 = 41,       ///< 950 Traditional Chinese (Big5)
  CodePageId42 = 42,       ///< 1361 Korean (Johab)
  CodePageId43 = 43,       ///< 1200 UTF-16 little-endian
  CodePageId44 = 44,       ///< 1258 Vietnamese
  CodePageIdUnlisted = 45, ///< in a code_page_id_ex: a valid code page without an id
};

/// The Windows code page of an id; ids outside 0 to 44 give 1252 (that of id 30).
MXPAL_API std::uint32_t winCodePageFromId(code_page_id id);

/// A code page as an id, or as a number when it has no id (CodePageIdUnlisted) or is rejected
/// by the system (CodePageIdInvalid). Two 32-bit fields, passed by value.
class MXPAL_API code_page_id_ex {
public:
  /// Ids outside 0 to 44 become CodePageIdUnlisted with code page 0.
  code_page_id_ex(code_page_id id);
  /// 0 gives id 0. A listed number gives its highest id (1252 gives 30, not 2); others give
  /// CodePageIdUnlisted when IsValidCodePage accepts them, else CodePageIdInvalid.
  code_page_id_ex(std::uint32_t codePage);

  operator code_page_id() const;
  /// The stored number for unlisted and invalid code pages, else winCodePageFromId.
  operator std::uint32_t() const;
  bool isValid() const;

private:
  std::uint32_t m_codePage;
  std::int32_t m_id;
};

namespace Tessmark::Meridox::PAL {

namespace Locale {
/// The system's ANSI code page, decided at the first call. On a system running with UTF-8 as
/// its ANSI code page, the user locale's own default ANSI code page instead.
MXPAL_API code_page_id_ex getSystemCodePageIdEx();
}  // namespace Locale

namespace UnicodeConvert {

enum ToWideCharStat : std::int32_t {
  ToWideCharConverted = 0,
  ToWideCharFailed = 1,
};

enum ToMultiByteStat : std::int32_t {
  ToMultiByteConverted = 0,
  ToMultiByteDefaultCharUsed = 1,  ///< converted, some characters replaced by the default one
  ToMultiByteFailed = 2,
};

enum ToMultibyteFlag : std::int32_t {
  ToMultibyteDefault = 0,
  ToMultibyteNoBestFit = 1,  ///< no look-alike substitutes for characters the code page lacks
};

/// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD and is no failure. False (and out
/// cleared) for null text or a failed conversion.
MXPAL_API bool utf8ToWideChar(const char* text, std::wstring& out);
/// UTF-16 to UTF-8. False (and out cleared) for null text or a failed conversion.
MXPAL_API bool wideCharToUtf8(const wchar_t* text, std::string& out);
/// Code-page text to UTF-16. flags: 1 fail on invalid input, 2 precomposed characters.
MXPAL_API ToWideCharStat multibyteToWide(code_page_id_ex code, const std::string& in,
                                         std::wstring& out, int flags);
/// UTF-16 to code-page text. On failure out keeps what was converted.
MXPAL_API ToMultiByteStat wideToMultibyte(code_page_id_ex code, const std::wstring& in,
                                          std::string& out, ToMultibyteFlag flag);
/// Whether this system can convert the id's code page (false for ids without one).
MXPAL_API bool canInterpretEncoding(code_page_id id);

/// Views wide text as UTF-16 (the same 16-bit units on this platform); owns nothing.
class MXPAL_API WideCharToUtf16Helper {
public:
  WideCharToUtf16Helper(const wchar_t* text, std::size_t count);
  const char16_t* getUtf16Buffer();
  /// Units before the first zero unit, at most the count.
  std::size_t getNumUTF16Chars() const;

private:
  const wchar_t* m_text;
  std::size_t m_count;
};

/// Lets a UTF-16 producer fill a wide buffer; owns nothing.
class MXPAL_API Utf16ToWideCharHelper {
public:
  Utf16ToWideCharHelper(wchar_t* buffer, std::size_t count);
  char16_t* getUtf16Buffer();
  /// Copies the count's units to destination unless it is this helper's own buffer. False,
  /// with length set to the count, when length is smaller than the count; else true with
  /// length set to the units before the first zero unit.
  bool getWideBuffer(wchar_t* destination, std::size_t& length);

private:
  wchar_t* m_buffer;
  std::size_t m_count;
};

}  // namespace UnicodeConvert

namespace String {

/// CT_CTYPE1 character-type bits.
enum CharacterTypes : std::uint16_t {
  Upper = 0x0001,
  Lower = 0x0002,
  Digit = 0x0004,
  Space = 0x0008,
  Punctuation = 0x0010,
  Control = 0x0020,
  Blank = 0x0040,
  HexDigit = 0x0080,
  Alpha = 0x0100,
  Defined = 0x0200,
};

/// In place, with the system's language-neutral mapping; the length plus one.
MXPAL_API int toUpperLanguageInsensitive(wchar_t* text);
MXPAL_API int toLowerLanguageInsensitive(wchar_t* text);
/// Linguistic case mapping in the locale (Turkish dotted and dotless i, ...); empty on failure.
MXPAL_API std::wstring toUpperLanguageSensitive(const MxLocale& locale, const wchar_t* text);
MXPAL_API std::wstring toLowerLanguageSensitive(const MxLocale& locale, const wchar_t* text);
/// Full-width characters to their half-width forms.
MXPAL_API std::wstring toHalfWidth(const MxLocale& locale, const wchar_t* text);

enum CompareFlags : int {
  CompareIgnoreCase = 1,
  CompareStringSort = 2,  ///< hyphens and apostrophes sort with the other symbols
  CompareIgnoreWidth = 4,
};
/// -1, 0 or 1 in the locale's order; -1 also when the comparison fails.
MXPAL_API int compareString(const MxLocale& locale, const wchar_t* first, const wchar_t* second,
                            int flags);
/// Digit runs compare by value ("a2" before "a10"): negative, zero or positive.
MXPAL_API int compareNatural(const wchar_t* first, const wchar_t* second);
/// Precomposed characters replaced by their base characters ("é" becomes "e").
MXPAL_API std::wstring convertAccentedCharToBase(const wchar_t* text);
/// One CT_CTYPE1 entry per character plus a closing 0; empty for empty text or on failure.
MXPAL_API std::vector<CharacterTypes> getStringType(const wchar_t* text);

}  // namespace String
}  // namespace Tessmark::Meridox::PAL
