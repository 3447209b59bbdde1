// The exported big-array base over its storage functions.
#include "pal/memory.h"
#include "process/big_array_storage.h"

namespace Detail = Tessmark::Meridox::PAL::Memory::Detail;

MxBigArrayBase::MxBigArrayBase(size_t elementSize, void* dataLocation)
    : count(0), capacity(0), elementSize(elementSize), dataLocation(dataLocation) {
  *static_cast<void**>(dataLocation) = nullptr;
}

MxBigArrayBase::~MxBigArrayBase() {
  void*& data = *static_cast<void**>(dataLocation);
  Detail::freeStorage(Detail::systemVirtualMemory(), data, capacity);
  data = nullptr;
  capacity = 0;
}

void MxBigArrayBase::grow() {
  Detail::growStorage(Detail::systemVirtualMemory(),
                      {count, capacity, elementSize, *static_cast<void**>(dataLocation)});
}

void MxBigArrayBase::baseCopy(const MxBigArrayBase& other) {
  if (&other == this) return;
  Detail::copyStorage(Detail::systemVirtualMemory(),
                      {count, capacity, elementSize, *static_cast<void**>(dataLocation)},
                      *static_cast<void* const*>(other.dataLocation), other.count, other.capacity);
}
