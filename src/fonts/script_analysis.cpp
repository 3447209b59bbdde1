/*
 * Splits a text into script items with Uniscribe and derives from them per-unit break and
 * direction flags, a complex-script answer and a validity answer. Both analyse and isValidSequence
 * take the Uniscribe calls as function pointers, itemize first, then fetch the script properties
 * table and ask for breaks item by item. They share no mutable state; system() supplies the real
 * calls. Failures are absorbed rather than reported: analyse falls back to no entries or cleared
 * flags, and isValidSequence to true.
 */
#include "fonts/script_analysis.h"

#include <algorithm>
#include <climits>

namespace Tessmark::Meridox::PAL::ScriptProcessor::Analysis {
namespace {

struct UnitRange {
  wchar_t first, last;
};
constexpr UnitRange kComplexUnits[] = {
#include "fonts/complex_units.inc"
};
// Ties the included table to its declared range count, so a change to one without the other stops
// the build.
static_assert(std::size(kComplexUnits) == MXPAL_COMPLEX_UNIT_RANGES);
// isComplexUnit does a binary search that gives wrong answers on unsorted or overlapping ranges,
// so the order is proved at compile time.
constexpr bool ascendingWithoutOverlaps() {
  for (std::size_t i = 0; i < std::size(kComplexUnits); ++i) {
    if (kComplexUnits[i].first > kComplexUnits[i].last) return false;
    if (i > 0 && kComplexUnits[i].first <= kComplexUnits[i - 1].last) return false;
  }
  return true;
}
static_assert(ascendingWithoutOverlaps(), "the complex-unit ranges ascend without overlaps");

// Marks a space inside a right-to-left item. eScript has 10 bits, so eScript + 1 is at most 0x400
// and cannot collide with this value.
constexpr std::uint16_t kRtlSpace = 0x7FF;

bool isWindows10OrLater() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 10;
  version.dwMinorVersion = 0;
  version.wServicePackMajor = 0;
  ULONGLONG condition = 0;
  condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                            condition) != FALSE;
}

HRESULT systemItemize(const wchar_t* text, int length, int maxItems, const SCRIPT_CONTROL* control,
                      const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* count) {
  return ScriptItemize(text, length, maxItems, control, state, items, count);
}
HRESULT systemProperties(const SCRIPT_PROPERTIES*** table, int* count) {
  return ScriptGetProperties(table, count);
}
HRESULT systemBreaks(const wchar_t* text, int length, const SCRIPT_ANALYSIS* analysis,
                     SCRIPT_LOGATTR* attributes) {
  return ScriptBreak(text, length, analysis, attributes);
}

// Items of a text; ScriptItemize writes one item past the count it returns, so the buffer
// holds one more than the most it may report.
bool itemize(const Uniscribe& uniscribe, const wchar_t* text, int length, const SCRIPT_CONTROL* control,
             const SCRIPT_STATE* state, std::vector<SCRIPT_ITEM>& items) {
  // Callers cap longer texts at INT_MAX, which this test then refuses, so a text is analysed whole
  // or not at all. It also keeps length + 1 from overflowing.
  if (length <= 0 || length > INT_MAX - 2) return false;
  const int most = length + 1;
  // For a length of 3, up to 4 items may be reported and the buffer holds 5.
  items.assign(static_cast<std::size_t>(most) + 1, SCRIPT_ITEM{});
  int count = 0;
  if (FAILED(uniscribe.itemize(text, length, most, control, state, items.data(), &count)) ||
      count <= 0 || count > most)
    return false;
  // Keeping the end marker lets callers read the end of item i from items[i + 1] and loop while
  // item + 1 < size.
  items.resize(static_cast<std::size_t>(count) + 1);  // the last one marks the end
  return true;
}

// Null covers both a table that could not be fetched and a script number outside it, so callers
// need just one test.
const SCRIPT_PROPERTIES* propertiesOf(const SCRIPT_PROPERTIES** table, int count, WORD script) {
  return (table && script < count) ? table[script] : nullptr;
}

}  // namespace

const Uniscribe& system() {
  static const Uniscribe uniscribe{systemItemize, systemProperties, systemBreaks, isWindows10OrLater()};
  return uniscribe;
}

bool isComplexUnit(wchar_t unit) {
  const auto* end = std::end(kComplexUnits);
  // Finds the first range whose last unit is not below the given one; the unit is inside exactly
  // when that range also starts at or before it. With ranges 10-20 and 30-40, unit 25 lands on
  // 30-40 and fails, while 35 passes.
  const auto* range = std::lower_bound(std::begin(kComplexUnits), end, unit,
                                       [](const UnitRange& r, wchar_t u) { return r.last < u; });
  return range != end && range->first <= unit;
}

