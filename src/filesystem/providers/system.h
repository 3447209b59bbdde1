// The few system reads the providers make: environment folders, shell path joins and tests,
// registry values through the current back-end, small files, and single values from SQLite.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/owned_key.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

// UTF-8 to UTF-16; empty text when the bytes are not UTF-8.
std::wstring fromUtf8(std::string_view text);
// UTF-16 to UTF-8 for SQLite's file names; none for a lone surrogate.
std::optional<std::string> toUtf8(std::wstring_view text);

// An environment folder from the operating system's environment (so that hosts and tests that
// set one are seen); none when unset, empty or longer than 259 characters.
std::optional<std::wstring> environmentFolder(const wchar_t* name);
// The shell's path join; none when the result cannot be formed.
std::optional<std::wstring> combine(const std::wstring& folder, const wchar_t* name);
// The shell's file-exists test (files and folders).
bool pathExists(const std::wstring& path);
bool folderExists(const std::wstring& path);
// The shell's network-path test of a resolved path. When remember is set the answer is kept per
// drive with the device the drive letter points to, and asked again when that changes.
bool isNetworkPath(const std::wstring& path, bool remember);
// The bytes of a file, at most maxBytes (a longer file is read that far); none when unreadable.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::wstring& path, std::size_t maxBytes);

// Registry reads in the current back-end, the status of the read as the result. Strings are
// limited to 259 characters and multi-strings to 1560 bytes: a longer value is unreadable
// (ERROR_MORE_DATA), never cut.
inline constexpr DWORD kReadAccess = 0x20019;  // KEY_READ
LSTATUS readString(HKEY root, const std::wstring& subKey, const wchar_t* name, std::wstring& out,
                   DWORD bufferBytes = 520);
LSTATUS readDword(HKEY root, const std::wstring& subKey, const wchar_t* name, DWORD& out);
LSTATUS readMultiString(HKEY root, const std::wstring& subKey, const wchar_t* name,
                        std::vector<std::wstring>& out);

// An open key of the current back-end, held by the library's one key owner.
class Key {
public:
  Key() = default;
  LSTATUS open(HKEY root, const std::wstring& subKey, REGSAM access = kReadAccess);
  // Opens through mxRegOpenKeyEx (the registry function family, with its user fall-back).
  LSTATUS openWithFamily(HKEY root, const std::wstring& subKey);
  HKEY get() const { return key_.get(); }
  // Sub-key names, by index until the enumeration fails; names longer than maxUnits skipped.
  std::vector<std::wstring> subKeys(DWORD maxUnits = 260) const;
  // Value names (and string data when wanted), by index until the enumeration fails.
  struct Value {
    std::wstring name;
    std::wstring text;  // REG_SZ/REG_EXPAND_SZ data, up to 259 characters; empty otherwise
  };
  std::vector<Value> values(DWORD maxNameUnits = 259, bool withData = false) const;

private:
  Registry::OwnedKey key_;
};

// One column of the first row of a fixed query over a database opened read-only. Error: the
// database cannot be opened, the query fails, a second row or a row without the column is
// seen, or the value is longer than 259 characters (UTF-16 units once converted).
struct SqliteValue {
  bool error = false;
  std::optional<std::string> value;  // none when the query gave no row
};
SqliteValue readSqliteValue(const std::wstring& database, const char* query, const char* column);
// Several such queries over one connection, in one read transaction; after a failing query the
// later ones are not run and report the error too.
struct SqliteQuery {
  const char* query;
  const char* column;
};
std::vector<SqliteValue> readSqliteValues(const std::wstring& database, std::initializer_list<SqliteQuery> queries);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
