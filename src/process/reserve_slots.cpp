#include "process/reserve_slots.h"

namespace Tessmark::Meridox::PAL::Memory::Detail {

std::uint64_t reserveChunkSize(std::uint64_t megabytes) {
  if (megabytes == 0) megabytes = 60;
  // Computed in 64 bits: the product overflows 32-bit arithmetic from 2048 MB on.
  if (megabytes >= kReserveLimitMegabytes) return 0;
  return megabytes * 1024 * 1024 / 10;
}

bool ReserveSlots::initialize(std::uint64_t megabytes, Reserve reserve, Release release) {
  if (disabled_ || active_ || slots_[0]) return false;
  const std::uint64_t chunk = reserveChunkSize(megabytes);
  if (chunk == 0) {
    disabled_ = true;
    return false;
  }
  // A first reservation that failed leaves the later ones held: overwritten, they would be lost.
  for (void*& slot : slots_) {
    if (slot) release(slot);
    slot = nullptr;
  }
  active_ = true;
  for (void*& slot : slots_) {
    slot = reserve(static_cast<std::size_t>(chunk));
    if (!slot) active_ = false;
  }
  return active_;
}

void ReserveSlots::terminate(Release release) {
  active_ = false;
  // Every reservation is given back, also those after a first one that failed.
  for (void*& slot : slots_) {
    if (slot) release(slot);
    slot = nullptr;
  }
}

bool ReserveSlots::available() const { return active_ && slots_[0]; }

}  // namespace Tessmark::Meridox::PAL::Memory::Detail
