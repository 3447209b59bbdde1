/// \file
/// Locale values and locale queries: the system, user and product locales, their Windows
/// identifiers, GDI character sets and resource-folder names, and the user's number, list,
/// currency and measurement formats.
#pragma once

#include <cstdint>
#include <string>

#include "pal/export.h"

/// GDI character-set numbers, extended past 255 for Indic scripts, which have no GDI charset.
/// Shared with the font services.
enum Charset : std::int32_t {
  CharsetUnknown = -1,  ///< no character set could be determined
  CharsetAnsi = 0,
  CharsetDefault = 1,
  CharsetSymbol = 2,
  CharsetShiftJis = 128,
  CharsetHangul = 129,
  CharsetJohab = 130,
  CharsetGb2312 = 134,
  CharsetBig5 = 136,
  CharsetGreek = 161,
  CharsetTurkish = 162,
  CharsetVietnamese = 163,
  CharsetHebrew = 177,
  CharsetArabic = 178,
  CharsetBaltic = 186,
  CharsetCyrillic = 204,
  CharsetThai = 222,
  CharsetCentralEuropean = 238,
  CharsetOem = 255,
  CharsetBengali = 256,
  CharsetGurmukhi = 257,  ///< Punjabi
  CharsetGujarati = 258,
  CharsetTamil = 259,
  CharsetTelugu = 260,
  CharsetKannada = 261,
  CharsetMalayalam = 262,
  CharsetDevanagari = 263,  ///< Hindi, Marathi, Sanskrit, Konkani
  CharsetOdia = 264,
};

/// The host application's locale record. The library reads only its first two members, in
/// this order; the host's own declaration may continue after them.
struct CLocale {
  std::uint16_t primaryLanguage;  ///< PRIMARYLANGID, low 10 bits of a LANGID
  std::uint16_t subLanguage;      ///< SUBLANGID, high 6 bits of a LANGID shifted down
};

/// A locale: ISO 639 language, ISO 3166 country and the Windows LCID it was made from (0 when
/// made from names; the LCID is then derived from the names whenever it is needed). Holds one
/// owned record; a moved-from value is "empty" and equals nothing, not even another empty one.
class MXPAL_API MxLocale {
public:
  /// Names are copied unchanged (null reads as empty), lcid 0. Both null or empty: the system
  /// locale's names.
  MxLocale(const wchar_t* language, const wchar_t* country);
  /// As MxLocaleService::createLocaleFromWinLCID.
  explicit MxLocale(std::int32_t lcid);
  MxLocale(const MxLocale& other);
  MxLocale(MxLocale&& other) noexcept;
  MxLocale& operator=(const MxLocale& other);
  MxLocale& operator=(MxLocale&& other) noexcept;
  ~MxLocale();

  /// The stored names; null for an empty locale. Valid while this value lives unassigned.
  const wchar_t* iso2LangName() const;
  const wchar_t* iso2CountryName() const;
  /// A non-empty language that the system maps to an LCID.
  bool isValid() const;
  /// Language and country equal ignoring case (towupper per code unit); LCIDs not compared.
  bool operator==(const MxLocale& other) const;
  bool operator!=(const MxLocale& other) const;
  /// MxLocaleService::getWinLCIDFromLocaleClass(*this).
  operator int() const;

private:
  struct Record;
  MxLocale(Record* record) noexcept;
  Record* m_record;

  friend class MxLocaleService;
};

class MXPAL_API MxLocaleService {
public:
  /// The system's ISO names for the LCID (at most 7 characters each; empty when unknown), with
  /// the LCID stored as given even when the system does not know it.
  static MxLocale createLocaleFromWinLCID(std::int32_t lcid);
  /// The stored LCID, else LocaleNameToLCID("language[-country]"); 0 when unknown or empty.
  static std::int32_t getWinLCIDFromLocaleClass(const MxLocale& locale);
};

namespace Tessmark::Meridox::PAL::Locale {

enum MeasureUnits : std::int32_t {
  Metric = 0,
  USSystem = 1,
};

/// Process-wide locales, made at the first call and never refreshed.
MXPAL_API const MxLocale& getSystemLocale();
MXPAL_API const MxLocale& getUserDefaultLocale();
/// The locale of the product's user interface, from the product's current language name.
MXPAL_API const MxLocale& getProductLocale();
/// en-US, lcid 0.
MXPAL_API const MxLocale& getProductDefaultLocale();

/// The product locale that a language name (such as "en-US") stands for: es-ES in any letter
/// case becomes LCID 0x040A (traditional sort); an empty or null name gives the system
/// locale's names with lcid 0. getProductLocale is this function of the current language name.
MXPAL_API MxLocale productLocaleFromLanguageName(const wchar_t* languageName);

/// "language-country" split at the first "-" (no other separator, no case change); a text
/// without "-" is all language. Null: the system locale (lcid included); empty: its names.
MXPAL_API MxLocale getLocaleFromLocaleString(const wchar_t* name);
MXPAL_API MxLocale getLocaleFromLanguage(std::uint16_t langId);
MXPAL_API std::uint16_t getLanguageFromLocale(const MxLocale& locale);
/// A representative locale of a character set; en-US for anything unlisted.
MXPAL_API MxLocale getLocaleFromCharset(Charset charset);
/// The locale's character set, from a process-wide cache filled at run time; CharsetUnknown when
/// the system cannot tell.
MXPAL_API Charset getCharsetFromLocale(const MxLocale& locale);
/// "language-country" as stored; empty when either name is empty.
MXPAL_API std::wstring getResourceFolderNameFromLocale(const MxLocale& locale);
/// Sets the C runtime's LC_CTYPE to the locale's ANSI code page, LC_NUMERIC to "C" and the
/// multibyte code page to the current ANSI code page; last error 1000 when that fails.
MXPAL_API void setCharAndNumericFormat(const MxLocale& locale);

MXPAL_API bool isRightToLeftLanguage(std::uint16_t langId);
/// French other than Canadian French.
MXPAL_API bool isEuropeanFrench(const MxLocale& locale);
/// French other than Canadian French, Italian, or any Spanish.
MXPAL_API bool isSpecificLatinLanguage(const CLocale& locale);
/// Whether the user's default language is European French; decided at the first call.
MXPAL_API bool isSpecialFrenchUpperCaseLocale();
/// The LANGID of the calling thread's active input language.
MXPAL_API std::uint16_t getCurrentInputLanguage();

/// The user's formats, asked of the system at every call; the fallback (as one character) when
/// the query fails.
MXPAL_API std::wstring getDecimalSeparator(wchar_t fallback);
MXPAL_API std::wstring getListSeparator(wchar_t fallback);
MXPAL_API std::wstring getThousandSeparator(wchar_t fallback);
MXPAL_API std::wstring getCurrency(wchar_t fallback);
/// The digit grouping, such as "3;0"; empty when the query fails.
MXPAL_API std::wstring getThousandGroupingStyle();
/// USSystem for any non-zero answer (or fallback), else Metric.
MXPAL_API MeasureUnits getMeasureUnits(MeasureUnits fallback);

}  // namespace Tessmark::Meridox::PAL::Locale
