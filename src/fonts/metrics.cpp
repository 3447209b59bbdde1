// Font metrics and glyph coverage measured with GDI, and the process-wide caches behind them.
#include <windows.h>
#include <usp10.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fonts/metrics_rules.h"
#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL::FontUtils {
namespace {

// FIXED lists the fraction before the integer part, so {0, 1} is 1.0 and this is the unit matrix
// that GetGlyphOutlineW needs even for an untransformed glyph.
constexpr MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
// In order of preference: getFontMetrics takes the first one the font has a glyph for, and the
// first entry when none qualifies.
constexpr wchar_t kSlashedCircles[] = {0x2205, 0x00D8, 0x03C6};

// The face name, bold and italic of a font: what the measuring records are found by.
struct Key {
  std::wstring name;
  bool bold;
  bool italic;
  bool operator==(const Key& other) const {
    return name == other.name && bold == other.bold && italic == other.italic;
  }
};
struct KeyHash {
  // Only the name is hashed. Bold and italic variants of a face share a hash and are told apart by
  // operator==, while equal keys still hash equally, as unordered_map requires.
  std::size_t operator()(const Key& key) const { return Rules::fnv1a(key.name); }
};
struct NameHash {
  std::size_t operator()(const std::wstring& name) const { return Rules::fnv1a(name); }
};

// Underline, charset, pitch and family are not part of the key, so requests that differ only in
// those share one record.
Key keyOf(const FontInformation& font) {
  return {font.name, font.attributes.bold, font.attributes.italic};
}

// The advance is a + b + c. A negative a or c is an overhang outside the advance; originY is the
// top of the ink relative to the baseline.
struct CharacterEntry {
  std::int32_t a, b, c, originY, blackBoxHeight;
  std::uint32_t flags;  // 0x2 | 0x4 once filled
};
// A new page is zeroed, so these bits tell an entry not yet measured from a character whose widths
// really are 0.
constexpr std::uint32_t kFilled = 0x2 | 0x4;
using Page = std::array<CharacterEntry, 256>;

// A measured font: its handle, kept for the life of the record (records live until the
// process ends), and the widths of the characters met so far, a page of 256 per high byte.
struct Record {
  std::wstring faceName;
  float cellHeight;
  bool bold, italic, underline;
  std::uint32_t charset, pitchAndFamily;
  // Taken over from the MeasuringContext in getFontMetrics. Record has no destructor that frees
  // it, so whoever deletes a record must delete the font first.
  HFONT font;
  std::int32_t height, descent;
  // Null until a character with that high byte is met: U+0416 lives in page 4, slot 0x16.
  std::array<std::unique_ptr<Page>, 256> pages;
};

struct Caches {
  // One lock for the three caches, held from lookup to insertion and while pages fill.
  std::mutex lock;
  // The map owns these raw pointers. A pointer found here may be used only while the lock is held,
  // because clearCachedFontMetrics deletes the records.
  std::unordered_map<Key, Record*, KeyHash> records;  // by the measured key
  // GDI may select another face than the one asked for. Only requests whose measured key differs
  // are entered here.
  std::unordered_map<Key, Key, KeyHash> measuredKeys;  // requested key -> measured key
  std::unordered_map<std::wstring, std::vector<WCRANGE>, NameHash> coverage;
  std::unordered_map<std::wstring, FONTSIGNATURE, NameHash> signatures;
};

// A local static is initialised once even when several threads arrive together; after that the
// lock inside guards the contents.
Caches& caches() {
  // Leaked on purpose: the measuring fonts are not deleted while the process unloads.
  static Caches* instance = new Caches();
  return *instance;
}

// The caller holds the lock. A request without an entry in measuredKeys is looked up under its own
// key; null means that getFontMetrics has not stored this font since the last clearing.
Record* findRecord(Caches& state, const Key& requested) {
  const auto measured = state.measuredKeys.find(requested);
  const auto record = state.records.find(measured != state.measuredKeys.end() ? measured->second : requested);
  return record == state.records.end() ? nullptr : record->second;
}

// The desktop window's device context, with a font selected until the end of the scope.
class DesktopDc {
public:
  DesktopDc() : m_window(GetDesktopWindow()), m_dc(GetDC(m_window)) {}
  ~DesktopDc() {
    // The original font goes back before the release, so the context is not returned with a
    // measuring font still selected.
    if (m_old) SelectObject(m_dc, m_old);
    if (m_dc) ReleaseDC(m_window, m_dc);
  }
  DesktopDc(const DesktopDc&) = delete;
  DesktopDc& operator=(const DesktopDc&) = delete;
  HDC get() const { return m_dc; }
  // Only the first replaced object is remembered. makeContext selects two fonts in turn, and the
  // destructor must restore the one that was there before both.
  void select(HFONT font) {
    HGDIOBJ old = SelectObject(m_dc, font);
    if (!m_old) m_old = old;
  }

private:
  // Declared before m_dc because members are initialised in declaration order and GetDC reads this
  // one.
  HWND m_window;
  HDC m_dc;
  HGDIOBJ m_old = nullptr;
};

// The font of a record made for measuring: at one unit per design unit when it has outline
// metrics. Owns the font until it is released.
struct MeasuringContext {
  DesktopDc dc;
  HFONT font = nullptr;
  std::vector<unsigned char> outline;  // OUTLINETEXTMETRICW, empty without outline metrics
  // GDI does not delete a font that is selected into a context, so a stock font takes its place
  // first. The dc member is still alive here, since members are destroyed after this body has run.
  ~MeasuringContext() {
    if (font) {
      dc.select(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
      DeleteObject(font);
    }
  }
  const OUTLINETEXTMETRICW* outlineMetrics() const {
    return outline.empty() ? nullptr : reinterpret_cast<const OUTLINETEXTMETRICW*>(outline.data());
  }
  // Describes the font selected at the moment, so it must run again after each selection. The
  // first call only asks for the size, which exceeds the structure because the name strings follow
  // it.
  void readOutline() {
    outline.clear();
    const UINT size = GetOutlineTextMetricsW(dc.get(), 0, nullptr);
    if (size == 0) return;
    outline.resize(size);
    if (GetOutlineTextMetricsW(dc.get(), size, reinterpret_cast<OUTLINETEXTMETRICW*>(outline.data())) == 0)
      outline.clear();
  }
};

// Creates the font at a provisional size to learn its em square, then again at that size. On false
// no font is left in the context; on true the font is selected, with or without outline metrics.
bool makeContext(const FontInformation& info, MeasuringContext& context) {
  // LF_FACESIZE is 32 including the terminator: a name of 31 characters passes, one of 32 is
  // refused instead of being cut to another name.
  if (info.name.empty() || info.name.size() >= LF_FACESIZE || !context.dc.get()) return false;
  LOGFONTW logFont = {};
  // copy writes no terminator; the zeroed structure supplies it.
  info.name.copy(logFont.lfFaceName, LF_FACESIZE - 1);
  logFont.lfHeight = 1000;
  logFont.lfWeight = info.attributes.bold ? FW_BOLD : FW_NORMAL;
  logFont.lfItalic = info.attributes.italic;
  logFont.lfUnderline = info.attributes.underline;
  logFont.lfCharSet = static_cast<BYTE>(info.charset & 0xFF);
  logFont.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  logFont.lfClipPrecision = CLIP_EMBEDDED;
  logFont.lfQuality = DEFAULT_QUALITY;
  // Pitch and family values outside the listed ones become 0, which leaves the choice to GDI.
  const int pitch = (info.pitch == FontPitchFixed || info.pitch == FontPitchVariable) ? info.pitch : 0;
  const int family = (info.family == FontFamilyRoman || info.family == FontFamilySwiss ||
                      info.family == FontFamilyModern || info.family == FontFamilyScript ||
                      info.family == FontFamilyDecorative)
                         ? info.family
                         : 0;
  logFont.lfPitchAndFamily = static_cast<BYTE>(pitch | family);
  context.font = CreateFontIndirectW(&logFont);
  if (!context.font) return false;
  context.dc.select(context.font);
  context.readOutline();
  if (const OUTLINETEXTMETRICW* outline = context.outlineMetrics()) {
    // A negative height asks for the em height rather than the cell height. With an em square of
    // 2048 the height is -2048, and one logical unit equals one design unit.
    logFont.lfHeight = -static_cast<LONG>(outline->otmEMSquare);
    // If this creation fails, the provisional font and its outline metrics stay in use.
    if (HFONT designSize = CreateFontIndirectW(&logFont)) {
      // The new font is selected before the old one is deleted, because the old one is in the
      // context until then.
      context.dc.select(designSize);
      DeleteObject(context.font);
      context.font = designSize;
      context.readOutline();
    }
  }
  return true;
}

// GDI draws a missing character with the default glyph. A character therefore counts as present
// when its outline size, box, origin or advance differs from the default character's, and also
// when the default glyph cannot be outlined.
bool ownGlyph(HDC dc, const TEXTMETRICW& metrics, wchar_t character) {
  GLYPHMETRICS fallback = {}, own = {};
  const DWORD fallbackSize = GetGlyphOutlineW(dc, metrics.tmDefaultChar, GGO_NATIVE, &fallback, 0, nullptr, &kIdentity);
  const DWORD ownSize = GetGlyphOutlineW(dc, character, GGO_NATIVE, &own, 0, nullptr, &kIdentity);
  return fallbackSize == GDI_ERROR || fallbackSize != ownSize ||
         fallback.gmBlackBoxX != own.gmBlackBoxX || fallback.gmBlackBoxY != own.gmBlackBoxY ||
         fallback.gmptGlyphOrigin.x != own.gmptGlyphOrigin.x ||
         fallback.gmptGlyphOrigin.y != own.gmptGlyphOrigin.y ||
         fallback.gmCellIncX != own.gmCellIncX || fallback.gmCellIncY != own.gmCellIncY;
}

// The caller holds the lock. The reference stays valid as other pages are added, because each page
// is its own allocation that lives as long as the record.
const CharacterEntry& entryOf(Record& record, wchar_t character) {
  std::unique_ptr<Page>& page = record.pages[(character >> 8) & 0xFF];
  if (!page) page = std::make_unique<Page>();
  CharacterEntry& entry = (*page)[character & 0xFF];
  if ((entry.flags & kFilled) == kFilled) return entry;
  entry = {};
  if (record.font) {
    DesktopDc dc;
    if (dc.get()) {
      dc.select(record.font);
      SCRIPT_CACHE cache = nullptr;
      WORD glyph = 0;
      // S_OK means the font's character map has a glyph, so the A, B and C widths are asked for.
      // Otherwise the whole text extent goes into b, with a and c left 0.
      if (ScriptGetCMap(dc.get(), &cache, &character, 1, 1, &glyph) == S_OK) {
        ABC abc = {};
        if (GetCharABCWidthsW(dc.get(), character, character, &abc)) {
          entry.a = abc.abcA;
          entry.b = static_cast<std::int32_t>(abc.abcB);
          entry.c = abc.abcC;
        }
      } else {
        SIZE size = {};
        if (GetTextExtentPointW(dc.get(), &character, 1, &size)) entry.b = size.cx;
      }
      // ScriptGetCMap may allocate this cache, and it belongs to the font selected here, so it is
      // freed on both paths.
      ScriptFreeCache(&cache);
      GLYPHMETRICS metrics = {};
      if (GetGlyphOutlineW(dc.get(), character, GGO_METRICS, &metrics, 0, nullptr, &kIdentity) != GDI_ERROR) {
        entry.originY = metrics.gmptGlyphOrigin.y;
        entry.blackBoxHeight = static_cast<std::int32_t>(metrics.gmBlackBoxY);
      }
    }
  }
  // Set even when a GDI call failed: the zeros are then kept and the character is not measured
  // again.
  entry.flags |= kFilled;
  return entry;
}

// Adds up cached entries; the caller holds the lock because entryOf may fill pages. An empty text
// leaves extents untouched, which also keeps front() and back() valid.
void measureCached(Record& record, const std::wstring& text, TextExtentsMetrics& extents,
                   float* charAdvances) {
  if (text.empty()) return;
  double width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const CharacterEntry& entry = entryOf(record, text[i]);
    // For a = -20, b = 600, c = -30 the advance is 550; setBox later accounts for the overhang at
    // the two ends of the text.
    const std::int32_t advance = entry.a + entry.b + entry.c;
    width += advance;
    if (charAdvances) charAdvances[i] = static_cast<float>(advance);
    Rules::addInk(entry.blackBoxHeight, entry.originY, extents);
  }
  extents.firstCharA = entryOf(record, text.front()).a;
  extents.lastCharC = entryOf(record, text.back()).c;
  Rules::setBox(width, record.height, record.descent, extents.firstCharA, extents.lastCharC, extents);
}

// Measures through the context instead of the cache, so that the character spacing set on it is
// part of the extents.
void measureDirect(HDC dc, const TEXTMETRICW& metrics, const std::wstring& text,
                   TextExtentsMetrics& extents, float* charAdvances) {
  if (text.empty()) return;
  const int count = static_cast<int>(text.size());
  std::vector<int> partial(charAdvances ? text.size() : 0);
  SIZE size = {};
  // With a null fit pointer the maximum extent of 0 is ignored and the whole text is measured. The
  // partial array receives running totals, not single widths.
  if (!GetTextExtentExPointW(dc, text.c_str(), count, 0, nullptr, charAdvances ? partial.data() : nullptr, &size))
    size = {};
  ABC first = {}, last = {};
  const bool haveFirst = GetCharABCWidthsW(dc, text.front(), text.front(), &first);
  // The last width is asked for only if the first succeeded. Fonts without ABC widths get 0 for
  // both, meaning no overhang.
  const bool haveLast = haveFirst && GetCharABCWidthsW(dc, text.back(), text.back(), &last);
  if (!haveFirst) first = {};
  if (!haveLast) last = {};
  Rules::setBox(size.cx, size.cy, metrics.tmDescent, first.abcA, last.abcC, extents);
  // Turns running totals into single advances: 600, 1150, 1700 become 600, 550, 550.
  if (charAdvances) {
    for (int i = 0; i < count; ++i)
      charAdvances[i] = static_cast<float>(i == 0 ? partial[0] : partial[i] - partial[i - 1]);
  }
  for (wchar_t character : text) {
    GLYPHMETRICS glyph = {};
    if (GetGlyphOutlineW(dc, character, GGO_METRICS, &glyph, 0, nullptr, &kIdentity) != GDI_ERROR)
      Rules::addInk(static_cast<std::int32_t>(glyph.gmBlackBoxY), glyph.gmptGlyphOrigin.y, extents);
  }
  extents.firstCharA = first.abcA;
  extents.lastCharC = last.abcC;
}

// The 72-unit font of the coverage questions, selected into the screen's device context.
class CoverageFont {
public:
  explicit CoverageFont(const std::wstring& faceName)
      : m_dc(GetDC(nullptr)),
        m_font(CreateFontW(72, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, 0, faceName.c_str())) {
    if (m_dc && m_font) m_old = SelectObject(m_dc, m_font);
  }
  ~CoverageFont() {
    // The font must leave the context before it can be deleted, and the context is released last.
    if (m_old) SelectObject(m_dc, m_old);
    if (m_font) DeleteObject(m_font);
    if (m_dc) ReleaseDC(nullptr, m_dc);
  }
  CoverageFont(const CoverageFont&) = delete;
  CoverageFont& operator=(const CoverageFont&) = delete;
  // Null unless the context, the font and its selection all succeeded, so callers have a single
  // test to make.
  HDC get() const { return m_old ? m_dc : nullptr; }

private:
  HDC m_dc;
  HFONT m_font;
  HGDIOBJ m_old = nullptr;
};

// Pairs a GDI charset with its bit in the first code page word of a FONTSIGNATURE: charset 204 has
// bit 2, mask 0x4.
struct CodePageBit {
  std::int32_t charset;
  int bit;
};
constexpr CodePageBit kCodePageBits[] = {
    {0, 0},    {134, 18}, {130, 21}, {129, 19}, {136, 20}, {128, 17}, {177, 5}, {178, 6},
    {161, 3},  {162, 4},  {163, 8},  {222, 16}, {238, 1},  {204, 2},  {186, 7},
};

// Gives -1 for a charset outside the table. Callers must test for that before shifting, since a
// negative shift is undefined.
int codePageBit(std::int32_t charset) {
  for (const CodePageBit& row : kCodePageBits)
    if (row.charset == charset) return row.bit;
  return -1;
}

}  // namespace

