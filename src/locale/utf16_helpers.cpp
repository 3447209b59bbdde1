// The UTF-16 views of wide text. No system calls: wide text already is UTF-16 here.
#include <cstring>

#include "pal/string.h"

namespace Tessmark::Meridox::PAL::UnicodeConvert {

WideCharToUtf16Helper::WideCharToUtf16Helper(const wchar_t* text, std::size_t count)
    : m_text(text), m_count(count) {}

const char16_t* WideCharToUtf16Helper::getUtf16Buffer() {
  return reinterpret_cast<const char16_t*>(m_text);
}

std::size_t WideCharToUtf16Helper::getNumUTF16Chars() const {
  std::size_t n = 0;
  while (n < m_count && m_text[n] != L'\0') ++n;
  return n;
}

Utf16ToWideCharHelper::Utf16ToWideCharHelper(wchar_t* buffer, std::size_t count)
    : m_buffer(buffer), m_count(count) {}

char16_t* Utf16ToWideCharHelper::getUtf16Buffer() { return reinterpret_cast<char16_t*>(m_buffer); }

// A destination other than the helper's own buffer must have room for all m_count characters, else
// length reports that count and nothing is copied. On success length becomes the characters before
// the first NUL, or m_count without one.
bool Utf16ToWideCharHelper::getWideBuffer(wchar_t* destination, std::size_t& length) {
  if (destination != m_buffer) {
    if (length < m_count) {
      length = m_count;
      return false;
    }
    // Copies the whole buffer, so a terminator comes along. A zero count skips memcpy, whose
    // pointers must be valid even then.
    if (m_count) std::memcpy(destination, m_buffer, m_count * sizeof(wchar_t));
  }
  std::size_t n = 0;
  while (n < m_count && m_buffer[n] != L'\0') ++n;
  length = n;
  return true;
}

}  // namespace Tessmark::Meridox::PAL::UnicodeConvert
