// The CPU sampler: one system-wide sample a second on a thread of its own.
//
// A Win32 thread woken by an event, and a stop that waits only a bounded time: the sampler may
// be stopped from the library's static destructors, where a joined standard thread hangs the
// exit (the loader lock is held and the thread cannot finish).
#include <windows.h>

#include <atomic>
#include <memory>

#include "filesystem/win32_util.h"
#include "pal/process.h"
#include "process/process_rules.h"

namespace Tessmark::Meridox::PAL::Performance {
namespace {

using FileSystem::Detail::UniqueHandle;
using FileSystem::Detail::toUInt64;

constexpr DWORD kPeriodMs = 1000;
constexpr DWORD kStopWaitMs = 2000;

// Shared by the sampler and its thread, so that a thread that outlives a timed-out stop still
// finds it.
struct SamplerState {
  UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<int> usage{0};
};

DWORD WINAPI sample(void* parameter) {
  const std::unique_ptr<std::shared_ptr<SamplerState>> owned(
      static_cast<std::shared_ptr<SamplerState>*>(parameter));
  SamplerState& state = **owned;
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return 1;
  std::uint64_t lastIdle = toUInt64(idle), lastKernel = toUInt64(kernel), lastUser = toUInt64(user);
  while (WaitForSingleObject(state.stop.get(), kPeriodMs) == WAIT_TIMEOUT) {
    if (!GetSystemTimes(&idle, &kernel, &user)) continue;
    const std::uint64_t i = toUInt64(idle), k = toUInt64(kernel), u = toUInt64(user);
    if (const auto percent = Process::Detail::cpuUsagePercent(i - lastIdle, k - lastKernel, u - lastUser))
      state.usage.store(*percent);
    lastIdle = i;
    lastKernel = k;
    lastUser = u;
  }
  return 0;
}

class Sampler {
public:
  Sampler() : state_(std::make_shared<SamplerState>()) {
    if (!state_->stop) return;
    auto* parameter = new std::shared_ptr<SamplerState>(state_);
    thread_ = UniqueHandle(CreateThread(nullptr, 0, sample, parameter, 0, nullptr));
    if (!thread_) delete parameter;
  }
  ~Sampler() {
    if (!thread_) return;
    SetEvent(state_->stop.get());
    // At process exit the thread is already gone and this returns at once.
    WaitForSingleObject(thread_.get(), kStopWaitMs);
  }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  int usage() const { return state_->usage.load(); }

private:
  std::shared_ptr<SamplerState> state_;
  UniqueHandle thread_;
};

// Set once the holder has been destroyed at exit; constant-initialised, so it can be read at
// any time.
std::atomic<bool> holderGone{false};

class Holder {
public:
  ~Holder() {
    holderGone.store(true);
    AcquireSRWLockExclusive(&lock_);
    sampler_.reset();
    ReleaseSRWLockExclusive(&lock_);
  }
  void start() {
    auto fresh = std::make_unique<Sampler>();
    AcquireSRWLockExclusive(&lock_);
    sampler_.swap(fresh);
    ReleaseSRWLockExclusive(&lock_);
  }
  void stop() {
    std::unique_ptr<Sampler> old;
    AcquireSRWLockExclusive(&lock_);
    sampler_.swap(old);
    ReleaseSRWLockExclusive(&lock_);
  }
  // The running sampler's value, starting one when none runs.
  int usage() {
    AcquireSRWLockExclusive(&lock_);
    if (!sampler_) sampler_ = std::make_unique<Sampler>();
    const int value = sampler_->usage();
    ReleaseSRWLockExclusive(&lock_);
    return value;
  }

private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::unique_ptr<Sampler> sampler_;
};

Holder* holder() {
  if (holderGone.load()) return nullptr;
  static Holder instance;
  return &instance;
}

}  // namespace

void Initialize() {
  if (Holder* h = holder()) h->start();
}

void Uninitialize() {
  if (Holder* h = holder()) h->stop();
}

int CpuUsage() {
  Holder* h = holder();
  return h ? h->usage() : -1;
}

int CpuCores() {
  Holder* h = holder();
  if (!h) return -1;
  h->usage();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

int MemUsage() {
  if (holderGone.load()) return -1;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return -1;
  return static_cast<int>(status.dwMemoryLoad);
}

}  // namespace Tessmark::Meridox::PAL::Performance
