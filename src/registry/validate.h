// Checks of registry data that came from outside (the registry or a virtual back-end).
// Pure functions: no Win32 calls.
#pragma once

#include <windows.h>

namespace Tessmark::Meridox::PAL::Registry {

// The status mxRegQueryValueEx reports for data of `type` and `size` bytes read into a buffer
// of `capacity` bytes: 13 for a REG_SZ or REG_MULTI_SZ value that is not properly terminated.
// An empty REG_SZ gets its first unit cleared (as much of it as the buffer holds).
LSTATUS checkStringData(DWORD type, BYTE* data, DWORD size, DWORD capacity) noexcept;

}  // namespace Tessmark::Meridox::PAL::Registry
