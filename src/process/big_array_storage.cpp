#include "process/big_array_storage.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "process/new_handler.h"

namespace Tessmark::Meridox::PAL::Memory::Detail {
namespace {

constexpr std::uint64_t roundUp(std::uint64_t n) { return (n + kGranule - 1) & ~(kGranule - 1); }
constexpr std::uint64_t roundDown(std::uint64_t n) { return n & ~(kGranule - 1); }

class SystemVirtualMemory final : public VirtualMemory {
public:
  void* reserve(void* address, std::size_t size) override {
    return VirtualAlloc(address, size, MEM_RESERVE, PAGE_NOACCESS);
  }
  bool commit(void* address, std::size_t size) override {
    return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
  }
  void release(void* base) override { VirtualFree(base, 0, MEM_RELEASE); }
  bool query(const void* address, MEMORY_BASIC_INFORMATION& info) override {
    return VirtualQuery(address, &info, sizeof info) != 0;
  }
  bool newHandlerAsksForRetry(std::size_t size) override {
    const NewHandler handler = queryNewHandler();
    if (!handler) std::terminate();
    return handler(size) != 0;
  }
};

// Runs step until it succeeds, at most kAttempts times, asking the new-handler in between.
template <class Step>
bool withRetries(VirtualMemory& vm, std::uint64_t size, Step step) {
  for (int attempt = 1;; ++attempt) {
    if (step()) return true;
    if (attempt == kAttempts || !vm.newHandlerAsksForRetry(static_cast<std::size_t>(size)))
      return false;
  }
}

bool commitRange(VirtualMemory& vm, char* from, char* to) {
  if (from >= to) return true;
  const std::uint64_t size = static_cast<std::uint64_t>(to - from);
  return withRetries(vm, size, [&] { return vm.commit(from, static_cast<std::size_t>(size)); });
}

}  // namespace

VirtualMemory& systemVirtualMemory() {
  static SystemVirtualMemory vm;
  return vm;
}

std::uint64_t nextCapacity(std::uint64_t capacity, std::uint64_t elementSize) {
  if (capacity == 0) {
    std::uint64_t next = 32;
    while (next < 4 * elementSize) next *= 2;
    return next;
  }
  return capacity * 2 > 16385 ? capacity + 0x4000 : capacity * 2;
}

void* allocateStorage(VirtualMemory& vm, std::uint64_t size) {
  if (size <= kMallocLimit) return std::malloc(static_cast<std::size_t>(size));
  void* base = nullptr;
  if (!withRetries(vm, size, [&] {
        return (base = vm.reserve(nullptr, static_cast<std::size_t>(roundUp(size))));
      }))
    return nullptr;
  if (!commitRange(vm, static_cast<char*>(base), static_cast<char*>(base) + size)) {
    vm.release(base);
    return nullptr;
  }
  return base;
}

void freeStorage(VirtualMemory& vm, void* data, std::uint64_t capacity) {
  if (capacity == 0 || !data) return;
  if (capacity <= kMallocLimit) {
    std::free(data);
    return;
  }
  // In-place growth adds reservations behind the first one, and a reservation may span
  // several granules: walk the regions and release each allocation once, when the walk has
  // passed it, so that no address is released that might by then belong to someone else.
  char* const begin = static_cast<char*>(data);
  char* const end = begin + roundUp(capacity);
  void* pending = nullptr;
  for (char* at = begin; at < end;) {
    MEMORY_BASIC_INFORMATION info{};
    if (!vm.query(at, info) || info.State == MEM_FREE) break;
    void* const base = info.AllocationBase;
    if (base != pending) {
      if (pending) vm.release(pending);
      // Only allocations that start inside the storage are the array's own.
      pending = static_cast<char*>(base) >= begin ? base : nullptr;
    }
    at = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  if (pending) vm.release(pending);
}

void growStorage(VirtualMemory& vm, BigArrayFields array) {
  const std::uint64_t oldCapacity = array.capacity;
  const std::uint64_t newCapacity = nextCapacity(oldCapacity, array.elementSize);
  if (oldCapacity > kMallocLimit) {
    char* const base = static_cast<char*>(array.data);
    const std::uint64_t reservedEnd = roundUp(oldCapacity);
    void* added = nullptr;
    bool room = newCapacity <= reservedEnd;
    if (!room) {
      // Try to extend the reservation with the address space directly behind it.
      added = vm.reserve(base + reservedEnd, static_cast<std::size_t>(roundUp(newCapacity) - reservedEnd));
      if (added && added != base + reservedEnd) {
        vm.release(added);
        added = nullptr;
      }
      room = added != nullptr;
    }
    if (room) {
      // A commit may not span two reservations: the old one's last granule and what was added.
      const std::uint64_t inOld = newCapacity < reservedEnd ? newCapacity : reservedEnd;
      if (commitRange(vm, base + roundDown(oldCapacity), base + inOld) &&
          commitRange(vm, base + reservedEnd, base + newCapacity)) {
        array.capacity = newCapacity;
        return;
      }
      if (added) vm.release(added);
      throw std::bad_alloc();
    }
  }
  void* fresh = allocateStorage(vm, newCapacity);
  if (!fresh) throw std::bad_alloc();
  const std::uint64_t bytes = array.count * array.elementSize;
  if (bytes && array.data) std::memcpy(fresh, array.data, static_cast<std::size_t>(bytes < oldCapacity ? bytes : oldCapacity));
  freeStorage(vm, array.data, oldCapacity);
  array.data = fresh;
  array.capacity = newCapacity;
}

void copyStorage(VirtualMemory& vm, BigArrayFields array, const void* otherData,
                 std::uint64_t otherCount, std::uint64_t otherCapacity) {
  if (array.capacity != otherCapacity) {
    void* fresh = otherCapacity ? allocateStorage(vm, otherCapacity) : nullptr;
    if (otherCapacity && !fresh) throw std::bad_alloc();
    freeStorage(vm, array.data, array.capacity);
    array.data = fresh;
    array.capacity = otherCapacity;
  }
  array.count = otherCount;
  const std::uint64_t bytes = otherCount * array.elementSize;
  if (bytes && otherData) std::memcpy(array.data, otherData, static_cast<std::size_t>(bytes));
}

}  // namespace Tessmark::Meridox::PAL::Memory::Detail
