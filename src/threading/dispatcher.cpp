// The main-thread task dispatcher.
#include <algorithm>
#include <exception>
#include <utility>

#include "pal/threading.h"

namespace {

// A wake-up still pending this long after it was posted may have been taken off the queue by
// a loop that does not pass messages on: it is posted again, at doubling intervals up to the
// cap (a thread that is merely busy gets at most one extra message a second).
constexpr DWORD kWakeUpPatienceMs = 30;
constexpr DWORD kWakeUpPatienceCapMs = 1000;

class Lock {
public:
  explicit Lock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
  ~Lock() { LeaveCriticalSection(&m_section); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

private:
  CRITICAL_SECTION& m_section;
};

}  // namespace

struct TaskDispatcher::Watchdog {
  static VOID CALLBACK fired(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
    static_cast<TaskDispatcher*>(context)->watchdogFired();
  }
};

UINT TaskDispatcher::taskMessage() {
  return RegisterWindowMessageW(L"WM_MxMrdxAppMainThreadDispatcherPerformTaskMsg");
}

TaskDispatcher::TaskDispatcher(std::function<bool()> runsHere, HWND window)
    : m_runsHere(std::move(runsHere)), m_window(window), m_message(taskMessage()) {
  InitializeCriticalSection(&m_lock);
  // Without it (the pool refused), a stale wake-up is posted again by the next dispatch only.
  m_watchdog = CreateThreadpoolTimer(&Watchdog::fired, this, nullptr);
}

TaskDispatcher::~TaskDispatcher() {
  if (m_watchdog) {
    // Cancelled and drained before anything it touches goes; a running callback takes the lock
    // only briefly and never waits for this thread.
    const auto timer = static_cast<PTP_TIMER>(m_watchdog);
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    CloseThreadpoolTimer(timer);
  }
  std::map<long long, Entry> dropped;
  {
    Lock hold(m_lock);
    dropped.swap(m_tasks);
    // Destroyed by a task: the performTasks calls under it must not touch this object again.
    for (PerformFrame* frame = m_performing; frame; frame = frame->outer) frame->destroyed = true;
  }
  // Waiters own their events: signalling is the last touch.
  for (auto& [id, entry] : dropped)
    if (entry.done) SetEvent(entry.done);
  DeleteCriticalSection(&m_lock);
}

bool TaskDispatcher::postWakeUp(bool force) {
  // Called with the lock held.
  const ULONGLONG now = GetTickCount64();
  if (!force && m_wakeUpPending &&
      (m_watchdog || now - m_wakeUpPostedAt < kWakeUpPatienceMs))
    return true;
  if (!PostMessageW(m_window, m_message, reinterpret_cast<WPARAM>(this), 0)) {
    m_wakeUpPending = false;
    return false;
  }
  if (!m_wakeUpPending) m_watchdogDelayMs = kWakeUpPatienceMs;
  m_wakeUpPending = true;
  m_wakeUpPostedAt = now;
  armWatchdog(m_watchdogDelayMs);
  return true;
}

void TaskDispatcher::armWatchdog(DWORD delayMs) {
  // Called with the lock held. One pending expiry at a time; the callback arms the next.
  if (!m_watchdog || m_watchdogArmed) return;
  ULARGE_INTEGER due;
  due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(delayMs) * 10000);  // relative
  FILETIME dueTime{due.LowPart, due.HighPart};
  SetThreadpoolTimer(static_cast<PTP_TIMER>(m_watchdog), &dueTime, 0, 0);
  m_watchdogArmed = true;
}

void TaskDispatcher::watchdogFired() {
  Lock hold(m_lock);
  m_watchdogArmed = false;
  if (!m_wakeUpPending || m_tasks.empty()) return;
  const ULONGLONG age = GetTickCount64() - m_wakeUpPostedAt;
  if (age < m_watchdogDelayMs) {
    // Posted again since this expiry was set: wait out the rest.
    armWatchdog(static_cast<DWORD>(m_watchdogDelayMs - age));
    return;
  }
  m_watchdogDelayMs = std::min(m_watchdogDelayMs * 2, kWakeUpPatienceCapMs);
  if (postWakeUp(true)) m_wakeUpStale.store(true, std::memory_order_relaxed);
}

