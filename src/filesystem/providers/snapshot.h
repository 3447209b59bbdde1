// Snapshots of the providers' configuration and the change tokens that say when one is out of
// date. A snapshot is immutable once published and shared by all threads; every call checks the
// tokens of what it is about to use, so that no answer comes from a configuration older than the
// call:
// - registry keys: a change notification per provider, polled with a zero wait (one wait for
//   all providers per call);
// - small files: their bytes, read again and compared;
// - client databases: size and last-write time of the database and its -wal and -journal files,
//   the database header's change counter, the -wal file's header and the header of its index.
// MXPAL_PROVIDER_SNAPSHOT=0 turns all of it off, and the network-path answers kept per drive
// too: every call reads afresh.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

// False when MXPAL_PROVIDER_SNAPSHOT is "0".
bool snapshotsEnabled();

// The providers whose registry keys are watched.
enum class Watched : std::size_t { OneDrive, Box, Veltrane };
inline constexpr std::size_t kWatchedCount = 3;

// Registry generation of one provider: 0 means "read the registry afresh" (snapshots off, a
// back-end the operating system cannot watch, or a watch that could not be set up); any other
// value changes whenever a notification fired for that provider's keys.
using Generation = std::uint64_t;

// The registry generations of every provider, polled once with a zero wait (re-arming the
// watches that fired).
std::array<Generation, kWatchedCount> pollRegistry();
// Whether nothing changed in the provider's keys since generation was polled: checked after
// reading, so that a read that overlapped a change is not kept.
bool registryUnchanged(Watched which, Generation generation);

// What one exported call knows: whether snapshots are on, and the registry generations, polled
// at the first need and then kept for the rest of the call.
class ProviderCall {
public:
  ProviderCall() : snapshots_(snapshotsEnabled()) {}
  bool snapshots() const { return snapshots_; }
  Generation registry(Watched which);
  // Polls again at the next need: what was polled turned out to be out of date.
  void repoll() { generations_.reset(); }

private:
  bool snapshots_;
  std::optional<std::array<Generation, kWatchedCount>> generations_;
};

// State kept between calls that a start-over drops (see dropKeptState). Registers itself for
// its lifetime; the kept objects are function-local statics.
class KeptState {
public:
  KeptState();
  virtual ~KeptState();
  KeptState(const KeptState&) = delete;
  KeptState& operator=(const KeptState&) = delete;
  virtual void drop() = 0;
};

// Drops every snapshot and database value kept and closes the key watches, which are set up
// again at the next poll: from then on the providers read the hives in force, also after a
// redirection of a predefined key that no watch would ever report. Calls in progress finish
// with what they had read; nothing they keep outlives the new watches' first generation.
void dropKeptState();

// One published snapshot, replaced whole.
template <class T>
class SnapshotSlot final : public KeptState {
public:
  std::shared_ptr<const T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void drop() override { store(nullptr); }

private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

// How many reads a call makes before it gives up waiting for keys that keep changing and
// answers from a read of its own, as without snapshots.
inline constexpr int kConsistentReadAttempts = 8;

// A registry-backed snapshot: built after polling, kept only when no notification fired while
// it was read. Build is called with the generation it is read under (0: afresh, not kept).
template <class T, class Build>
std::shared_ptr<const T> registrySnapshot(ProviderCall& call, Watched which, SnapshotSlot<T>& slot, Build build) {
  Generation generation = call.registry(which);
  if (generation == 0) return build(Generation{0});
  if (auto current = slot.load(); current && current->generation == generation) return current;
  for (int attempt = 0; attempt < kConsistentReadAttempts && generation != 0; ++attempt) {
    std::shared_ptr<const T> built = build(generation);
    if (registryUnchanged(which, generation)) {
      slot.store(built);
      return built;
    }
    generation = pollRegistry()[static_cast<std::size_t>(which)];
  }
  // The keys keep changing: answer from a read of this call, as without snapshots.
  return build(Generation{0});
}

// State of a file by name, without opening it.
struct FileState {
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;
  bool operator==(const FileState&) const = default;
};
FileState fileState(const std::wstring& path);

// The change token of a SQLite database; none when its header cannot be read.
struct DatabaseToken {
  FileState database, wal, journal;
  std::vector<std::uint8_t> header;     // the first 100 bytes (the change counter is at 24)
  std::vector<std::uint8_t> walHeader;  // the first 32 bytes of the -wal file
  std::vector<std::uint8_t> walIndex;   // the first 48 bytes of the -shm file (frame count, change counter)
  bool operator==(const DatabaseToken&) const = default;
};
std::optional<DatabaseToken> databaseToken(const std::wstring& database);

// Values read from client databases, each kept with the token of the database it was read from.
template <class T>
class DatabaseCache final : public KeptState {
public:
  // The value for database: the kept one when the token is unchanged, else read() afresh, and
  // kept when keep(value) holds (a failure that may pass, a lock, is read again next time).
  template <class Read, class Keep>
  T get(const ProviderCall& call, const std::wstring& database, Read read, Keep keep) {
    if (!call.snapshots()) return read();
    const std::optional<DatabaseToken> token = databaseToken(database);
    if (!token) return read();
    {
      std::lock_guard lock(mutex_);
      if (const auto found = entries_.find(database); found != entries_.end() && found->second->token == *token)
        return found->second->value;
    }
    // Read after taking the token: a change during the read leaves a token that no longer
    // matches, so the next call reads again.
    auto entry = std::make_shared<const Entry>(Entry{*token, read()});
    if (!keep(entry->value)) return entry->value;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[database] = entry;
    return entry->value;
  }
  void drop() override {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

private:
  // Databases are named by the environment folders; a host that switches them now and then
  // must not grow this without end.
  static constexpr std::size_t kMaxEntries = 16;
  struct Entry {
    DatabaseToken token;
    T value;
  };
  std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<const Entry>> entries_;
};

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
