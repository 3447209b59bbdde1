#include "filesystem/providers/snapshot.h"

#include <shared_mutex>
#include <span>

#include "filesystem/providers/system.h"
#include "filesystem/win32_util.h"
#include "pal/registry.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {
namespace {

struct Target {
  HKEY root;
  const wchar_t* path;
};
// The keys each provider reads (all of them below these).
const Target kOneDriveKeys[] = {{HKEY_CURRENT_USER, L"Software\\Microsoft\\OneDrive\\Accounts"}};
const Target kBoxKeys[] = {{HKEY_LOCAL_MACHINE, L"Software\\Box\\Box"}, {HKEY_CURRENT_USER, L"Software\\Box\\Box"}};
const Target kVeltraneKeys[] = {{HKEY_CURRENT_USER, L"Software\\Tessmark\\Tessmark Drive"}};

constexpr DWORD kWatchedChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

std::wstring parentOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The change notifications of one provider's keys, all signalling one event.
class Watch {
public:
  explicit Watch(std::span<const Target> targets)
      : targets_(targets), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  HANDLE event() const { return event_; }

  // Registers the notifications again (each fires once). False when one cannot be set up.
  bool arm() {
    // Closing a watched key signals its event: close before the reset, not after.
    keys_.clear();
    if (!event_) return false;
    ResetEvent(event_);
    for (const Target& target : targets_)
      if (!watch(target)) return false;
    return true;
  }

private:
  // An existing key is watched with its whole subtree, and its parent for the key's own
  // deletion (which does not reach the key's watchers everywhere). A missing key is watched
  // through its nearest existing parent, for the name appearing.
  bool watch(const Target& target) {
    std::wstring at = target.path;
    bool exact = true;
    for (;;) {
      auto key = std::make_unique<Key>();
      const LSTATUS opened = key->open(target.root, at);
      if (opened == ERROR_SUCCESS) {
        if (!notify(key->get(), exact)) return false;
        keys_.push_back(std::move(key));
        if (!exact || at.empty()) return true;
      } else if (opened != ERROR_FILE_NOT_FOUND || at.empty()) {
        // A key we may not open could change without a name appearing above it.
        return false;
      }
      exact = false;
      at = parentOf(at);
    }
  }

  bool notify(HKEY key, bool subtree) {
    const DWORD filter = subtree ? kWatchedChanges : REG_NOTIFY_CHANGE_NAME;
    // Not tied to this thread: a registration made by a thread that then exits would fire.
    LSTATUS status = mxRegNotifyChangeKeyValue(key, subtree, filter | REG_NOTIFY_THREAD_AGNOSTIC, event_, true);
    if (status == ERROR_INVALID_PARAMETER) status = mxRegNotifyChangeKeyValue(key, subtree, filter, event_, true);
    return status == ERROR_SUCCESS;
  }

  std::span<const Target> targets_;
  HANDLE event_;
  std::vector<std::unique_ptr<Key>> keys_;
};

class RegistryWatcher {
public:
  std::array<Generation, kWatchedCount> poll() {
    {
      std::shared_lock lock(mutex_);
      if (allArmed_ && WaitForMultipleObjects(kWatchedCount, events_, FALSE, 0) == WAIT_TIMEOUT) return generations_;
    }
    std::unique_lock lock(mutex_);
    allArmed_ = true;
    for (std::size_t i = 0; i < kWatchedCount; ++i) {
      if (generations_[i] == 0 || WaitForSingleObject(events_[i], 0) != WAIT_TIMEOUT)
        generations_[i] = watches_[i].arm() ? ++lastGeneration_ : 0;
      allArmed_ = allArmed_ && generations_[i] != 0;
    }
    return generations_;
  }

  bool unchanged(std::size_t which, Generation generation) {
    std::shared_lock lock(mutex_);
    return generation != 0 && generations_[which] == generation &&
           WaitForSingleObject(events_[which], 0) == WAIT_TIMEOUT;
  }

private:
  Watch watches_[kWatchedCount] = {Watch(kOneDriveKeys), Watch(kBoxKeys), Watch(kVeltraneKeys)};
  HANDLE events_[kWatchedCount] = {watches_[0].event(), watches_[1].event(), watches_[2].event()};
  std::shared_mutex mutex_;
  std::array<Generation, kWatchedCount> generations_{};
  Generation lastGeneration_ = 0;
  bool allArmed_ = false;
};

// Only the operating system's keys can be watched; the virtual and failing back-ends are read
// afresh.
RegistryWatcher* watcher() {
  if (Registry::backEndKind() != Registry::BackEndKind::OperatingSystem) return nullptr;
  // Never destroyed: its keys and events go with the process.
  static RegistryWatcher* const instance = new RegistryWatcher;
  return instance;
}

std::optional<std::vector<std::uint8_t>> head(const std::wstring& path, DWORD bytes) {
  const Detail::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> data(bytes);
  DWORD got = 0;
  if (!ReadFile(file.get(), data.data(), bytes, &got, nullptr)) return std::nullopt;
  data.resize(got);
  return data;
}

}  // namespace

bool snapshotsEnabled() {
  wchar_t value[4];
  const DWORD n = GetEnvironmentVariableW(L"MXPAL_PROVIDER_SNAPSHOT", value, 4);
  return !(n == 1 && value[0] == L'0');
}

std::array<Generation, kWatchedCount> pollRegistry() {
  RegistryWatcher* w = watcher();
  return w ? w->poll() : std::array<Generation, kWatchedCount>{};
}

bool registryUnchanged(Watched which, Generation generation) {
  RegistryWatcher* w = watcher();
  return w && w->unchanged(static_cast<std::size_t>(which), generation);
}

Generation ProviderCall::registry(Watched which) {
  if (!snapshots_) return 0;
  if (!generations_) generations_ = pollRegistry();
  return (*generations_)[static_cast<std::size_t>(which)];
}

FileState fileState(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
  return {true, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
          Detail::toUInt64(data.ftLastWriteTime)};
}

std::optional<DatabaseToken> databaseToken(const std::wstring& database) {
  DatabaseToken token;
  token.database = fileState(database);
  if (!token.database.exists) return std::nullopt;
  // Size and time alone miss a same-size write within one tick of the clock: the change
  // counter (rollback journal) or the -wal header (write-ahead log) moves with every write.
  auto header = head(database, 100);
  if (!header) return std::nullopt;
  token.header = std::move(*header);
  const std::wstring wal = database + L"-wal";
  token.wal = fileState(wal);
  if (token.wal.exists) {
    auto walHeader = head(wal, 32);
    if (!walHeader) return std::nullopt;
    token.walHeader = std::move(*walHeader);
  }
  token.journal = fileState(database + L"-journal");
  return token;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
