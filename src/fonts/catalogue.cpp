// The process-wide catalogue of installed fonts, the provider over it and private fonts.
#include <windows.h>

#include <mutex>

#include "fonts/catalogue_build.h"
#include "locale/charset_cache.h"
#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL {
namespace FontUtils {
namespace {

struct Catalogue {
  // Serialises building, clearing and private-font changes.
  std::mutex lock;
  std::vector<FontInformation> fonts;
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

Charset systemCharsetOf(std::uint32_t lcid) {
  return detail::charsetFromSystem(static_cast<std::int32_t>(lcid), detail::systemCharsetQueries());
}

}  // namespace

FontAttributes::FontAttributes() : bold(false), italic(false), underline(false), reserved(0) {}
FontAttributes::FontAttributes(const FontAttributes&) = default;
FontAttributes::FontAttributes(FontAttributes&&) noexcept = default;
FontAttributes& FontAttributes::operator=(const FontAttributes&) = default;

FontInformation::FontInformation()
    : pitch(FontPitchDefault), family(FontFamilyDontCare), weight(0), charset(CharsetUnknown) {}
FontInformation::FontInformation(const FontInformation&) = default;
FontInformation::FontInformation(FontInformation&&) noexcept = default;
FontInformation& FontInformation::operator=(const FontInformation&) = default;

const std::vector<FontInformation>& getAllInstalledFonts() {
  Catalogue& state = catalogue();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (state.fonts.empty()) {
    try {
      state.fonts = Build::buildCatalogue({static_cast<std::uint32_t>(GetSystemDefaultLCID()),
                                           systemCharsetOf});
    } catch (...) {
      // Allocation failure: an empty catalogue, built again at the next call.
      state.fonts.clear();
    }
  }
  return state.fonts;
}

void clearCachedInstallFonts() {
  Catalogue& state = catalogue();
  const std::lock_guard<std::mutex> guard(state.lock);
  // Swapped out so that the storage is released, not only the records.
  std::vector<FontInformation>().swap(state.fonts);
}

bool addExternalFont(const std::wstring& path) {
  Catalogue& state = catalogue();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) == 0) return false;
  std::vector<FontInformation>().swap(state.fonts);
  return true;
}

bool removeExternalFont(const std::wstring& path) {
  Catalogue& state = catalogue();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (!RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr)) return false;
  std::vector<FontInformation>().swap(state.fonts);
  return true;
}

FontPitch convertToFontPitchEnum(int pitchAndFamily) {
  switch (pitchAndFamily & 0x0F) {
    case 1: return FontPitchFixed;
    case 2: return FontPitchVariable;
    default: return FontPitchDefault;
  }
}

FontFamily convertToFontFamilyEnum(int pitchAndFamily) {
  if ((pitchAndFamily & 0xFF) >= 96) return FontFamilyDontCare;
  switch (pitchAndFamily & 0xF0) {
    case 16: case 32: case 48: case 64: case 80:
      return static_cast<FontFamily>(pitchAndFamily & 0xF0);
    default: return FontFamilyDontCare;
  }
}

}  // namespace FontUtils

IFontProvider::~IFontProvider() = default;
FontProvider::~FontProvider() = default;

const FontProvider* FontProvider::get() {
  static const FontProvider provider;
  return &provider;
}

const std::vector<FontUtils::FontInformation>& FontProvider::getAllInstalledFonts() const {
  return FontUtils::getAllInstalledFonts();
}

void FontProvider::clearCachedInstallFonts() { FontUtils::clearCachedInstallFonts(); }

}  // namespace Tessmark::Meridox::PAL
