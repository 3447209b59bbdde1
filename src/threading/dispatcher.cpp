// The main-thread task dispatcher.
#include <utility>

#include "pal/threading.h"

namespace {

// A posted wake-up not consumed within this time is assumed lost (swallowed by a loop that
// does not pass messages on) and is posted again by the next dispatch.
constexpr ULONGLONG kWakeUpPatienceMs = 50;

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

UINT TaskDispatcher::taskMessage() {
  return RegisterWindowMessageW(L"WM_MxMrdxAppMainThreadDispatcherPerformTaskMsg");
}

TaskDispatcher::TaskDispatcher(std::function<bool()> runsHere, HWND window)
    : m_runsHere(std::move(runsHere)), m_window(window), m_message(taskMessage()) {
  InitializeCriticalSection(&m_lock);
}

TaskDispatcher::~TaskDispatcher() {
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
  if (!force && m_wakeUpPending && now - m_wakeUpPostedAt < kWakeUpPatienceMs) return true;
  if (!PostMessageW(m_window, m_message, reinterpret_cast<WPARAM>(this), 0)) {
    m_wakeUpPending = false;
    return false;
  }
  m_wakeUpPending = true;
  m_wakeUpPostedAt = now;
  return true;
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
    // not wait for the receiving thread.
    if (!postWakeUp(false)) {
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
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
  } registration(*this);

  EnterCriticalSection(&m_lock);
  // The wake-up that brought us here is consumed; tasks queued from now on need a new one
  // (a task may pump messages and so reach them before this loop does).
  m_wakeUpPending = false;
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
  if (!msg || msg->message != m_message) return false;
  performTasks();
  return true;
}
