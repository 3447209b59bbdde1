// Reading one environment variable with a GetEnvironmentVariableW-shaped call. Kept apart from
// the system call so that a variable that changes between the calls can be tested.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "settings/text_bounds.h"

namespace Tessmark::Meridox::PAL::Settings::detail {

// get(buffer, size) answers as GetEnvironmentVariableW and sets the last error as it does. The
// value, sized again while the variable grows between the calls; none when the variable is
// missing, also when it disappears after the size query (0 with ERROR_ENVVAR_NOT_FOUND). An
// empty variable gives the empty text.
inline std::optional<std::wstring> readVariable(const std::function<DWORD(wchar_t*, DWORD)>& get) {
  std::wstring value;
  DWORD size = get(nullptr, 0);
  while (size != 0) {
    value.assign(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD got = get(value.data(), size);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < size) return boundedText(value.data(), got);
    size = got;
  }
  return std::nullopt;
}

}  // namespace Tessmark::Meridox::PAL::Settings::detail
