/// \file
/// Fonts: the catalogue of installed fonts, font metrics and glyph coverage measured with GDI,
/// font information read from font files with FreeType, and complex-script analysis with
/// Uniscribe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pal/export.h"
#include "pal/locale.h"

/// FreeType's own handle and value types, declared here so that hosts that never use the
/// FreeType functions need not have FreeType's headers. The declarations are FreeType's own,
/// so this header may come before or after <ft2build.h>.
struct FT_FaceRec_;
typedef struct FT_FaceRec_* FT_Face;
struct FT_Matrix_;
typedef struct FT_Matrix_ FT_Matrix;
struct FT_Vector_;
typedef struct FT_Vector_ FT_Vector;

namespace Tessmark::Meridox::PAL {

namespace FontUtils {

/// The GDI pitch values.
enum FontPitch : std::int32_t {
  FontPitchDefault = 0,
  FontPitchFixed = 1,
  FontPitchVariable = 2,
};

/// The GDI family values.
enum FontFamily : std::int32_t {
  FontFamilyDontCare = 0,
  FontFamilyRoman = 16,
  FontFamilySwiss = 32,
  FontFamilyModern = 48,
  FontFamilyScript = 64,
  FontFamilyDecorative = 80,
};

class MXPAL_API FontAttributes {
public:
  FontAttributes();
  FontAttributes(const FontAttributes& other);
  FontAttributes(FontAttributes&& other) noexcept;
  FontAttributes& operator=(const FontAttributes& other);

  bool bold;
  bool italic;
  bool underline;
  /// The host's own; the library only zeroes and copies it.
  std::uint64_t reserved;
};

/// One face and style of a font.
class MXPAL_API FontInformation {
public:
  /// Empty strings, pitch, family and weight 0, charset -1, attributes zero.
  FontInformation();
  FontInformation(const FontInformation& other);
  FontInformation(FontInformation&& other) noexcept;
  FontInformation& operator=(const FontInformation& other);

  /// The canonical (English) family name; a leading "@" kept for vertical-writing faces.
  std::wstring name;
  /// The family name as the system enumerated it.
  std::wstring faceName;
  /// Family and style together, as the system reports them.
  std::wstring fullName;
  /// The font file's name and its full path; empty when no file was found.
  std::wstring fileName;
  std::wstring filePath;
  std::wstring style;
  FontPitch pitch;
  FontFamily family;
  /// The weight class: the 100-to-900 weight divided by 100, 0 to 9.
  std::uint32_t weight;
  std::int32_t charset;  ///< a Charset value; -1 when undetermined
  FontAttributes attributes;
};

/// The design metrics of a font, measured at one unit per design unit when the font has
/// outline metrics.
class MXPAL_API FontMetrics {
public:
  /// The four characters U+0020, everything else zero or empty.
  FontMetrics();
  FontMetrics(const FontMetrics& other);
  FontMetrics(FontMetrics&& other) noexcept;
  FontMetrics& operator=(const FontMetrics& other);

  double emHeight;
  double lineSpacing;
  double ascent;
  double descent;
  /// The em height over the height of the capital A.
  double emToCapHeightRatio;
  wchar_t firstChar;
  wchar_t lastChar;
  wchar_t defaultChar;
  wchar_t breakChar;
  /// The first of U+2205, U+00D8 and U+03C6 that has a glyph of its own (else U+2205).
  wchar_t slashedCircleChar;
  std::int64_t reserved;
  /// Of the font the system selected.
  std::wstring faceName;
  bool bold;
  bool italic;
  bool underline;
  std::int64_t height;
  std::uint32_t charset;
  /// 1 fixed or 2 variable, combined with the family bits 0xF0.
  std::uint32_t pitchAndFamily;
};

/// The box and ink of a text set in a measured font, in the font's units: x along the text,
/// y up from the baseline.
class MXPAL_API TextExtentsMetrics {
public:
  struct Point {
    double x;
    double y;
    double z;  ///< always 0
  };

  TextExtentsMetrics();
  TextExtentsMetrics(const TextExtentsMetrics& other);
  TextExtentsMetrics(TextExtentsMetrics&& other) noexcept;
  TextExtentsMetrics& operator=(const TextExtentsMetrics& other);

