// The task dispatcher against a real message loop: worker threads queue, the test's thread
// pumps and performs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pal/threading.h"
#include "threading/message_loop.h"

namespace {

using mxpal::test::MessageWindow;
using mxpal::test::pumpUntil;
using tessmark::meridox::base::threading::RunLoopTask;

class Dispatcher : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(window.get(), nullptr);
    dispatcher = std::make_unique<TaskDispatcher>([id = mainId] { return GetCurrentThreadId() == id; },
                                                  window.get());
  }

  // Pumps, handing every message to the dispatcher as a host's loop does.
  bool pump(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
    return pumpUntil(done, [this](MSG& msg) { return dispatcher->messageProc(&msg); }, timeoutMs);
  }

  // Removes and counts the dispatcher's wake-ups waiting in this thread's queue.
  int takeWakeUps() {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, window.get(), TaskDispatcher::taskMessage(),
                        TaskDispatcher::taskMessage(), PM_REMOVE))
      ++count;
    return count;
  }

  // Waits until a wake-up is in this thread's queue, leaving it there.
  bool waitForWakeUp() {
    const ULONGLONG end = GetTickCount64() + 10000;
    MSG msg;
    while (!PeekMessageW(&msg, window.get(), TaskDispatcher::taskMessage(),
                         TaskDispatcher::taskMessage(), PM_NOREMOVE)) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_POSTMESSAGE, 0);
    }
    return true;
  }

  const DWORD mainId = GetCurrentThreadId();
  MessageWindow window;
  std::unique_ptr<TaskDispatcher> dispatcher;
};

TEST_F(Dispatcher, TasksFromManyWorkersAllRunOnTheLoopThreadInTheirThreadsOrder) {
  constexpr int kThreads = 4, kTasks = 500;
  struct Ran { int thread, sequence; DWORD on; };
  std::vector<Ran> ran;  // touched on this thread only, by the tasks
  std::vector<std::vector<long long>> ids(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i)
        ids[t].push_back(dispatcher->dispatch(
            RunLoopTask::fromFunction([&ran, t, i] { ran.push_back({t, i, GetCurrentThreadId()}); }),
            false));
    });
  ASSERT_TRUE(pump([&] { return ran.size() == kThreads * kTasks; })) << ran.size();
  for (auto& w : workers) w.join();

  std::vector<int> next(kThreads, 0);
  for (const Ran& r : ran) {
    EXPECT_EQ(r.on, mainId);
    EXPECT_EQ(r.sequence, next[r.thread]++) << "thread " << r.thread;
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next[t], kTasks);
    for (int i = 1; i < kTasks; ++i) EXPECT_GT(ids[t][i], ids[t][i - 1]);
    EXPECT_GT(ids[t][0], 0);
  }
}

