// Storage of the big-array base, written against a small virtual-memory interface so that
// tests can make single calls fail or interfere with the address space between them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Tessmark::Meridox::PAL::Memory::Detail {

inline constexpr std::uint64_t kMallocLimit = 4096;         // larger storage is virtual memory
inline constexpr std::uint64_t kGranule = 0x10000;          // reservation granularity
inline constexpr int kAttempts = 4;                          // tries of each allocation step

class VirtualMemory {
public:
  // MEM_RESERVE with PAGE_NOACCESS at address (null: anywhere); null on failure.
  virtual void* reserve(void* address, std::size_t size) = 0;
  // MEM_COMMIT read-write of [address, address + size) inside one reservation.
  virtual bool commit(void* address, std::size_t size) = 0;
  // MEM_RELEASE of the reservation starting at base.
  virtual void release(void* base) = 0;
  virtual bool query(const void* address, MEMORY_BASIC_INFORMATION& info) = 0;
  // Called between two failed attempts: true asks for another attempt. With no handler
  // installed the process ends (std::terminate).
  virtual bool newHandlerAsksForRetry(std::size_t size) = 0;

protected:
  ~VirtualMemory() = default;
};

// The operating system's calls and the C runtime's new-handler.
VirtualMemory& systemVirtualMemory();

// The fields of one array, as the base holds them.
struct BigArrayFields {
  std::uint64_t& count;
  std::uint64_t& capacity;
  std::uint64_t elementSize;
  void*& data;
};

// The capacity after capacity: from 0, 32 bytes doubled until 4 elements fit; then doubled
// while that stays at most 16385 bytes; then 16 KiB more.
std::uint64_t nextCapacity(std::uint64_t capacity, std::uint64_t elementSize);

// Storage of size bytes (malloc up to kMallocLimit, else reserved and committed); null after
// the attempts failed.
void* allocateStorage(VirtualMemory& vm, std::uint64_t size);
// Frees storage of the given capacity: each reservation inside it is released once, found by
// asking the system where its allocations start.
void freeStorage(VirtualMemory& vm, void* data, std::uint64_t capacity);

// Throw std::bad_alloc when storage cannot be had; the fields are then unchanged.
void growStorage(VirtualMemory& vm, BigArrayFields array);
void copyStorage(VirtualMemory& vm, BigArrayFields array, const void* otherData,
                 std::uint64_t otherCount, std::uint64_t otherCapacity);

}  // namespace Tessmark::Meridox::PAL::Memory::Detail
