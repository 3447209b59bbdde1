// The decisions of the network-aware operations, over injected system calls and clocks, so
// that slow failures (which Wine never produces) can be tested. The exported functions pass
// the real calls.
#pragma once

#include <windows.h>
#include <winnetwk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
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

// The shell's network-path test of translations, remembered per drive. For a path that starts
// with a drive letter the shell decides by that drive alone (UNC paths by their form), and the
// drive is the device its letter points to: the answer is kept with that device's name and the
// shell is asked again when the letter points elsewhere (the drive was mapped again, or
// removed), so that no answer is older than the drive's mapping at the time of the call. Paths
// without a drive letter, and letters whose device cannot be named, always ask the shell.
struct NetworkTestCalls {
  // The device "X:" points to (QueryDosDeviceW's whole answer); false when there is none.
  std::function<bool(const wchar_t* drive, std::wstring& device)> dosDevice;
  std::function<bool(const wchar_t* path)> shellTest;  // PathIsNetworkPathW
};
class NetworkPathVerdicts {
public:
  bool isNetworkPath(const NetworkTestCalls& calls, const std::wstring& path);

private:
  struct Verdict {
    bool known = false;
    bool network = false;
    std::wstring device;
  };
  std::mutex mutex_;
  std::array<Verdict, 26> drives_;
};

// WNetGetUniversalNameW's retry loop: call(buffer, size in/out) -> status.
std::wstring universalName(const std::function<DWORD(void*, DWORD*)>& call);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Network