std::vector<Entry> analyse(const Uniscribe& uniscribe, bool rightToLeft, const std::wstring& text,
                           bool& complexScript) {
  complexScript = false;
  std::vector<Entry> entries;
  const SCRIPT_CONTROL control = {};
  SCRIPT_STATE state = {};
  state.uBidiLevel = rightToLeft ? 1 : 0;
  std::vector<SCRIPT_ITEM> items;
  if (!itemize(uniscribe, text.c_str(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)),
               &control, &state, items))
    return entries;
  const SCRIPT_PROPERTIES** table = nullptr;
  int tableSize = 0;
  // Without the table the entries are still built; before Windows 10 the text then counts as not
  // complex.
  if (FAILED(uniscribe.properties(&table, &tableSize))) table = nullptr;

  entries.reserve(text.size());
  std::vector<SCRIPT_LOGATTR> attributes;
  for (std::size_t item = 0; item + 1 < items.size(); ++item) {
    const SCRIPT_ANALYSIS& analysis = items[item].a;
    // The clamps keep reported positions inside the text and the end at or after the start, so
    // length is never negative. The casts of text.size() fit because itemize refused anything
    // longer.
    const int start = std::clamp(items[item].iCharPos, 0, static_cast<int>(text.size()));
    const int end = std::clamp(items[item + 1].iCharPos, start, static_cast<int>(text.size()));
    const int length = end - start;
    // A failed break call clears the flags again, as it may have written some of them. The item's
    // units still get entries, which keeps one entry per unit for the positions covered.
    attributes.assign(static_cast<std::size_t>(length), SCRIPT_LOGATTR{});
    if (length > 0 && FAILED(uniscribe.breaks(text.c_str() + start, length, &analysis, attributes.data())))
      attributes.assign(static_cast<std::size_t>(length), SCRIPT_LOGATTR{});

    // Once set, the answer holds for the rest of the text. Older systems go by the script's
    // properties, leaving out scripts flagged fCDM; Windows 10 and later go by the units
    // themselves and stop scanning after the first hit.
    if (!uniscribe.windows10OrLater) {
      const SCRIPT_PROPERTIES* properties = propertiesOf(table, tableSize, analysis.eScript);
      if (properties && properties->fComplex && !properties->fCDM) complexScript = true;
    } else if (!complexScript) {
      complexScript = std::any_of(text.begin() + start, text.begin() + end, isComplexUnit);
    }

    for (int i = 0; i < length; ++i) {
      Entry entry = {};
      entry.isWhiteSpace = attributes[i].fWhiteSpace;
      entry.isCharStop = attributes[i].fCharStop;
      entry.isWordStop = attributes[i].fWordStop;
      entry.isSoftBreak = attributes[i].fSoftBreak;
      entry.isLayoutRTL = analysis.fLayoutRTL;
      // Adding 1 keeps script 0 distinct from the 0 of an entry that is not right-to-left: eScript
      // 26 is stored as 27.
      if (analysis.fRTL)
        entry.rtlScript = text[start + i] == L' ' ? kRtlSpace : static_cast<std::uint16_t>((analysis.eScript + 1) & 0x7FF);
      entries.push_back(entry);
    }
  }
  return entries;
}

// The character only decides whether a check is due: its script must have fRejectInvalid. It is
// not appended to the text, so the verdict rests on the text as passed in.
bool isValidSequence(const Uniscribe& uniscribe, wchar_t character, const std::wstring& text) {
  // Two items at most plus the end marker that ScriptItemize writes after them.
  std::vector<SCRIPT_ITEM> items(3);
  int count = 0;
  if (FAILED(uniscribe.itemize(&character, 1, 2, nullptr, nullptr, items.data(), &count)) || count != 1)
    return true;
  const SCRIPT_PROPERTIES** table = nullptr;
  int tableSize = 0;
  if (FAILED(uniscribe.properties(&table, &tableSize))) return true;
  const SCRIPT_PROPERTIES* own = propertiesOf(table, tableSize, items[0].a.eScript);
  if (!own || !own->fRejectInvalid) return true;

  // This reuses the items buffer; own points into the properties table and does not depend on it.
  if (!itemize(uniscribe, text.c_str(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)),
               nullptr, nullptr, items))
    return true;
  std::vector<SCRIPT_LOGATTR> attributes;
  for (std::size_t item = 0; item + 1 < items.size(); ++item) {
    const SCRIPT_PROPERTIES* properties = propertiesOf(table, tableSize, items[item].a.eScript);
    // Invalid marks count only in scripts that ask for rejection, so a mixed text is judged by
    // those items alone.
    if (!properties || !properties->fRejectInvalid) continue;
    const int start = std::clamp(items[item].iCharPos, 0, static_cast<int>(text.size()));
    const int end = std::clamp(items[item + 1].iCharPos, start, static_cast<int>(text.size()));
    if (end == start) continue;
    attributes.assign(static_cast<std::size_t>(end - start), SCRIPT_LOGATTR{});
    if (FAILED(uniscribe.breaks(text.c_str() + start, end - start, &items[item].a, attributes.data())))
      continue;
    // One invalid unit condemns the whole text, while an item whose breaks failed was passed over
    // above.
    if (std::any_of(attributes.begin(), attributes.end(), [](const SCRIPT_LOGATTR& a) { return a.fInvalid; }))
      return false;
  }
  return true;
}

}  // namespace Tessmark::Meridox::PAL::ScriptProcessor::Analysis
