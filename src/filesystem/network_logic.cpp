#include "filesystem/network_logic.h"

#include <vector>

#include "filesystem/path_rules.h"

namespace Tessmark::Meridox::PAL::FileSystem::Network {

std::wstring changeDir(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path, bool keepDirectory) {
  const bool unc = isUncPath(path);
  if (!(unc && table.isLive(L"_tchdir", path))) {
    if (keepDirectory) return {};
    const std::uint64_t start = calls.tickCount();
    const bool changed = calls.changeDirectory(path);
    const std::uint64_t end = calls.tickCount();
    if (changed) return {};
    if (unc && end - start > kSlowThresholdMs) table.mark(L"_tchdir", path);
  }
  // The directory stays where it was: name it, and set it again.
  std::wstring current;
  if (!calls.currentDirectory(current)) return {};
  calls.changeDirectory(current.c_str());
  return current;
}

HANDLE lastWriteTime(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path, unsigned& low,
                     unsigned& high) {
  const bool unc = isUncPath(path);
  if (unc && table.isLive(L"FindFirstFile", path)) return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;
  const std::uint64_t start = calls.tickCount();
  HANDLE h = calls.findFirstFile(path, &data);
  const std::uint64_t end = calls.tickCount();
  const bool failed = h == INVALID_HANDLE_VALUE || h == nullptr;
  if (failed) {
    if (unc && end - start > kSlowThresholdMs) table.mark(L"FindFirstFile", path);
    return h;
  }
  low = data.ftLastWriteTime.dwLowDateTime;
  high = data.ftLastWriteTime.dwHighDateTime;
  return h;
}

DWORD attributes(const SystemCalls& calls, SlowPathTable& table, const wchar_t* path) {
  const bool unc = isUncPath(path);
  if (unc && table.isLive(L"GetFileAttributes", path)) return INVALID_FILE_ATTRIBUTES;
  const std::int64_t start = calls.seconds();
  const DWORD result = calls.fileAttributes(path);
  const std::int64_t end = calls.seconds();
  if (result == INVALID_FILE_ATTRIBUTES && unc && static_cast<double>(end - start) > 3.0)
    table.mark(L"GetFileAttributes", path);
  return result;
}

VolumeFacts describeVolume(const SystemCalls& calls, SlowPathTable& table, const wchar_t* root) {
  const std::wstring text = std::wstring(root ? root : L"") + L"\\";
  VolumeFacts facts;
  const bool unc = isUncPath(text.c_str());
  if (unc && table.isLive(L"GetDriveType", text)) {
    facts.remote = true;
    facts.maxComponentSize = 255;
    facts.fileSystemFlags = FILE_CASE_PRESERVED_NAMES;
    return facts;
  }
  const std::uint64_t start = calls.tickCount();
  const UINT type = calls.driveType(text.c_str());
  const std::uint64_t end = calls.tickCount();
  switch (type) {
    case DRIVE_REMOVABLE: facts.removable = true; break;
    case DRIVE_REMOTE: facts.remote = true; break;
    case DRIVE_CDROM: facts.readOnly = true; break;
    case DRIVE_NO_ROOT_DIR:
      if (text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\') facts.remote = true;
      if (unc && end - start > kSlowThresholdMs) table.mark(L"GetDriveType", text);
      break;
    default: break;
  }
  DWORD maxComponent = 0, flags = 0;
  if (calls.volumeInformation(text.c_str(), &maxComponent, &flags)) {
    facts.maxComponentSize = maxComponent;
    facts.fileSystemFlags = flags;
  } else {
    facts.maxComponentSize = 255;
    facts.fileSystemFlags = FILE_CASE_PRESERVED_NAMES;
  }
  return facts;
}

std::wstring realPath(const RealPathCalls& calls, const std::wstring& path) {
  HANDLE h = calls.open(path.c_str());
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return path;
  std::wstring result = path;
  // Closed on every exit from here on, the early ones included.
  struct Closer {
    const RealPathCalls& calls;
    HANDLE h;
    ~Closer() { calls.close(h); }
  } closer{calls, h};
  // Most paths fit the first buffer, so the name is asked for once: asking for its size first
  // would make the system resolve it twice. A longer one is given the size reported, once more
  // if the name grew in between.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = calls.finalPathName(h, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return result;
    if (n < buffer.size()) return Rules::stripLongPathPrefix(std::wstring_view(buffer.data(), n));
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');
  }
  return result;
}

bool NetworkPathVerdicts::isNetworkPath(const NetworkTestCalls& calls, const std::wstring& path) {
  const wchar_t first = path.empty() ? L'\0' : path[0];
  const bool lower = first >= L'a' && first <= L'z';
  if (path.size() < 2 || path[1] != L':' || !(lower || (first >= L'A' && first <= L'Z')))
    return calls.shellTest(path.c_str());
  const std::size_t index = static_cast<std::size_t>(first - (lower ? L'a' : L'A'));
  const wchar_t drive[] = {static_cast<wchar_t>(L'A' + index), L':', L'\0'};
  std::wstring device;
  if (!calls.dosDevice(drive, device)) return calls.shellTest(path.c_str());
  {
    std::lock_guard lock(mutex_);
    const Verdict& kept = drives_[index];
    if (kept.known && kept.device == device) return kept.network;
  }
  // The device was named before the shell was asked: a mapping changed in between leaves a name
  // that no longer matches, and the next call asks again.
  const bool network = calls.shellTest(path.c_str());
  std::lock_guard lock(mutex_);
  drives_[index] = Verdict{true, network, std::move(device)};
  return network;
}

std::wstring universalName(const std::function<DWORD(void*, DWORD*)>& call) {
  DWORD size = 520;
  std::vector<unsigned char> buffer(size);
  for (;;) {
    DWORD asked = static_cast<DWORD>(buffer.size());
    const DWORD status = call(buffer.data(), &asked);
    if (status == NO_ERROR) {
      const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
      return info->lpUniversalName ? std::wstring(info->lpUniversalName) : std::wstring();
    }
    if (status != ERROR_MORE_DATA || asked == 0 || asked > (1u << 24)) return {};
    buffer.assign(static_cast<std::size_t>(asked) * 2, 0);
  }
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Network
