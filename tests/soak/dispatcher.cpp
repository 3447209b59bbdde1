// Dispatcher: 16 worker threads dispatch asynchronous and synchronous tasks (and remove some)
// onto the main thread, whose loop also runs nested loops inside tasks, tasks that throw and
// a foreign loop that swallows every message for a while. Checked: every task runs exactly
// once, on the main thread, or was removed and never runs; synchronous callers return; no task
// waits longer than the promised bound once the loop passes messages again; memory stays flat.
#include "soak.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>

#include "pal/threading.h"

namespace soak {
namespace {

using tessmark::meridox::base::threading::RunLoopTask;

constexpr int kWorkers = 16;
// A queued task runs at most about a second after the loop passes messages again; the rest is
// room for a loaded machine.
constexpr ULONGLONG kBoundMs = 1000 + 1000;
constexpr std::size_t kMemoryGrowthKiB = 16 * 1024;

struct Record {
  std::atomic<int> runs{0};
  std::atomic<bool> removed{false};
  std::atomic<bool> reported{false};
  ULONGLONG dispatchedAt = 0;
  ULONGLONG ranAt = 0;
  bool throws = false;
  bool nested = false;
};

struct MainLoop {
  DWORD threadId = 0;
  std::atomic<bool> swallowing{false};
  std::atomic<ULONGLONG> swallowEndedAt{0};
  TaskDispatcher* dispatcher = nullptr;
  std::atomic<long long> longestWait{0};
  std::atomic<ULONGLONG> syncSince[kWorkers] = {};  // a worker's synchronous call under way
};

// When a task queued at dispatchedAt must have run by.
ULONGLONG deadline(const MainLoop& loop, ULONGLONG dispatchedAt) {
  return std::max(dispatchedAt, loop.swallowEndedAt.load()) + kBoundMs;
}

void pump(MainLoop& loop, ULONGLONG forMs) {
  const ULONGLONG until = GetTickCount64() + forMs;
  MSG msg;
  while (GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    while (GetTickCount64() < until && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      try {
        if (!loop.dispatcher->messageProc(&msg)) DispatchMessageW(&msg);
      } catch (const std::runtime_error&) {
        // A task's own failure: the loop goes on, as a host's would.
      }
    }
  }
}

}  // namespace

void dispatcherScenario(Run& run) {
  MainLoop loop;
  loop.threadId = GetCurrentThreadId();
  HWND window = CreateWindowExW(0, L"STATIC", L"soak", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!run.check(window != nullptr, 0, "no message window")) return;
  auto dispatcher = std::make_unique<TaskDispatcher>([id = loop.threadId] { return GetCurrentThreadId() == id; }, window);
  loop.dispatcher = dispatcher.get();
  std::atomic<bool> stop{false};
  std::atomic<int> running{kWorkers};
  std::atomic<std::size_t> warmKiB{0};
  run.threads = kWorkers + 1;
  const ULONGLONG startedAt = GetTickCount64();

  auto body = [&run, &loop](const std::shared_ptr<Record>& record, std::uint64_t step) {
    return RunLoopTask::fromFunction([&run, &loop, record, step] {
      const int runs = ++record->runs;
      record->ranAt = GetTickCount64();
      run.check(runs == 1, step, "a task ran " + std::to_string(runs) + " times");
      run.check(!record->removed, step, "a removed task ran");
      run.check(GetCurrentThreadId() == loop.threadId, step, "a task ran off the main thread");
      if (record->nested) pump(loop, 10);
      if (record->throws) throw std::runtime_error("task failure");
    });
  };

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      auto random = generator(run.seed(), w + 1);
      std::deque<std::shared_ptr<Record>> pending;
      // Drops what ended and reports what waited too long.
      auto sweep = [&](bool final) {
        const ULONGLONG now = GetTickCount64();
        for (auto it = pending.begin(); it != pending.end();) {
          Record& r = **it;
          const bool ended = r.runs > 0 || r.removed;
          if (ended) {
            const long long waited = static_cast<long long>(r.runs ? r.ranAt - r.dispatchedAt : 0);
            if (waited > loop.longestWait) loop.longestWait = waited;
            it = pending.erase(it);
            continue;
          }
          if (!loop.swallowing && now > deadline(loop, r.dispatchedAt) && !r.reported.exchange(true))
            run.violation(static_cast<std::uint64_t>(w), "a task has waited " + std::to_string(now - r.dispatchedAt) +
                                                             " ms" + (final ? " at the end" : ""));
          ++it;
        }
      };
      for (std::uint64_t n = 1; !stop; ++n) {
        const std::uint64_t step = static_cast<std::uint64_t>(w) * 1000000000000ull + n;
        auto record = std::make_shared<Record>();
        const int dice = static_cast<int>(between(random, 0, 99));
        // Few nested loops: the main thread must keep up with the workers, so that a late
        // task means a lost wake-up and not a full queue.
        record->throws = dice < 2;
        record->nested = dice == 2 && between(random, 0, 9) == 0;
        if (record->throws) ++run.faults;
        record->dispatchedAt = GetTickCount64();
        if (between(random, 0, 9) == 0) {
          loop.syncSince[w] = record->dispatchedAt;
          dispatcher->dispatch(body(record, step), true);
          loop.syncSince[w] = 0;
          const ULONGLONG now = GetTickCount64();
          run.check(record->runs == 1, step, "a synchronous dispatch returned before its task ran");
          run.check(now <= deadline(loop, record->dispatchedAt) || loop.swallowing, step,
                    "a synchronous dispatch took " + std::to_string(now - record->dispatchedAt) + " ms (dispatched " +
                        std::to_string(record->dispatchedAt - startedAt) + " ms into the run, last foreign loop ended " +
                        std::to_string(static_cast<long long>(loop.swallowEndedAt - startedAt)) + ")");
        } else {
          const long long id = dispatcher->dispatch(body(record, step), false);
          run.check(id != 0, step, "an asynchronous dispatch was not queued");
          if (id && between(random, 0, 4) == 0) {
            // Removed at once or a little later; a removed task must never run.
            if (between(random, 0, 1)) Sleep(static_cast<DWORD>(between(random, 0, 3)));
            if (dispatcher->removeTask(id)) {
              record->removed = true;
              ++run.faults;
            }
          }
          pending.push_back(record);
        }
        ++run.operations;
        if (n % 64 == 0) sweep(false);
        Sleep(static_cast<DWORD>(between(random, 0, 4)));
      }
      // What is still queued runs once the main loop drains it.
      for (ULONGLONG until = GetTickCount64() + kBoundMs + 3000; !pending.empty() && GetTickCount64() < until;) {
        sweep(false);
        Sleep(10);
      }
      sweep(true);
      for (const auto& r : pending)
        if (!r->runs && !r->removed && !r->reported.exchange(true))
          run.violation(static_cast<std::uint64_t>(w), "a task never ran and was not removed");
      --running;
    });

  // The main thread: its own loop, with a foreign loop that swallows every message now and then.
  auto random = generator(run.seed(), 0);
  ULONGLONG nextForeign = GetTickCount64() + between(random, 100, 800);
  while (running > 0) {
    if (run.timeUp()) stop = true;
    if (!warmKiB && run.elapsedMs() > run.durationMs() / 4) warmKiB = residentKiB();
    if (!stop && GetTickCount64() >= nextForeign) {
      loop.swallowing = true;
      const ULONGLONG until = GetTickCount64() + between(random, 10, 300);
      MSG msg;
      while (GetTickCount64() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        while (GetTickCount64() < until && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
      }
      loop.swallowEndedAt = GetTickCount64();
      loop.swallowing = false;
      ++run.faults;
      nextForeign = GetTickCount64() + between(random, 100, 800);
    }
    pump(loop, 10);
    // A synchronous caller that does not come back: reported, then the loop is woken by hand
    // to tell a lost wake-up from a lost task.
    for (int w = 0; w < kWorkers; ++w) {
      const ULONGLONG since = loop.syncSince[w];
      if (since && !loop.swallowing && GetTickCount64() > deadline(loop, since) + 5000) {
        run.violation(static_cast<std::uint64_t>(w),
                      "a synchronous caller has not returned for " + std::to_string(GetTickCount64() - since) +
                          " ms; waking the loop by hand");
        loop.syncSince[w] = 0;
        dispatcher->notify();
      }
    }
  }
  for (std::thread& worker : workers) worker.join();
  const std::size_t endKiB = residentKiB();
  if (warmKiB)
    run.check(endKiB <= warmKiB + kMemoryGrowthKiB, 0,
              "memory grew from " + std::to_string(warmKiB.load()) + " to " + std::to_string(endKiB) + " KiB");
  dispatcher.reset();
  DestroyWindow(window);
  run.note("longest wait of a task " + std::to_string(loop.longestWait.load()) + " ms");
}

}  // namespace soak
