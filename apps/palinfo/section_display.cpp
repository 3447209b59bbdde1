// [display]: display metrics, system colours, Direct3D 11 and flip-model presentation on the
// library's child view. `palinfo dispatch [tasks]`: a short throughput check of the task
// dispatcher against this thread's message loop.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

#include "pal/threading.h"
#include "pal/windowing.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PAL = Tessmark::Meridox::PAL;

// A COLORREF keeps red in its lowest byte, the reverse of the usual #rrggbb order, so the macros
// pick the parts out: 0x00FF8000 becomes #0080ff.
std::wstring colorText(unsigned long color) {
  wchar_t text[16];
  std::swprintf(text, 16, L"#%02x%02x%02x", GetRValue(color), GetGValue(color), GetBValue(color));
  return text;
}

std::wstring hresultText(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// The major version sits in bits 12 to 15 and the minor in bits 8 to 11: 0xb100 gives 11 and 1,
// printed as 11_1.
std::wstring featureLevelText(D3D_FEATURE_LEVEL level) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%u_%u", (level >> 12) & 0xF, (level >> 8) & 0xF);
  return text;
}

// Takes the pointer by reference to null it after the release, and accepts null, so cleanup can
// run over interfaces that were never obtained.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A hidden window of palinfo's own plain class (a message-only one with HWND_MESSAGE).
HWND plainWindow(HWND parent, DWORD style, int width, int height) {
  // The static initialiser registers the class once, on the first call; registering the same name
  // again in this process would fail. The returned name is a string literal and stays valid.
  static const wchar_t* const className = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"palinfo window";
    RegisterClassExW(&wc);
    return wc.lpszClassName;
  }();
  return CreateWindowExW(0, className, L"", style, 0, 0, width, height, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Presents one frame through a flip-model swap chain on a child view of a hidden window.
std::wstring flipModelOnChildView(ID3D11Device* device) {
  const HWND parent = plainWindow(nullptr, WS_OVERLAPPEDWINDOW, 160, 120);
  if (!parent) return L"no (no window: " + win32Message(GetLastError()) + L")";
  std::wstring answer;
  {
    // The view lives in an inner block so that it is destroyed before DestroyWindow takes its
    // parent away.
    PAL::ChildDXGIFlipModeView view(parent);
    if (!view.WindowHandler()) {
      answer = L"no (no child view)";
    } else {
      IDXGIDevice* dxgiDevice = nullptr;
      IDXGIAdapter* adapter = nullptr;
      IDXGIFactory2* factory = nullptr;
      IDXGISwapChain1* chain = nullptr;
      // Each step runs only if the one before succeeded, so hr ends up holding the first failure.
      // The factory is reached through the device's own adapter because a swap chain has to come
      // from the factory that the device belongs to.
      HRESULT hr = device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice));
      if (SUCCEEDED(hr)) hr = dxgiDevice->GetAdapter(&adapter);
      if (SUCCEEDED(hr)) hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory));
      if (SUCCEEDED(hr)) {
        // Width and height stay zero, which makes DXGI take the size from the window. The flip
        // model needs at least two buffers and no multisampling, hence BufferCount 2 and a sample
        // count of 1.
        DXGI_SWAP_CHAIN_DESC1 desc{};
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        hr = factory->CreateSwapChainForHwnd(device, view.WindowHandler(), &desc, nullptr, nullptr, &chain);
      }
      // Success includes status codes such as the one for an occluded window, so a hidden parent
      // does not turn the answer into a no.
      if (SUCCEEDED(hr)) hr = chain->Present(0, 0);
      answer = SUCCEEDED(hr) ? L"yes (flip-sequential swap chain presented)" : L"no (" + hresultText(hr) + L")";
      // Released in the reverse order of creation, and before the view whose window the swap chain
      // presents to. Interfaces that a failed step never reached are still null.
      release(chain);
      release(factory);
      release(adapter);
      release(dxgiDevice);
    }
  }
  DestroyWindow(parent);
  return answer;
}

int displaySection() {
  namespace Caps = PAL::DeviceCaps;
  Caps::initDeviceCaps();
  field(L"logical pixels", std::to_wstring(Caps::getLogicalPixelsX()) + L" x " +
                               std::to_wstring(Caps::getLogicalPixelsY()));
  field(L"resolution", std::to_wstring(Caps::getHorizontalRes()) + L" x " +
                           std::to_wstring(Caps::getVerticalRes()));
  wchar_t scaling[32];
  std::swprintf(scaling, 32, L"%.2f", Caps::getDpiScalingValue());
  field(L"scaling", scaling);

  namespace Color = PAL::Color;
  const struct { Color::ColorType type; const wchar_t* name; } colors[] = {
      {Color::Window, L"window colour"},       {Color::WindowText, L"window text colour"},
      {Color::Highlight, L"highlight colour"}, {Color::HighlightText, L"highlight text colour"},
      {Color::InfoBackground, L"tooltip colour"}, {Color::InfoText, L"tooltip text colour"}};
  for (const auto& c : colors) field(c.name, colorText(Color::getSysColor(c.type)));

  ID3D11Device* device = nullptr;
  D3D_FEATURE_LEVEL level{};
  // Only the hardware driver is asked for, with no software fallback. A machine without it still
  // gets kOk, because the absence is itself the reported fact.
  const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       D3D11_SDK_VERSION, &device, &level, nullptr);
  if (FAILED(hr)) {
    field(L"Direct3D 11", L"none (" + hresultText(hr) + L")");
    field(L"flip model on a child view", L"not tried");
    return kOk;
  }
  field(L"Direct3D 11 feature level", featureLevelText(level));
  field(L"flip model on a child view", flipModelOnChildView(device));
  release(device);
  return kOk;
}

