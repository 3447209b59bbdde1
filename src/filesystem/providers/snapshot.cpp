#include "filesystem/providers/snapshot.h"

#include <atomic>
#include <mutex>
#include <span>

#include "filesystem/providers/key_watch.h"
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

// The change notifications of one provider's keys. Each registration has an event of its own:
// registering resets the event it is given, which could swallow what another registration on
// the same event had just signalled.
class Watch {
public:
  explicit Watch(std::span<const Target> targets) : targets_(targets) {
    // At most two registrations per key: the key (or its nearest existing parent) and the
    // parent of that.
    for (std::size_t i = 0; i < 2 * targets.size(); ++i) events_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  const std::vector<HANDLE>& events() const { return events_; }

  bool signalled() const {
    return WaitForMultipleObjects(static_cast<DWORD>(events_.size()), events_.data(), FALSE, 0) != WAIT_TIMEOUT;
  }

  // Closes the watched keys; the events stay for the next arming.
  void disarm() { keys_.clear(); }

  // Registers the notifications again (each fires once). False when one cannot be set up.
  bool arm() {
    // Closing a watched key signals its event: close before the reset, not after.
    keys_.clear();
    for (HANDLE event : events_) {
      if (!event) return false;
      ResetEvent(event);
    }
    for (std::size_t i = 0; i < targets_.size(); ++i)
      if (!watch(targets_[i], &events_[2 * i])) return false;
    return true;
  }

private:
  bool watch(const Target& target, HANDLE* events) {
    return watchKeyPath(
        target.path,
        [&](const std::wstring& at) {
          auto key = std::make_unique<Key>();
          const LSTATUS opened = key->open(target.root, at);
          if (opened == ERROR_SUCCESS) keys_.push_back(std::move(key));
          return opened;
        },
        [&](bool subtree, int slot) { return notify(keys_.back()->get(), subtree, events[slot]); },
        [&](const std::wstring& at) { return Key().open(target.root, at); },
        [&](int slot) { SetEvent(events[slot]); });
  }

  static bool notify(HKEY key, bool subtree, HANDLE event) {
    const DWORD filter = subtree ? kWatchedChanges : REG_NOTIFY_CHANGE_NAME;
    // Not tied to this thread: a registration made by a thread that then exits would fire.
    LSTATUS status = mxRegNotifyChangeKeyValue(key, subtree, filter | REG_NOTIFY_THREAD_AGNOSTIC, event, true);
    if (status == ERROR_INVALID_PARAMETER) status = mxRegNotifyChangeKeyValue(key, subtree, filter, event, true);
    return status == ERROR_SUCCESS;
  }

  std::span<const Target> targets_;
  std::vector<HANDLE> events_;
  std::vector<std::unique_ptr<Key>> keys_;
};

// The watches of all providers. The common case, nothing changed, is one zero wait on all the
// events and takes no lock: a reader holding a lock across that wait would keep a re-arming
// thread out for as long as other readers keep coming. A sequence number per watch, odd while
// that watch is being re-armed, tells a reader that its wait overlapped a re-arming.
class RegistryWatcher {
public:
  RegistryWatcher() {
    for (const Watch& watch : watches_) allEvents_.insert(allEvents_.end(), watch.events().begin(), watch.events().end());
  }

  std::array<Generation, kWatchedCount> poll() {
    const std::array<std::uint64_t, kWatchedCount> before = sequences();
    if (stable(before) && allArmed_.load() &&
        WaitForMultipleObjects(static_cast<DWORD>(allEvents_.size()), allEvents_.data(), FALSE, 0) == WAIT_TIMEOUT) {
      const std::array<Generation, kWatchedCount> generations = current();
      if (sequences() == before) return generations;
    }
    std::lock_guard lock(mutex_);
    bool allArmed = true;
    for (std::size_t i = 0; i < kWatchedCount; ++i) {
      if (generations_[i].load() == 0 || watches_[i].signalled()) {
        ++sequences_[i];
        generations_[i].store(watches_[i].arm() ? ++lastGeneration_ : 0);
        ++sequences_[i];
      }
      allArmed = allArmed && generations_[i].load() != 0;
    }
    allArmed_.store(allArmed);
    return current();
  }

