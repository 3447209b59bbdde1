#include <windows.h>

#include <cstring>
#include <cwchar>

#include "locale/conversion_flags.h"
#include "pal/string.h"

namespace Tessmark::Meridox::PAL::UnicodeConvert {
namespace {

// The code page a conversion uses; table entries of 0 mean the current ANSI code page.
UINT codePageOf(code_page_id_ex code) { return static_cast<std::uint32_t>(code); }

// Where the converted text ends. The source is read up to its terminator and only a NUL
// converts to a NUL, so the first zero is the last unit written; the text is searched only
// when the call did not end with one.
template <typename Text>
size_t firstZero(const Text& buffer, int written) {
  const size_t count = static_cast<size_t>(written);
  if (count > 0 && count <= buffer.size() && buffer[count - 1] == 0) return count - 1;
  return std::char_traits<typename Text::value_type>::length(buffer.c_str());
}

}  // namespace

// Buffers are sized from the input alone (one wide character per byte, six bytes per UTF-16
// unit), so one call always suffices.

bool utf8ToWideChar(const char* text, std::wstring& out) {
  out.clear();
  if (!text) return false;
  // Converted straight into out, zero-filled first; then cut at the first zero.
  out.resize(std::strlen(text) + 1);
  const int result = MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(),
                                         static_cast<int>(out.size()));
  if (result <= 0) {
    out.clear();
    return false;
  }
  out.resize(firstZero(out, result));
  return true;
}

bool wideCharToUtf8(const wchar_t* text, std::string& out) {
  out.clear();
  if (!text) return false;
  out.resize(std::wcslen(text) * 6 + 6);
  const int result = WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(),
                                         static_cast<int>(out.size()), nullptr, nullptr);
  if (result <= 0) {
    out.clear();
    return false;
  }
  out.resize(firstZero(out, result));
  return true;
}

ToWideCharStat multibyteToWide(code_page_id_ex code, const std::string& in, std::wstring& out,
                               int flags) {
  const UINT codePage = codePageOf(code);
  out.clear();
  const DWORD callFlags =
      detail::toWideFlags(detail::effectiveCodePage(codePage, GetACP()), flags);
  out.resize(in.size() + 1);
  const int result = MultiByteToWideChar(codePage, callFlags, in.c_str(), -1, out.data(),
                                         static_cast<int>(out.size()));
  if (result <= 0) {
    out.clear();
    return ToWideCharFailed;
  }
  out.resize(firstZero(out, result));
  return ToWideCharConverted;
}

ToMultiByteStat wideToMultibyte(code_page_id_ex code, const std::wstring& in, std::string& out,
                                ToMultibyteFlag flag) {
  const UINT codePage = codePageOf(code);
  out.clear();
  const detail::ToMultiByteCall call =
      detail::toMultiByteCall(detail::effectiveCodePage(codePage, GetACP()), flag);
  if (call.refuse) return ToMultiByteFailed;
  out.resize((in.size() + 1) * 6);
  BOOL usedDefault = FALSE;
  const int result =
      WideCharToMultiByte(codePage, call.flags, in.c_str(), -1, out.data(),
                          static_cast<int>(out.size()), nullptr,
                          call.askUsedDefault ? &usedDefault : nullptr);
  // What was converted stays, also after a failure.
  out.resize(std::strlen(out.c_str()));
  if (result <= 0) return ToMultiByteFailed;
  return usedDefault ? ToMultiByteDefaultCharUsed : ToMultiByteConverted;
}

}  // namespace Tessmark::Meridox::PAL::UnicodeConvert
