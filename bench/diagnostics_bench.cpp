// Event writers while no trace listens, against the direct EventWrite of the same event and
// payload that a host would make without the library: the writers test the event first and
// build nothing when it is off, so they should cost less than the write itself.
// Each case runs as "<case>/lib" and "<case>/win32"; tools/bench prints the ratio of the pair.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <evntprov.h>

#include <cwchar>
#include <string>

#include "diagnostics/perf_events.h"
#include "pal/perflog.h"

namespace {

namespace E = Tessmark::Meridox::PAL::PerfLog::Events;

const int kObject = 0;
const auto* const kLock = reinterpret_cast<const MxDbImpLock*>(&kObject);
const std::wstring kPayload(900, L'\t');  // costly to escape, if it were built

// The baseline's own registration of the library's provider, as a host writing directly has.
class Provider {
public:
  Provider() { EventRegister(&E::kProviderGuid, nullptr, nullptr, &handle_); }
  ~Provider() { EventUnregister(handle_); }
  REGHANDLE handle() const { return handle_; }

private:
  REGHANDLE handle_ = 0;
};

void describeText(EVENT_DATA_DESCRIPTOR& d, const wchar_t* text) {
  EventDataDescCreate(&d, text, static_cast<ULONG>((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

void DisabledDocLock_lib(benchmark::State& state) {
  for (auto _ : state) PerfLog_WriteDocLockEvent(kLock, 4, L"ERASE", true);
}
void DisabledDocLock_win32(benchmark::State& state) {
  const Provider provider;
  for (auto _ : state) {
    const void* lock = kLock;
    const UINT32 mode = 4;
    const UINT8 force = 1;
    EVENT_DATA_DESCRIPTOR data[4];
    EventDataDescCreate(&data[0], &lock, sizeof lock);
    EventDataDescCreate(&data[1], &mode, sizeof mode);
    describeText(data[2], L"ERASE");
    EventDataDescCreate(&data[3], &force, sizeof force);
    benchmark::DoNotOptimize(EventWrite(provider.handle(), &E::kEvent42, 4, data));
  }
}
void DisabledGeneric_lib(benchmark::State& state) {
  for (auto _ : state) PerfLog_WriteGenericEvent(L"kind", kPayload.c_str());
}
void DisabledGeneric_win32(benchmark::State& state) {
  const Provider provider;
  for (auto _ : state) {
    EVENT_DATA_DESCRIPTOR data[2];
    describeText(data[0], L"kind");
    describeText(data[1], kPayload.c_str());
    benchmark::DoNotOptimize(EventWrite(provider.handle(), &E::kEvent225, 2, data));
  }
}

BENCHMARK(DisabledDocLock_lib)->Name("DisabledDocLock/lib");
BENCHMARK(DisabledDocLock_win32)->Name("DisabledDocLock/win32");
BENCHMARK(DisabledGeneric_lib)->Name("DisabledGeneric/lib");
BENCHMARK(DisabledGeneric_win32)->Name("DisabledGeneric/win32");

}  // namespace