TEST_F(Dispatcher, SynchronousCallsFromSeveralThreadsReturnAfterTheirTaskRan) {
  constexpr int kThreads = 4, kCalls = 50;
  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        bool done = false;  // written by the loop thread, read here after the call
        DWORD on = 0;
        const long long id = dispatcher->dispatch(
            RunLoopTask::fromFunction([&] { on = GetCurrentThreadId(); done = true; }), true);
        if (!done || on != mainId || id <= 0) ++failures;
      }
      ++finished;
      // Wakes the pump: the last task may have run before this thread counted itself.
      PostMessageW(window.get(), WM_NULL, 0, 0);
    });
  ASSERT_TRUE(pump([&] { return finished == kThreads; }));
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(Dispatcher, SynchronousOnTheLoopThreadRunsAtOnceAndPostsNothing) {
  bool ran = false;
  EXPECT_EQ(dispatcher->dispatch(RunLoopTask::fromFunction([&] { ran = true; }), true), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(takeWakeUps(), 0);
}

TEST_F(Dispatcher, QueuedTasksRunInIdOrderOnlyForTheRegisteredMessage) {
  std::vector<long long> order;
  long long first = 0, second = 0;
  std::thread worker([&] {
    first = dispatcher->dispatch(RunLoopTask::fromFunction([&] { order.push_back(1); }), false);
    second = dispatcher->dispatch(RunLoopTask::fromFunction([&] { order.push_back(2); }), false);
  });
  worker.join();
  EXPECT_EQ(second, first + 1);

  MSG other{window.get(), WM_USER + 1, 0, 0, 0, {}};
  EXPECT_FALSE(dispatcher->messageProc(&other));
  EXPECT_TRUE(order.empty());

  MSG wake{window.get(), TaskDispatcher::taskMessage(), 0, 0, 0, {}};
  EXPECT_TRUE(dispatcher->messageProc(&wake));
  EXPECT_EQ(order, (std::vector<long long>{1, 2}));
  EXPECT_FALSE(dispatcher->removeTask(first));
}

TEST_F(Dispatcher, RemovedTaskNeverRuns) {
  bool ran = false;
  const long long id = dispatcher->dispatch(RunLoopTask::fromFunction([&] { ran = true; }), false);
  EXPECT_TRUE(dispatcher->removeTask(id));
  EXPECT_FALSE(dispatcher->removeTask(id));
  dispatcher->performTasks();
  EXPECT_FALSE(ran);
}

// The queue may hold the last reference to a removed task, and its destructor may wait for
// another thread that uses the dispatcher: it must not run under the dispatcher's lock.
TEST_F(Dispatcher, ARemovedTaskIsDestroyedOutsideTheLock) {
  struct Probe final : tessmark::meridox::base::threading::RunLoopTaskObject {
    TaskDispatcher* dispatcher = nullptr;
    HANDLE* helper = nullptr;
    bool* otherThreadGotIn = nullptr;
    void run() override {}
    ~Probe() override {
      *helper = CreateThread(nullptr, 0, [](void* d) -> DWORD {
        static_cast<TaskDispatcher*>(d)->removeTask(-1);
        return 0;
      }, dispatcher, 0, nullptr);
      *otherThreadGotIn = WaitForSingleObject(*helper, 5000) == WAIT_OBJECT_0;
    }
  };
  HANDLE helper = nullptr;
  bool otherThreadGotIn = false;
  auto probe = std::make_shared<Probe>();
  probe->dispatcher = dispatcher.get();
  probe->helper = &helper;
  probe->otherThreadGotIn = &otherThreadGotIn;
  const long long id = dispatcher->dispatch(RunLoopTask(std::move(probe)), false);
  EXPECT_TRUE(dispatcher->removeTask(id));
  ASSERT_NE(helper, nullptr) << "the task was not destroyed with its removal";
  WaitForSingleObject(helper, INFINITE);
  CloseHandle(helper);
  EXPECT_TRUE(otherThreadGotIn);
}

TEST_F(Dispatcher, TaskQueuedByATaskRunsInTheSameCall) {
  std::vector<int> order;
  dispatcher->dispatch(RunLoopTask::fromFunction([&] {
    order.push_back(1);
    dispatcher->dispatch(RunLoopTask::fromFunction([&] { order.push_back(3); }), false);
    // Synchronous on the loop thread: inline, before the queued one.
    dispatcher->dispatch(RunLoopTask::fromFunction([&] { order.push_back(2); }), true);
  }), false);
  dispatcher->performTasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Dispatcher, ATaskThatPumpsRunsTasksQueuedMeanwhile) {
  std::vector<int> order;
  dispatcher->dispatch(RunLoopTask::fromFunction([&] {
    order.push_back(1);
    std::thread([&] {
      dispatcher->dispatch(RunLoopTask::fromFunction([&] { order.push_back(2); }), false);
    }).join();
    // A nested loop, as a modal dialog runs one: the new task needs a wake-up of its own.
    pump([&] { return order.size() == 2; });
    order.push_back(3);
  }), false);
  takeWakeUps();
  dispatcher->performTasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A task may destroy the dispatcher that runs it, as a host closing its main window does; the
// performTasks calls on the stack then touch nothing of it. The storage is overwritten at
// once, as a reuse of the freed memory would.
TEST_F(Dispatcher, ATaskMayDestroyTheDispatcherThatRunsIt) {
  alignas(TaskDispatcher) unsigned char storage[sizeof(TaskDispatcher)];
  TaskDispatcher* own = new (storage) TaskDispatcher([] { return true; }, window.get());
  std::vector<int> ran;
  own->dispatch(RunLoopTask::fromFunction([&] {
    ran.push_back(1);
    own->dispatch(RunLoopTask::fromFunction([&] {
      ran.push_back(3);
      own->~TaskDispatcher();
      std::memset(storage, 0xFF, sizeof storage);
    }), false);
    own->dispatch(RunLoopTask::fromFunction([&] { ran.push_back(0); }), false);  // dropped
    own->performTasks();  // as a nested message loop would
    ran.push_back(4);
  }), false);
  own->dispatch(RunLoopTask::fromFunction([&] { ran.push_back(2); }), false);
  own->performTasks();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  takeWakeUps();
}

// A synchronous caller whose task is taken away is released, not left waiting.
TEST_F(Dispatcher, SynchronousCallerIsReleasedWhenItsTaskIsRemovedOrDropped) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "dispatcher destroyed" : "task removed");
    // Consume any wake-up so that the worker's dispatch posts one we can wait for.
    takeWakeUps();
    dispatcher->performTasks();
    const long long probe = dispatcher->dispatch(RunLoopTask::fromFunction([] {}), false);
    takeWakeUps();
    dispatcher->performTasks();

    std::atomic<bool> ran{false};
    std::atomic<long long> result{-1};
    std::thread worker([&] {
      result = dispatcher->dispatch(RunLoopTask::fromFunction([&] { ran = true; }), true);
    });
    ASSERT_TRUE(waitForWakeUp());
    if (destroy) dispatcher.reset();
    else EXPECT_TRUE(dispatcher->removeTask(probe + 1));
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(result, probe + 1);
    if (destroy) break;
  }
}

