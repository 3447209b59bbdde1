// The arithmetic of font measurement, apart from the GDI calls that supply its numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL::FontUtils::Rules {

// 64-bit FNV-1a over the UTF-16 units of text, as bytes in memory order.
std::uint64_t fnv1a(std::wstring_view text);

// The inter-character extra space for a width factor: the integer part of
// (x * widthFactor - x) * 1000 / divisor with x = averageWidth * scale; 0 when that is not a
// finite number that an int holds (a divisor of 0, for one).
int characterExtra(double averageWidth, double scale, double widthFactor, double divisor);

// The design metrics that depend on the measured numbers alone.
struct OutlineNumbers {
  std::uint32_t emSquare;
  std::int32_t outlineAscent;
  bool capitalMeasured;  // the outline of "A" could be asked for
  std::int32_t capitalOriginY;
  std::int32_t cellHeight, internalLeading, externalLeading, ascent, descent;
};
// emHeight, lineSpacing and emToCapHeightRatio of a font with outline metrics, in single
// precision as the measured integers are stored.
void outlineMetrics(const OutlineNumbers& numbers, FontMetrics& metrics);
// The same without outline metrics (all zeros give a ratio of 0/0).
void plainMetrics(std::int32_t cellHeight, std::int32_t internalLeading,
                  std::int32_t externalLeading, std::int32_t ascent, FontMetrics& metrics);

// The ink of one glyph added to the largest height above and depth below the baseline.
void addInk(std::int32_t blackBoxHeight, std::int32_t originY, TextExtentsMetrics& extents);

// The corners of a text of width w and height h whose baseline lies d above its bottom, widened
// by the overhangs of a negative first A and last C width.
void setBox(double width, double height, double descent, std::int32_t firstA, std::int32_t lastC,
            TextExtentsMetrics& extents);

}  // namespace Tessmark::Meridox::PAL::FontUtils::Rules
