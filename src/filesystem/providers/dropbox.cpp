// Dropbox: accounts from its JSON account file.
#include "filesystem/providers/dropbox_json.h"
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

// The file is read whole; this bound only keeps a hostile file from exhausting memory.
constexpr std::size_t kMaxAccountFileBytes = 16u << 20;

struct Account {
  bool usable = false;
  std::wstring root, lowerRoot, subscriptionType;
};

// The accounts of one version of the account file, with the bytes they were parsed from.
struct AccountFile {
  std::wstring file;
  std::vector<std::uint8_t> bytes;
  std::optional<std::vector<Account>> accounts;  // none: unreadable, or does not parse
};

SnapshotSlot<AccountFile>& lastAccountFile() {
  static SnapshotSlot<AccountFile> slot;
  return slot;
}

// The file is small: it is read again on every call and parsed only when its bytes differ from
// the ones last parsed (its size and time can stay the same across a rewrite).
std::shared_ptr<const AccountFile> readAccounts(const ProviderCall& call, const std::wstring& file) {
  auto bytes = readFileBytes(file, kMaxAccountFileBytes);
  auto result = std::make_shared<AccountFile>();
  result->file = file;
  if (!bytes) return result;
  if (call.snapshots()) {
    if (auto kept = lastAccountFile().load(); kept && kept->file == file && kept->bytes == *bytes) return kept;
  }
  if (const auto parsed = parseDropboxAccounts(*bytes)) {
    result->accounts.emplace();
    for (const DropboxAccount& account : *parsed) {
      Account& a = result->accounts->emplace_back();
      a.usable = account.usable;
      a.root = fromUtf8(account.root);
      a.lowerRoot = loweredRoot(a.root);
      a.subscriptionType = fromUtf8(account.subscriptionType);
    }
  }
  result->bytes = std::move(*bytes);
  if (call.snapshots()) lastAccountFile().store(result);
  return result;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) { return lowered(a) == lowered(b); }

bool configured(bool business, std::wstring& root) {
  bool missingKey = false;
  const std::wstring file = dropboxAccountFile(missingKey);
  if (file.empty()) return false;
  ProviderCall call;
  const auto accounts = readAccounts(call, file);
  if (!accounts->accounts) return false;
  for (const Account& account : *accounts->accounts) {
    if (!account.usable) continue;
    const std::wstring& folder = account.root;
    if (folder.empty() || !pathExists(folder)) continue;
    if (equalsIgnoringCase(account.subscriptionType, L"Business") != business) continue;
    root = folder;
    return true;
  }
  return false;
}

}  // namespace

std::wstring dropboxAccountFile(bool& missingKey) {
  missingKey = false;
  const auto local = environmentFolder(L"LocalAppData");
  const auto localFile = local ? combine(*local, L"Dropbox\\info.json") : std::nullopt;
  if (!localFile) {
    missingKey = true;
    return {};
  }
  if (pathExists(*localFile)) return *localFile;
  const auto roaming = environmentFolder(L"AppData");
  const auto roamingFile = roaming ? combine(*roaming, L"Dropbox\\info.json") : std::nullopt;
  if (!roamingFile) {
    missingKey = true;
    return {};
  }
  return pathExists(*roamingFile) ? *roamingFile : std::wstring();
}

bool matchDropbox(ProviderCall& call, const std::wstring& accountFile, const LoweredPath& path, FileSourceInfo& info) {
  const auto accounts = readAccounts(call, accountFile);
  if (!accounts->accounts) {
    appendError(info.source, kErrorDropbox);
    return false;
  }
  for (const Account& account : *accounts->accounts) {
    if (!account.usable || account.root.empty()) {
      appendError(info.source, kErrorDropbox);
      return false;
    }
    if (isContained(path, account.lowerRoot)) {
      info.source = L"Dropbox";
      info.accountType = account.subscriptionType;
      info.relativePath = relativePathIn(path, account.lowerRoot);
      return true;
    }
  }
  return false;
}

}  // namespace Providers

bool isDropboxPersonalConfigured(std::wstring& root) { return Providers::configured(false, root); }
bool isDropboxBusinessConfigured(std::wstring& root) { return Providers::configured(true, root); }

}  // namespace Tessmark::Meridox::PAL::FileSystem
