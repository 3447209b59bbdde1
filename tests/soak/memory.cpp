// Memory: allocation failures injected through the library's own seams, from several threads:
// the new-handler (asked again and again, then declining), private heaps, aligned blocks, the
// big-array storage over a virtual-memory interface whose calls fail at random, and the
// low-memory reserve's reservations. Every failure must give its documented result (null,
// std::bad_alloc, an unchanged array), and nothing may be left reserved at the end.
#include "soak.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "pal/memory.h"
#include "process/big_array_storage.h"
#include "process/new_handler.h"
#include "process/reserve_slots.h"

namespace soak {
namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Detail = Tessmark::Meridox::PAL::Memory::Detail;

// More than any heap can give; read at run time, so that the compiler does not refuse the calls.
volatile std::size_t g_impossible = SIZE_MAX - 0x10000;
constexpr int kThreads = 4;

// The runtime new-handler is process-wide; what it answers is each thread's own.
thread_local int t_retries = 0;  // answers "try again" this many times, then declines
thread_local int t_calls = 0;
int __cdecl newHandler(std::size_t) {
  ++t_calls;
  return t_retries-- > 0 ? 1 : 0;
}

void expectHandler(int retries) {
  t_retries = retries;
  t_calls = 0;
}

// The system's virtual memory with calls that fail at random, counting what stays reserved.
class FaultyMemory final : public Detail::VirtualMemory {
public:
  FaultyMemory(Run& run, std::mt19937_64& random) : run_(run), random_(random) {}
  void* reserve(void* address, std::size_t size) override {
    if (fail()) return nullptr;
    void* base = Detail::systemVirtualMemory().reserve(address, size);
    if (base) ++live;
    return base;
  }
  bool commit(void* address, std::size_t size) override {
    return !fail() && Detail::systemVirtualMemory().commit(address, size);
  }
  void release(void* base) override {
    --live;
    Detail::systemVirtualMemory().release(base);
  }
  bool query(const void* address, MEMORY_BASIC_INFORMATION& info) override {
    return Detail::systemVirtualMemory().query(address, info);
  }
  bool newHandlerAsksForRetry(std::size_t) override { return between(random_, 0, 1) == 0; }

