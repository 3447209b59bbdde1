// Heaps, aligned blocks, page tests, the low-memory reserve and big-array storage.
#include <gtest/gtest.h>
#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "pal/memory.h"
#include "process/big_array_storage.h"
#include "process/new_handler.h"
#include "process/reserve_slots.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Detail = Tessmark::Meridox::PAL::Memory::Detail;

constexpr size_t kImpossible = SIZE_MAX - 0x10000;  // more than any heap can give

// Installs a runtime new-handler for one test and restores the previous one.
class ScopedNewHandler {
public:
  explicit ScopedNewHandler(std::function<int(size_t)> body) {
    current() = std::move(body);
    previous_ = Detail::setNewHandler(&call);
  }
  ~ScopedNewHandler() {
    Detail::setNewHandler(previous_);
    current() = nullptr;
  }
  static int calls;

private:
  static std::function<int(size_t)>& current() {
    static std::function<int(size_t)> body;
    return body;
  }
  static int __cdecl call(size_t size) {
    ++calls;
    return current()(size);
  }
  Detail::NewHandler previous_;
};
int ScopedNewHandler::calls = 0;

TEST(Heap, PrivateHeapAndRuntimeHeapServeTheSameCalls) {
  void* heap = mxHeapCreate(0);
  ASSERT_NE(heap, nullptr);
  for (void* h : {heap, static_cast<void*>(nullptr)}) {
    SCOPED_TRACE(h ? "private heap" : "runtime heap");
    auto* block = static_cast<char*>(mxHeapAlloc(h, 100));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', 100);
    EXPECT_EQ(mxHeapSize(h, block), 100u);
    EXPECT_TRUE(mxHeapValidate(h, block));
    block = static_cast<char*>(mxHeapReAlloc(h, block, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mxHeapSize(h, block), 5000u);
    EXPECT_EQ(block[99], 'x');
    mxHeapFree(h, block);
    void* fresh = mxHeapReAlloc(h, nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    mxHeapFree(h, fresh);
  }
  // The null heap is the C runtime's own: its blocks belong to malloc and free.
  void* runtimeBlock = mxHeapAlloc(nullptr, 64);
  EXPECT_EQ(_msize(runtimeBlock), 64u);
  std::free(runtimeBlock);
  void* tried = mxTryHeapAlloc(nullptr, 48);
  ASSERT_NE(tried, nullptr);
  EXPECT_EQ(_msize(tried), 48u);
  std::free(tried);
  void* privateTried = mxTryHeapAlloc(heap, 48);
  EXPECT_TRUE(HeapValidate(heap, 0, privateTried));
  mxHeapFree(heap, privateTried);
  mxHeapDestroy(heap);
  mxHeapDestroy(nullptr);
}

TEST(Heap, FailedAllocationsAskTheNewHandlerUntilItGivesUp) {
  void* heap = mxHeapCreate(0);
  ASSERT_NE(heap, nullptr);
  struct Case {
    const char* name;
    std::function<void*()> call;
    int expectedCalls;  // the handler says yes twice, then no
  };
  std::vector<void*> blocks{HeapAlloc(heap, 0, 16)};
  const Case cases[] = {
      {"alloc", [&] { return mxHeapAlloc(heap, kImpossible); }, 3},
      {"realloc", [&] { return mxHeapReAlloc(heap, blocks[0], kImpossible); }, 3},
      {"realloc of null", [&] { return mxHeapReAlloc(heap, nullptr, kImpossible); }, 3},
      {"try alloc never asks", [&] { return mxTryHeapAlloc(heap, kImpossible); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedNewHandler::calls = 0;
    ScopedNewHandler handler([](size_t size) {
      EXPECT_EQ(size, kImpossible);
      return ScopedNewHandler::calls < 3 ? 1 : 0;
    });
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(ScopedNewHandler::calls, c.expectedCalls);
  }
  // Without a handler a failure is returned at once.
  EXPECT_EQ(mxHeapAlloc(heap, kImpossible), nullptr);
  mxHeapDestroy(heap);
}

TEST(Heap, AllocationSucceedsOnceTheNewHandlerFreedMemory) {
  // A heap of fixed size: the second large block fits only after the first is freed.
  HANDLE fixed = HeapCreate(0, 0x10000, 0x10000);
  ASSERT_NE(fixed, nullptr);
  void* first = HeapAlloc(fixed, 0, 0x9000);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(HeapAlloc(fixed, 0, 0x9000), nullptr) << "the fixed heap must be full";
  ScopedNewHandler::calls = 0;
  ScopedNewHandler handler([&](size_t) {
    HeapFree(fixed, 0, first);
    return 1;
  });
  void* second = mxHeapAlloc(fixed, 0x9000);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(ScopedNewHandler::calls, 1);
  HeapDestroy(fixed);
}

TEST(Heap, NewModeMakesMallocAskTheHandler) {
  EXPECT_FALSE(PAL::Malloc::mxUseNewHandler(true));
  ScopedNewHandler::calls = 0;
  {
    ScopedNewHandler handler([](size_t) { return ScopedNewHandler::calls < 2 ? 1 : 0; });
    EXPECT_EQ(mxHeapAlloc(nullptr, kImpossible), nullptr);
    EXPECT_EQ(ScopedNewHandler::calls, 2);
  }
  EXPECT_TRUE(PAL::Malloc::mxUseNewHandler(false));
  ScopedNewHandler::calls = 0;
  ScopedNewHandler handler([](size_t) { return 0; });
  // Through a volatile, so that the compiler does not reject the constant size at build time.
  volatile size_t impossible = kImpossible;
  EXPECT_EQ(std::malloc(impossible), nullptr);
  EXPECT_EQ(ScopedNewHandler::calls, 0);
}

TEST(Aligned, BlocksAreAlignedSizedAndUsable) {
  for (size_t alignment : {1, 8, 16, 64, 4096, 65536}) {
    for (size_t size : {0, 1, 100, 100000}) {
      SCOPED_TRACE(testing::Message() << alignment << " " << size);
      void* block = mxAllocAligned(alignment, size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
      EXPECT_EQ(mxMsizeAligned(block, alignment), size);
      std::memset(block, 0xAB, size);
      mxFreeAligned(block);
    }
  }
  for (size_t alignment : {0, 3, 48}) EXPECT_EQ(mxAllocAligned(alignment, 16), nullptr) << alignment;
  EXPECT_EQ(mxAllocAligned(64, SIZE_MAX - 16), nullptr);
  EXPECT_EQ(mxMsizeAligned(nullptr, 16), 0u);
  mxFreeAligned(nullptr);
}

// Blocks mix with the runtime's both ways. A large block is memory of its own, given back to
// the system when it is freed: a free of the wrong address would leave it in place.
TEST(Aligned, BlocksMixWithTheRuntimesBothWays) {
  const auto released = [](void* block) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(block, &info, sizeof info) == sizeof info && info.State == MEM_FREE;
  };
  constexpr size_t kLarge = 16 << 20;
  for (size_t alignment : {8, 64, 4096}) {
    SCOPED_TRACE(alignment);
    void* ours = mxAllocAligned(alignment, kLarge);
    ASSERT_NE(ours, nullptr);
    std::memset(ours, 0xCD, kLarge);
    _aligned_free(ours);
    EXPECT_TRUE(released(ours)) << "_aligned_free of a library block";
    void* theirs = _aligned_malloc(kLarge, alignment);
    ASSERT_NE(theirs, nullptr);
    std::memset(theirs, 0xCD, kLarge);
    mxFreeAligned(theirs);
    EXPECT_TRUE(released(theirs)) << "mxFreeAligned of a runtime block";
    // Small blocks too, many times over, with the heap still sound afterwards.
    for (int i = 0; i < 1000; ++i) {
      _aligned_free(mxAllocAligned(alignment, 100));
      mxFreeAligned(_aligned_malloc(100, alignment));
    }
    void* after = mxAllocAligned(alignment, 100);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(mxMsizeAligned(after, alignment), 100u);
    mxFreeAligned(after);
  }
}

// Pages of chosen protection for the pointer tests.
class Pages : public testing::Test {
protected:
  void SetUp() override {
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base_, nullptr);
  }
  void TearDown() override { VirtualFree(base_, 0, MEM_RELEASE); }
  char* page(int index, DWORD protection) {
    char* p = base_ + index * 4096;
    EXPECT_NE(VirtualAlloc(p, 4096, MEM_COMMIT, protection), nullptr) << protection;
    return p;
  }
  char* base_ = nullptr;
};

void plainFunction() {}

TEST_F(Pages, PointerTestsFollowTheProtection) {
  namespace B = PAL::BoundsChecks;
  struct Case {
    const char* name;
    const void* address;
    bool badRead, badWrite, badCode;
  };
  char* const released = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
  VirtualFree(released, 0, MEM_RELEASE);
  int onStack = 0;
  const Case cases[] = {
      {"read-write", page(0, PAGE_READWRITE) + 17, false, false, true},
      {"read-only", page(1, PAGE_READONLY), false, true, true},
      {"guard", page(2, PAGE_READWRITE | PAGE_GUARD), true, true, true},
      {"no access", page(3, PAGE_NOACCESS), true, true, true},
      {"execute only", page(4, PAGE_EXECUTE), true, true, false},
      {"execute-read-write", page(5, PAGE_EXECUTE_READWRITE), false, false, false},
      {"reserved", base_ + 10 * 4096, true, true, true},
      {"released", released, true, true, true},
      {"null", nullptr, true, true, true},
      {"code", reinterpret_cast<const void*>(&plainFunction), false, true, false},
      {"stack", &onStack, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(B::mxIsBadReadPtr(c.address, 1), c.badRead);
    EXPECT_EQ(B::mxIsBadWritePtr(c.address, 1), c.badWrite);
    EXPECT_EQ(B::mxIsBadCodePtr(c.address), c.badCode);
  }
}

TEST_F(Pages, LockingAPageChangesWhatTheTestsSay) {
  char* p = page(0, PAGE_READWRITE);
  p[0] = 1;
  ASSERT_TRUE(PAL::MemLocker::makePageReadOnly(p));
  EXPECT_TRUE(PAL::BoundsChecks::mxIsBadWritePtr(p, 1));
  EXPECT_FALSE(PAL::BoundsChecks::mxIsBadReadPtr(p, 1));
  EXPECT_EQ(p[0], 1);
  ASSERT_TRUE(PAL::MemLocker::makePageWritable(p));
  EXPECT_FALSE(PAL::BoundsChecks::mxIsBadWritePtr(p, 1));
  p[1] = 2;
  // An uncommitted page cannot be protected.
  EXPECT_FALSE(PAL::MemLocker::makePageReadOnly(base_ + 5 * 4096));
}

// ---- Low-memory reserve ----

// The reservations of the process: allocation base and size of every reserved-only allocation.
std::set<std::pair<const void*, size_t>> reservedAllocations() {
  std::set<std::pair<const void*, size_t>> found;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const char* at = static_cast<const char*>(info.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION region{};
  while (at < info.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region)) {
    if (region.State == MEM_RESERVE && region.BaseAddress == region.AllocationBase)
      found.insert({region.AllocationBase, region.RegionSize});
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return found;
}

TEST(LowMemoryReserve, TenReservationsThatCanBeGivenBackAndMadeAgain) {
  namespace R = PAL::LowMemoryReserves;
  EXPECT_FALSE(R::isReserveAvailable());
  const auto before = reservedAllocations();
  ASSERT_TRUE(R::initializeReserve(0));
  EXPECT_TRUE(R::isReserveAvailable());
  int newChunks = 0;
  for (const auto& allocation : reservedAllocations())
    if (!before.count(allocation) && allocation.second == 6 * 1024 * 1024) ++newChunks;
  EXPECT_EQ(newChunks, 10);
  EXPECT_FALSE(R::initializeReserve(0)) << "a second reserve while one exists";

  R::terminateReserve();
  EXPECT_FALSE(R::isReserveAvailable());
  int left = 0;
  for (const auto& allocation : reservedAllocations())
    if (!before.count(allocation) && allocation.second == 6 * 1024 * 1024) ++left;
  EXPECT_EQ(left, 0);
  ASSERT_TRUE(R::initializeReserve(20));
  R::terminateReserve();

  // 4097 MB wrapped to 1 MB chunks in 32-bit arithmetic; it now disables the reserve for good.
  EXPECT_FALSE(R::initializeReserve(4097));
  EXPECT_FALSE(R::isReserveAvailable());
  EXPECT_FALSE(R::initializeReserve(0));
  EXPECT_FALSE(R::isReserveAvailable());
}

TEST(LowMemoryReserve, ChunkSizesAndTheDisablingSizes) {
  const std::pair<std::uint64_t, std::uint64_t> chunks[] = {
      {0, 6291456}, {1, 104857}, {60, 6291456}, {2047, 214643507},
      {2048, 0},    {4096, 0},   {4097, 0},     {10240, 0},
      {1ULL << 40, 0}};
  for (const auto& [megabytes, chunk] : chunks)
    EXPECT_EQ(Detail::reserveChunkSize(megabytes), chunk) << megabytes;

  for (std::uint64_t megabytes : {2048ULL, 4097ULL, 6144ULL}) {
    Detail::ReserveSlots slots;
    EXPECT_FALSE(slots.initialize(megabytes, [](size_t) -> void* { return nullptr; }, [](void*) {}));
    EXPECT_FALSE(slots.initialize(60, [](size_t) { return reinterpret_cast<void*>(1); }, [](void*) {}))
        << "still disabled after " << megabytes;
  }
}

TEST(LowMemoryReserve, AFailedFirstReservationStillGivesBackTheOthers) {
  static int reserved, released;
  reserved = released = 0;
  Detail::ReserveSlots slots;
  auto failFirst = [](size_t) -> void* { return reserved++ == 0 ? nullptr : &reserved; };
  auto release = [](void*) { ++released; };
  EXPECT_FALSE(slots.initialize(0, failFirst, release));
  EXPECT_FALSE(slots.available());
  EXPECT_EQ(reserved, 10);
  slots.terminate(release);
  EXPECT_EQ(released, 9);
  // Nothing is held any more, so a new reserve can be made.
  EXPECT_TRUE(slots.initialize(0, [](size_t) { return reinterpret_cast<void*>(&released); }, release));
  EXPECT_TRUE(slots.available());
  EXPECT_EQ(released, 9) << "nothing was held to release";
}

TEST(LowMemoryReserve, InitialisingAgainAfterAFailedFirstReservationReleasesTheOthersFirst) {
  // Addresses stand for the reservations: each one handed out and each one released is kept.
  static std::vector<std::uintptr_t> held;
  static std::uintptr_t next;
  static bool failFirst;
  held.clear();
  next = 0x10000;
  failFirst = true;
  auto reserve = [](size_t) -> void* {
    if (std::exchange(failFirst, false)) return nullptr;
    held.push_back(next += 0x10000);
    return reinterpret_cast<void*>(next);
  };
  auto release = [](void* base) { std::erase(held, reinterpret_cast<std::uintptr_t>(base)); };
  Detail::ReserveSlots slots;
  EXPECT_FALSE(slots.initialize(0, reserve, release));
  EXPECT_EQ(held.size(), 9u);
  EXPECT_TRUE(slots.initialize(0, reserve, release));
  EXPECT_EQ(held.size(), 10u) << "reservations of the failed attempt were lost";
  slots.terminate(release);
  EXPECT_TRUE(held.empty());
}

// ---- Big-array storage ----

// A host-side array over the base, as the host's template uses it.
class IntArray : public MxBigArrayBase {
public:
  IntArray() : MxBigArrayBase(sizeof(int), &data_) {}
  void push(int value) {
    if ((count + 1) * elementSize > capacity) grow();
    data_[count++] = value;
  }
  void copyFrom(const IntArray& other) { baseCopy(other); }
  void growOnce() { grow(); }
  int* data() const { return data_; }
  std::uint64_t bytes() const { return capacity; }
  std::uint64_t size() const { return count; }

private:
  int* data_;  // set by the base (a member initializer here would run after it)
};

MEMORY_BASIC_INFORMATION query(const void* at) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(at, &info, sizeof info);
  return info;
}

// Every page of [begin, begin + size) is committed read-write.
bool committed(const void* begin, std::uint64_t size) {
  const char* at = static_cast<const char*>(begin);
  const char* end = at + size;
  while (at < end) {
    const MEMORY_BASIC_INFORMATION info = query(at);
    if (info.State != MEM_COMMIT || info.Protect != PAGE_READWRITE) return false;
    at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

TEST(BigArray, CapacitiesDoubleUpTo16KiBThenGrowBy16KiB) {
  const std::uint64_t fourByte[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                    32768, 49152, 65536, 81920};
  std::uint64_t capacity = 0;
  for (std::uint64_t expected : fourByte) {
    capacity = Detail::nextCapacity(capacity, 4);
    EXPECT_EQ(capacity, expected);
  }
  // The first storage holds at least four elements.
  EXPECT_EQ(Detail::nextCapacity(0, 100), 512u);
  EXPECT_EQ(Detail::nextCapacity(0, 8), 32u);
  EXPECT_EQ(Detail::nextCapacity(0, 20000), 131072u);
  EXPECT_EQ(Detail::nextCapacity(131072, 20000), 131072u + 16384);
}

TEST(BigArray, GrowsFromMallocIntoVirtualMemoryKeepingTheElements) {
  IntArray array;
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(array.bytes(), 0u);
  int i = 0;
  for (; array.bytes() < 4096 || array.size() * 4 < array.bytes(); ++i) array.push(i);
  EXPECT_EQ(array.bytes(), 4096u);
  // malloc storage lies inside a heap region, not at the start of its own allocation.
  EXPECT_NE(query(array.data()).AllocationBase, array.data());
  array.push(i++);
  EXPECT_EQ(array.bytes(), 8192u);
  EXPECT_EQ(query(array.data()).AllocationBase, array.data());
  EXPECT_TRUE(committed(array.data(), array.bytes()));
  while (array.bytes() < (1u << 20)) array.push(i++);
  EXPECT_TRUE(committed(array.data(), array.bytes()));
  for (int k = 0; k < i; ++k) ASSERT_EQ(array.data()[k], k);

  IntArray copy;
  copy.copyFrom(array);
  ASSERT_EQ(copy.size(), array.size());
  EXPECT_EQ(copy.bytes(), array.bytes());
  EXPECT_NE(copy.data(), array.data());
  EXPECT_EQ(std::memcmp(copy.data(), array.data(), array.size() * 4), 0);
  copy.copyFrom(copy);
  EXPECT_EQ(copy.size(), array.size());

  const void* storage = copy.data();
  {
    IntArray moved;
    moved.copyFrom(copy);
    storage = moved.data();
  }
  EXPECT_EQ(query(storage).State, static_cast<DWORD>(MEM_FREE)) << "destructor frees the storage";
}

TEST(BigArray, RelocatesWhenTheAddressSpaceBehindIsTaken) {
  IntArray array;
  int i = 0;
  while (array.bytes() < 0x10000 || array.size() * 4 < array.bytes()) array.push(i++);
  ASSERT_EQ(array.bytes(), 0x10000u);
  int* const old = array.data();
  // Take the granule directly behind the storage (or find it already taken).
  void* blocker = VirtualAlloc(reinterpret_cast<char*>(old) + 0x10000, 0x10000, MEM_RESERVE,
                               PAGE_NOACCESS);
  array.push(i++);
  EXPECT_NE(array.data(), old);
  EXPECT_EQ(array.bytes(), 0x14000u);
  for (int k = 0; k < i; ++k) ASSERT_EQ(array.data()[k], k);
  EXPECT_EQ(query(old).State, static_cast<DWORD>(MEM_FREE));
  if (blocker) {
    EXPECT_EQ(query(blocker).State, static_cast<DWORD>(MEM_RESERVE)) << "the neighbour stays";
    VirtualFree(blocker, 0, MEM_RELEASE);
  }
}

// The system's calls with hooks: a chosen place for the first reservation, failures, and
// interference between releases.
class HookedMemory final : public Detail::VirtualMemory {
public:
  void* reserve(void* address, size_t size) override {
    ++reserves;
    if (failReserves > 0) {
      --failReserves;
      return nullptr;
    }
    if (!address) ++relocations;
    if (!address && place) address = std::exchange(place, nullptr);
    return Detail::systemVirtualMemory().reserve(address, size);
  }
  bool commit(void* address, size_t size) override {
    if (failCommits > 0) {
      --failCommits;
      return false;
    }
    return Detail::systemVirtualMemory().commit(address, size);
  }
  void release(void* base) override {
    releasedBases.push_back(base);
    Detail::systemVirtualMemory().release(base);
    if (afterRelease) afterRelease(base);
  }
  bool query(const void* address, MEMORY_BASIC_INFORMATION& info) override {
    return Detail::systemVirtualMemory().query(address, info);
  }
  bool newHandlerAsksForRetry(size_t) override {
    ++handlerCalls;
    return handlerAnswer;
  }

  void* place = nullptr;
  int failReserves = 0, failCommits = 0, reserves = 0, relocations = 0, handlerCalls = 0;
  bool handlerAnswer = true;
  std::function<void(void*)> afterRelease;
  std::vector<void*> releasedBases;
};

struct Fields {
  std::uint64_t count = 0, capacity = 0, elementSize = 4;
  void* data = nullptr;
  Detail::BigArrayFields view() { return {count, capacity, elementSize, data}; }
};

// Free address space of the given size (reserved and released again at once).
char* freeRange(size_t size) {
  void* probe = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  VirtualFree(probe, 0, MEM_RELEASE);
  return static_cast<char*>(probe);
}

TEST(BigArrayStorage, GrowthTo1MiBCommitsInPlaceWithoutCopies) {
  HookedMemory vm;
  vm.place = freeRange(2 << 20);
  Fields f;
  while (f.capacity < 4096) Detail::growStorage(vm, f.view());
  EXPECT_EQ(vm.relocations, 0) << "malloc storage needs no reservation";
  Detail::growStorage(vm, f.view());
  ASSERT_EQ(f.capacity, 8192u);
  char* const base = static_cast<char*>(f.data);
  EXPECT_EQ(vm.relocations, 1);
  while (f.capacity < (1u << 20)) {
    Detail::growStorage(vm, f.view());
    ASSERT_EQ(f.data, base);
  }
  EXPECT_EQ(vm.relocations, 1) << "no relocation while the space behind is free";
  EXPECT_TRUE(committed(base, f.capacity));
  // One reservation for the first 64 KiB and one for each granule added behind it.
  EXPECT_EQ(query(base + 0x10000).AllocationBase, base + 0x10000);
  EXPECT_EQ(query(base + f.capacity - 1).AllocationBase, base + f.capacity - 0x10000);
  Detail::freeStorage(vm, f.data, f.capacity);
  EXPECT_EQ(vm.releasedBases.size(), 16u);
  EXPECT_EQ(query(base).State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(query(base + f.capacity - 1).State, static_cast<DWORD>(MEM_FREE));
}

TEST(BigArrayStorage, FreeReleasesEachAllocationOnceAndNothingThatIsNotOurs) {
  HookedMemory vm;
  vm.place = freeRange(1 << 20);
  // One reservation of 256 KiB (as a relocation or a copy makes), then 64 KiB grown in place.
  Fields f;
  f.capacity = 0x40000;
  f.data = Detail::allocateStorage(vm, f.capacity);
  ASSERT_NE(f.data, nullptr);
  char* const base = static_cast<char*>(f.data);
  Detail::growStorage(vm, f.view());
  ASSERT_EQ(f.data, base) << "the granule behind was free";
  // Another thread takes the space of the first allocation as soon as it is given back.
  void* foreign = nullptr;
  vm.afterRelease = [&](void* released) {
    if (released == base && !foreign)
      foreign = VirtualAlloc(base + 0x10000, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  };
  Detail::freeStorage(vm, f.data, f.capacity);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(vm.releasedBases, (std::vector<void*>{base, base + 0x40000}));
  EXPECT_EQ(query(foreign).State, static_cast<DWORD>(MEM_RESERVE));
  VirtualFree(foreign, 0, MEM_RELEASE);
}

TEST(BigArrayStorage, OutOfMemoryAsksTheHandlerAndLeavesTheArrayAsItWas) {
  struct Case {
    const char* name;
    int failReserves, failCommits;
    bool handlerAnswer;
    bool throws;
    int handlerCalls;
  };
  const Case cases[] = {
      {"reserve fails thrice", 3, 0, true, false, 3},
      {"reserve fails four times", 4, 0, true, true, 3},
      {"handler gives up", 2, 0, false, true, 1},
      {"commit fails twice", 0, 2, true, false, 2},
      {"commit always fails", 0, 4, true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookedMemory vm;
    Fields f;
    f.capacity = 4096;
    f.count = 1024;
    f.data = std::malloc(4096);
    static_cast<int*>(f.data)[1023] = 77;
    void* const before = f.data;
    vm.failReserves = c.failReserves;
    vm.failCommits = c.failCommits;
    vm.handlerAnswer = c.handlerAnswer;
    if (c.throws) {
      EXPECT_THROW(Detail::growStorage(vm, f.view()), std::bad_alloc);
      EXPECT_EQ(f.data, before);
      EXPECT_EQ(f.capacity, 4096u);
    } else {
      Detail::growStorage(vm, f.view());
      EXPECT_EQ(f.capacity, 8192u);
      EXPECT_EQ(static_cast<int*>(f.data)[1023], 77);
    }
    EXPECT_EQ(vm.handlerCalls, c.handlerCalls);
    Detail::freeStorage(vm, f.data, f.capacity);
  }
}

TEST(BigArrayStorage, InPlaceCommitFailureGivesBackWhatWasAdded) {
  HookedMemory vm;
  vm.place = freeRange(1 << 20);
  Fields f;
  f.capacity = 0x10000;
  f.data = Detail::allocateStorage(vm, f.capacity);
  ASSERT_NE(f.data, nullptr);
  char* const behind = static_cast<char*>(f.data) + 0x10000;
  vm.failCommits = 4;
  EXPECT_THROW(Detail::growStorage(vm, f.view()), std::bad_alloc);
  EXPECT_EQ(f.capacity, 0x10000u);
  EXPECT_EQ(query(behind).State, static_cast<DWORD>(MEM_FREE));
  Detail::freeStorage(vm, f.data, f.capacity);
}

}  // namespace
