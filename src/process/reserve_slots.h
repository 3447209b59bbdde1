// The low-memory reserve's bookkeeping, apart from the address-space calls so that tests can
// make single reservations fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tessmark::Meridox::PAL::Memory::Detail {

// Largest reserve in megabytes; anything from 2048 up disables the reserve for good.
inline constexpr std::uint64_t kReserveLimitMegabytes = 2048;

// Bytes of each of the ten chunks; 0 for a size that disables the reserve.
std::uint64_t reserveChunkSize(std::uint64_t megabytes);

class ReserveSlots {
public:
  using Reserve = void* (*)(std::size_t bytes);  // null on failure
  using Release = void (*)(void* base);

  static constexpr int kSlots = 10;

  // Not thread-safe: the caller serialises initialize and terminate. Reservations still held
  // from an earlier attempt that failed part-way are released (release) before the new ones.
  bool initialize(std::uint64_t megabytes, Reserve reserve, Release release);
  void terminate(Release release);
  bool available() const;
  // The reservations held (null where one failed), for inspection.
  void* const* slots() const { return slots_; }

private:
  void* slots_[kSlots] = {};
  bool active_ = false;
  bool disabled_ = false;
};

}  // namespace Tessmark::Meridox::PAL::Memory::Detail
