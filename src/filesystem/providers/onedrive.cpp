// OneDrive: accounts from the client's registry keys in the user hive.
#include <algorithm>
#include <map>

#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"
#include "pal/hash.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

const std::wstring kAccounts = L"Software\\Microsoft\\OneDrive\\Accounts";

std::wstring accountKey(const std::wstring& account) { return kAccounts + L"\\" + account; }

bool isBusiness(const std::wstring& key) {
  DWORD value = 0;
  return readDword(HKEY_CURRENT_USER, key, L"Business", value) == ERROR_SUCCESS && value == 1;
}

// Value names of every Tenants\<T> key: the synced libraries of the account. Names already in
// roots are not added again. False when the account has no Tenants key.
bool appendTenantFolders(const std::wstring& key, std::vector<std::wstring>& roots) {
  Key tenants;
  if (tenants.open(HKEY_CURRENT_USER, key + L"\\Tenants") != ERROR_SUCCESS) return false;
  for (const std::wstring& tenant : tenants.subKeys()) {
    Key folders;
    if (folders.open(HKEY_CURRENT_USER, key + L"\\Tenants\\" + tenant) != ERROR_SUCCESS) continue;
    for (const Key::Value& value : folders.values()) {
      if (value.name.empty()) continue;
      if (std::find(roots.begin(), roots.end(), value.name) == roots.end()) roots.push_back(value.name);
    }
  }
  return true;
}

// One scope id (or empty text) for each of the given roots, from the account's cache of mount
// points; the first value for a folder wins.
void appendMountIds(const std::wstring& key, const std::vector<std::wstring>& roots, std::size_t from,
                    std::vector<std::wstring>& mountIds) {
  std::map<std::wstring, std::wstring> scopeOf;
  Key cache;
  if (cache.openWithFamily(HKEY_CURRENT_USER, key + L"\\ScopeIdToMountPointPathCache") == ERROR_SUCCESS)
    for (const Key::Value& value : cache.values(259, true)) scopeOf.emplace(value.text, value.name);
  for (std::size_t i = from; i < roots.size(); ++i) {
    const auto found = scopeOf.find(roots[i]);
    mountIds.push_back(found == scopeOf.end() ? std::wstring() : found->second);
  }
}

// The user folder of an account that counts for the configured-queries.
std::optional<std::wstring> userFolder(const std::wstring& key) {
  std::wstring folder;
  if (readString(HKEY_CURRENT_USER, key, L"UserFolder", folder) != ERROR_SUCCESS || folder.empty() ||
      !folderExists(folder))
    return std::nullopt;
  return folder;
}

std::vector<std::wstring> accountNames(LSTATUS* openStatus = nullptr) {
  Key accounts;
  const LSTATUS status = accounts.open(HKEY_CURRENT_USER, kAccounts);
  if (openStatus) *openStatus = status;
  if (status != ERROR_SUCCESS) return {};
  return accounts.subKeys();
}

bool configured(bool business, std::vector<std::wstring>& roots, std::wstring& scopeId,
                std::vector<std::wstring>* mountIds, std::wstring* settingsFile) {
  bool result = false;
  for (const std::wstring& account : accountNames()) {
    const std::wstring key = accountKey(account);
    if (isBusiness(key) != business) continue;
    const auto folder = userFolder(key);
    if (!folder) continue;
    std::wstring cid;
    if (readString(HKEY_CURRENT_USER, key, L"cid", cid) == ERROR_SUCCESS && !cid.empty()) {
      if (settingsFile) {
        settingsFile->clear();
        if (const auto local = environmentFolder(L"LocalAppData"))
          *settingsFile = *local + L"\\Microsoft\\OneDrive\\settings\\" + account + L"\\" + cid + L".ini";
      }
      scopeId.clear();
      if (business) {
        std::wstring tenant;
        if (readString(HKEY_CURRENT_USER, key, L"ConfiguredTenantId", tenant) == ERROR_SUCCESS)
          scopeId = cid + L"." + tenant;
      } else if (const auto id = personalScopeId(cid)) {
        scopeId = *id;
      }
    }
    result = true;
    const std::size_t first = roots.size();
    roots.push_back(*folder);
    const bool hasTenants = appendTenantFolders(key, roots);
    // Without a Tenants key the account has no mount ids: empty texts keep the vectors parallel.
    if (mountIds && hasTenants) appendMountIds(key, roots, first, *mountIds);
    else if (mountIds) mountIds->resize(mountIds->size() + (roots.size() - first));
  }
  return result;
}

bool configuredFor(bool business, const std::wstring& wanted, std::vector<std::wstring>& roots) {
  bool result = false;
  for (const std::wstring& account : accountNames()) {
    const std::wstring key = accountKey(account);
    if (isBusiness(key) != business) continue;
    const auto folder = userFolder(key);
    if (!folder) continue;
    std::wstring email;
    if (readString(HKEY_CURRENT_USER, key, L"UserEmail", email) != ERROR_SUCCESS) continue;
    if (!wanted.empty() && !HashUtils::representsTheSameString(wanted, email)) continue;
    result = true;
    roots.push_back(*folder);
    appendTenantFolders(key, roots);
  }
  return result;
}

}  // namespace

bool matchOneDrive(const std::wstring& path, FileSourceInfo& info) {
  LSTATUS status = ERROR_SUCCESS;
  const std::vector<std::wstring> accounts = accountNames(&status);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) {
    appendError(info.source, kErrorOneDrive);
    return false;
  }
  for (const std::wstring& account : accounts) {
    const std::wstring key = accountKey(account);
    std::wstring folder;
    status = readString(HKEY_CURRENT_USER, key, L"UserFolder", folder);
    if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && folder.empty())) continue;
    if (status != ERROR_SUCCESS) {
      appendError(info.source, kErrorOneDrive);
      return false;
    }
    std::vector<std::wstring> candidates{folder};
    appendTenantFolders(key, candidates);
    for (const std::wstring& root : candidates) {
      if (!isContained(path, root)) continue;
      std::wstring email;
      if (readString(HKEY_CURRENT_USER, key, L"UserEmail", email) != ERROR_SUCCESS || email.empty()) return false;
      info.source = L"OneDrive";
      info.accountId = email;
      info.accountType = isBusiness(key) ? L"Business" : L"Personal";
      info.relativePath = relativePathIn(path, root);
      return true;
    }
  }
  return false;
}

}  // namespace Providers

bool isOneDrivePersonalConfigured(std::vector<std::wstring>& roots, std::wstring& scopeId,
                                  std::vector<std::wstring>* mountIds, std::wstring* settingsFile) {
  return Providers::configured(false, roots, scopeId, mountIds, settingsFile);
}
bool isOneDriveBusinessConfigured(std::vector<std::wstring>& roots, std::wstring& scopeId,
                                  std::vector<std::wstring>* mountIds, std::wstring* settingsFile) {
  return Providers::configured(true, roots, scopeId, mountIds, settingsFile);
}
bool isOneDrivePersonalConfigured(const std::wstring& account, std::vector<std::wstring>& roots) {
  return Providers::configuredFor(false, account, roots);
}
bool isOneDriveBusinessConfigured(const std::wstring& account, std::vector<std::wstring>& roots) {
  return Providers::configuredFor(true, account, roots);
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
