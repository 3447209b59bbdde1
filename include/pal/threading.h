/// \file
/// Threads and tasks: the main-thread task dispatcher, locks, events, the identity of the main
/// and user-interface threads, and window timers that call back with a View.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "pal/export.h"

namespace tessmark::meridox::base::threading {

/// A unit of work handed to a run loop. Slot order is a contract with the modules that
/// implement it: the destructor, then run. GCC gives the virtual destructor two vtable entries
/// (complete and deleting), so the table is binary-compatible with GCC-built tasks.
class RunLoopTaskObject {
public:
  virtual ~RunLoopTaskObject() = default;
  virtual void run() = 0;
};

/// A shared reference to a task object; copies share it.
class RunLoopTask {
public:
  RunLoopTask() = default;
  explicit RunLoopTask(std::shared_ptr<RunLoopTaskObject> task) : m_task(std::move(task)) {}
  /// Wraps a callable in a task object.
  static RunLoopTask fromFunction(std::function<void()> function);

  const std::shared_ptr<RunLoopTaskObject>& object() const { return m_task; }
  explicit operator bool() const { return m_task != nullptr; }
  void run() const { if (m_task) m_task->run(); }

private:
  std::shared_ptr<RunLoopTaskObject> m_task;
};

inline RunLoopTask RunLoopTask::fromFunction(std::function<void()> function) {
  struct FunctionTask final : RunLoopTaskObject {
    explicit FunctionTask(std::function<void()> f) : f(std::move(f)) {}
    void run() override { if (f) f(); }
    std::function<void()> f;
  };
  return RunLoopTask(std::make_shared<FunctionTask>(std::move(function)));
}

/// Where other modules post work without knowing about windows. Slot order is a contract:
/// destructor (two entries under GCC), dispatch, removeTask.
class IRunLoop {
public:
  virtual ~IRunLoop() = default;
  /// Runs task on the loop's thread. Returns the queued task's id (never 0), or 0 when the
  /// task ran at once or could not be queued.
  virtual long long dispatch(const RunLoopTask& task, bool synchronous) = 0;
  /// Whether a queued, not yet started task with that id was removed; it never runs.
  virtual bool removeTask(long long id) = 0;
};

}  // namespace tessmark::meridox::base::threading

/// Hands tasks from any thread to the thread whose message loop serves `window`: tasks are
/// queued, a registered message "WM_MxMrdxAppMainThreadDispatcherPerformTaskMsg" wakes that
/// thread, and messageProc runs every queued task in the order queued.
///
/// One wake-up serves every task queued before it is consumed, so a burst of dispatches costs
/// one posted message, not one per task. No queued task waits for a later dispatch to be woken:
/// - a synchronous dispatch always posts a wake-up of its own;
/// - while tasks are queued and a wake-up has not been consumed (a modal or foreign loop may
///   have taken it off the queue without calling messageProc), it is posted again 30 ms after
///   it was posted, then at doubling intervals of at most one second, until a performTasks
///   starts; once it has been posted again, the next other message that messageProc sees also
///   posts it. A queued task therefore runs at most about a second after the thread's loop
///   passes messages to messageProc again, within tens of milliseconds when it pumps others;
/// - a task that throws out of performTasks leaves a wake-up for the tasks behind it;
/// - a wake-up that cannot be posted (the window is gone) leaves asynchronous tasks queued until
///   the next notify, messageProc or performTasks.
class MXPAL_API TaskDispatcher : public tessmark::meridox::base::threading::IRunLoop {
public:
  using RunLoopTask = tessmark::meridox::base::threading::RunLoopTask;

  /// runsHere: true on the thread that performs the tasks (synchronous dispatch runs inline
  /// there). window: the window whose thread calls messageProc.
  TaskDispatcher(std::function<bool()> runsHere, HWND window);
  /// Queued tasks are dropped unrun; their synchronous callers are released.
  ~TaskDispatcher() override;
  TaskDispatcher(const TaskDispatcher&) = delete;
  TaskDispatcher& operator=(const TaskDispatcher&) = delete;

  /// Asynchronous: queued, also on the performing thread, and its id returned, also when the
  /// wake-up cannot be posted. Synchronous: run inline on the performing thread (0), otherwise
  /// queued and waited for; the wait ends when the task ran, was removed or was dropped by the
  /// destructor. When a synchronous task's wake-up cannot be posted (the window is gone) the
  /// task is taken back and 0 returned, without running it.
  long long dispatch(const RunLoopTask& task, bool synchronous) override;
  bool removeTask(long long id) override;

  /// Posts a wake-up, for tasks queued while the loop did not pump messages.
  void notify();
  /// Runs every queued task, also those queued meanwhile; on the window's thread only. May be
  /// re-entered by a task that pumps messages; a task may destroy the dispatcher, which then
  /// runs nothing more.
  void performTasks();
  /// True (after running the tasks) when msg is the dispatcher's registered message.
  bool messageProc(MSG* msg);

