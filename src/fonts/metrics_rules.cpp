/*
 * Turns measured font and glyph numbers into metrics, ink extents and box corners, using
 * arithmetic on the arguments alone and keeping no state between calls. The two metrics functions
 * overwrite the fields they set. addInk instead raises maxima already held in the extents, so
 * these need starting values before the first glyph, and setBox writes the corners independently
 * of them.
 */
#include "fonts/metrics_rules.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Tessmark::Meridox::PAL::FontUtils::Rules {

std::uint64_t fnv1a(std::wstring_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size() * sizeof(wchar_t); ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

int characterExtra(double averageWidth, double scale, double widthFactor, double divisor) {
  const double x = averageWidth * scale;
  // Truncation goes toward zero for both signs: width 7, scale 1 and divisor 1000 give 3 for a
  // factor of 1.5 and -3 for 0.5.
  const double extra = std::trunc((x * widthFactor - x) * 1000.0 / divisor);
  // Converting a value an int cannot hold is undefined; such a request gets no extra space.
  if (!std::isfinite(extra) || extra < INT_MIN || extra > INT_MAX) return 0;
  return static_cast<int>(extra);
}

void outlineMetrics(const OutlineNumbers& n, FontMetrics& metrics) {
  const float em = static_cast<float>(n.emSquare);
  metrics.emHeight = em;
  metrics.lineSpacing = static_cast<float>(n.cellHeight) + static_cast<float>(n.externalLeading);
  metrics.ascent = static_cast<float>(n.ascent);
  metrics.descent = static_cast<float>(n.descent);
  float ratio;
  // A measured capital takes precedence; an origin of 0 would divide by zero, so it falls through
  // to the next source. An em of 2048 and an origin of 1434 give about 1.43.
  if (n.capitalMeasured && n.capitalOriginY != 0) {
    ratio = em / static_cast<float>(n.capitalOriginY);
  } else if (n.outlineAscent == 0) {
    // Cell height 20, internal leading 4 and ascent 16 give 16 / 12, about 1.33.
    ratio = (static_cast<float>(n.cellHeight) - static_cast<float>(n.internalLeading)) /
            (static_cast<float>(n.ascent) - static_cast<float>(n.internalLeading));
  } else if (static_cast<float>(n.outlineAscent) <= em) {
    ratio = em / static_cast<float>(n.outlineAscent);
  } else {
    ratio = 1.0f;
  }
  metrics.emToCapHeightRatio = ratio;
}

void plainMetrics(std::int32_t cellHeight, std::int32_t internalLeading,
                  std::int32_t externalLeading, std::int32_t ascent, FontMetrics& metrics) {
  const float em = static_cast<float>(cellHeight) - static_cast<float>(internalLeading);
  metrics.emHeight = em;
  metrics.lineSpacing = static_cast<float>(cellHeight) + static_cast<float>(externalLeading);
  const float capital = static_cast<float>(ascent) - static_cast<float>(internalLeading);
  metrics.emToCapHeightRatio = static_cast<double>(em) / static_cast<double>(capital);
  metrics.ascent = static_cast<float>(ascent);
}

void addInk(std::int32_t blackBoxHeight, std::int32_t originY, TextExtentsMetrics& extents) {
  float above, below;
  // A box of 10 with origin 7 reaches 7 above and 3 below the baseline. A box of 2 with origin -1
  // gives 3 below and -1 above, which cannot raise a maximum that started at 0.
  if (originY < blackBoxHeight) {
    below = static_cast<float>(blackBoxHeight - originY);
    above = static_cast<float>(originY);
  } else {
    below = 0;
    above = static_cast<float>(blackBoxHeight);
  }
  if (above > extents.maxAscent) extents.maxAscent = above;
  if (below > extents.maxDescent) extents.maxDescent = below;
}

void setBox(double width, double height, double descent, std::int32_t firstA, std::int32_t lastC,
            TextExtentsMetrics& extents) {
  const double left = firstA < 0 ? -static_cast<double>(firstA) : 0.0;
  const double right = lastC < 0 ? -static_cast<double>(lastC) : 0.0;
  // The baseline is y = 0 and y grows upward: height 20 with descent 5 spans -5 to 15.
  extents.bottomLeft = {-left, -descent, 0};
  extents.bottomRight = {width + right, -descent, 0};
  extents.topRight = {width + right, height - descent, 0};
  extents.topLeft = {-left, height - descent, 0};
}

}  // namespace Tessmark::Meridox::PAL::FontUtils::Rules
