// Heaps, aligned blocks and big-array growth against the Win32 and C runtime calls they stand
// for. Each case runs as "<case>/lib" and "<case>/win32"; tools/bench prints the ratio.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <malloc.h>

#include <cstdint>

#include "pal/memory.h"

namespace {

void HeapAllocLib(benchmark::State& state) {
  void* heap = mxHeapCreate(0);
  for (auto _ : state) {
    void* block = mxHeapAlloc(heap, 64);
    benchmark::DoNotOptimize(block);
    mxHeapFree(heap, block);
  }
  mxHeapDestroy(heap);
}
void HeapAllocWin32(benchmark::State& state) {
  HANDLE heap = HeapCreate(0, 4096, 0);
  ULONG lowFragmentation = 2;
  HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation, sizeof lowFragmentation);
  for (auto _ : state) {
    void* block = HeapAlloc(heap, 0, 64);
    benchmark::DoNotOptimize(block);
    HeapFree(heap, 0, block);
  }
  HeapDestroy(heap);
}

void AlignedLib(benchmark::State& state) {
  for (auto _ : state) {
    void* block = mxAllocAligned(64, 256);
    benchmark::DoNotOptimize(block);
    mxFreeAligned(block);
  }
}
void AlignedWin32(benchmark::State& state) {
  for (auto _ : state) {
    void* block = _aligned_malloc(256, 64);
    benchmark::DoNotOptimize(block);
    _aligned_free(block);
  }
}

// A host-side array of bytes grown in 1 MiB steps; counts how often its virtual-memory storage
// moved (malloc storage of up to 4 KiB always moves, and the step out of it does).
class ByteArray : public MxBigArrayBase {
public:
  ByteArray() : MxBigArrayBase(1, &data_) {}
  // Grows until bytes fit, as the host's template does when it is resized.
  void reserve(std::uint64_t bytes) {
    while (capacity < bytes) {
      const char* before = data_;
      const bool virtualMemory = capacity > 4096;
      grow();
      if (virtualMemory && data_ != before) ++moves;
    }
  }
  int moves = 0;

private:
  char* data_;
};

constexpr std::uint64_t MiB = 1 << 20;

template <std::uint64_t Megabytes>
void BigArrayGrowthLib(benchmark::State& state) {
  const std::uint64_t target = Megabytes * MiB;
  int moves = 0;
  for (auto _ : state) {
    ByteArray array;
    for (std::uint64_t size = MiB; size <= target; size += MiB) array.reserve(size);
    moves += array.moves;
  }
  state.counters["relocations"] = benchmark::Counter(moves, benchmark::Counter::kAvgIterations);
}
// The direct form: reserve the whole range once, commit it in 1 MiB steps.
template <std::uint64_t Megabytes>
void BigArrayGrowthWin32(benchmark::State& state) {
  const std::uint64_t target = Megabytes * MiB;
  for (auto _ : state) {
    char* base = static_cast<char*>(VirtualAlloc(nullptr, target, MEM_RESERVE, PAGE_NOACCESS));
    for (std::uint64_t size = 0; size < target; size += MiB)
      benchmark::DoNotOptimize(VirtualAlloc(base + size, MiB, MEM_COMMIT, PAGE_READWRITE));
    VirtualFree(base, 0, MEM_RELEASE);
  }
}

}  // namespace

BENCHMARK(HeapAllocLib)->Name("mxHeapAlloc+mxHeapFree(64 B)/lib")->UseRealTime();
BENCHMARK(HeapAllocWin32)->Name("mxHeapAlloc+mxHeapFree(64 B)/win32")->UseRealTime();
BENCHMARK(AlignedLib)->Name("mxAllocAligned+mxFreeAligned(256 B at 64)/lib")->UseRealTime();
BENCHMARK(AlignedWin32)->Name("mxAllocAligned+mxFreeAligned(256 B at 64)/win32")->UseRealTime();
// Two sizes, to show that the time grows linearly with the size.
BENCHMARK(BigArrayGrowthLib<256>)->Name("MxBigArrayBase growth to 256 MiB/lib")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BigArrayGrowthWin32<256>)->Name("MxBigArrayBase growth to 256 MiB/win32")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BigArrayGrowthLib<1024>)->Name("MxBigArrayBase growth to 1 GiB/lib")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BigArrayGrowthWin32<1024>)->Name("MxBigArrayBase growth to 1 GiB/win32")->UseRealTime()->Unit(benchmark::kMillisecond);
