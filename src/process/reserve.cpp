// The low-memory reserve: address space held back so that it can be given back when an
// allocation fails.
#include <windows.h>

#include "pal/memory.h"
#include "process/reserve_slots.h"

namespace Tessmark::Meridox::PAL::LowMemoryReserves {
namespace {

SRWLOCK reserveLock = SRWLOCK_INIT;
Memory::Detail::ReserveSlots reserveSlots;
// isReserveAvailable reads without the lock.
volatile LONG reserveAvailable = 0;

void* reserveAddressSpace(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE);
}
void releaseAddressSpace(void* base) { VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace

bool initializeReserve(unsigned long long megabytes) {
  AcquireSRWLockExclusive(&reserveLock);
  const bool made = reserveSlots.initialize(megabytes, reserveAddressSpace, releaseAddressSpace);
  InterlockedExchange(&reserveAvailable, reserveSlots.available() ? 1 : 0);
  ReleaseSRWLockExclusive(&reserveLock);
  return made;
}

void terminateReserve() {
  InterlockedExchange(&reserveAvailable, 0);
  AcquireSRWLockExclusive(&reserveLock);
  reserveSlots.terminate(releaseAddressSpace);
  ReleaseSRWLockExclusive(&reserveLock);
}

bool isReserveAvailable() { return reserveAvailable != 0; }

}  // namespace Tessmark::Meridox::PAL::LowMemoryReserves
