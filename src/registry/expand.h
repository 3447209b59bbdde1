// The expansion step of mxRegEnumValue_expanded, over an ExpandEnvironmentStringsW-shaped call
// so that its failures can be tested (Wine's call does not fail).
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

namespace Tessmark::Meridox::PAL::Registry {

// Expands stored (terminated) into data, which holds capacity bytes; dataSize gets the bytes the
// expansion takes. A failed expansion returns the call's error (ERROR_INVALID_DATA when it
// names none); it and ERROR_MORE_DATA leave data as it was. The environment may grow between
// sizing and expanding, and the text of a too-small buffer is incomplete: size again until
// one expansion fits.
template <class Expand>
LSTATUS expandInto(const std::wstring& stored, Expand&& expand, BYTE* data, DWORD capacity, DWORD* dataSize) {
  std::wstring expanded;
  SetLastError(ERROR_SUCCESS);
  DWORD written = expand(stored.c_str(), nullptr, 0);
  while (written > expanded.size()) {
    expanded.assign(written, L'\0');
    written = expand(stored.c_str(), expanded.data(), written);
  }
  if (written == 0) {
    const DWORD error = GetLastError();
    return error ? static_cast<LSTATUS>(error) : ERROR_INVALID_DATA;
  }
  const DWORD bytes = written * static_cast<DWORD>(sizeof(wchar_t));
  *dataSize = bytes;
  if (bytes > capacity) return ERROR_MORE_DATA;
  std::memcpy(data, expanded.data(), bytes);
  return ERROR_SUCCESS;
}

}  // namespace Tessmark::Meridox::PAL::Registry
