// Changes a provider's configuration from another process, leaving file sizes and times as
// they were where it can: cloud_writer.exe followed by one or more of
//   reg <HKCU sub-key> <name> <text>             a string value (created with its key)
//   multi <HKCU sub-key> <name> <count> <text>...  a multi-string value of count texts
//   unset <HKCU sub-key> <name>                  the value deleted
//   unkey <HKCU sub-key>                         the key deleted with everything below it
//   file <path> <source>                         the bytes of source written over path, its last-write time put back
//   sql <database> <statements>                  the statements, the last-write times of the database and of
//                                                its -wal file put back
// The database connection does not checkpoint when it closes, so that what it commits to a
// write-ahead log stays in the log, as while a client keeps its database open.
// Exits with 0 when every change was made.
#include <windows.h>
#include <shellapi.h>
#include <sqlite3.h>

#include <cwchar>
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

// units: the value's data, with its terminator(s).
bool setValue(const std::wstring& key, const std::wstring& name, DWORD type, const std::wstring& units) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr)) return false;
  const LSTATUS status = RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(units.data()),
                                        static_cast<DWORD>(units.size() * sizeof(wchar_t)));
  RegCloseKey(h);
  return status == ERROR_SUCCESS;
}

bool deleteValue(const std::wstring& key, const std::wstring& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &h)) return false;
  const LSTATUS status = RegDeleteValueW(h, name.c_str());
  RegCloseKey(h);
  return status == ERROR_SUCCESS;
}

bool deleteKey(const std::wstring& key) {
  if (RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS) return false;
  // Gone with its tree, or left empty.
  const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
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

bool runKeepingTime(const std::wstring& database, const std::string& statements) {
  const std::wstring wal = database + L"-wal";
  FILETIME before, walBefore;
  if (!lastWrite(database, before)) return false;
  const bool logged = lastWrite(wal, walBefore);
  sqlite3* handle = nullptr;
  const bool ok =
      sqlite3_open(utf8(database).c_str(), &handle) == SQLITE_OK &&
      sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr)) == SQLITE_OK &&
      sqlite3_exec(handle, statements.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok && setLastWrite(database, before) && (!logged || setLastWrite(wal, walBefore));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::wstring command = argv[i];
    bool ok = false;
    if (command == L"reg" && i + 3 < argc) {
      ok = setValue(argv[i + 1], argv[i + 2], REG_SZ, std::wstring(argv[i + 3]) + L'\0');
      i += 3;
    } else if (command == L"multi" && i + 3 < argc) {
      const int count = _wtoi(argv[i + 3]);
      if (count < 0 || i + 3 + count >= argc) return 1;
      std::wstring units;
      for (int k = 0; k < count; ++k) units += std::wstring(argv[i + 4 + k]) + L'\0';
      ok = setValue(argv[i + 1], argv[i + 2], REG_MULTI_SZ, units + L'\0');
      i += 3 + count;
    } else if (command == L"unset" && i + 2 < argc) {
      ok = deleteValue(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (command == L"unkey" && i + 1 < argc) {
      ok = deleteKey(argv[i + 1]);
      i += 1;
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
