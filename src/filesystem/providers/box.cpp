// Box: the current client's registry keys and root files, and the legacy Box Sync client's
// root file; the login name from each client's preferences database, read from a copy.
#include "filesystem/providers/matchers.h"
#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
#include "filesystem/providers/system.h"
#include "pal/cloud.h"
#include "pal/hash.h"

namespace Tessmark::Meridox::PAL::FileSystem {
namespace Providers {
namespace {

constexpr DWORD kBoxValueBytes = 8192;
constexpr DWORD kQueryValueAccess = KEY_QUERY_VALUE;

struct FilePair {
  const wchar_t* database;
  const wchar_t* rootFile;
};
constexpr FilePair kCurrentPairs[] = {
    {L"Box\\Box\\data\\sync.db", L"Box\\Box\\data\\sync_root_folder.txt"},
    {L"Box\\Box\\data\\shell\\sync.db", L"Box\\Box\\data\\shell\\sync_root_folder.txt"}};
constexpr FilePair kLegacyPair{L"Box Sync\\sync.db", L"Box Sync\\sync_root_folder.txt"};

// A string value of the Box keys, plain or expandable, in a buffer of its own per call.
std::optional<std::wstring> readBoxValue(HKEY root, const wchar_t* subKey, const wchar_t* name) {
  Key key;
  if (key.open(root, subKey, kQueryValueAccess) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text;
  if (readString(key.get(), std::wstring(), name, text, kBoxValueBytes) != ERROR_SUCCESS) return std::nullopt;
  return text;
}

// What the Box keys hold, read under one registry generation.
struct RegistryValues {
  Generation generation = 0;
  std::optional<std::wstring> location, synced, login;
};

std::shared_ptr<const RegistryValues> readRegistryValues(Generation generation) {
  auto values = std::make_shared<RegistryValues>();
  values->generation = generation;
  Key machine;
  const HKEY custom = machine.open(HKEY_LOCAL_MACHINE, L"Software\\Box\\Box", kQueryValueAccess) == ERROR_FILE_NOT_FOUND
                          ? HKEY_CURRENT_USER
                          : HKEY_LOCAL_MACHINE;
  values->location = readBoxValue(custom, L"Software\\Box\\Box", L"CustomBoxLocationpath");
  values->synced = readBoxValue(HKEY_CURRENT_USER, L"Software\\Box\\Box\\preferences", L"sync_directory_path");
  values->login = readBoxValue(HKEY_CURRENT_USER, L"Software\\Box\\Box\\preferences", L"login_name");
  return values;
}

struct RegistryRoot {
  bool found = false;
  std::wstring root;
  std::optional<std::wstring> login;
};

// The root from the Box keys; the folders it names are looked at on every call.
RegistryRoot readRegistryRoot(ProviderCall& call, bool wantLogin) {
  static SnapshotSlot<RegistryValues> snapshot;
  const auto values = registrySnapshot(call, Watched::Box, snapshot, readRegistryValues);
  RegistryRoot result;
  if (const auto& location = values->location) {
    result.root = *location;
    if (folderExists(*location)) {
      if (const auto sub = combine(*location, L"Box"); sub && folderExists(*sub)) result.root = *sub;
    }
  }
  if (const auto& synced = values->synced) result.root = *synced;
  result.found = !result.root.empty();
  if (wantLogin) result.login = values->login;
  if (!result.found) {
    if (const auto profile = environmentFolder(L"USERPROFILE")) {
      if (const auto folder = combine(*profile, L"Box"); folder && pathExists(*folder)) {
        result.root = *folder;
        result.found = true;
      }
    }
  }
  return result;
}

// The login name from a copy of the client's database: the live file stays untouched by
// SQLite. The copy has a unique name in the user's temporary folder and is always deleted.
// definitive: the copy was read (a login that is not there is an answer too).
struct DatabaseLogin {
  bool definitive = false;
  std::optional<std::wstring> login;
};

// Copies the database to copy. A database in write-ahead-log mode keeps its latest commits in
// its "-wal" file until a checkpoint moves them in, so the log is copied beside the copy (SQLite
// reads it from there), before the database. The pair is kept only when nothing was committed
// or checkpointed meanwhile (the live database's change token unchanged), so that the copy is
// one version of the database; one that keeps changing is copied without its log, as one
// without a log is.
bool copyDatabase(const std::wstring& database, const std::wstring& copy) {
  const std::wstring log = database + L"-wal", copyLog = copy + L"-wal";
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::optional<DatabaseToken> before = databaseToken(database);
    if (!before || !before->wal.exists) break;
    // The log's name beside the copy is not reserved as the copy's is: never written over.
    if (!CopyFileW(log.c_str(), copyLog.c_str(), TRUE)) break;
    const bool copied = CopyFileW(database.c_str(), copy.c_str(), FALSE) != FALSE;
    if (copied && databaseToken(database) == before) return true;
    DeleteFileW(copyLog.c_str());
    if (!copied) break;
  }
  return CopyFileW(database.c_str(), copy.c_str(), FALSE) != FALSE;
}

DatabaseLogin copyDatabaseLogin(const std::wstring& database) {
  DatabaseLogin result;
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return result;
  wchar_t copy[MAX_PATH];
  if (!GetTempFileNameW(folder, L"mxb", 0, copy)) return result;
  if (copyDatabase(database, copy)) {
    const SqliteValue value = readSqliteValue(copy, "select * from preferences where name='login_name'", "value");
    result.definitive = !value.error;
    if (!value.error && value.value) result.login = fromUtf8(*value.value);
  }
  // A read-only connection to a WAL-mode database leaves its side files behind at close.
  DeleteFileW(copy);
  DeleteFileW((std::wstring(copy) + L"-wal").c_str());
  DeleteFileW((std::wstring(copy) + L"-shm").c_str());
  return result;
}

// The copy is made only when the database changed since the last one.
std::optional<std::wstring> readDatabaseLogin(const ProviderCall& call, const std::wstring& database) {
  static DatabaseCache<DatabaseLogin> cache;
  return cache
      .get(call, database, [&] { return copyDatabaseLogin(database); },
           [](const DatabaseLogin& login) { return login.definitive; })
      .login;
}

// The root named by the first line of a root-folder file; none when there is no line.
std::optional<std::wstring> readRootFile(const std::wstring& file) {
  const auto bytes = readFileBytes(file, 4096);
  if (!bytes) return std::nullopt;
  const auto line = firstLine(*bytes);
  if (!line) return std::nullopt;
  return fromUtf8(*line);
}

struct PairNames {
  std::wstring database, rootFile;
};
std::optional<PairNames> pairNames(const std::wstring& local, const FilePair& pair) {
  const auto database = combine(local, pair.database);
  const auto rootFile = combine(local, pair.rootFile);
  if (!database || !rootFile) return std::nullopt;
  return PairNames{*database, *rootFile};
}

// One file pair in a matcher. missingKey is set when its names cannot be formed.
bool matchPair(const ProviderCall& call, const std::wstring& local, const FilePair& pair, const LoweredPath& path,
               FileSourceInfo& info, bool& missingKey) {
  const auto names = pairNames(local, pair);
  if (!names) {
    missingKey = true;
    return false;
  }
  if (!pathExists(names->database) || !pathExists(names->rootFile)) return false;
  const auto root = readRootFile(names->rootFile);
  if (!root) return false;
  if (root->empty()) {
    appendError(info.source, kErrorBox);
    return false;
  }
  const std::wstring lowerRoot = loweredRoot(*root);
  if (!isContained(path, lowerRoot)) return false;
  info.source = L"Box";
  info.relativePath = relativePathIn(path, lowerRoot);
  if (const auto login = readDatabaseLogin(call, names->database)) info.accountId = *login;
  return true;
}

bool configured(std::wstring& root, std::wstring* login, bool& loginKnown) {
  loginKnown = false;
  ProviderCall call;
  const RegistryRoot registry = readRegistryRoot(call, login != nullptr);
  if (registry.found) {
    root = registry.root;
    if (login && registry.login) {
      *login = *registry.login;
      loginKnown = true;
    }
    return true;
  }
  const auto local = environmentFolder(L"LocalAppData");
  if (!local) return false;
  for (const FilePair& pair : {kCurrentPairs[0], kCurrentPairs[1], kLegacyPair}) {
    const auto names = pairNames(*local, pair);
    if (!names || !pathExists(names->database) || !pathExists(names->rootFile)) continue;
    const auto folder = readRootFile(names->rootFile);
    if (!folder || folder->empty() || !pathExists(*folder)) continue;
    root = *folder;
    if (login) {
      if (const auto name = readDatabaseLogin(call, names->database)) {
        *login = *name;
        loginKnown = true;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

bool matchBox(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info) {
  const RegistryRoot registry = readRegistryRoot(call, true);
  if (registry.found) {
    const std::wstring lowerRoot = loweredRoot(registry.root);
    if (!isContained(path, lowerRoot)) return false;
    info.source = L"Box";
    info.accountId = registry.login.value_or(std::wstring());
    info.relativePath = relativePathIn(path, lowerRoot);
    return true;
  }
  const auto local = environmentFolder(L"LocalAppData");
  if (!local) {
    appendError(info.source, kErrorFindingKey);
    return false;
  }
  bool missingKey = false;
  for (const FilePair& pair : kCurrentPairs)
    if (matchPair(call, *local, pair, path, info, missingKey)) return true;
  if (missingKey) appendError(info.source, kErrorFindingKey);
  return false;
}

bool matchBoxSync(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info) {
  const auto local = environmentFolder(L"LocalAppData");
  if (!local) {
    appendError(info.source, kErrorFindingKey);
    return false;
  }
  bool missingKey = false;
  if (matchPair(call, *local, kLegacyPair, path, info, missingKey)) return true;
  if (missingKey) appendError(info.source, kErrorFindingKey);
  return false;
}

}  // namespace Providers

bool isBoxConfigured(std::wstring& root, std::wstring* login) {
  bool loginKnown = false;
  return Providers::configured(root, login, loginKnown);
}

bool isBoxConfigured(const std::wstring& account, std::wstring& root) {
  std::wstring folder, login;
  bool loginKnown = false;
  if (!Providers::configured(folder, &login, loginKnown) || !loginKnown) return false;
  if (!account.empty() && !HashUtils::representsTheSameString(account, login)) return false;
  root = folder;
  return true;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