int dispatchCommand(std::span<const std::wstring> args) {
  long tasks = 20000;
  if (!args.empty()) {
    wchar_t* end = nullptr;
    tasks = std::wcstol(args[0].c_str(), &end, 10);
    // Text without digits gives 0 and fails the lower bound, "12x" leaves end on the x, and a
    // number too large for long saturates and fails the upper bound.
    if (args.size() > 1 || *end != L'\0' || tasks < 1 || tasks > 1000000) {
      error(L"dispatch: the task count is a number from 1 to 1000000");
      return kUsage;
    }
  }
  // The message-only window belongs to this thread, so messages posted to it arrive in the loop
  // below.
  const HWND window = plainWindow(HWND_MESSAGE, 0, 0, 0);
  if (!window) {
    error(L"dispatch: no message window: " + win32Message(GetLastError()));
    return kFailed;
  }
  const DWORD self = GetCurrentThreadId();
  // The callback tells the dispatcher whether its caller is on the thread that runs the message
  // loop, by comparing with the id captured here.
  TaskDispatcher dispatcher([self] { return GetCurrentThreadId() == self; }, window);
  using tessmark::meridox::base::threading::RunLoopTask;

  long ran = 0;  // touched by the tasks, on this thread
  const RunLoopTask task = RunLoopTask::fromFunction([&ran] { ++ran; });
  constexpr long kRoundTrips = 200;
  // Set by the worker after its last timestamp. Being atomic, it can be polled by the loop while
  // the worker is still running.
  std::atomic<bool> workerDone{false};
  LARGE_INTEGER frequency, start, posted, roundTripsStart, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // The worker first queues all the tasks without waiting, then makes 200 calls that each wait for
  // their task. It uses this function's locals by reference, so they must outlive it.
  std::thread worker([&] {
    for (long i = 0; i < tasks; ++i) dispatcher.dispatch(task, false);
    QueryPerformanceCounter(&posted);
    QueryPerformanceCounter(&roundTripsStart);
    for (long i = 0; i < kRoundTrips; ++i) dispatcher.dispatch(task, true);
    QueryPerformanceCounter(&end);
    workerDone = true;
    // An empty message that wakes the loop at once; otherwise it could sleep for up to a second
    // before it notices workerDone.
    PostMessageW(window, WM_NULL, 0, 0);
  });

  long wakeUps = 0;
  LARGE_INTEGER allRan{};
  const ULONGLONG deadline = GetTickCount64() + 60000;
  MSG msg;
  while (!workerDone && GetTickCount64() < deadline) {
    // The one-second limit keeps the deadline checked even when no message comes.
    // MWMO_INPUTAVAILABLE makes the wait return for messages that were already in the queue when
    // it began.
    MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (dispatcher.messageProc(&msg)) {
        ++wakeUps;
        // Zero marks "not yet taken", so only the first wake-up that finds every asynchronous task
        // done is timed. The waiting calls raise ran further but do not move this time.
        if (ran >= tasks && allRan.QuadPart == 0) QueryPerformanceCounter(&allRan);
        continue;
      }
      DispatchMessageW(&msg);
    }
  }
  if (!workerDone) {
    // The worker is stuck in a synchronous call: let the process end it.
    error(L"dispatch: the tasks did not all run within a minute");
    // Destroying a joinable std::thread would call terminate, hence the detach. ExitProcess then
    // ends the process without unwinding, so the locals the worker still refers to are not
    // destroyed under it.
    worker.detach();
    ExitProcess(kFailed);
  }
  // Joining comes before the window is destroyed, because the worker posts to it, and before the
  // worker's timestamps are read, because they are not atomic.
  worker.join();
  DestroyWindow(window);
  // Turns counter ticks into milliseconds: at 10,000,000 ticks per second, 25,000 ticks are 2.5
  // ms.
  const auto ms = [&](const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
  };
  const long expected = tasks + kRoundTrips;
  field(L"tasks queued from a worker", std::to_wstring(tasks));
  field(L"synchronous round trips", std::to_wstring(kRoundTrips));
  field(L"tasks run", std::to_wstring(ran));
  field(L"wake-ups taken", std::to_wstring(wakeUps));
  wchar_t text[96];
  // If the loop recorded no completion time, the moment the worker finished queueing stands in. As
  // an example of the rate, 20000 tasks in 50 ms print as 400000 per second; a zero time prints 0
  // instead of dividing.
  const double queued = ms(start, allRan.QuadPart ? allRan : posted);
  std::swprintf(text, 96, L"%.1f ms (%.0f tasks per second)", queued,
                queued > 0 ? tasks * 1000.0 / queued : 0.0);
  field(L"asynchronous tasks", text);
  // The total is in milliseconds, so 40 ms over 200 calls gives 200.0 us each.
  std::swprintf(text, 96, L"%.1f us per call", ms(roundTripsStart, end) * 1000.0 / kRoundTrips);
  field(L"synchronous round trip", text);
  // Both kinds of task raise the same counter, so the default run has to reach 20000 + 200 =
  // 20200; any other count is a failure.
  return ran == expected ? kOk : kFailed;
}

const bool registered =
    addSection({L"display", L"display metrics, system colours, Direct3D 11 and flip-model views",
                displaySection}) &&
    addCommand({L"dispatch", L"[tasks]",
                L"time the task dispatcher: tasks queued from a worker, synchronous round trips",
                dispatchCommand});

}  // namespace
}  // namespace palinfo