  int failPercent = 20;
  long long live = 0;

private:
  bool fail() {
    if (static_cast<int>(between(random_, 0, 99)) >= failPercent) return false;
    ++run_.faults;
    return true;
  }
  Run& run_;
  std::mt19937_64& random_;
};

struct Array {
  std::uint64_t count = 0, capacity = 0, elementSize = 4;
  void* data = nullptr;
  Detail::BigArrayFields view() { return {count, capacity, elementSize, data}; }
  std::uint32_t* items() const { return static_cast<std::uint32_t*>(data); }
};

// Every element holds its index xor the array's tag.
bool intact(const Array& a, std::uint32_t tag) {
  for (std::uint64_t i = 0; i < a.count; i += 1 + a.count / 64)
    if (a.items()[i] != (static_cast<std::uint32_t>(i) ^ tag)) return false;
  return a.count == 0 || a.items()[a.count - 1] == (static_cast<std::uint32_t>(a.count - 1) ^ tag);
}

void bigArrayStep(Run& run, FaultyMemory& vm, Array& a, std::uint32_t tag, std::uint64_t step) {
  const Array before = a;
  const std::uint64_t expected = Detail::nextCapacity(a.capacity, a.elementSize);
  try {
    Detail::growStorage(vm, a.view());
  } catch (const std::bad_alloc&) {
    run.check(a.count == before.count && a.capacity == before.capacity && a.data == before.data && intact(a, tag),
              step, "a failed growth changed the array");
    return;
  }
  if (!run.check(a.capacity == expected && a.count == before.count && intact(a, tag), step,
                 "a growth to " + std::to_string(expected) + " bytes gave " + std::to_string(a.capacity) +
                     " or lost elements"))
    return;
  for (std::uint64_t i = a.count; i < a.capacity / a.elementSize; ++i) a.items()[i] = static_cast<std::uint32_t>(i) ^ tag;
  a.count = a.capacity / a.elementSize;
  // Big enough: start again, so that every size is met often.
  if (a.capacity > (8u << 20)) {
    Detail::freeStorage(vm, a.data, a.capacity);
    a = Array{};
  }
}

void heapStep(Run& run, void* heap, std::mt19937_64& random, std::uint64_t step) {
  const int retries = static_cast<int>(between(random, 0, 3));
  expectHandler(retries);
  run.check(mxHeapAlloc(heap, g_impossible) == nullptr && t_calls == retries + 1, step,
            "an impossible heap allocation gave a block or asked the new-handler " + std::to_string(t_calls) +
                " times for " + std::to_string(retries) + " retries");
  ++run.faults;
  const std::size_t size = between(random, 1, 100000);
  auto* block = static_cast<unsigned char*>(mxHeapAlloc(heap, size));
  if (!run.check(block && mxHeapSize(heap, block) >= size && mxHeapValidate(heap, block), step,
                 "an ordinary heap allocation failed"))
    return;
  std::memset(block, 0x5A, size);
  expectHandler(0);
  run.check(mxHeapReAlloc(heap, block, g_impossible) == nullptr, step, "an impossible reallocation gave a block");
  ++run.faults;
  bool kept = true;
  for (std::size_t i = 0; i < size; i += 97) kept = kept && block[i] == 0x5A;
  run.check(kept && block[size - 1] == 0x5A, step, "a failed reallocation changed the block");
  mxHeapFree(heap, block);
  expectHandler(0);
  run.check(mxTryHeapAlloc(heap, g_impossible) == nullptr && t_calls == 0, step,
            "mxTryHeapAlloc asked the new-handler or gave a block");
  ++run.faults;
}

void runtimeStep(Run& run, std::mt19937_64& random, std::uint64_t step) {
  const int retries = static_cast<int>(between(random, 0, 2));
  expectHandler(retries);
  bool threw = false;
  try {
    void* block = ::operator new(g_impossible);
    ::operator delete(block);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  run.check(threw, step, "an impossible operator new did not throw std::bad_alloc");
  expectHandler(0);
  run.check(::operator new(g_impossible, std::nothrow) == nullptr, step, "an impossible nothrow new gave a block");
  expectHandler(retries);
  run.check(std::malloc(g_impossible) == nullptr && t_calls == retries + 1, step,
            "an impossible malloc in new mode gave a block or asked the new-handler " + std::to_string(t_calls) +
                " times for " + std::to_string(retries) + " retries");
  expectHandler(0);
  run.check(mxAllocAligned(64, g_impossible) == nullptr && mxAllocAligned(48, 64) == nullptr, step,
            "an impossible or misaligned aligned block was given");
  const std::size_t alignment = std::size_t{1} << between(random, 0, 12), size = between(random, 1, 50000);
  void* aligned = mxAllocAligned(alignment, size);
  run.check(aligned && reinterpret_cast<std::uintptr_t>(aligned) % alignment == 0 &&
                mxMsizeAligned(aligned, alignment) == size,
            step, "an aligned block is misplaced or reports the wrong size");
  mxFreeAligned(aligned);
  run.faults += 5;
}

// The reserve's bookkeeping with reservations that fail at random.
thread_local std::mt19937_64* t_random = nullptr;
thread_local long long t_reserved = 0;
thread_local Run* t_run = nullptr;
void* reserveChunk(std::size_t bytes) {
  if (between(*t_random, 0, 9) == 0) {
    ++t_run->faults;
    return nullptr;
  }
  void* base = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (base) ++t_reserved;
  return base;
}
void releaseChunk(void* base) {
  --t_reserved;
  VirtualFree(base, 0, MEM_RELEASE);
}

void reserveStep(Run& run, std::uint64_t step) {
  Detail::ReserveSlots slots;
  const bool made = slots.initialize(between(*t_random, 1, 60), reserveChunk, releaseChunk);
  bool allHeld = true;
  for (int i = 0; i < Detail::ReserveSlots::kSlots; ++i) allHeld = allHeld && slots.slots()[i];
  run.check(made == allHeld && slots.available() == made, step, "the reserve's answer does not match what it holds");
  slots.terminate(releaseChunk);
  run.check(t_reserved == 0, step, std::to_string(t_reserved) + " reservations left after the reserve ended");
}

}  // namespace

void memoryScenario(Run& run) {
  const auto previous = Detail::setNewHandler(&newHandler);
  const bool previousMode = PAL::Malloc::mxUseNewHandler(true);
  std::vector<std::thread> threads;
  run.threads = kThreads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&run, t] {
      auto random = generator(run.seed(), t + 1);
      t_random = &random;
      t_run = &run;
      FaultyMemory vm(run, random);
      Array arrays[3];
      const std::uint32_t tags[3] = {0x1234u + t, 0xABCDu + t, 0x7777u + t};
      void* heap = mxHeapCreate(0);
      run.check(heap != nullptr, 0, "a private heap could not be made");
      for (std::uint64_t step = static_cast<std::uint64_t>(t) * 1000000000000ull; !run.timeUp(); ++step) {
        switch (between(random, 0, 9)) {
          case 0: heapStep(run, nullptr, random, step); break;
          case 1: heapStep(run, heap, random, step); break;
          case 2: runtimeStep(run, random, step); break;
          case 3: reserveStep(run, step); break;
          default: {
            const std::size_t which = between(random, 0, 2);
            vm.failPercent = static_cast<int>(between(random, 0, 60));
            bigArrayStep(run, vm, arrays[which], tags[which], step);
          }
        }
        ++run.operations;
      }
      for (Array& a : arrays)
        if (a.data) Detail::freeStorage(vm, a.data, a.capacity);
      run.check(vm.live == 0, 0, std::to_string(vm.live) + " big-array reservations left after every array was freed");
      mxHeapDestroy(heap);
    });
  for (std::thread& thread : threads) thread.join();
  // The library's own reserve, once the injected runs are over: made, used, given back.
  for (int round = 0; round < 3; ++round) {
    run.check(PAL::LowMemoryReserves::initializeReserve(20) && PAL::LowMemoryReserves::isReserveAvailable(), 0,
              "the low-memory reserve could not be made");
    PAL::LowMemoryReserves::terminateReserve();
    run.check(!PAL::LowMemoryReserves::isReserveAvailable(), 0, "the reserve is still there after it was given back");
    ++run.operations;
  }
  PAL::Malloc::mxUseNewHandler(previousMode);
  Detail::setNewHandler(previous);
}

}  // namespace soak
