// Text out of registry buffers: never past what the call returned.
#pragma once

#include <cstddef>
#include <string>

namespace Tessmark::Meridox::PAL::Settings::detail {

// The text of a returned buffer: at most `units` code units (the size the call reported),
// cut at the first NUL inside them. A reused or full buffer's tail is never read.
inline std::wstring boundedText(const wchar_t* data, std::size_t units) {
  std::size_t n = 0;
  while (n < units && data[n] != L'\0') ++n;
  return std::wstring(data, n);
}

}  // namespace Tessmark::Meridox::PAL::Settings::detail
