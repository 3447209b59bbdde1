/*
 * Keeps a locale as a language name, a country name and an LCID, and answers locale questions
 * through the Windows API. An LCID of 0 in a record means it was made from names;
 * getWinLCIDFromLocaleClass then resolves them on each call, and most queries about a given locale
 * go through that function. The system, user and product locales and the charset cache are created
 * on first use and kept for the life of the process, so those locales do not follow a later change
 * of settings. The separator, currency and measure queries ask Windows anew each time.
 */
#include "pal/locale.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <new>
#include <string>

#include "locale/charset_cache.h"
#include "locale/locale_answers.h"
#include "locale/product_language.h"

// Last: <mbctype.h> defines _S1 _S2 _M1 _M2, which collide with libstdc++ in C++20.
#include <mbctype.h>
#undef _S1
#undef _S2
#undef _M1
#undef _M2

// Owned by a single MxLocale: copying a locale duplicates the record, and moving leaves the source
// with a null one, which the name accessors answer with null and the LCID query with 0.
struct MxLocale::Record {
  std::wstring language;
  std::wstring country;
  std::int32_t lcid;
};

namespace {

namespace Locale = Tessmark::Meridox::PAL::Locale;
namespace detail = Tessmark::Meridox::PAL::detail;

std::wstring orEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The locale's default ANSI code page as a number (0 when unreadable).
int defaultAnsiCodePage(std::int32_t lcid) {
  wchar_t text[256] = {};
  if (GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_IDEFAULTANSICODEPAGE, text, 256) <= 0)
    return 0;
  text[255] = L'\0';
  return static_cast<int>(std::wcstol(text, nullptr, 10));
}

bool translateCharset(std::int32_t lcid, std::uint32_t* charset) {
  CHARSETINFO info = {};
  // TCI_SRCLOCALE takes the LCID itself in place of a pointer.
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<ULONG_PTR>(lcid)), &info,
                            TCI_SRCLOCALE))
    return false;
  *charset = info.ciCharset;
  return true;
}

// Passes the raw result on, so that charsetFromSystem can tell a failed call from a locale that
// reports "0"; defaultAnsiCodePage gives 0 for both.
int queryDefaultAnsiCodePage(std::int32_t lcid, wchar_t* buffer, int size) {
  return GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_IDEFAULTANSICODEPAGE, buffer, size);
}

constexpr detail::CharsetQueries kSystemCharsetQueries = {translateCharset,
                                                         queryDefaultAnsiCodePage};

detail::CharsetCache& charsetCache() {
  // Leaked on purpose: it may be used until the very end of the process.
  static detail::CharsetCache* cache = new detail::CharsetCache();
  return *cache;
}

// ok tells a failed query from an empty value, since the returned text is empty in both cases.
std::wstring userLocaleText(LCTYPE type, bool* ok) {
  wchar_t buffer[64] = {};
  const int result = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 64);
  buffer[63] = L'\0';
  *ok = result > 0;
  return *ok ? std::wstring(buffer) : std::wstring();
}

// The fallback replaces a failed query only; a setting that the user left empty comes back empty.
// A value that does not fit the 64 units makes the call fail and so gives the fallback too.
std::wstring userLocaleTextOr(LCTYPE type, wchar_t fallback) {
  wchar_t buffer[64] = {};
  const int result = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 64);
  buffer[63] = L'\0';
  return detail::textOrFallback(result, buffer, fallback);
}

// towupper follows the current C locale, so the result for letters outside ASCII can depend on an
// earlier setCharAndNumericFormat.
bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

}  // namespace

const detail::CharsetQueries& detail::systemCharsetQueries() { return kSystemCharsetQueries; }

// --- MxLocale ---------------------------------------------------------------------------

MxLocale::MxLocale(Record* record) noexcept : m_record(record) {}

// With both names missing, the system locale's names are copied but not its LCID, which is later
// resolved from those names. With one name missing, the other is kept and the missing one is
// stored empty.
MxLocale::MxLocale(const wchar_t* language, const wchar_t* country) : m_record(nullptr) {
  const bool noLanguage = !language || !*language;
  const bool noCountry = !country || !*country;
  if (noLanguage && noCountry) {
    // No recursion: the system locale is built from an LCID through the Record constructor, not
    // through this one.
    const MxLocale& system = Locale::getSystemLocale();
    m_record = new Record{system.m_record->language, system.m_record->country, 0};
  } else {
    m_record = new Record{orEmpty(language), orEmpty(country), 0};
  }
}

