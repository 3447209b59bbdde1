// Private heaps, aligned blocks and the runtime's new mode.
#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "pal/memory.h"
#include "process/new_handler.h"

namespace {

namespace Detail = Tessmark::Meridox::PAL::Memory::Detail;

// The C runtime's heap, fetched once (thread-safe static initialisation).
HANDLE runtimeHeap() {
  static const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  return heap;
}

void enableLowFragmentation(HANDLE heap) {
  ULONG mode = 2;
  HeapSetInformation(heap, HeapCompatibilityInformation, &mode, sizeof mode);
}

// Aligned blocks are laid out as the runtime's _aligned_malloc lays out its own: the malloc
// block's address in the pointer-aligned word before the block, the block as far into the
// malloc block as the alignment needs. Either kind may then be freed by the other's function.
// msvcrt has no _aligned_msize to ask, so the size is worked out as the runtime does: the
// malloc block's size less the room the alignment took.
void*& basePointerOf(void* aligned) {
  const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(aligned) & ~(std::uintptr_t(sizeof(void*)) - 1);
  return reinterpret_cast<void**>(word)[-1];
}

// The runtime aligns to at least a pointer's size.
size_t effectiveAlignment(size_t alignment) { return alignment < sizeof(void*) ? sizeof(void*) : alignment; }

// What the runtime adds to the size for an alignment: the word for the malloc block's address
// and the room to move up to the next aligned address.
size_t alignedOverhead(size_t alignment) { return sizeof(void*) + effectiveAlignment(alignment) - 1; }

}  // namespace

void* mxHeapCreate(unsigned int) {
  for (;;) {
    if (HANDLE heap = HeapCreate(0, 4096, 0)) {
      enableLowFragmentation(heap);
      return heap;
    }
    if (!Detail::newHandlerAsksForRetry(4096)) return nullptr;
  }
}

void mxHeapDestroy(void* heap) {
  if (heap) HeapDestroy(heap);
}

void* mxHeapAlloc(void* heap, size_t size) {
  if (!heap) return std::malloc(size);
  for (;;) {
    if (void* block = HeapAlloc(heap, 0, size)) return block;
    if (!Detail::newHandlerAsksForRetry(size)) return nullptr;
  }
}

void* mxTryHeapAlloc(void* heap, size_t size) {
  return HeapAlloc(heap ? heap : runtimeHeap(), 0, size);
}

void mxHeapFree(void* heap, void* block) {
  if (!heap) {
    std::free(block);
  } else if (block) {
    HeapFree(heap, 0, block);
  }
}

void* mxHeapReAlloc(void* heap, void* block, size_t size) {
  if (!heap) return std::realloc(block, size);
  for (;;) {
    void* result = block ? HeapReAlloc(heap, 0, block, size) : HeapAlloc(heap, 0, size);
    if (result) return result;
    if (!Detail::newHandlerAsksForRetry(size)) return nullptr;
  }
}

size_t mxHeapSize(void* heap, const void* block) {
  if (!heap) return _msize(const_cast<void*>(block));
  return HeapSize(heap, 0, block);
}

bool mxHeapValidate(void* heap, const void* block) {
  return !heap || HeapValidate(heap, 0, block);
}

void* mxAllocAligned(size_t alignment, size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  const size_t extra = alignedOverhead(alignment);
  if (size > SIZE_MAX - extra) return nullptr;
  void* block = std::malloc(size + extra);
  if (!block) return nullptr;
  const std::uintptr_t mask = ~(std::uintptr_t(effectiveAlignment(alignment)) - 1);
  void* aligned = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(block) + extra) & mask);
  basePointerOf(aligned) = block;
  return aligned;
}

void mxFreeAligned(void* block) {
  if (block) std::free(basePointerOf(block));
}

size_t mxMsizeAligned(void* block, size_t alignment) {
  if (!block || alignment == 0 || (alignment & (alignment - 1)) != 0) return 0;
  const size_t total = _msize(basePointerOf(block));
  const size_t extra = alignedOverhead(alignment);
  return total == static_cast<size_t>(-1) || total < extra ? 0 : total - extra;
}

namespace Tessmark::Meridox::PAL::Malloc {

bool mxUseNewHandler(bool use) { return Detail::setNewMode(use ? 1 : 0) != 0; }

}  // namespace Tessmark::Meridox::PAL::Malloc
