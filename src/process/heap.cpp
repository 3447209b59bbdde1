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

// An aligned block: the caller's address is preceded by this header, which records the
// malloc block it lies in and the size asked for (msvcrt has no _aligned_msize to ask).
struct AlignedHeader {
  void* block;
  std::size_t size;
};

AlignedHeader* headerOf(void* aligned) { return static_cast<AlignedHeader*>(aligned) - 1; }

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
  // Room for the header in front and for moving up to the next aligned address.
  const size_t align = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  const size_t extra = sizeof(AlignedHeader) + align - 1;
  if (size > SIZE_MAX - extra) return nullptr;
  void* block = std::malloc(size + extra);
  if (!block) return nullptr;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + sizeof(AlignedHeader);
  void* aligned = reinterpret_cast<void*>((first + align - 1) & ~(std::uintptr_t(align) - 1));
  *headerOf(aligned) = {block, size};
  return aligned;
}

void mxFreeAligned(void* block) {
  if (block) std::free(headerOf(block)->block);
}

size_t mxMsizeAligned(void* block, size_t) { return block ? headerOf(block)->size : 0; }

namespace Tessmark::Meridox::PAL::Malloc {

bool mxUseNewHandler(bool use) { return Detail::setNewMode(use ? 1 : 0) != 0; }

}  // namespace Tessmark::Meridox::PAL::Malloc
