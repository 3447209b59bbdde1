// Event writers while no trace listens, against an empty call with the same arguments: the
// enabled test comes first, so a disabled event should cost little more than the call itself.
// Each case runs as "<case>/lib" and "<case>/win32"; tools/bench prints the ratio of the pair.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <string>

#include "pal/perflog.h"

namespace {

const int kObject = 0;
const auto* const kLock = reinterpret_cast<const MxDbImpLock*>(&kObject);
const std::wstring kPayload(900, L'\t');  // costly to escape, if it were built

// The baseline: a call that the compiler cannot see through and that does nothing.
__attribute__((noinline)) void emptyDocLock(const MxDbImpLock* lock, int mode, const wchar_t* command,
                                            bool force) {
  benchmark::DoNotOptimize(lock);
  benchmark::DoNotOptimize(mode);
  benchmark::DoNotOptimize(command);
  benchmark::DoNotOptimize(force);
}
__attribute__((noinline)) void emptyGeneric(const wchar_t* kind, const wchar_t* payload) {
  benchmark::DoNotOptimize(kind);
  benchmark::DoNotOptimize(payload);
}

void DisabledDocLock_lib(benchmark::State& state) {
  for (auto _ : state) PerfLog_WriteDocLockEvent(kLock, 4, L"ERASE", true);
}
void DisabledDocLock_win32(benchmark::State& state) {
  for (auto _ : state) emptyDocLock(kLock, 4, L"ERASE", true);
}
void DisabledGeneric_lib(benchmark::State& state) {
  for (auto _ : state) PerfLog_WriteGenericEvent(L"kind", kPayload.c_str());
}
void DisabledGeneric_win32(benchmark::State& state) {
  for (auto _ : state) emptyGeneric(L"kind", kPayload.c_str());
}

BENCHMARK(DisabledDocLock_lib)->Name("DisabledDocLock/lib");
BENCHMARK(DisabledDocLock_win32)->Name("DisabledDocLock/win32");
BENCHMARK(DisabledGeneric_lib)->Name("DisabledGeneric/lib");
BENCHMARK(DisabledGeneric_win32)->Name("DisabledGeneric/win32");

}  // namespace
