#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "palinfo.h"

namespace palinfo {
namespace {

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

void write(FILE* stream, std::wstring_view text) {
  std::string bytes = toUtf8(text);
  bytes.push_back('\n');
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

}  // namespace

void line(std::wstring_view text) { write(stdout, text); }

void field(std::wstring_view name, std::wstring_view value) {
  std::wstring text = L"  ";
  text += name;
  text += L": ";
  text += value;
  line(text);
}

void heading(std::wstring_view sectionName) {
  std::wstring text = L"[";
  text += sectionName;
  text += L"]";
  line(text);
}

void error(std::wstring_view text) {
  std::fflush(stdout);
  std::wstring full = L"palinfo: ";
  full += text;
  write(stderr, full);
}

std::wstring quoted(std::wstring_view text, size_t maxUnits) {
  std::wstring out = L"\"";
  const size_t shown = text.size() < maxUnits ? text.size() : maxUnits;
  for (size_t i = 0; i < shown; ++i) {
    const wchar_t c = text[i];
    wchar_t escape[16];
    if (c == L'"' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\t') {
      out += L"\\t";
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < shown && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      out += c;  // a proper surrogate pair
      out += text[++i];
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) ||
               c == 0xFEFF || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      // Controls, lone surrogates and direction overrides would garble or disguise the output.
      std::swprintf(escape, 16, L"\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += L'"';
  if (shown < text.size()) out += L" ... (" + std::to_wstring(text.size()) + L" characters)";
  return out;
}

std::wstring hexBytes(const void* data, size_t size, size_t maxBytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::wstring out;
  const size_t shown = size < maxBytes ? size : maxBytes;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += L' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  if (shown < size) out += L" ...";
  out += L" (" + std::to_wstring(size) + L" bytes)";
  return out;
}

bool holdsVirtualRegistrySwitch(const wchar_t* text) {
  return text && (std::wcsstr(text, L"-isKestraDoc") || std::wcsstr(text, L"/isKestraDoc"));
}

std::wstring win32Message(unsigned long code) {
  wchar_t* text = nullptr;
  std::wstring out = std::to_wstring(code);
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length && text) {
    std::wstring message(text, length);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    out += L" (" + message + L")";
  }
  if (text) LocalFree(text);
  return out;
}

}  // namespace palinfo
