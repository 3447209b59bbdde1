// The fake cloud machine: environment folders in a temporary tree, the clients' keys in a
// registry sandbox, and each client's configuration as it writes it.
#include "pal/testing.h"
#include "testing/kit_files.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

const wchar_t* const kVariables[] = {L"LocalAppData", L"AppData", L"USERPROFILE", L"TEMP", L"TMP"};
constexpr wchar_t kOneDriveAccounts[] = L"Software\\Microsoft\\OneDrive\\Accounts\\";
constexpr wchar_t kBoxKey[] = L"Software\\Box\\Box";
constexpr wchar_t kBoxPreferences[] = L"Software\\Box\\Box\\preferences";
constexpr wchar_t kVeltraneKey[] = L"Software\\Tessmark\\Tessmark Drive";

std::string jsonString(const std::wstring& text) {
  std::string out = "\"";
  for (char c : Detail::toUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[(c >> 4) & 0xF];
      out += digits[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

CloudMachine::CloudMachine(bool redirectMachine) : registry_(redirectMachine) {
  for (const wchar_t* name : kVariables) saved_.emplace_back(name, Detail::environment(name));
  base_ = Detail::makeTempFolder(L"mxpal-cloud");
  if (!base_.empty()) moveTo(L"A");
}

CloudMachine::~CloudMachine() {
  for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  if (!base_.empty()) Detail::removeTree(base_);
}

bool CloudMachine::ok() const {
  return registry_.ok() && !root_.empty() && GetFileAttributesW(temp().c_str()) != INVALID_FILE_ATTRIBUTES;
}

const std::wstring& CloudMachine::moveTo(const std::wstring& name) {
  root_ = base_ + L"\\" + name;
  for (const std::wstring& folder : {local(), roaming(), profile(), temp()}) Detail::makeFolders(folder);
  SetEnvironmentVariableW(L"LocalAppData", local().c_str());
  SetEnvironmentVariableW(L"AppData", roaming().c_str());
  SetEnvironmentVariableW(L"USERPROFILE", profile().c_str());
  SetEnvironmentVariableW(L"TEMP", temp().c_str());
  SetEnvironmentVariableW(L"TMP", temp().c_str());
  registry_.clear();
  return root_;
}

std::wstring CloudMachine::makeFolder(const std::wstring& path) { return Detail::makeFolders(path) ? path : L""; }

std::wstring CloudMachine::makeFile(const std::wstring& path, const std::string& bytes) {
  return Detail::writeFile(path, bytes.data(), bytes.size()) ? path : L"";
}

bool CloudMachine::addOneDrive(const OneDriveAccount& a) {
  const std::wstring key = kOneDriveAccounts + a.name;
  bool ok = createKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
  auto check = [&](LSTATUS status) { ok = ok && status == ERROR_SUCCESS; };
  if (!a.userFolder.empty()) check(setString(HKEY_CURRENT_USER, key, L"UserFolder", a.userFolder));
  if (!a.email.empty()) check(setString(HKEY_CURRENT_USER, key, L"UserEmail", a.email));
  if (a.business) check(setDword(HKEY_CURRENT_USER, key, L"Business", *a.business));
  if (!a.cid.empty()) check(setString(HKEY_CURRENT_USER, key, L"cid", a.cid));
  if (!a.tenantId.empty()) check(setString(HKEY_CURRENT_USER, key, L"ConfiguredTenantId", a.tenantId));
  // Each synced library is a value name (with empty data) of a key of its own under Tenants.
  for (std::size_t i = 0; i < a.tenantFolders.size(); ++i)
    check(setString(HKEY_CURRENT_USER, key + L"\\Tenants\\Tenant" + std::to_wstring(i), a.tenantFolders[i].c_str(),
                    L""));
  for (const auto& [scope, folder] : a.mountPoints)
    check(setString(HKEY_CURRENT_USER, key + L"\\ScopeIdToMountPointPathCache", scope.c_str(), folder));
  return ok;
}

bool CloudMachine::addOneDriveBusiness(const std::wstring& folder, const std::wstring& email,
                                       const std::wstring& tenantId) {
  OneDriveAccount account;
  account.name = L"Business1";
  account.userFolder = folder;
  account.email = email;
  account.business = 1;
  account.tenantId = tenantId;
  return addOneDrive(account);
}

bool CloudMachine::addOneDrivePersonal(const std::wstring& folder, const std::wstring& email) {
  OneDriveAccount account;
  account.userFolder = folder;
  account.email = email;
  return addOneDrive(account);
}

bool CloudMachine::addDropbox(const std::vector<DropboxAccount>& accounts, bool inRoaming) {
  std::string json = "{";
  int personal = 0, business = 0;
  for (const DropboxAccount& account : accounts) {
    const bool isBusiness = account.subscription == "Business";
    const int n = isBusiness ? ++business : ++personal;
    const std::string name = std::string(isBusiness ? "business" : "personal") + (n > 1 ? std::to_string(n) : "");
    if (json.size() > 1) json += ",";
    json += "\"" + name + "\":{\"path\":" + jsonString(account.path) + ",\"subscription_type\":" +
            jsonString(std::wstring(account.subscription.begin(), account.subscription.end()));
    if (!account.rootPath.empty()) json += ",\"root_path\":" + jsonString(account.rootPath);
    json += "}";
  }
  json += "}";
  return !makeFile((inRoaming ? roaming() : local()) + L"\\Dropbox\\info.json", json).empty();
}

bool CloudMachine::addGoogleDrive(const std::wstring& root, const std::wstring& email, bool userDefault) {
  const std::wstring folder = local() + (userDefault ? L"\\Google\\Drive\\user_default" : L"\\Google\\Drive");
  return writeDatabase(folder + L"\\sync_config.db",
                       {{"data",
                         {"entry_key", "data_value"},
                         {{"local_sync_root_path", Detail::toUtf8(root)}, {"user_email", Detail::toUtf8(email)}}}});
}

bool CloudMachine::addBoxKeys(const std::wstring& syncFolder, const std::wstring& login) {
  return setString(HKEY_CURRENT_USER, kBoxPreferences, L"sync_directory_path", syncFolder) == ERROR_SUCCESS &&
         (login.empty() || setString(HKEY_CURRENT_USER, kBoxPreferences, L"login_name", login) == ERROR_SUCCESS);
}

bool CloudMachine::addBoxLocation(const std::wstring& location, bool machineWide) {
  // Never into the real machine hive.
  if (machineWide && !registry_.redirectsMachine()) return false;
  return setString(machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kBoxKey, L"CustomBoxLocationpath",
                   location) == ERROR_SUCCESS;
}

bool CloudMachine::addBoxFiles(const std::wstring& root, const std::wstring& login, bool legacy) {
  const std::wstring folder = local() + (legacy ? L"\\Box Sync" : L"\\Box\\Box\\data");
  return !makeFile(folder + L"\\sync_root_folder.txt", Detail::toUtf8(root)).empty() &&
         writeDatabase(folder + L"\\sync.db",
                       {{"preferences", {"name", "value"}, {{"login_name", Detail::toUtf8(login)}}}});
}

bool CloudMachine::addVeltraneWorkspaces(const std::vector<std::wstring>& folders) {
  return setMultiString(HKEY_CURRENT_USER, kVeltraneKey, L"Workspaces", folders) == ERROR_SUCCESS;
}

}  // namespace Tessmark::Meridox::PAL::Testing
