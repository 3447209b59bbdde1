#include "filesystem/providers/system.h"

#include <shlwapi.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "filesystem/network_logic.h"
#include "filesystem/providers/rules.h"
#include "pal/registry.h"
#include "registry/backend.h"
#include "pal/string.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {
namespace {

constexpr DWORD kTypeString = 0x2;      // RRF_RT_REG_SZ (an expandable string is expanded)
constexpr DWORD kTypeDword = 0x10;      // RRF_RT_REG_DWORD
constexpr DWORD kTypeMultiString = 0x20;  // RRF_RT_REG_MULTI_SZ
constexpr DWORD kMultiStringBytes = 1560;
constexpr std::size_t kDatabaseValueUnits = 259;  // a buffer of 260 characters

std::wstring unitsUpToNul(const wchar_t* units, std::size_t count) {
  std::size_t n = 0;
  while (n < count && units[n] != L'\0') ++n;
  return std::wstring(units, n);
}

}  // namespace

std::wstring fromUtf8(std::string_view text) {
  const std::string bytes(text);
  // The plain conversion puts U+FFFD in place of bytes that are not UTF-8 and reports success:
  // such text (a legacy code page) must give the empty text, not a root nobody has.
  if (!bytes.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.c_str(), -1, nullptr, 0) == 0)
    return {};
  std::wstring out;
  if (!UnicodeConvert::utf8ToWideChar(bytes.c_str(), out)) out.clear();
  return out;
}

std::optional<std::string> toUtf8(std::wstring_view text) {
  std::string out;
  if (!UnicodeConvert::wideCharToUtf8(std::wstring(text).c_str(), out)) return std::nullopt;
  return out;
}

std::optional<std::wstring> environmentFolder(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // 0: unset or empty; n >= MAX_PATH: the size it would need, so it did not fit.
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return std::wstring(buffer, n);
}

std::optional<std::wstring> combine(const std::wstring& folder, const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  if (!PathCombineW(buffer, folder.c_str(), name)) return std::nullopt;
  return std::wstring(buffer);
}

bool pathExists(const std::wstring& path) { return PathFileExistsW(path.c_str()) != FALSE; }