MxLocale::MxLocale(std::int32_t lcid)
    : MxLocale(MxLocaleService::createLocaleFromWinLCID(lcid)) {}

MxLocale::MxLocale(const MxLocale& other)
    : m_record(other.m_record ? new Record(*other.m_record) : nullptr) {}

MxLocale::MxLocale(MxLocale&& other) noexcept : m_record(other.m_record) {
  other.m_record = nullptr;
}

MxLocale& MxLocale::operator=(const MxLocale& other) {
  if (this != &other) {
    // Copied before the old record is deleted, so that a failed allocation leaves this locale
    // unchanged.
    Record* copy = other.m_record ? new Record(*other.m_record) : nullptr;
    delete m_record;
    m_record = copy;
  }
  return *this;
}

MxLocale& MxLocale::operator=(MxLocale&& other) noexcept {
  if (this != &other) {
    delete m_record;
    m_record = other.m_record;
    other.m_record = nullptr;
  }
  return *this;
}

MxLocale::~MxLocale() { delete m_record; }

// The pointer reaches into the record, so it is good only until the locale owning that record is
// assigned to or destroyed.
const wchar_t* MxLocale::iso2LangName() const {
  return m_record ? m_record->language.c_str() : nullptr;
}

const wchar_t* MxLocale::iso2CountryName() const {
  return m_record ? m_record->country.c_str() : nullptr;
}

// A country alone is not enough: without a language the locale is invalid whatever its LCID.
bool MxLocale::isValid() const {
  return m_record && !m_record->language.empty() &&
         MxLocaleService::getWinLCIDFromLocaleClass(*this) != 0;
}

// LCIDs are not compared, so two sort orders of one language and country are equal: 0x040A and
// 0x0C0A both read es-ES. A locale without a record equals nothing, not even itself.
bool MxLocale::operator==(const MxLocale& other) const {
  if (!m_record || !other.m_record) return false;
  return equalIgnoringCase(m_record->language, other.m_record->language) &&
         equalIgnoringCase(m_record->country, other.m_record->country);
}

bool MxLocale::operator!=(const MxLocale& other) const { return !(*this == other); }

MxLocale::operator int() const { return MxLocaleService::getWinLCIDFromLocaleClass(*this); }

// --- MxLocaleService --------------------------------------------------------------------

MxLocale MxLocaleService::createLocaleFromWinLCID(std::int32_t lcid) {
  // Eight units, zero-filled: at most seven characters of each name are kept.
  wchar_t language[8] = {};
  wchar_t country[8] = {};
  if (GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_SISO639LANGNAME, language, 8) <= 0)
    language[0] = L'\0';
  if (GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_SISO3166CTRYNAME, country, 8) <= 0)
    country[0] = L'\0';
  language[7] = country[7] = L'\0';
  // The LCID is stored as given even when both names came back empty; such a locale still answers
  // with its LCID, but isValid is false.
  return MxLocale(new MxLocale::Record{language, country, lcid});
}

// A stored LCID wins over the names. Otherwise the names are joined, "en" and "US" to "en-US",
// while "en" without a country stays "en"; a name Windows does not know gives 0.
std::int32_t MxLocaleService::getWinLCIDFromLocaleClass(const MxLocale& locale) {
  const MxLocale::Record* record = locale.m_record;
  if (!record) return 0;
  if (record->lcid != 0) return record->lcid;
  std::wstring name = record->language;
  if (!record->country.empty()) name += L"-" + record->country;
  return static_cast<std::int32_t>(LocaleNameToLCID(name.c_str(), 0));
}

// --- Locale -----------------------------------------------------------------------------