TEST_F(Dispatcher, SynchronousCallerIsReleasedWhenItsTaskThrows) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    dispatcher->dispatch(RunLoopTask::fromFunction([] { throw std::runtime_error("task"); }), true);
    returned = true;
  });
  bool caught = false;
  pumpUntil([&] { return caught; }, [&](MSG& msg) {
    try {
      return dispatcher->messageProc(&msg);
    } catch (const std::runtime_error&) {
      caught = true;
      return true;
    }
  });
  worker.join();
  EXPECT_TRUE(caught);
  EXPECT_TRUE(returned);
}

TEST_F(Dispatcher, AFailedPostKeepsAsynchronousTasksAndReturnsSynchronousOnes) {
  MessageWindow gone;
  const HWND stale = gone.get();
  DestroyWindow(stale);
  TaskDispatcher orphan([] { return false; }, stale);
  std::vector<int> ran;
  const long long first = orphan.dispatch(RunLoopTask::fromFunction([&] { ran.push_back(1); }), false);
  // A synchronous caller is not left waiting for a loop that will never come: its task is
  // taken back unrun.
  EXPECT_EQ(orphan.dispatch(RunLoopTask::fromFunction([&] { ran.push_back(2); }), true), 0);
  const long long third = orphan.dispatch(RunLoopTask::fromFunction([&] { ran.push_back(3); }), false);
  EXPECT_GT(first, 0);
  EXPECT_GT(third, first);
  orphan.notify();  // cannot be posted either
  EXPECT_TRUE(ran.empty());
  // The lost wake-up left the asynchronous tasks queued for the next messageProc.
  MSG wake{stale, TaskDispatcher::taskMessage(), 0, 0, 0, {}};
  EXPECT_TRUE(orphan.messageProc(&wake));
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

// A loop that takes the wake-up off the queue without calling messageProc (a modal box, a
// dialog's own loop) must not strand what was queued: nothing else is dispatched afterwards.
TEST_F(Dispatcher, ASwallowedWakeUpIsPostedAgainByItself) {
  int ran = 0;
  for (int i = 0; i < 100; ++i) dispatcher->dispatch(RunLoopTask::fromFunction([&] { ++ran; }), false);
  // One wake-up for the burst (a second only if the re-post's 30 ms passed meanwhile).
  const int wakeUps = takeWakeUps();
  EXPECT_GE(wakeUps, 1);
  EXPECT_LE(wakeUps, 2);
  EXPECT_TRUE(pump([&] { return ran == 100; }, 5000)) << ran;

  // Swallowed again and again by a foreign loop for a while, then the host pumps: it runs.
  dispatcher->dispatch(RunLoopTask::fromFunction([&] { ++ran; }), false);
  const ULONGLONG foreignUntil = GetTickCount64() + 3000;
  int swallowed = 0;
  while (swallowed < 3 && GetTickCount64() < foreignUntil) {
    swallowed += takeWakeUps();
    Sleep(5);
  }
  EXPECT_GE(swallowed, 3);  // the first and two re-posts, all taken by the foreign loop
  EXPECT_TRUE(pump([&] { return ran == 101; }, 5000)) << ran;
}

TEST_F(Dispatcher, ASynchronousDispatchAfterASwallowedWakeUpRuns) {
  std::atomic<int> ran{0};
  dispatcher->dispatch(RunLoopTask::fromFunction([&] { ++ran; }), false);
  ASSERT_EQ(takeWakeUps(), 1);  // swallowed
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    dispatcher->dispatch(RunLoopTask::fromFunction([&] { ++ran; }), true);
    returned = true;
    PostMessageW(window.get(), WM_NULL, 0, 0);
  });
  const bool done = pump([&] { return returned.load(); }, 5000);
  if (!done) dispatcher->performTasks();  // release the worker so the test can end
  worker.join();
  EXPECT_TRUE(done) << "the synchronous caller was stranded";
  EXPECT_EQ(ran, 2);
}

TEST_F(Dispatcher, TasksBehindAThrowingTaskRunWhenTheHostPumpsOn) {
  std::vector<int> ran;
  dispatcher->dispatch(RunLoopTask::fromFunction([] { throw std::runtime_error("first"); }), false);
  dispatcher->dispatch(RunLoopTask::fromFunction([&] { ran.push_back(2); }), false);
  dispatcher->dispatch(RunLoopTask::fromFunction([&] { ran.push_back(3); }), false);
  int caught = 0;
  const bool done = pumpUntil([&] { return ran.size() == 2; }, [&](MSG& msg) {
    try {
      return dispatcher->messageProc(&msg);
    } catch (const std::runtime_error&) {
      ++caught;
      return true;
    }
  }, 5000);
  EXPECT_TRUE(done) << "the tasks behind the throwing one were stranded";
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

}  // namespace
