// Network-aware operations, volumes, device names and final paths.
#include <windows.h>
#include <winnetwk.h>

#include <direct.h>
#include <time.h>

#include <vector>

#include "filesystem/network_logic.h"
#include "filesystem/path_rules.h"
#include "filesystem/win32_util.h"
#include "pal/filesystem.h"

namespace Tessmark::Meridox::PAL::FileSystem {

namespace Network {

const SystemCalls& systemCalls() {
  static const SystemCalls calls{
      [] { return static_cast<std::uint64_t>(GetTickCount64()); },
      [] { return static_cast<std::int64_t>(_time64(nullptr)); },
      [](const wchar_t* path) { return _wchdir(path) == 0; },
      [](std::wstring& out) {
        wchar_t buffer[259];
        if (!_wgetcwd(buffer, 259)) return false;
        out = buffer;
        return true;
      },
      [](const wchar_t* path, WIN32_FIND_DATAW* data) { return FindFirstFileW(path, data); },
      [](const wchar_t* path) { return GetFileAttributesW(path); },
      [](const wchar_t* root) { return GetDriveTypeW(root); },
      [](const wchar_t* root, DWORD* maxComponent, DWORD* flags) {
        wchar_t volumeName[MAX_PATH], fileSystem[MAX_PATH];
        return GetVolumeInformationW(root, volumeName, MAX_PATH, nullptr, maxComponent, flags, fileSystem,
                                     MAX_PATH) != FALSE;
      },
  };
  return calls;
}

}  // namespace Network

FS_TYPE networkAwareGetFileSystem(const wchar_t* path, FS_TYPE type) {
  if (Network::isUncPath(path) && Network::slowPaths().isLive(L"GetFileSystem", path)) return FS_TYPE_UNKNOWN;
  return type;
}

std::wstring networkAwareChangeDir(const wchar_t* path, bool keepDirectory) {
  return Network::changeDir(Network::systemCalls(), Network::slowPaths(), path, keepDirectory);
}

HANDLE networkAwareLastWriteTime(const wchar_t* path, unsigned& low, unsigned& high) {
  return Network::lastWriteTime(Network::systemCalls(), Network::slowPaths(), path, low, high);
}

FileAttributes networkAwareGetAttributes(const wchar_t* path, const wchar_t* base) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (base && *base) {
    const std::wstring p = path ? path : L"";
    std::wstring target;
    const Rules::Parts parts = Rules::split(p);
    const bool driveRelative = parts.rootName.size() == 2 && parts.rootName[1] == L':' && parts.rootDirectory.empty();
    if (p.empty()) {
      target = base;
    } else if (parts.rootName.empty() || driveRelative) {
      target = Rules::append(base, p);
    } else {
      target = Rules::absoluteFrom(p, Internal::current_path_no_throw().native());
    }
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
      const DWORD n = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) break;
      if (n < full.size()) {
        attributes = GetFileAttributesW(full.data());
        break;
      }
      full.resize(n + 1);
    }
  } else {
    attributes = Network::attributes(Network::systemCalls(), Network::slowPaths(), path ? path : L"");
  }
  FileAttributes result;
  if (attributes == INVALID_FILE_ATTRIBUTES) return result;
  result.exists = true;
  result.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.isHidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  return result;
}

// ---- volumes ----

VolumeDescriptor::VolumeDescriptor() : removable(false), remote(false), readOnly(false), maxComponentSize(0) {}
VolumeDescriptor::VolumeDescriptor(const VolumeDescriptor& o)
    : removable(o.removable), remote(o.remote), readOnly(o.readOnly), maxComponentSize(o.maxComponentSize) {}
VolumeDescriptor& VolumeDescriptor::operator=(const VolumeDescriptor& o) {
  removable = o.removable;
  remote = o.remote;
  readOnly = o.readOnly;
  maxComponentSize = o.maxComponentSize;
  return *this;
}
VolumeDescriptor::VolumeDescriptor(bool removable_, bool remote_, bool readOnly_, std::uint32_t maxComponentSize_)
    : removable(removable_), remote(remote_), readOnly(readOnly_), maxComponentSize(maxComponentSize_) {}
