// How the answers of GetLocaleInfoW become the results of the format queries. Pure, so the
// failure paths can be tested: the user default locale's queries do not fail on a live system.
#pragma once

#include <cwchar>
#include <string>

#include "pal/locale.h"

namespace Tessmark::Meridox::PAL::detail {

// result: what GetLocaleInfoW returned; buffer: its zero-filled output.
inline std::wstring textOrFallback(int result, const wchar_t* buffer, wchar_t fallback) {
  if (result <= 0) return std::wstring(1, fallback);
  return std::wstring(buffer);
}

inline Locale::MeasureUnits measureUnitsFromAnswer(int result, const wchar_t* buffer,
                                                   Locale::MeasureUnits fallback) {
  const long value = result <= 0 ? static_cast<long>(fallback) : std::wcstol(buffer, nullptr, 10);
  return value != 0 ? Locale::USSystem : Locale::Metric;
}

}  // namespace Tessmark::Meridox::PAL::detail
