// Locks, events, thread identity, stack addresses and the floating-point set-up.
#include <gtest/gtest.h>

#include <float.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pal/threading.h"

namespace {

namespace Thread = Tessmark::Meridox::PAL::Thread;

// A Win32 thread running f, so that its progress can be waited for with a time-out.
class Worker {
public:
  explicit Worker(std::function<void()> f) : m_f(std::move(f)) {
    m_thread = CreateThread(nullptr, 0, &Worker::entry, this, 0, nullptr);
  }
  ~Worker() {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
  bool finishedWithin(DWORD ms) { return WaitForSingleObject(m_thread, ms) == WAIT_OBJECT_0; }
  HANDLE handle() const { return m_thread; }

private:
  static DWORD WINAPI entry(void* self) {
    static_cast<Worker*>(self)->m_f();
    return 0;
  }
  std::function<void()> m_f;
  HANDLE m_thread;
};

template <typename T>
bool alignedTo128(T* p) { return reinterpret_cast<std::uintptr_t>(p) % 128 == 0; }

TEST(Locks, ObjectsAreCacheLineAlignedAndNullIsAcceptedOnDelete) {
  Thread::MxCrit* crit = Thread::MxCrit::newClass();
  Thread::MxCritRecurse* recurse = Thread::MxCritRecurse::newClass();
  Thread::MxEventObj* event = Thread::MxEventObj::newClass();
  ASSERT_TRUE(crit && recurse && event);
  EXPECT_TRUE(alignedTo128(crit) && alignedTo128(recurse) && alignedTo128(event));
  Thread::MxCrit::deleteClass(crit);
  Thread::MxCritRecurse::deleteClass(recurse);
  Thread::MxEventObj::deleteClass(event);
  Thread::MxCrit::deleteClass(nullptr);
  Thread::MxCritRecurse::deleteClass(nullptr);
  Thread::MxEventObj::deleteClass(nullptr);
}

TEST(Locks, ExclusiveHoldsSerialiseWriters) {
  Thread::MxCrit* crit = Thread::MxCrit::newClass();
  Thread::MxCritRecurse* recurse = Thread::MxCritRecurse::newClass();
  long long a = 0, b = 0;  // plain counters: only the locks keep the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        crit->lock(); ++a; crit->unlock();
        recurse->lockRead(); ++b; recurse->unlockRead();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(a, 80000);
  EXPECT_EQ(b, 80000);
  Thread::MxCrit::deleteClass(crit);
  Thread::MxCritRecurse::deleteClass(recurse);
}

TEST(Locks, ReadersShareAndAWriterWaitsForThem) {
  Thread::MxCrit* crit = Thread::MxCrit::newClass();
  crit->lockRead();
  Worker reader([&] { crit->lockRead(); crit->unlockRead(); });
  EXPECT_TRUE(reader.finishedWithin(5000)) << "a second reader was kept out";
  Worker writer([&] { crit->lock(); crit->unlock(); });
  EXPECT_FALSE(writer.finishedWithin(50)) << "a writer got in past a reader";
  crit->unlockRead();
  EXPECT_TRUE(writer.finishedWithin(5000));
  Thread::MxCrit::deleteClass(crit);
}

TEST(Locks, RecursiveLockIsReenteredByItsOwnerOnly) {
  Thread::MxCritRecurse* recurse = Thread::MxCritRecurse::newClass();
  recurse->lock();
  recurse->lockRead();  // the same thread: no deadlock
  Worker other([&] { recurse->lock(); recurse->unlock(); });
  recurse->unlockRead();
  EXPECT_FALSE(other.finishedWithin(50)) << "another thread got in while still held once";
  recurse->unlock();
  EXPECT_TRUE(other.finishedWithin(5000));
  Thread::MxCritRecurse::deleteClass(recurse);
}

TEST(Events, ASignalReleasesOneWaitAndResets) {
  Thread::MxEventObj* event = Thread::MxEventObj::newClass();
  EXPECT_EQ(event->waitForSignal(0), 1u);
  event->signal();
  EXPECT_EQ(event->waitForSignal(0), 0u);
  EXPECT_EQ(event->waitForSignal(0), 1u);

  std::atomic<int> woken{0};
  {
    Worker first([&] { event->waitForSignal(); ++woken; });
    Worker second([&] { event->waitForSignal(); ++woken; });
    event->signal();
    const HANDLE both[] = {first.handle(), second.handle()};
    const DWORD one = WaitForMultipleObjects(2, both, FALSE, 5000);
    ASSERT_LT(one - WAIT_OBJECT_0, 2u);
    EXPECT_EQ(WaitForSingleObject(both[1 - (one - WAIT_OBJECT_0)], 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(woken, 1);
    event->signal();
  }
  EXPECT_EQ(woken, 2);
  Thread::MxEventObj::deleteClass(event);
}

// Each test case is a process of its own, so this one sees the identities unset.
TEST(ThreadIdentity, UnsetUntilInitialisedThenOnlyOnThatThread) {
  const unsigned long long self = GetCurrentThreadId();
  EXPECT_FALSE(Thread::isMainThread());
  EXPECT_FALSE(Thread::isUiThread());
  EXPECT_FALSE(Thread::isMainThreadId(self));
  EXPECT_FALSE(Thread::isMainThreadId(0));

  Thread::initializeMainThread();
  bool workerMain = true, workerUi = false;
  std::thread([&] {
    Thread::initializeUiThread();
    workerMain = Thread::isMainThread();
    workerUi = Thread::isUiThread();
  }).join();
  EXPECT_TRUE(Thread::isMainThread());
  EXPECT_TRUE(Thread::isMainThreadId(self));
  EXPECT_FALSE(Thread::isMainThreadId(self + 1));
  EXPECT_FALSE(workerMain);
  EXPECT_TRUE(workerUi);
  EXPECT_FALSE(Thread::isUiThread());
}

__attribute__((noinline)) std::uintptr_t addressOfAPoppedLocal() {
  volatile int local = 1;
  return reinterpret_cast<std::uintptr_t>(&local);
}

TEST(ThreadIdentity, StackAddressesAreThoseOfThisThreadsLiveFrames) {
  int local = 0;
  EXPECT_TRUE(Thread::isStackAddress(&local));
  auto heap = std::make_unique<int>(0);
  EXPECT_FALSE(Thread::isStackAddress(heap.get()));
  EXPECT_FALSE(Thread::isStackAddress(reinterpret_cast<const void*>(addressOfAPoppedLocal())));
  static int global = 0;
  EXPECT_FALSE(Thread::isStackAddress(&global));
  bool seenFromAnotherThread = true;
  std::thread([&] { seenFromAnotherThread = Thread::isStackAddress(&local); }).join();
  EXPECT_FALSE(seenFromAnotherThread);
}

TEST(ThreadIdentity, InitFpuMasksEveryFloatingPointException) {
  unsigned before = 0, after = 0;
  double quotient = 0;
  std::thread([&] {
    _control87(0, _EM_ZERODIVIDE | _EM_INVALID);  // unmask two, as a host's code might
    before = _control87(0, 0) & _MCW_EM;
    Thread::initFPU();
    after = _control87(0, 0) & _MCW_EM;
    volatile double zero = 0.0;
    quotient = 1.0 / zero;  // would raise with the exception unmasked
  }).join();
  EXPECT_NE(before, static_cast<unsigned>(_MCW_EM));
  EXPECT_EQ(after, static_cast<unsigned>(_MCW_EM));
  EXPECT_GT(quotient, DBL_MAX);
}

}  // namespace
