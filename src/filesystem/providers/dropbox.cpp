// Dropbox: accounts from its JSON account file.
#include "filesystem/providers/dropbox_json.h"
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

// The file is read whole; this bound only keeps a hostile file from exhausting memory.
constexpr std::size_t kMaxAccountFileBytes = 16u << 20;

std::optional<std::vector<DropboxAccount>> readAccounts(const std::wstring& file) {
  const auto bytes = readFileBytes(file, kMaxAccountFileBytes);
  if (!bytes) return std::nullopt;
  return parseDropboxAccounts(*bytes);
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) { return lowered(a) == lowered(b); }

bool configured(bool business, std::wstring& root) {
  bool missingKey = false;
  const std::wstring file = dropboxAccountFile(missingKey);
  if (file.empty()) return false;
  const auto accounts = readAccounts(file);
  if (!accounts) return false;
  for (const DropboxAccount& account : *accounts) {
    if (!account.usable) continue;
    const std::wstring folder = fromUtf8(account.root);
    if (folder.empty() || !pathExists(folder)) continue;
    if (equalsIgnoringCase(fromUtf8(account.subscriptionType), L"Business") != business) continue;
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

bool matchDropbox(const std::wstring& accountFile, const std::wstring& path, FileSourceInfo& info) {
  const auto accounts = readAccounts(accountFile);
  if (!accounts) {
    appendError(info.source, kErrorDropbox);
    return false;
  }
  for (const DropboxAccount& account : *accounts) {
    const std::wstring root = account.usable ? fromUtf8(account.root) : std::wstring();
    if (root.empty()) {
      appendError(info.source, kErrorDropbox);
      return false;
    }
    if (isContained(path, root)) {
      info.source = L"Dropbox";
      info.accountType = fromUtf8(account.subscriptionType);
      info.relativePath = relativePathIn(path, root);
      return true;
    }
  }
  return false;
}

}  // namespace Providers

bool isDropboxPersonalConfigured(std::wstring& root) { return Providers::configured(false, root); }
bool isDropboxBusinessConfigured(std::wstring& root) { return Providers::configured(true, root); }

}  // namespace Tessmark::Meridox::PAL::FileSystem
