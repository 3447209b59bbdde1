#include <cwchar>

#include "diagnostics/perf_log_internal.h"

namespace Tessmark::Meridox::PAL::PerfLog {

std::wstring escapeGenericPayload(std::wstring_view payload) {
  constexpr std::size_t kRoom = 2048, kMaxRead = kGenericPayloadRead, kMaxWritten = 2047;
  std::wstring out;
  out.reserve(kRoom);
  const std::size_t read = payload.size() < kMaxRead ? payload.size() : kMaxRead;
  for (std::size_t i = 0; i < read && payload[i] != L'\0'; ++i) {
    const wchar_t c = payload[i];
    if (c >= 0x20) {
      if (out.size() + 1 > kRoom) break;
      out += c;
      continue;
    }
    wchar_t escape[8];
    const int n = std::swprintf(escape, std::size(escape), L"\\x%x,", static_cast<unsigned>(c));
    // An escape that does not fit whole ends the payload: never past the buffer.
    if (n <= 0 || out.size() + static_cast<std::size_t>(n) > kRoom) break;
    out.append(escape, static_cast<std::size_t>(n));
  }
  if (out.size() > kMaxWritten) out.resize(kMaxWritten);
  return out;
}

}  // namespace Tessmark::Meridox::PAL::PerfLog