bool folderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isNetworkPath(const std::wstring& path, bool remember) {
  if (!remember) return PathIsNetworkPathW(path.c_str()) != FALSE;
  static const Network::NetworkTestCalls calls{
      [](const wchar_t* drive, std::wstring& device) {
        // A mapped drive's name holds the share and the session it was mapped in.
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
          const DWORD n = QueryDosDeviceW(drive, buffer.data(), static_cast<DWORD>(buffer.size()));
          if (n != 0) {
            device.assign(buffer.data(), n);
            return true;
          }
          if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return false;
          buffer.resize(buffer.size() * 4);
        }
      },
      [](const wchar_t* text) { return PathIsNetworkPathW(text) != FALSE; },
  };
  // Never destroyed: translations may run while the process ends.
  static Network::NetworkPathVerdicts* const verdicts = new Network::NetworkPathVerdicts;
  return verdicts->isNetworkPath(calls, path);
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::wstring& path, std::size_t maxBytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  bool ok = true;
  while (bytes.size() < maxBytes) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, maxBytes - bytes.size()));
    if (!ReadFile(file, chunk, want, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

LSTATUS readString(HKEY root, const std::wstring& subKey, const wchar_t* name, std::wstring& out,
                   DWORD bufferBytes) {
  std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = bufferBytes;
  DWORD type = 0;
  const LSTATUS status = Registry::current().getValue(root, subKey.empty() ? nullptr : subKey.c_str(), name,
                                                      kTypeString, &type, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return status;
  out = unitsUpToNul(buffer.data(), std::min<DWORD>(size, bufferBytes) / sizeof(wchar_t));
  return ERROR_SUCCESS;
}

LSTATUS readDword(HKEY root, const std::wstring& subKey, const wchar_t* name, DWORD& out) {
  DWORD value = 0, size = sizeof value, type = 0;
  const LSTATUS status = Registry::current().getValue(root, subKey.empty() ? nullptr : subKey.c_str(), name,
                                                      kTypeDword, &type, &value, &size);
  if (status == ERROR_SUCCESS) out = value;
  return status;
}

LSTATUS readMultiString(HKEY root, const std::wstring& subKey, const wchar_t* name,
                        std::vector<std::wstring>& out) {
  std::vector<std::uint8_t> buffer(kMultiStringBytes, 0);
  DWORD size = kMultiStringBytes, type = 0;
  const LSTATUS status = Registry::current().getValue(root, subKey.empty() ? nullptr : subKey.c_str(), name,
                                                      kTypeMultiString, &type, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return status;
  out = parseMultiString(std::span(buffer.data(), std::min<DWORD>(size, kMultiStringBytes)));
  return ERROR_SUCCESS;
}

LSTATUS Key::open(HKEY root, const std::wstring& subKey, REGSAM access) {
  return key_.opened(Registry::current().openKeyEx(root, subKey.c_str(), 0, access, key_.receive()));
}

LSTATUS Key::openWithFamily(HKEY root, const std::wstring& subKey) {
  return key_.opened(mxRegOpenKeyEx(root, subKey.c_str(), 0, kReadAccess, key_.receive(), false));
}

std::vector<std::wstring> Key::subKeys(DWORD maxUnits) const {
  std::vector<std::wstring> names;
  std::vector<wchar_t> name(maxUnits + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = maxUnits + 1;
    const LSTATUS status =
        Registry::current().enumKeyEx(key_.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // a longer name is not ours to cut
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), std::min<DWORD>(length, maxUnits));
  }
  return names;
}

std::vector<Key::Value> Key::values(DWORD maxNameUnits, bool withData) const {
  std::vector<Value> values;
  std::vector<wchar_t> name(maxNameUnits + 1);
  wchar_t data[MAX_PATH];
  for (DWORD index = 0;; ++index) {
    DWORD length = maxNameUnits + 1;
    DWORD type = 0, size = sizeof data;
    const LSTATUS status = Registry::current().enumValue(key_.get(), index, name.data(), &length, nullptr, &type,
                                                         withData ? reinterpret_cast<BYTE*>(data) : nullptr,
                                                         withData ? &size : nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    Value value{std::wstring(name.data(), std::min<DWORD>(length, maxNameUnits)), {}};
    if (withData && (type == REG_SZ || type == REG_EXPAND_SZ))
      value.text = unitsUpToNul(data, std::min<DWORD>(size, sizeof data) / sizeof(wchar_t));
    values.push_back(std::move(value));
  }
  return values;
}

namespace {

SqliteValue runQuery(sqlite3* db, const char* query, const char* column) {
  SqliteValue result;
  struct State {
    const char* column;
    std::optional<std::string> value;
  } state{column, std::nullopt};
  auto onRow = [](void* context, int count, char** values, char** names) -> int {
    auto* s = static_cast<State*>(context);
    if (s->value) return 1;  // a second row: the key is not unique
    for (int i = 0; i < count; ++i) {
      if (names[i] && std::strcmp(names[i], s->column) == 0) {
        const char* text = values[i] ? values[i] : "";
        if (utf16Length(text) > kDatabaseValueUnits) return 1;
        s->value = text;
        return 0;
      }
    }
    return 1;  // no such column
  };
  char* message = nullptr;
  const int ran = sqlite3_exec(db, query, onRow, &state, &message);
  sqlite3_free(message);
  if (ran != SQLITE_OK) {
    result.error = true;
    return result;
  }
  result.value = std::move(state.value);
  return result;
}

}  // namespace

std::vector<SqliteValue> readSqliteValues(const std::wstring& database, std::initializer_list<SqliteQuery> queries) {
  std::vector<SqliteValue> results(queries.size());
  auto failFrom = [&results](std::size_t first) {
    for (std::size_t i = first; i < results.size(); ++i) results[i].error = true;
    return results;
  };
  const auto name = toUtf8(database);
  if (!name) return failFrom(0);
  // Read-only and never created: the client's live file must not be written, and a missing
  // one must not be left behind as an empty database.
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(name->c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (opened != SQLITE_OK) {
    sqlite3_close(db);  // SQLite gives a handle even when the open fails
    return failFrom(0);
  }
  // Readers of one database take its lock bytes in turn (SQLite's Windows locking takes a
  // pending byte on the way to a shared lock), so concurrent calls of this process would fail
  // each other: wait a moment for a lock, as for a client's short write.
  sqlite3_busy_timeout(db, 100);
  const bool transaction = queries.size() > 1 && sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
  std::size_t i = 0;
  for (const SqliteQuery& query : queries) {
    results[i] = runQuery(db, query.query, query.column);
    if (results[i++].error) break;
  }
  failFrom(i);  // the queries after a failing one are not run
  if (transaction) sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return results;
}

SqliteValue readSqliteValue(const std::wstring& database, const char* query, const char* column) {
  return readSqliteValues(database, {{query, column}})[0];
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