VolumeDescriptor::~VolumeDescriptor() = default;

WinVolumeDescriptor::WinVolumeDescriptor() : fileSystemFlags(0) {}
WinVolumeDescriptor::WinVolumeDescriptor(bool removable_, bool remote_, bool readOnly_, std::uint32_t maxComponentSize_,
                                         std::uint32_t fileSystemFlags_)
    : VolumeDescriptor(removable_, remote_, readOnly_, maxComponentSize_), fileSystemFlags(fileSystemFlags_) {}
bool WinVolumeDescriptor::preservesCase() const { return (fileSystemFlags & FILE_CASE_PRESERVED_NAMES) != 0; }

VolumeDescriptor* CreateVolumeDescriptor(const wchar_t* root) {
  const Network::VolumeFacts facts = Network::describeVolume(Network::systemCalls(), Network::slowPaths(), root);
  return new WinVolumeDescriptor(facts.removable, facts.remote, facts.readOnly, facts.maxComponentSize,
                                 facts.fileSystemFlags);
}

std::wstring getVolumeInformation(const wchar_t* root, bool& shortNamesOnly) {
  // Per-thread error mode: switching the process-wide one would race with other threads.
  wchar_t fileSystem[MAX_PATH] = {};
  DWORD maxComponent = 0, flags = 0;
  const BOOL ok = Detail::withoutCriticalErrorDialogs([&] {
    return GetVolumeInformationW(root, nullptr, 0, nullptr, &maxComponent, &flags, fileSystem, MAX_PATH);
  });
  if (!ok) return {};
  shortNamesOnly = maxComponent == 12;
  return fileSystem;
}

std::uint64_t getFreeSpace(const wchar_t* directory) {
  std::uint64_t bytes = 2147483647;
  ULARGE_INTEGER available;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
  if (GetDiskFreeSpaceExW(directory, &available, nullptr, nullptr)) {
    bytes = available.QuadPart;
  } else if (GetDiskFreeSpaceW(directory, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    bytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
  }
  return bytes >> 10;
}

bool isDriveValid(const wchar_t* root) { return GetDriveTypeW(root) > DRIVE_NO_ROOT_DIR; }

bool isPathDeviceName(const wchar_t* path) {
  if (!path) return false;
  if (Rules::isReservedDeviceName(path)) return true;
  const std::wstring port = Rules::lptPortName(path);
  if (port.empty()) return false;
  // A numbered printer port beyond the reserved ones counts when it is redirected.
  DWORD length = MAX_PATH;
  std::vector<wchar_t> remote(length);
  DWORD status = WNetGetConnectionW(port.c_str(), remote.data(), &length);
  if (status == ERROR_MORE_DATA) {
    remote.assign(length + 1, 0);
    length = static_cast<DWORD>(remote.size());
    status = WNetGetConnectionW(port.c_str(), remote.data(), &length);
  }
  return status == NO_ERROR && remote[0] != 0;
}

std::wstring getNetworkPathForFile(const wchar_t* localPath) {
  if (!localPath) return {};
  return Network::universalName([&](void* buffer, DWORD* size) {
    return WNetGetUniversalNameW(localPath, UNIVERSAL_NAME_INFO_LEVEL, buffer, size);
  });
}

std::wstring searchPath(const wchar_t* fileName) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = SearchPathW(nullptr, fileName, nullptr, MAX_PATH, buffer, nullptr);
  if (n == 0) return {};
  if (n < MAX_PATH) return std::wstring(buffer, n);
  std::vector<wchar_t> big(n + 1);
  const DWORD m = SearchPathW(nullptr, fileName, nullptr, n + 1, big.data(), nullptr);
  if (m == 0 || m > n) return {};
  return std::wstring(big.data(), m);
}

std::wstring getRealPath(const std::wstring& path) {
  static const Network::RealPathCalls calls{
      [](const wchar_t* p) {
        return CreateFileW(p, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      },
      [](HANDLE h, wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(h, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      },
      [](HANDLE h) { CloseHandle(h); },
  };
  return Network::realPath(calls, path);
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