FontMetrics::FontMetrics()
    : emHeight(0), lineSpacing(0), ascent(0), descent(0), emToCapHeightRatio(0), firstChar(L' '),
      lastChar(L' '), defaultChar(L' '), breakChar(L' '), slashedCircleChar(0), reserved(0),
      bold(false), italic(false), underline(false), height(0), charset(0), pitchAndFamily(0) {}
FontMetrics::FontMetrics(const FontMetrics&) = default;
FontMetrics::FontMetrics(FontMetrics&&) noexcept = default;
FontMetrics& FontMetrics::operator=(const FontMetrics&) = default;

TextExtentsMetrics::TextExtentsMetrics()
    : bottomLeft{0, 0, 0}, bottomRight{0, 0, 0}, topRight{0, 0, 0}, topLeft{0, 0, 0}, maxAscent(0),
      maxDescent(0), firstCharA(0), lastCharC(0), charAdvances(nullptr) {}
TextExtentsMetrics::TextExtentsMetrics(const TextExtentsMetrics&) = default;
TextExtentsMetrics::TextExtentsMetrics(TextExtentsMetrics&&) noexcept = default;
TextExtentsMetrics& TextExtentsMetrics::operator=(const TextExtentsMetrics&) = default;

// The only function that creates records, so a font must pass through here before
// getExtentsMetrics can measure with it. A font that could not be created yields metrics from
// zeros and is not cached.
FontMetrics getFontMetrics(const FontInformation& font) {
  FontMetrics result;
  result.firstChar = result.lastChar = result.defaultChar = result.breakChar = 0;
  MeasuringContext context;
  const bool measured = makeContext(font, context);
  TEXTMETRICW metrics = {};
  if (measured) GetTextMetricsW(context.dc.get(), &metrics);
  if (const OUTLINETEXTMETRICW* outline = measured ? context.outlineMetrics() : nullptr) {
    GLYPHMETRICS capital = {};
    const bool capitalMeasured =
        GetGlyphOutlineW(context.dc.get(), L'A', GGO_NATIVE, &capital, 0, nullptr, &kIdentity) != GDI_ERROR;
    Rules::outlineMetrics({outline->otmEMSquare, outline->otmAscent, capitalMeasured,
                           capital.gmptGlyphOrigin.y, metrics.tmHeight, metrics.tmInternalLeading,
                           metrics.tmExternalLeading, metrics.tmAscent, metrics.tmDescent},
                          result);
  } else {
    Rules::plainMetrics(metrics.tmHeight, metrics.tmInternalLeading, metrics.tmExternalLeading,
                        metrics.tmAscent, result);
    result.descent = static_cast<float>(metrics.tmDescent);
  }
  result.firstChar = metrics.tmFirstChar;
  result.lastChar = metrics.tmLastChar;
  result.defaultChar = metrics.tmDefaultChar;
  result.breakChar = metrics.tmBreakChar;

  // Asks for the face GDI really selected, which may differ from the requested name; it becomes
  // part of the measured key.
  wchar_t faceName[256] = {};
  if (measured && GetTextFaceW(context.dc.get(), 256, faceName) <= 0) faceName[0] = L'\0';
  result.slashedCircleChar = kSlashedCircles[0];
  if (measured) {
    for (wchar_t candidate : kSlashedCircles) {
      if (ownGlyph(context.dc.get(), metrics, candidate)) {
        result.slashedCircleChar = candidate;
        break;
      }
    }
  }
  result.faceName = faceName;
  result.height = metrics.tmHeight;
  // Any weight above 400 counts as bold, so a medium face of 500 does too.
  result.bold = metrics.tmWeight > FW_NORMAL;
  result.italic = metrics.tmItalic != 0;
  result.underline = metrics.tmUnderlined != 0;
  result.charset = metrics.tmCharSet;
  // The low bit of tmPitchAndFamily is set for variable pitch, the reverse of what its name
  // suggests. Adding 1 gives the LOGFONT values 1 for fixed and 2 for variable; the high nibble is
  // the family. So 0x27 becomes 0x22.
  result.pitchAndFamily = (1u + (metrics.tmPitchAndFamily & 1u)) | (metrics.tmPitchAndFamily & 0xF0u);
  if (!measured) return result;

  Caches& state = caches();
  // Measuring is done without the lock. Another thread may have stored the same font meanwhile,
  // hence the lookup that follows.
  const std::lock_guard<std::mutex> guard(state.lock);
  const Key requested = keyOf(font);
  if (findRecord(state, requested)) return result;  // the context deletes its font
  Key measuredKey{result.faceName, result.bold, result.italic};
  // Two requested names that GDI maps to the same face share one record; the second context keeps
  // its font and deletes it.
  if (!state.records.count(measuredKey)) {
    auto* record = new Record{result.faceName,      static_cast<float>(metrics.tmHeight),
                              result.bold,          result.italic,
                              result.underline,     result.charset,
                              result.pitchAndFamily, context.font,
                              metrics.tmHeight,     metrics.tmDescent,
                              {}};
    state.records.emplace(measuredKey, record);
    context.font = nullptr;  // the record owns it now
  }
  // Without this entry a substituted font would not be found under the name the caller uses.
  if (!(measuredKey == requested)) state.measuredKeys.emplace(requested, std::move(measuredKey));
  return result;
}

