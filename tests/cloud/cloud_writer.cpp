// Changes a provider's configuration from another process, leaving file sizes and times as
// they were where it can: cloud_writer.exe followed by one or more of
//   reg <HKCU sub-key> <name> <text>   a string value (created with its key)
//   file <path> <source>               the bytes of source written over path, its last-write time put back
//   sql <database> <statement>         the statement, the database's last-write time put back
// Exits with 0 when every change was made.
#include <windows.h>
#include <shellapi.h>
#include <sqlite3.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool lastWrite(const std::wstring& path, FILETIME& time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  time = data.ftLastWriteTime;
  return true;
}

bool setLastWrite(const std::wstring& path, const FILETIME& time) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = SetFileTime(h, nullptr, nullptr, &time) != FALSE;
  CloseHandle(h);
  return ok;
}

bool setValue(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr)) return false;
  const LSTATUS status = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return status == ERROR_SUCCESS;
}

std::string readAll(const std::wstring& path) {
  std::string bytes;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

bool writeKeepingTime(const std::wstring& path, const std::string& bytes) {
  FILETIME before;
  if (!lastWrite(path, before)) return false;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(h);
  return ok && setLastWrite(path, before);
}

bool runKeepingTime(const std::wstring& database, const std::string& statement) {
  FILETIME before;
  if (!lastWrite(database, before)) return false;
  sqlite3* handle = nullptr;
  const bool ok = sqlite3_open(utf8(database).c_str(), &handle) == SQLITE_OK &&
                  sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok && setLastWrite(database, before);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::wstring command = argv[i];
    bool ok = false;
    if (command == L"reg" && i + 3 < argc) {
      ok = setValue(argv[i + 1], argv[i + 2], argv[i + 3]);
      i += 3;
    } else if (command == L"file" && i + 2 < argc) {
      ok = writeKeepingTime(argv[i + 1], readAll(argv[i + 2]));
      i += 2;
    } else if (command == L"sql" && i + 2 < argc) {
      ok = runKeepingTime(argv[i + 1], utf8(argv[i + 2]));
      i += 2;
    }
    if (!ok) return 1;
  }
  return 0;
}
