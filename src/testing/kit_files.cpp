#include "testing/kit_files.h"

#include <atomic>
#include <cwchar>

namespace Tessmark::Meridox::PAL::Testing::Detail {
namespace {

std::uint64_t creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::wstring uniqueName() {
  static std::atomic<unsigned> counter{0};
  static const std::uint64_t created = creationTime(GetCurrentProcess());
  return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(created) + L"-" +
         std::to_wstring(++counter);
}

bool ownerGone(const std::wstring& name) {
  wchar_t* end = nullptr;
  const unsigned long pid = std::wcstoul(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != L'-') return false;  // not ours: left alone
  const std::uint64_t created = std::wcstoull(end + 1, nullptr, 10);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // The same id may belong to a later process: the creation time tells them apart.
  const bool gone = creationTime(process) != created ||
                    (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE);
  CloseHandle(process);
  return gone;
}

std::wstring makeTempFolder(const std::wstring& prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder = std::wstring(temp, n) + prefix + L"-" + uniqueName();
  return makeFolders(folder) ? folder : std::wstring();
}

bool makeFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeFile(const std::wstring& path, const void* data, std::size_t size) {
  const std::size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos && !makeFolders(path.substr(0, slash))) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

bool removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> environment(const wchar_t* name) {
  std::vector<wchar_t> buffer(32768);
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer.data(), n < buffer.size() ? n : 0);
}

int removeStaleKeys(HKEY root, const std::wstring& path) {
  HKEY parent = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &parent) != ERROR_SUCCESS) return 0;
  std::vector<std::wstring> stale;
  // Enumeration stops at any error: a key deleted meanwhile answers errors at every index.
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (ownerGone(name)) stale.emplace_back(name);
  }
  int removed = 0;
  for (const std::wstring& name : stale) {
    RegDeleteTreeW(parent, name.c_str());
    if (RegDeleteKeyW(parent, name.c_str()) == ERROR_SUCCESS) ++removed;
  }
  RegCloseKey(parent);
  return removed;
}

}  // namespace Tessmark::Meridox::PAL::Testing::Detail