// Returns zeroed extents, with charAdvances unwritten, for a font that has no record. The unnamed
// parameter is not used.
TextExtentsMetrics getExtentsMetrics(const FontInformation& font, const std::wstring& text, double,
                                     double widthFactor, double scale, double divisor,
                                     float* charAdvances) {
  TextExtentsMetrics extents;
  // This is the caller's own array, not a copy. Unless null, it needs room for one float per
  // UTF-16 unit of text.
  extents.charAdvances = charAdvances;
  Caches& state = caches();
  const std::lock_guard<std::mutex> guard(state.lock);
  Record* record = findRecord(state, keyOf(font));
  if (!record) return extents;
  // The cached widths hold no extra spacing, so they serve only a factor of exactly 1.
  if (widthFactor == 1.0) {
    measureCached(*record, text, extents, charAdvances);
    return extents;
  }
  DesktopDc dc;
  if (!dc.get()) return extents;
  dc.select(record->font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc.get(), &metrics);
  // An average width of 1000, scale 1, factor 1.25 and divisor 1000 give 250 extra units per
  // character.
  const int extra = Rules::characterExtra(metrics.tmAveCharWidth, scale, widthFactor, divisor);
  const int oldExtra = SetTextCharacterExtra(dc.get(), extra);
  measureDirect(dc.get(), metrics, text, extents, charAdvances);
  // 0x80000000 is the failure value of SetTextCharacterExtra, in which case there is no earlier
  // spacing to restore.
  if (oldExtra != static_cast<int>(0x80000000)) SetTextCharacterExtra(dc.get(), oldExtra);
  return extents;
}

