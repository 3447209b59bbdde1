// Building the catalogue of installed fonts from the system's font enumerator, the registry
// font list, the fonts folder and the product's "AltFontNames" setting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL::FontUtils::Build {

// The system answers a build depends on, passed in so that answers a test system cannot give
// are reachable.
struct SystemAnswers {
  std::uint32_t systemLcid;
  // The character set of a language (TranslateCharsetInfo by locale and the locale's ANSI
  // code page); CharsetUnknown when the system cannot tell.
  Charset (*charsetOf)(std::uint32_t lcid);
};

// A complete build; empty when the enumerator reports no TrueType font.
std::vector<FontInformation> buildCatalogue(const SystemAnswers& answers);

// The Windows folder followed by "\FONTS\".
std::wstring fontsFolder();

}  // namespace Tessmark::Meridox::PAL::FontUtils::Build
