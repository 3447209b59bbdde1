// Wide text as the 16-bit units of the pure font-file readers, and back (the same units on
// this platform).
#pragma once

#include <string>
#include <string_view>

namespace Tessmark::Meridox::PAL::FontUtils {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::u16string toUnits(std::wstring_view text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

inline std::wstring fromUnits(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace Tessmark::Meridox::PAL::FontUtils
