#include "cloud/cloud_fixture.h"

#include <sqlite3.h>

namespace mxpal::test {
namespace {

const wchar_t* const kVariables[] = {L"LocalAppData", L"AppData", L"USERPROFILE", L"TEMP", L"TMP",
                                     L"MXPAL_PROVIDER_SNAPSHOT"};

std::optional<std::wstring> getVariable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer, n);
}

HKEY createOrFail(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  EXPECT_EQ(status, ERROR_SUCCESS) << "creating the key";
  return handle;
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

const TestKeyPath& CloudMachine::sandbox() {
  static const TestKeyPath keys;
  return keys;
}

void CloudMachine::SetUp() {
  for (const wchar_t* name : kVariables) savedEnvironment_.emplace_back(name, getVariable(name));
  user_ = createOrFail(HKEY_CURRENT_USER, sandbox() / L"user");
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
  useMachine(L"A");
}

void CloudMachine::TearDown() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (machineHive_) RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  if (user_) RegCloseKey(user_);
  if (machineHive_) RegCloseKey(machineHive_);
  for (const auto& [name, value] : savedEnvironment_)
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

void CloudMachine::redirectMachineHive() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  machineHive_ = createOrFail(HKEY_CURRENT_USER, sandbox() / L"machine");
  RegDeleteTreeW(machineHive_, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, user_);
  ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machineHive_), ERROR_SUCCESS);
}

std::wstring CloudMachine::useMachine(const std::wstring& name) {
  machine_ = base_ / name;
  for (const std::wstring& folder : {local(), roaming(), profile(), temp()}) makeFolder(folder);
  SetEnvironmentVariableW(L"LocalAppData", local().c_str());
  SetEnvironmentVariableW(L"AppData", roaming().c_str());
  SetEnvironmentVariableW(L"USERPROFILE", profile().c_str());
  SetEnvironmentVariableW(L"TEMP", temp().c_str());
  SetEnvironmentVariableW(L"TMP", temp().c_str());
  // The redirected hive belongs to this machine only.
  RegDeleteTreeW(user_, nullptr);
  return machine_;
}

std::wstring CloudMachine::makeFolder(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::wstring CloudMachine::makeFile(const std::wstring& path, const std::string& bytes) {
  makeFolder(path.substr(0, path.rfind(L'\\')));
  EXPECT_TRUE(writeFile(path, bytes));
  return path;
}

void CloudMachine::makeKey(HKEY root, const std::wstring& key) { RegCloseKey(createOrFail(root, key)); }

void CloudMachine::setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                             DWORD type) {
  HKEY handle = createOrFail(root, key);
  EXPECT_EQ(RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

void CloudMachine::setDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY handle = createOrFail(root, key);
  EXPECT_EQ(RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

void CloudMachine::setMultiString(HKEY root, const std::wstring& key, const wchar_t* name,
                                  const std::vector<std::wstring>& values) {
  std::wstring data;
  for (const std::wstring& value : values) data += value + L'\0';
  data += L'\0';
  HKEY handle = createOrFail(root, key);
  EXPECT_EQ(RegSetValueExW(handle, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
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

void CloudMachine::addOneDrive(const OneDriveAccount& a) {
  const std::wstring key = L"Software\\Microsoft\\OneDrive\\Accounts\\" + a.name;
  makeKey(HKEY_CURRENT_USER, key);
  if (!a.userFolder.empty()) setString(HKEY_CURRENT_USER, key, L"UserFolder", a.userFolder);
  if (!a.email.empty()) setString(HKEY_CURRENT_USER, key, L"UserEmail", a.email);
  if (a.business) setDword(HKEY_CURRENT_USER, key, L"Business", *a.business);
  if (!a.cid.empty()) setString(HKEY_CURRENT_USER, key, L"cid", a.cid);
  if (!a.tenantId.empty()) setString(HKEY_CURRENT_USER, key, L"ConfiguredTenantId", a.tenantId);
  for (std::size_t i = 0; i < a.tenantFolders.size(); ++i)
    setString(HKEY_CURRENT_USER, key + L"\\Tenants\\Tenant" + std::to_wstring(i), a.tenantFolders[i].c_str(), L"");
  for (const auto& [scope, folder] : a.mountPoints)
    setString(HKEY_CURRENT_USER, key + L"\\ScopeIdToMountPointPathCache", scope.c_str(), folder);
}

}  // namespace mxpal::test
