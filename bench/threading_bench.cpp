// The task dispatcher against the window messages it is built on: tasks posted from a worker
// against one posted message per task, and a synchronous round trip against SendMessageW.
// Each case runs as "<case>/lib" and "<case>/win32"; tools/bench prints the ratio of the pair.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <memory>

#include "pal/threading.h"

namespace {

using tessmark::meridox::base::threading::RunLoopTask;

constexpr UINT kCount = WM_APP + 1;  // one unit of posted work
constexpr UINT kRoundTrip = WM_APP + 2;

// A user-interface thread with a window and a dispatcher, pumping as a host's loop does.
class LoopThread {
public:
  LoopThread() {
    m_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &LoopThread::entry, this, 0, &m_threadId);
    WaitForSingleObject(m_ready, INFINITE);
  }
  ~LoopThread() {
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, 5000);
  }

  // Work units run on the loop thread; the event is set when `target` of them have run.
  void expect(long target) {
    m_ran = 0;
    m_target = target;
  }
  void unitRan() {
    if (++m_ran == m_target) SetEvent(m_done);
  }
  void waitDone() { WaitForSingleObject(m_done, INFINITE); }

  HWND window() const { return m_window; }
  TaskDispatcher& dispatcher() { return *m_dispatcher; }

private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<LoopThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kCount) {
      self->unitRan();
      return 0;
    }
    if (message == kRoundTrip) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static DWORD WINAPI entry(void* p) {
    auto* self = static_cast<LoopThread*>(p);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MxPalBenchLoop";
    RegisterClassExW(&wc);
    self->m_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(self->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    const DWORD id = GetCurrentThreadId();
    self->m_dispatcher = std::make_unique<TaskDispatcher>(
        [id] { return GetCurrentThreadId() == id; }, self->m_window);
    SetEvent(self->m_ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (self->m_dispatcher->messageProc(&msg)) continue;
      DispatchMessageW(&msg);
    }
    self->m_dispatcher.reset();
    DestroyWindow(self->m_window);
    return 0;
  }

  HANDLE m_ready, m_done, m_thread;
  DWORD m_threadId = 0;
  HWND m_window = nullptr;
  std::unique_ptr<TaskDispatcher> m_dispatcher;
  std::atomic<long> m_ran{0};
  std::atomic<long> m_target{0};
};

LoopThread& loop() {
  static LoopThread* instance = new LoopThread;  // kept: a thread is not joined at exit
  return *instance;
}

constexpr long kTasks = 1000;

void BM_PostTasks_lib(benchmark::State& state) {
  LoopThread& l = loop();
  const RunLoopTask task = RunLoopTask::fromFunction([&l] { l.unitRan(); });
  for (auto _ : state) {
    l.expect(kTasks);
    for (long i = 0; i < kTasks; ++i) l.dispatcher().dispatch(task, false);
    l.waitDone();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PostTasks_lib)->Name("PostTasks/lib")->UseRealTime();

void BM_PostTasks_win32(benchmark::State& state) {
  LoopThread& l = loop();
  for (auto _ : state) {
    l.expect(kTasks);
    for (long i = 0; i < kTasks; ++i) PostMessageW(l.window(), kCount, 0, 0);
    l.waitDone();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PostTasks_win32)->Name("PostTasks/win32")->UseRealTime();

void BM_SynchronousRoundTrip_lib(benchmark::State& state) {
  LoopThread& l = loop();
  const RunLoopTask task = RunLoopTask::fromFunction([] {});
  for (auto _ : state) benchmark::DoNotOptimize(l.dispatcher().dispatch(task, true));
}
BENCHMARK(BM_SynchronousRoundTrip_lib)->Name("SynchronousRoundTrip/lib")->UseRealTime();

void BM_SynchronousRoundTrip_win32(benchmark::State& state) {
  LoopThread& l = loop();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(l.window(), kRoundTrip, 0, 0));
}
BENCHMARK(BM_SynchronousRoundTrip_win32)->Name("SynchronousRoundTrip/win32")->UseRealTime();

}  // namespace