// The ranges of a face are read on its first question and kept. A failure returns false without
// being stored, so the next call tries again.
bool isWideCharSupportedByFont(wchar_t character, const std::wstring& faceName) {
  Caches& state = caches();
  const std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.coverage.find(faceName);
  if (found == state.coverage.end()) {
    const CoverageFont font(faceName);
    if (!font.get()) return false;
    const DWORD size = GetFontUnicodeRanges(font.get(), nullptr);
    if (size == 0 || size < sizeof(GLYPHSET)) return false;
    std::vector<unsigned char> buffer(size);
    auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
    if (GetFontUnicodeRanges(font.get(), set) == 0) return false;
    // The count the system reports is kept within the buffer it sized.
    const std::size_t room = (size - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE);
    // The ranges begin after a 16-byte header and take 4 bytes each, so a buffer of 96 bytes has
    // room for 20.
    const std::size_t count = std::min<std::size_t>(set->cRanges, room);
    found = state.coverage.emplace(faceName, std::vector<WCRANGE>(set->ranges, set->ranges + count)).first;
  }
  for (const WCRANGE& range : found->second) {
    // A range starting at 0x20 with 95 glyphs covers 0x20 to 0x7E. The end is computed in more
    // than 16 bits, so a range reaching 0xFFFF does not wrap to 0.
    if (static_cast<unsigned>(character) >= range.wcLow &&
        static_cast<unsigned>(character) < static_cast<unsigned>(range.wcLow) + range.cGlyphs)
      return true;
  }
  return false;
}