long long TaskDispatcher::dispatch(const RunLoopTask& task, bool synchronous) {
  if (synchronous && m_runsHere && m_runsHere()) {
    task.run();
    return 0;
  }
  HANDLE done = nullptr;
  if (synchronous) {
    done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!done) return 0;
  }
  long long id;
  {
    Lock hold(m_lock);
    id = m_nextId++;
    m_tasks.emplace(id, Entry{task, done});
    // Posting under the lock keeps the pending flag and the queue in step; PostMessageW does
    // not wait for the receiving thread. A synchronous caller always posts: it is about to
    // block on a wake-up that must not be one a foreign loop has already swallowed.
    if (!postWakeUp(synchronous) && synchronous) {
      // Nobody would ever run it: the caller gets its task back. An asynchronous task stays
      // queued for the next notify, messageProc or performTasks.
      m_tasks.erase(id);
      id = 0;
    }
  }
  if (done) {
    if (id != 0) WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
  }
  return id;
}

bool TaskDispatcher::removeTask(long long id) {
  // The entry may hold the task's last reference: it is dropped after the lock, as a task's
  // destructor may wait for a thread that is dispatching.
  Entry removed;
  {
    Lock hold(m_lock);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return false;
    removed = std::move(it->second);
    m_tasks.erase(it);
  }
  if (removed.done) SetEvent(removed.done);
  return true;
}

void TaskDispatcher::notify() {
  Lock hold(m_lock);
  postWakeUp(true);
}

void TaskDispatcher::performTasks() {
  // On the stack of the dispatcher's frames while this call runs, also when a task throws.
  struct Registration {
    TaskDispatcher& dispatcher;
    PerformFrame frame;
    const int exceptions = std::uncaught_exceptions();
    explicit Registration(TaskDispatcher& d) : dispatcher(d) {
      Lock hold(d.m_lock);
      frame.outer = d.m_performing;
      d.m_performing = &frame;
    }
    ~Registration() {
      if (frame.destroyed) return;
      Lock hold(dispatcher.m_lock);
      // Unlinked wherever it stands, should another thread also be performing.
      for (PerformFrame** at = &dispatcher.m_performing; *at; at = &(*at)->outer)
        if (*at == &frame) {
          *at = frame.outer;
          break;
        }
      // Left by a task's exception: the tasks behind it get a wake-up of their own, as the
      // one that brought us here is spent.
      if (std::uncaught_exceptions() > exceptions && !dispatcher.m_tasks.empty())
        dispatcher.postWakeUp(true);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
  } registration(*this);

  EnterCriticalSection(&m_lock);
  // The wake-up that brought us here is consumed; tasks queued from now on need a new one
  // (a task may pump messages and so reach them before this loop does).
  m_wakeUpPending = false;
  m_wakeUpStale.store(false, std::memory_order_relaxed);
  while (!m_tasks.empty()) {
    auto first = m_tasks.begin();
    Entry entry = std::move(first->second);
    m_tasks.erase(first);
    LeaveCriticalSection(&m_lock);
    {
      // Released even when the task throws: a synchronous caller is never left waiting.
      struct Release {
        HANDLE done;
        ~Release() { if (done) SetEvent(done); }
      } release{entry.done};
      entry.task.run();
    }
    entry.task = RunLoopTask();
    // The task (or the last reference to it) may have destroyed the dispatcher.
    if (registration.frame.destroyed) return;
    EnterCriticalSection(&m_lock);
  }
  LeaveCriticalSection(&m_lock);
}

bool TaskDispatcher::messageProc(MSG* msg) {
  if (!msg) return false;
  if (msg->message != m_message) {
    // The loop is pumping while a wake-up the watchdog had to post again is still unconsumed:
    // one more, in case that one went to a foreign loop too.
    if (m_wakeUpStale.load(std::memory_order_relaxed) && m_wakeUpStale.exchange(false)) notify();
    return false;
  }
  performTasks();
  return true;
}