  // Closes every watch and forgets every generation: the next poll arms them again on the keys
  // the predefined roots stand for then, under generations no snapshot was built with.
  void reset() {
    std::lock_guard lock(mutex_);
    allArmed_.store(false);
    for (std::size_t i = 0; i < kWatchedCount; ++i) {
      ++sequences_[i];
      generations_[i].store(0);
      watches_[i].disarm();
      ++sequences_[i];
    }
  }

  // False also when a re-arming of that watch overlapped the question: the caller asks again.
  bool unchanged(std::size_t which, Generation generation) {
    const std::uint64_t before = sequences_[which].load();
    if (before % 2 != 0 || generation == 0 || generations_[which].load() != generation) return false;
    const bool quiet = !watches_[which].signalled();
    return quiet && sequences_[which].load() == before;
  }

private:
  std::array<Generation, kWatchedCount> current() const {
    std::array<Generation, kWatchedCount> generations;
    for (std::size_t i = 0; i < kWatchedCount; ++i) generations[i] = generations_[i].load();
    return generations;
  }
  std::array<std::uint64_t, kWatchedCount> sequences() const {
    std::array<std::uint64_t, kWatchedCount> values;
    for (std::size_t i = 0; i < kWatchedCount; ++i) values[i] = sequences_[i].load();
    return values;
  }
  static bool stable(const std::array<std::uint64_t, kWatchedCount>& values) {
    for (std::uint64_t value : values)
      if (value % 2 != 0) return false;
    return true;
  }

  Watch watches_[kWatchedCount] = {Watch(kOneDriveKeys), Watch(kBoxKeys), Watch(kVeltraneKeys)};
  std::vector<HANDLE> allEvents_;
  std::mutex mutex_;  // one re-arming at a time
  std::array<std::atomic<std::uint64_t>, kWatchedCount> sequences_{};
  std::atomic<bool> allArmed_{false};
  std::array<std::atomic<Generation>, kWatchedCount> generations_{};
  Generation lastGeneration_ = 0;
};

// Made at the first poll under the operating system's registry.
std::atomic<RegistryWatcher*> g_watcher{nullptr};

// Only the operating system's keys can be watched; the virtual and failing back-ends are read
// afresh.
RegistryWatcher* watcher() {
  if (Registry::backEndKind() != Registry::BackEndKind::OperatingSystem) return nullptr;
  // Never destroyed: its keys and events go with the process.
  static RegistryWatcher* const instance = [] {
    auto* made = new RegistryWatcher;
    g_watcher.store(made);
    return made;
  }();
  return instance;
}

// Every kept state alive, for dropKeptState.
struct KeptRegistry {
  std::mutex mutex;
  std::vector<KeptState*> states;
};
KeptRegistry& keptRegistry() {
  // Never destroyed: kept states that are statics of other files unregister at exit.
  static KeptRegistry* const instance = new KeptRegistry;
  return *instance;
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

KeptState::KeptState() {
  KeptRegistry& kept = keptRegistry();
  std::lock_guard lock(kept.mutex);
  kept.states.push_back(this);
}

KeptState::~KeptState() {
  KeptRegistry& kept = keptRegistry();
  std::lock_guard lock(kept.mutex);
  std::erase(kept.states, this);
}

void dropKeptState() {
  // The watches first: a snapshot stored after this under an old generation no longer matches.
  if (RegistryWatcher* w = g_watcher.load()) w->reset();
  KeptRegistry& kept = keptRegistry();
  std::lock_guard lock(kept.mutex);
  for (KeptState* state : kept.states) state->drop();
}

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
    // A log started again from its beginning is written over its old frames: after the first
    // commit, neither its size nor its header moves. The index beside it counts the frames and
    // the commits. Its lock bytes lie beyond the part read here.
    if (auto index = head(database + L"-shm", 48)) token.walIndex = std::move(*index);
  }
  token.journal = fileState(database + L"-journal");
  return token;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