  /// The registered message's number.
  static UINT taskMessage();

private:
  struct Entry {
    RunLoopTask task;
    HANDLE done = nullptr;  ///< synchronous dispatch: owned and closed by the waiter
  };
  /// A performTasks call on the stack, told when a task destroys the dispatcher.
  struct PerformFrame {
    PerformFrame* outer = nullptr;
    bool destroyed = false;
  };
  bool postWakeUp(bool force);
  void armWatchdog(DWORD delayMs);
  void watchdogFired();
  struct Watchdog;  ///< the thread-pool callback

  std::function<bool()> m_runsHere;
  std::map<long long, Entry> m_tasks;
  CRITICAL_SECTION m_lock;
  HWND m_window;
  long long m_nextId = 1;
  UINT m_message;
  /// A wake-up is in the window's queue and no performTasks has started since it was posted.
  bool m_wakeUpPending = false;
  ULONGLONG m_wakeUpPostedAt = 0;
  /// Re-posts a wake-up that stays unconsumed (a thread-pool timer, opaque here so that hosts
  /// need no thread-pool declarations); armed while a wake-up is pending.
  void* m_watchdog = nullptr;
  bool m_watchdogArmed = false;
  DWORD m_watchdogDelayMs = 0;
  /// Set when the watchdog posted again; the next other message messageProc sees posts once more.
  std::atomic<bool> m_wakeUpStale{false};
  PerformFrame* m_performing = nullptr;  ///< the innermost performTasks running
};

namespace Tessmark::Meridox::PAL {

class View;

namespace Thread {

/// A slim reader-writer lock: not recursive; a shared holder must not upgrade. Made and freed
/// only through newClass and deleteClass.
class MXPAL_API MxCrit {
public:
  static MxCrit* newClass();  ///< null when out of memory
  static void deleteClass(MxCrit* lock);
  void lock();
  void unlock();
  void lockRead();
  void unlockRead();

  MxCrit() = delete;
  MxCrit(const MxCrit&) = delete;
  MxCrit& operator=(const MxCrit&) = delete;

private:
  SRWLOCK m_lock;
};

/// A recursive lock (a critical section); the read forms take it exclusively.
class MXPAL_API MxCritRecurse {
public:
  static MxCritRecurse* newClass();
  static void deleteClass(MxCritRecurse* lock);
  void lock();
  void unlock();
  void lockRead();
  void unlockRead();

  MxCritRecurse() = delete;
  MxCritRecurse(const MxCritRecurse&) = delete;
  MxCritRecurse& operator=(const MxCritRecurse&) = delete;

private:
  CRITICAL_SECTION m_section;
};

/// An auto-reset event: a signal releases exactly one waiter and resets itself.
class MXPAL_API MxEventObj {
public:
  static MxEventObj* newClass();  ///< null when out of memory or no event could be made
  static void deleteClass(MxEventObj* event);
  void signal();
  void waitForSignal();
  /// 0 when signalled within the time, 1 on time-out or failure.
  unsigned int waitForSignal(unsigned int milliseconds);

  MxEventObj() = delete;
  MxEventObj(const MxEventObj&) = delete;
  MxEventObj& operator=(const MxEventObj&) = delete;

private:
  HANDLE m_event;
};

static_assert(sizeof(SRWLOCK) == 8 && sizeof(CRITICAL_SECTION) == 40 && sizeof(HANDLE) == 8);

/// Main and user-interface thread identity: set once on those threads during start-up; until
/// then every test is false.
MXPAL_API void initializeMainThread();
MXPAL_API bool isMainThread();
MXPAL_API bool isMainThreadId(unsigned long long threadId);
MXPAL_API void initializeUiThread();
MXPAL_API bool isUiThread();

/// Whether address lies in the part of the calling thread's stack that is in use: below the
/// stack base and above this call's own frame.
MXPAL_API bool isStackAddress(const void* address);

/// Masks every floating-point exception for the calling thread.
MXPAL_API void initFPU();

}  // namespace Thread

namespace Timer {

enum class TimerHint { Default = 0, Coalescable = 1, Precise = 2 };  ///< accepted, not used

using TimerCallback = void (*)(View* view, unsigned int message, unsigned long long timerId,
                               unsigned int time);

/// A window timer on view's window (a thread timer when view is null or has no window). With a callback, it is
/// called on the window's thread with the View first recorded for that window; without one the
/// window receives WM_TIMER. Returns the system's timer id (for a thread timer chosen by the
/// system), 0 on failure.
MXPAL_API unsigned long long SetTimer(View* view, unsigned long long timerId, unsigned int elapseMs,
                                      TimerCallback callback, TimerHint hint);
/// Stops the timer; the window's record goes with its last timer.
MXPAL_API void KillTimer(View* view, unsigned long long timerId);

}  // namespace Timer
}  // namespace Tessmark::Meridox::PAL
