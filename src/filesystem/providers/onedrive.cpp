// OneDrive: accounts from the client's registry keys in the user hive.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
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

// Value names of every Tenants\<T> key: the synced libraries of the account, in order, as read.
// None when the account has no Tenants key.
std::optional<std::vector<std::wstring>> tenantFolders(const std::wstring& key) {
  Key tenants;
  if (tenants.open(HKEY_CURRENT_USER, key + L"\\Tenants") != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::wstring> folders;
  for (const std::wstring& tenant : tenants.subKeys()) {
    Key libraries;
    if (libraries.open(HKEY_CURRENT_USER, key + L"\\Tenants\\" + tenant) != ERROR_SUCCESS) continue;
    for (const Key::Value& value : libraries.values())
      if (!value.name.empty()) folders.push_back(value.name);
  }
  return folders;
}

// Appends the folders not yet in roots.
void appendNew(const std::vector<std::wstring>& folders, std::vector<std::wstring>& roots) {
  for (const std::wstring& folder : folders)
    if (std::find(roots.begin(), roots.end(), folder) == roots.end()) roots.push_back(folder);
}

// What every translation reads of an account.
struct Account {
  std::wstring name, key;
  LSTATUS folderStatus = ERROR_FILE_NOT_FOUND;
  std::wstring folder;                                 // "UserFolder"
  std::optional<std::vector<std::wstring>> tenants;    // read when the user folder is
  std::vector<std::wstring> candidates, lowerCandidates;  // the user folder, then new tenant folders
};
// Read for an account when a path lies in it or a configured-query asks.
struct Identity {
  LSTATUS emailStatus = ERROR_FILE_NOT_FOUND;
  std::wstring email;
  bool business = false;
};
// Read for the configured-queries only.
struct Details {
  LSTATUS cidStatus = ERROR_FILE_NOT_FOUND, tenantIdStatus = ERROR_FILE_NOT_FOUND;
  std::wstring cid, tenantId;
  std::map<std::wstring, std::wstring> scopeOf;  // folder -> scope id; the first value for a folder wins
};

// The accounts as read under one registry generation. The identities and details are read on
// first use and kept only when the keys did not change meanwhile, so that they never mix with
// an account list of another time.
struct Accounts {
  Generation generation = 0;
  LSTATUS openStatus = ERROR_FILE_NOT_FOUND;
  std::vector<Account> accounts;
  mutable std::mutex lazyMutex;
  mutable std::vector<std::shared_ptr<const Identity>> identities;
  mutable std::vector<std::shared_ptr<const Details>> details;
};

std::shared_ptr<const Accounts> readAccounts(Generation generation) {
  auto result = std::make_shared<Accounts>();
  result->generation = generation;
  Key accounts;
  result->openStatus = accounts.open(HKEY_CURRENT_USER, kAccounts);
  if (result->openStatus != ERROR_SUCCESS) return result;
  for (const std::wstring& name : accounts.subKeys()) {
    Account& a = result->accounts.emplace_back();
    a.name = name;
    a.key = accountKey(name);
    a.folderStatus = readString(HKEY_CURRENT_USER, a.key, L"UserFolder", a.folder);
    if (a.folderStatus != ERROR_SUCCESS || a.folder.empty()) continue;
    a.tenants = tenantFolders(a.key);
    a.candidates = {a.folder};
    if (a.tenants) appendNew(*a.tenants, a.candidates);
    for (const std::wstring& root : a.candidates) a.lowerCandidates.push_back(loweredRoot(root));
  }
  result->identities.resize(result->accounts.size());
  result->details.resize(result->accounts.size());
  return result;
}

Identity readIdentity(const std::wstring& key) {
  Identity identity;
  identity.emailStatus = readString(HKEY_CURRENT_USER, key, L"UserEmail", identity.email);
  identity.business = isBusiness(key);
  return identity;
}

Details readDetails(const std::wstring& key) {
  Details details;
  details.cidStatus = readString(HKEY_CURRENT_USER, key, L"cid", details.cid);
  details.tenantIdStatus = readString(HKEY_CURRENT_USER, key, L"ConfiguredTenantId", details.tenantId);
  Key cache;
  if (cache.openWithFamily(HKEY_CURRENT_USER, key + L"\\ScopeIdToMountPointPathCache") == ERROR_SUCCESS)
    for (const Key::Value& value : cache.values(259, true)) details.scopeOf.emplace(value.text, value.name);
  return details;
}

// One lazily read part of account i. stale is set when the keys changed since the accounts
// were read: the caller starts again from a new snapshot.
template <class T, class Read>
std::shared_ptr<const T> lazyPart(const Accounts& accounts, std::vector<std::shared_ptr<const T>>& parts,
                                  std::size_t i, Read read, bool& stale) {
  if (accounts.generation != 0) {
    std::lock_guard lock(accounts.lazyMutex);
    if (parts[i]) return parts[i];
  }
  auto part = std::make_shared<const T>(read(accounts.accounts[i].key));
  if (accounts.generation == 0) return part;
  if (!registryUnchanged(Watched::OneDrive, accounts.generation)) {
    stale = true;
    return part;
  }
  std::lock_guard lock(accounts.lazyMutex);
  if (!parts[i]) parts[i] = part;
  return parts[i];
}

std::shared_ptr<const Identity> identity(const Accounts& a, std::size_t i, bool& stale) {
  return lazyPart(a, a.identities, i, readIdentity, stale);
}
std::shared_ptr<const Details> details(const Accounts& a, std::size_t i, bool& stale) {
  return lazyPart(a, a.details, i, readDetails, stale);
}

SnapshotSlot<Accounts>& snapshot() {
  static SnapshotSlot<Accounts> slot;
  return slot;
}

// Runs fn over the accounts; again over a new snapshot when fn met a change (and, when the keys
// keep changing, over a read of this call alone). fn changes nothing it was given when it sets
// stale.
template <class Fn>
auto withAccounts(ProviderCall& call, Fn fn) {
  for (int attempt = 0;; ++attempt) {
    const auto accounts =
        attempt < kConsistentReadAttempts ? registrySnapshot(call, Watched::OneDrive, snapshot(), readAccounts)
                                          : readAccounts(0);
    bool stale = false;
    auto result = fn(*accounts, stale);
    if (!stale) return result;
    call.repoll();
  }
}

// Calls fn(i, identity) for each account i of the wanted kind whose user folder exists: the
// accounts that count for the configured-queries. False when the keys changed meanwhile.
template <class Fn>
bool forEachConfigured(const Accounts& accounts, bool business, bool& stale, Fn fn) {
  for (std::size_t i = 0; i < accounts.accounts.size(); ++i) {
    const auto id = identity(accounts, i, stale);
    if (stale) return false;
    if (id->business != business) continue;
    const Account& a = accounts.accounts[i];
    if (a.folderStatus != ERROR_SUCCESS || a.folder.empty() || !folderExists(a.folder)) continue;
    if (!fn(i, *id)) return false;
  }
  return true;
}

bool configured(bool business, std::vector<std::wstring>& rootsOut, std::wstring& scopeIdOut,
                std::vector<std::wstring>* mountIdsOut, std::wstring* settingsFileOut) {
  ProviderCall call;
  return withAccounts(call, [&](const Accounts& accounts, bool& stale) {
    // Worked on copies: a pass that meets a change leaves the caller's values alone.
    std::vector<std::wstring> roots = rootsOut, mountIds = mountIdsOut ? *mountIdsOut : std::vector<std::wstring>();
    std::wstring scopeId = scopeIdOut, settingsFile = settingsFileOut ? *settingsFileOut : std::wstring();
    bool result = false;
    const bool complete = forEachConfigured(accounts, business, stale, [&](std::size_t i, const Identity&) {
      const Account& account = accounts.accounts[i];
      const auto more = details(accounts, i, stale);
      if (stale) return false;
      if (more->cidStatus == ERROR_SUCCESS && !more->cid.empty()) {
        const std::wstring& cid = more->cid;
        if (settingsFileOut) {
          settingsFile.clear();
          if (const auto local = environmentFolder(L"LocalAppData"))
            settingsFile = *local + L"\\Microsoft\\OneDrive\\settings\\" + account.name + L"\\" + cid + L".ini";
        }
        scopeId.clear();
        if (business) {
          if (more->tenantIdStatus == ERROR_SUCCESS) scopeId = cid + L"." + more->tenantId;
        } else if (const auto personal = personalScopeId(cid)) {
          scopeId = *personal;
        }
      }
      result = true;
      const std::size_t first = roots.size();
      roots.push_back(account.folder);
      if (account.tenants) appendNew(*account.tenants, roots);
      // Without a Tenants key the account has no mount ids: empty texts keep the vectors parallel.
      if (mountIdsOut) {
        for (std::size_t r = first; r < roots.size(); ++r) {
          const auto found = account.tenants ? more->scopeOf.find(roots[r]) : more->scopeOf.end();
          mountIds.push_back(found == more->scopeOf.end() ? std::wstring() : found->second);
        }
      }
      return true;
    });
    if (!complete) return false;
    rootsOut = std::move(roots);
    scopeIdOut = std::move(scopeId);
    if (mountIdsOut) *mountIdsOut = std::move(mountIds);
    if (settingsFileOut) *settingsFileOut = std::move(settingsFile);
    return result;
  });
}

bool configuredFor(bool business, const std::wstring& wanted, std::vector<std::wstring>& rootsOut) {
  ProviderCall call;
  return withAccounts(call, [&](const Accounts& accounts, bool& stale) {
    std::vector<std::wstring> roots = rootsOut;
    bool result = false;
    const bool complete = forEachConfigured(accounts, business, stale, [&](std::size_t i, const Identity& id) {
      if (id.emailStatus != ERROR_SUCCESS) return true;
      if (!wanted.empty() && !HashUtils::representsTheSameString(wanted, id.email)) return true;
      const Account& account = accounts.accounts[i];
      result = true;
      roots.push_back(account.folder);
      if (account.tenants) appendNew(*account.tenants, roots);
      return true;
    });
    if (!complete) return false;
    rootsOut = std::move(roots);
    return result;
  });
}

}  // namespace

bool matchOneDrive(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info) {
  return withAccounts(call, [&](const Accounts& accounts, bool& stale) {
    if (accounts.openStatus == ERROR_FILE_NOT_FOUND) return false;
    if (accounts.openStatus != ERROR_SUCCESS) {
      appendError(info.source, kErrorOneDrive);
      return false;
    }
    for (std::size_t i = 0; i < accounts.accounts.size(); ++i) {
      const Account& account = accounts.accounts[i];
      const LSTATUS status = account.folderStatus;
      if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && account.folder.empty())) continue;
      if (status != ERROR_SUCCESS) {
        appendError(info.source, kErrorOneDrive);
        return false;
      }
      for (std::size_t c = 0; c < account.candidates.size(); ++c) {
        if (!isContained(path, account.lowerCandidates[c])) continue;
        const auto id = identity(accounts, i, stale);
        if (stale || id->emailStatus != ERROR_SUCCESS || id->email.empty()) return false;
        info.source = L"OneDrive";
        info.accountId = id->email;
        info.accountType = id->business ? L"Business" : L"Personal";
        info.relativePath = relativePathIn(path, account.lowerCandidates[c]);
        return true;
      }
    }
    return false;
  });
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