  Point bottomLeft;
  Point bottomRight;
  Point topRight;
  Point topLeft;
  float maxAscent;
  float maxDescent;
  /// The left bearing of the first character and the right bearing of the last.
  std::int32_t firstCharA;
  std::int32_t lastCharC;
  /// The caller's array that received the advances, or null.
  float* charAdvances;
};

/// The catalogue of installed TrueType fonts, built at the first call and kept until it is
/// cleared or a private font is added or removed. The reference stays valid for the life of the
/// process; a thread must not read it while another clears or rebuilds it.
MXPAL_API const std::vector<FontInformation>& getAllInstalledFonts();
MXPAL_API void clearCachedInstallFonts();
/// Makes the font file available to this process only (AddFontResourceExW, FR_PRIVATE); on
/// success the catalogue is cleared.
MXPAL_API bool addExternalFont(const std::wstring& path);
/// Undoes addExternalFont; on success the catalogue is cleared.
MXPAL_API bool removeExternalFont(const std::wstring& path);
/// From a GDI pitch-and-family byte: the low four bits 1 or 2, else the default pitch.
MXPAL_API FontPitch convertToFontPitchEnum(int pitchAndFamily);
/// From a GDI pitch-and-family byte: the bits 0xF0 when they name a family (and the byte is
/// below 96), else "don't care".
MXPAL_API FontFamily convertToFontFamilyEnum(int pitchAndFamily);

/// Measures the font at its design size and keeps a measuring record for getExtentsMetrics.
/// A font that cannot be made (empty name, 32 characters or more) gives zero metrics.
MXPAL_API FontMetrics getFontMetrics(const FontInformation& font);
/// The extents of text in a font measured before by getFontMetrics (zeros otherwise, with the
/// array untouched).
///   ignored       not read.
///   widthFactor   1.0 measures from cached per-character widths; any other value measures
///                 directly, with (x * widthFactor - x) * 1000 / divisor device units of extra
///                 space after each character, x being the average character width * scale.
///   scale         multiplies the font's average character width in that formula.
///   divisor       divides the extra space in that formula (its integer part is used).
///   charAdvances  when not null, room for one float per UTF-16 unit of text.
MXPAL_API TextExtentsMetrics getExtentsMetrics(const FontInformation& font, const std::wstring& text,
                                               double ignored, double widthFactor, double scale,
                                               double divisor, float* charAdvances);
/// Whether the face has a glyph for the character (from the face's Unicode ranges, cached).
MXPAL_API bool isWideCharSupportedByFont(wchar_t character, const std::wstring& faceName);
/// Whether the face's signature has the code-page bit of the character set (cached).
MXPAL_API bool isMSCharsetSupportedByFont(const std::wstring& faceName, Charset charset);
/// Forgets every measured font with its character widths, and the kept glyph coverage and
/// code-page signatures, so that later questions measure afresh (after a private font came or
/// went). A later getExtentsMetrics needs a getFontMetrics first.
MXPAL_API void clearCachedFontMetrics();

}  // namespace FontUtils

/// The provider interface. The slot order is a contract with outside modules: never reorder,
/// insert or remove a member. GCC gives the virtual destructor two vtable entries (complete and
/// deleting), so the order is binary-compatible with modules built by GCC.
class MXPAL_API IFontProvider {
public:
  virtual ~IFontProvider();
  virtual const std::vector<FontUtils::FontInformation>& getAllInstalledFonts() const = 0;
};

class MXPAL_API FontProvider : public IFontProvider {
public:
  /// The process-wide provider, made at the first call.
  static const FontProvider* get();

  ~FontProvider() override;
  /// FontUtils::getAllInstalledFonts.
  const std::vector<FontUtils::FontInformation>& getAllInstalledFonts() const override;
  /// FontUtils::clearCachedInstallFonts.
  virtual void clearCachedInstallFonts();
};

/// A catalogue read with FreeType from the product's font folders and the files registered at
/// run time, independent of the fonts installed in the system.
namespace FreeTypeFontUtils {

/// Built at the first call (or after addExternalFont): the .ttf and .ttc files of each package
/// font folder, oldest first, then the registered files in path order.
MXPAL_API const std::vector<FontUtils::FontInformation>& getAllFontsInformation();
/// One record per face of the file (a path in the ANSI code page), in face order; empty when
/// the file cannot be read. The catalogue is not changed.
MXPAL_API std::vector<FontUtils::FontInformation> getFontInformationFromFile(const std::string& file);
/// Registers an existing file (made absolute and normalized) for the catalogue; false when it
/// does not exist or is already registered. On success the catalogue is rebuilt at next use.
MXPAL_API bool addExternalFont(const std::filesystem::path& file);

}  // namespace FreeTypeFontUtils

/// Complex-script analysis of UTF-16 text.
namespace ScriptProcessor {

/// False only when the character's script rejects invalid sequences and the text contains a
/// unit that the system marks invalid.
MXPAL_API bool isValidScriptSequence(wchar_t character, const std::wstring& text);

/// The break, caret and right-to-left facts of every UTF-16 unit of a text, and whether the
/// text needs complex-script shaping. Immutable once made.
class MXPAL_API ScriptBoundsAndLayoutProcessor {
public:
  struct BoundaryAndRTL {
    bool isWhiteSpace;
    bool isCharStop;  ///< a caret may stand before this unit
    bool isWordStop;
    bool isSoftBreak;  ///< a line may break before this unit
    bool isLayoutRTL;
    std::uint8_t zero;
    /// Low 11 bits: 0 in a left-to-right run, 0x7FF for a space in a right-to-left run, else
    /// the run's script number plus 1. The high 5 bits are 0.
    std::uint16_t rtlScript;
  };

  /// An empty text, or one the system cannot itemize, gives no entries and no complex script.
  ScriptBoundsAndLayoutProcessor(bool rightToLeft, const std::wstring& text);
  std::vector<BoundaryAndRTL> getScriptBoundsAndRTL();
  bool isComplexScript() const;

private:
  std::vector<BoundaryAndRTL> m_entries;
  bool m_complexScript;
};

}  // namespace ScriptProcessor
}  // namespace Tessmark::Meridox::PAL

// Functions over a FreeType face for the host's text code. They change the face's current
// character map or transform, so a face must not be used by two threads at once.

/// From the encoding of the face's first character map: Big5 136, GB 2312 134, Johab 130,
/// Shift-JIS 128, Wansung 129; any other encoding, or no character map, 1.
MXPAL_API Charset get_font_charset(const FT_Face& face);
/// For a symbol-encoded face whose characters start past code 0, the block of 256 codes where
/// they start (0xF000 for one starting at 0xF020); 0 otherwise.
MXPAL_API unsigned long get_first_char_code_offset(const FT_Face& face);
/// The extra advance (26.6 units) that a width factor adds to each character: that of "x" set
/// with the transform, times factor - 1. (0, 0) for factor 1.0 or when "x" cannot be loaded.
/// The transform stays set on the face.
MXPAL_API FT_Vector get_text_spacing_delta(double factor, FT_Face face, FT_Matrix& matrix,
                                           FT_Vector& delta);
