#include "cloud/cloud_fixture.h"

#include <sqlite3.h>

namespace mxpal::test {
namespace {

namespace Testing = Tessmark::Meridox::PAL::Testing;

std::optional<std::wstring> getVariable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer, n);
}

}  // namespace

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string json(const std::wstring& path) {
  std::string out;
  for (char c : utf8(path)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void CloudMachine::SetUp() {
  // Tests turn the kept configuration off and on.
  savedSnapshotSwitch_ = getVariable(L"MXPAL_PROVIDER_SNAPSHOT");
  machine_ = std::make_unique<Kit>();
  ASSERT_TRUE(machine_->ok());
}

void CloudMachine::TearDown() {
  machine_.reset();
  SetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", savedSnapshotSwitch_ ? savedSnapshotSwitch_->c_str() : nullptr);
}

void CloudMachine::redirectMachineHive() {
  machine_.reset();
  machine_ = std::make_unique<Kit>(true);
  ASSERT_TRUE(machine_->ok());
}

std::wstring CloudMachine::makeFile(const std::wstring& path, const std::string& bytes) {
  const std::wstring made = Kit::makeFile(path, bytes);
  EXPECT_FALSE(made.empty()) << utf8(path);
  return path;
}

void CloudMachine::makeKey(HKEY root, const std::wstring& key) {
  EXPECT_EQ(Testing::createKey(root, key), ERROR_SUCCESS) << utf8(key);
}

void CloudMachine::setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                             DWORD type) {
  const LSTATUS status = type == REG_SZ ? Testing::setString(root, key, name, value)
                                        : Testing::setRaw(root, key, name, type, value.c_str(),
                                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(status, ERROR_SUCCESS) << utf8(key);
}

void CloudMachine::setDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  EXPECT_EQ(Testing::setDword(root, key, name, value), ERROR_SUCCESS) << utf8(key);
}

void CloudMachine::setMultiString(HKEY root, const std::wstring& key, const wchar_t* name,
                                  const std::vector<std::wstring>& values) {
  EXPECT_EQ(Testing::setMultiString(root, key, name, values), ERROR_SUCCESS) << utf8(key);
}

void CloudMachine::makeDatabase(const std::wstring& path, const std::vector<std::string>& statements) {
  makeFolder(path.substr(0, path.rfind(L'\\')));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(utf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  for (const std::string& statement : statements) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << statement << ": " << (message ? message : "");
    sqlite3_free(message);
  }
  sqlite3_close(db);
}

}  // namespace mxpal::test