// Unlike the coverage ranges, a failure is stored here: the signature stays zero and every charset
// is answered with false until the caches are cleared.
bool isMSCharsetSupportedByFont(const std::wstring& faceName, Charset charset) {
  Caches& state = caches();
  const std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.signatures.find(faceName);
  if (found == state.signatures.end()) {
    FONTSIGNATURE signature = {};
    const CoverageFont font(faceName);
    if (font.get()) {
      const int fontCharset = GetTextCharsetInfo(font.get(), &signature, 0);
      // The font's own charset is added to the signature, so it counts as supported even if the
      // signature bits do not name it.
      const int bit = codePageBit(fontCharset);
      if (fontCharset != DEFAULT_CHARSET && fontCharset != SYMBOL_CHARSET && bit >= 0)
        signature.fsCsb[0] |= 1u << bit;
    }
    found = state.signatures.emplace(faceName, signature).first;
  }
  const int bit = codePageBit(charset);
  return bit >= 0 && ((found->second.fsCsb[0] >> bit) & 1u) != 0;
}

}  // namespace Tessmark::Meridox::PAL::FontUtils

namespace Tessmark::Meridox::PAL::FontUtils {

// Holding the lock keeps getExtentsMetrics from using a record while it is deleted. Afterwards
// each font has to go through getFontMetrics again before its text can be measured.
void clearCachedFontMetrics() {
  Caches& state = caches();
  const std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [key, record] : state.records) {
    if (record->font) DeleteObject(record->font);
    delete record;
  }
  // The map still holds the deleted pointers at this point, so it is emptied before the lock is
  // given up.
  state.records.clear();
  state.measuredKeys.clear();
  state.coverage.clear();
  state.signatures.clear();
}

}  // namespace Tessmark::Meridox::PAL::FontUtils
