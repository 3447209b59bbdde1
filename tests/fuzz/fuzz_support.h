// What the fuzz targets share: Windows text made from the input and a property check that
// stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Windows text as the library meets it: 16-bit units, little-endian, surrogates as separate
// units. wchar_t is 32 bits here, so every unit is widened and nothing else can appear.
inline std::wstring wideFromUnits(const std::uint8_t* data, std::size_t size) {
  std::wstring text(size / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return text;
}

// Whether the n bytes at p lie within the size bytes at data: what a parser hands back must.
inline bool inside(const void* p, std::size_t n, const std::uint8_t* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return at >= begin && n <= size && at - begin <= size - n;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace fuzz

// A broken property is reported like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition) \
  do { \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
