// Google Drive: the root and the signed-in e-mail from the client's configuration database.
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"
#include "pal/hash.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

// Tried in this order below %LocalAppData%; the first database that gives a fitting result ends
// the search.
constexpr const wchar_t* kCandidates[] = {L"Google\\Drive\\sync_config.db",
                                          L"Google\\Drive\\user_default\\sync_config.db"};

struct DriveConfig {
  bool databaseError = false;
  std::wstring root;       // lower case, without the long-path prefix
  std::wstring lowerRoot;  // for the containment test
  std::wstring email;
  // A missing row leaves its text empty, so a half-filled configuration counts as none, as does
  // one whose read failed.
  bool found() const { return !root.empty() && !email.empty(); }
};

DriveConfig readConfig(const std::wstring& database) {
  DriveConfig config;
  // One connection and one read transaction for both values, so that they come from the same
  // version of the database.
  const std::vector<SqliteValue> values = readSqliteValues(
      database, {{"select* from data where entry_key = 'local_sync_root_path'", "data_value"},
                 {"select * from data where entry_key = 'user_email'", "data_value"}});
  // values follows the order of the queries: 0 is the root, 1 the e-mail. An error in either one
  // discards both.
  if (values[0].error || values[1].error) {
    config.databaseError = true;
    return config;
  }
  // The prefix goes before the lowering, since withoutLongPathPrefix looks for UNC in capitals:
  // \\?\UNC\Srv\Docs becomes \\Srv\Docs, then \\srv\docs.
  if (values[0].value) config.root = lowered(withoutLongPathPrefix(fromUtf8(*values[0].value)));
  if (values[1].value) config.email = fromUtf8(*values[1].value);
  config.lowerRoot = loweredRoot(config.root);
  return config;
}

// The static cache serves both configured and matchGoogleDrive. The second lambda is false for a
// read that failed, which tells such a result from a complete one.
DriveConfig readConfig(const ProviderCall& call, const std::wstring& database) {
  static DatabaseCache<DriveConfig> cache;
  return cache.get(call, database, [&] { return readConfig(database); },
                   [](const DriveConfig& config) { return !config.databaseError; });
}

// An empty account accepts whichever e-mail is stored. A database that is missing, fails, or names
// another account or an absent folder is passed over for the next one. root is written only on
// success, and in lower case.
bool configured(const std::wstring& account, std::wstring& root) {
  const auto local = environmentFolder(L"LocalAppData");
  if (!local) return false;
  ProviderCall call;
  for (const wchar_t* name : kCandidates) {
    const auto database = combine(*local, name);
    if (!database || !pathExists(*database)) continue;
    const DriveConfig config = readConfig(call, *database);
    if (!config.found()) continue;
    if (!account.empty() && !HashUtils::representsTheSameString(account, config.email)) continue;
    if (!folderExists(config.root)) continue;
    root = config.root;
    return true;
  }
  return false;
}

}  // namespace

bool matchGoogleDrive(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info) {
  const auto local = environmentFolder(L"LocalAppData");
  if (!local) {
    appendError(info.source, kErrorFindingKey);
    return false;
  }
  // An error text is due only when all the databases that exist have failed: with two present and
  // one failed, the path is merely not matched, and with none present nothing is reported.
  int existing = 0, failed = 0;
  for (const wchar_t* name : kCandidates) {
    const auto database = combine(*local, name);
    if (!database) {
      appendError(info.source, kErrorFindingKey);
      return false;
    }
    if (!pathExists(*database)) continue;
    ++existing;
    const DriveConfig config = readConfig(call, *database);
    if (config.databaseError) {
      ++failed;
      continue;
    }
    // found comes first because an empty root has a lone backslash as its lowerRoot, which
    // isContained finds in any path.
    if (config.found() && isContained(path, config.lowerRoot)) {
      info.source = L"Google Drive";
      info.accountId = config.email;
      info.relativePath = relativePathIn(path, config.lowerRoot);
      return true;
    }
  }
  if (existing > 0 && failed == existing) appendError(info.source, kErrorGoogleDrive);
  return false;
}

}  // namespace Providers

bool isGoogleDriveConfigured(std::wstring& root) { return Providers::configured(std::wstring(), root); }
bool isGoogleDriveConfigured(const std::wstring& account, std::wstring& root) {
  return Providers::configured(account, root);
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
