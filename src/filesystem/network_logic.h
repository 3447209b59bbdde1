// The decisions of the network-aware operations, over injected system calls and clocks, so
// that slow failures (which Wine never produces) can be tested. The exported functions pass
// the real calls.
#pragma once

#include <windows.h>
#include <winnetwk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "filesystem/slow_paths.h"

namespace Tessmark::Meridox::PAL::FileSystem::Network {

constexpr std::uint64_t kSlowThresholdMs = 3000;

struct SystemCalls {
  std::function<std::uint64_t()> tickCount;               // GetTickCount64
  std::function<std::int64_t()> seconds;                  // _time64
  std::function<bool(const wchar_t*)> changeDirectory;    // _wchdir == 0
  std::function<bool(std::wstring&)> currentDirectory;    // _wgetcwd into 259 characters
  std::function<HANDLE(const wchar_t*, WIN32_FIND_DATAW*)> findFirstFile;
  std::function<DWORD(const wchar_t*)> fileAttributes;
  std::function<UINT(const wchar_t*)> driveType;
  // maximum component length and file-system flags; false on failure
  std::function<bool(const wchar_t*, DWORD*, DWORD*)> volumeInformation;
};

// The real calls.
const SystemCalls& systemCalls();

std::wstring changeDir(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path, bool keepDirectory);
HANDLE lastWriteTime(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path, unsigned& low,
                     unsigned& high);
// The form without a base directory.
DWORD attributes(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path);

struct VolumeFacts {
  bool removable = false;
  bool remote = false;
  bool readOnly = false;
  std::uint32_t maxComponentSize = 0;
  std::uint32_t fileSystemFlags = 0;
};
// root is given without its trailing separator.
VolumeFacts describeVolume(const SystemCalls& calls, SlowPathTable& table, const wchar_t* root);

// getRealPath over its three calls; the handle is closed on every path that opened it.
struct RealPathCalls {
  std::function<HANDLE(const wchar_t*)> open;                     // null or invalid on failure
  std::function<DWORD(HANDLE, wchar_t*, DWORD)> finalPathName;    // GetFinalPathNameByHandleW
  std::function<void(HANDLE)> close;
};
std::wstring realPath(const RealPathCalls& calls, const std::wstring& path);

// WNetGetUniversalNameW's retry loop: call(buffer, size in/out) -> status.
std::wstring universalName(const std::function<DWORD(void*, DWORD*)>& call);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Network
