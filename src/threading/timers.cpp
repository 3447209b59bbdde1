// Window timers whose callbacks receive the host's View.
#include <unordered_map>

#include "pal/threading.h"
#include "pal/windowing.h"

namespace Tessmark::Meridox::PAL::Timer {
namespace {

struct TimerRecord {
  View* view;
  std::unordered_map<unsigned long long, TimerCallback> callbacks;
};

// The lock is set up when the library loads, in static storage: nothing is allocated under
// the loader lock. The map is made on first use under the lock and never freed, so that a
// timer firing late in process exit still finds it.
alignas(128) CRITICAL_SECTION g_section;
bool initialiseLock() {
  InitializeCriticalSection(&g_section);
  return true;
}
const bool g_lockReady = initialiseLock();
CRITICAL_SECTION* const g_lock = &g_section;

std::unordered_map<HWND, TimerRecord>* g_records = nullptr;
std::unordered_map<HWND, TimerRecord>& records() {
  if (!g_records) g_records = new std::unordered_map<HWND, TimerRecord>;
  return *g_records;
}

class Hold {
public:
  Hold() { EnterCriticalSection(g_lock); }
  ~Hold() { LeaveCriticalSection(g_lock); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

HWND windowOf(View* view) {
  return view ? static_cast<HWND>(view->windowHandle().rawNativePtr()) : nullptr;
}

void CALLBACK timerProc(HWND window, UINT message, UINT_PTR id, DWORD time) {
  View* view = nullptr;
  TimerCallback callback = nullptr;
  {
    Hold hold;
    auto record = records().find(window);
    if (record == records().end()) return;
    auto entry = record->second.callbacks.find(id);
    if (entry == record->second.callbacks.end()) return;
    view = record->second.view;
    callback = entry->second;
  }
  if (callback) callback(view, message, id, time);
}

}  // namespace

unsigned long long SetTimer(View* view, unsigned long long timerId, unsigned int elapseMs,
                            TimerCallback callback, TimerHint) {
  if (!g_lockReady) return 0;
  Hold hold;
  const HWND window = windowOf(view);
  // The first View recorded for a window stays until its last timer is killed.
  TimerRecord& record = records().try_emplace(window, TimerRecord{view, {}}).first->second;
  const UINT_PTR id = ::SetTimer(window, timerId, elapseMs, callback ? timerProc : nullptr);
  // Without a window (no view, or a view of none) the system picks the id and calls back
  // with that one.
  if (id != 0) record.callbacks[window ? timerId : id] = callback;
  return id;
}

void KillTimer(View* view, unsigned long long timerId) {
  if (!g_lockReady) return;
  Hold hold;
  const HWND window = windowOf(view);
  if (!::KillTimer(window, timerId)) return;
  auto record = records().find(window);
  if (record == records().end()) return;
  record->second.callbacks.erase(timerId);
  if (record->second.callbacks.empty()) records().erase(record);
}

}  // namespace Tessmark::Meridox::PAL::Timer