namespace Tessmark::Meridox::PAL::Locale {

// The process-wide values are leaked: references to them must stay valid until the end.
const MxLocale& getSystemLocale() {
  static const MxLocale* locale = new MxLocale(
      MxLocaleService::createLocaleFromWinLCID(static_cast<std::int32_t>(GetSystemDefaultLCID())));
  return *locale;
}

const MxLocale& getUserDefaultLocale() {
  static const MxLocale* locale = new MxLocale(
      MxLocaleService::createLocaleFromWinLCID(static_cast<std::int32_t>(GetUserDefaultLCID())));
  return *locale;
}

const MxLocale& getProductDefaultLocale() {
  static const MxLocale* locale = new MxLocale(L"en", L"US");
  return *locale;
}

MxLocale productLocaleFromLanguageName(const wchar_t* languageName) {
  // A null name reads as empty: the system locale's names, lcid 0 (not the system LCID).
  MxLocale named = getLocaleFromLocaleString(languageName ? languageName : L"");
  // Spanish of Spain with the traditional sort, not the modern 0x0C0A the name stands for.
  if (named == MxLocale(L"es", L"ES")) return MxLocaleService::createLocaleFromWinLCID(0x040A);
  return named;
}

// The language name is read at the first call only. If no product is configured by then, the name
// is empty and the system locale's names remain the answer for the rest of the process.
const MxLocale& getProductLocale() {
  static const MxLocale* locale =
      new MxLocale(productLocaleFromLanguageName(detail::currentProductLanguageName().c_str()));
  return *locale;
}

// Splits at the first dash only: "en-US" gives "en" and "US", while "zh-Hans-CN" gives "zh" and
// the country "Hans-CN", which the LCID lookup joins again unchanged. A null name gives the system
// locale with its LCID, an empty one only its names.
MxLocale getLocaleFromLocaleString(const wchar_t* name) {
  if (!name) return getSystemLocale();
  const wchar_t* dash = std::wcschr(name, L'-');
  if (!dash) return MxLocale(name, nullptr);
  const std::wstring language(name, dash);
  return MxLocale(language.c_str(), dash + 1);
}

// A language identifier is an LCID whose upper half is zero, which selects the default sort order.
MxLocale getLocaleFromLanguage(std::uint16_t langId) {
  return MxLocaleService::createLocaleFromWinLCID(langId);
}

// The low 16 bits are the language identifier; the sort order above them is dropped, so 0x0001040A
// would give 0x040A. A locale without an LCID gives 0.
std::uint16_t getLanguageFromLocale(const MxLocale& locale) {
  return static_cast<std::uint16_t>(MxLocaleService::getWinLCIDFromLocaleClass(locale) & 0xFFFF);
}

// Many locales can share a character set, so one stands for each, and going from locale to charset
// and back may end at another locale. A charset not listed, CharsetDefault among them, gives
// en-US.
MxLocale getLocaleFromCharset(Charset charset) {
  std::int32_t lcid = 0x0409;
  switch (charset) {
    case CharsetShiftJis: lcid = 0x0411; break;
    case CharsetHangul:
    case CharsetJohab: lcid = 0x0412; break;
    case CharsetGb2312: lcid = 0x0804; break;
    case CharsetBig5: lcid = 0x0404; break;
    case CharsetGreek: lcid = 0x0408; break;
    case CharsetTurkish: lcid = 0x041F; break;
    case CharsetVietnamese: lcid = 0x042A; break;
    case CharsetHebrew: lcid = 0x040D; break;
    case CharsetArabic: lcid = 0x0401; break;
    case CharsetBaltic: lcid = 0x0425; break;
    case CharsetCyrillic: lcid = 0x0419; break;
    case CharsetThai: lcid = 0x041E; break;
    case CharsetCentralEuropean: lcid = 0x0405; break;
    case CharsetBengali: lcid = 0x0445; break;
    case CharsetGurmukhi: lcid = 0x0446; break;
    case CharsetGujarati: lcid = 0x0447; break;
    case CharsetTamil: lcid = 0x0449; break;
    case CharsetTelugu: lcid = 0x044A; break;
    case CharsetKannada: lcid = 0x044B; break;
    case CharsetMalayalam: lcid = 0x044C; break;
    case CharsetDevanagari: lcid = 0x044E; break;
    case CharsetOdia: lcid = 0x0448; break;
    default: break;
  }
  return MxLocaleService::createLocaleFromWinLCID(lcid);
}

Charset getCharsetFromLocale(const MxLocale& locale) {
  return charsetCache().lookup(MxLocaleService::getWinLCIDFromLocaleClass(locale),
                               kSystemCharsetQueries);
}

// Both names are needed: a locale with a language but no country gives an empty string, not the
// language alone.
std::wstring getResourceFolderNameFromLocale(const MxLocale& locale) {
  const wchar_t* language = locale.iso2LangName();
  const wchar_t* country = locale.iso2CountryName();
  if (!language || !country || !*language || !*country) return std::wstring();
  return std::wstring(language) + L"-" + country;
}

// Changes the C runtime's own locale, which other code in the process relies on. The name holds
// just a code page, so 1252 becomes ".1252".
void setCharAndNumericFormat(const MxLocale& locale) {
  const int codePage = defaultAnsiCodePage(MxLocaleService::getWinLCIDFromLocaleClass(locale));
  wchar_t name[256] = {};
  std::swprintf(name, 256, L".%d", codePage);
  _wsetlocale(LC_CTYPE, name);
  // Formatted numbers keep "." whatever the locale.
  _wsetlocale(LC_NUMERIC, L"C");
  // _MB_CP_ANSI selects the system's ANSI code page, not the one worked out from locale above.
  if (_setmbcp(_MB_CP_ANSI) == -1) SetLastError(1000);
}

// The low ten bits are the primary language, so every Arabic (0x01) and Hebrew (0x0D) variant
// matches: 0x0401 and 0x0801 both give 0x01.
bool isRightToLeftLanguage(std::uint16_t langId) {
  const unsigned primary = langId & 0x03FF;
  return primary == 0x01 || primary == 0x0D;
}

// The primary language 0x0C is French, and the six bits above it are the sublanguage, where 3
// (0x0C00) is Canada. So 0x040C and 0x080C answer true, 0x0C0C false.
bool isEuropeanFrench(const MxLocale& locale) {
  const std::int32_t lcid = MxLocaleService::getWinLCIDFromLocaleClass(locale);
  return (lcid & 0x03FF) == 0x0C && (lcid & 0xFC00) != 0x0C00;
}

// Italian (0x10) and Spanish (0x0A) count in every variant, French (0x0C) in all but the Canadian
// one, sublanguage 3.
bool isSpecificLatinLanguage(const CLocale& locale) {
  switch (locale.primaryLanguage) {
    case 0x0C: return locale.subLanguage != 3;
    case 0x10:
    case 0x0A: return true;
    default: return false;
  }
}

bool isSpecialFrenchUpperCaseLocale() {
  static const bool answer = isEuropeanFrench(
      MxLocaleService::createLocaleFromWinLCID(static_cast<std::int32_t>(GetUserDefaultLCID() & 0xFFFF)));
  return answer;
}

// Thread 0 means the calling thread, and the low word of its layout handle is the input language.
std::uint16_t getCurrentInputLanguage() {
  return static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(GetKeyboardLayout(0)) & 0xFFFF);
}

std::wstring getDecimalSeparator(wchar_t fallback) {
  return userLocaleTextOr(LOCALE_SDECIMAL, fallback);
}

std::wstring getListSeparator(wchar_t fallback) { return userLocaleTextOr(LOCALE_SLIST, fallback); }

std::wstring getThousandSeparator(wchar_t fallback) {
  return userLocaleTextOr(LOCALE_STHOUSAND, fallback);
}

std::wstring getCurrency(wchar_t fallback) { return userLocaleTextOr(LOCALE_SCURRENCY, fallback); }

// No fallback here: a failed query gives an empty string.
std::wstring getThousandGroupingStyle() {
  bool ok = false;
  return userLocaleText(LOCALE_SGROUPING, &ok);
}

// Windows answers "0" for metric and "1" for US units. On failure the fallback's own value goes
// through the same zero test.
MeasureUnits getMeasureUnits(MeasureUnits fallback) {
  wchar_t buffer[64] = {};
  const int result = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buffer, 64);
  buffer[63] = L'\0';
  return detail::measureUnitsFromAnswer(result, buffer, fallback);
}

}  // namespace Tessmark::Meridox::PAL::Locale
