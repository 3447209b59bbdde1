/// \file
/// Memory services: private heaps with the runtime heap as fall-back, aligned blocks, the
/// storage base of very large arrays, an address-space reserve for low-memory situations, page
/// protection and pointer plausibility tests.
///
/// "The new-handler" below is the C runtime's handler (`_set_new_handler`, an
/// `int (*)(size_t)` that returns non-zero to ask for another attempt).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/export.h"

// ---- Heaps ----
// The null heap handle means the C runtime's heap (the malloc family) in every function.

/// A growable private heap with the low-fragmentation front end; creation is retried while the
/// new-handler (called with 4096) asks for it. options are ignored. Null on failure.
MXPAL_EXTERN_C void* mxHeapCreate(unsigned int options);
/// Null is ignored.
MXPAL_EXTERN_C void mxHeapDestroy(void* heap);
/// Null heap: malloc. Otherwise HeapAlloc, retried while the new-handler (called with size)
/// asks for it. Null on failure.
MXPAL_EXTERN_C void* mxHeapAlloc(void* heap, size_t size);
/// One HeapAlloc, never consulting the new-handler; the null heap is the runtime's heap handle.
MXPAL_EXTERN_C void* mxTryHeapAlloc(void* heap, size_t size);
MXPAL_EXTERN_C void mxHeapFree(void* heap, void* block);
/// Null heap: realloc. Otherwise HeapReAlloc (HeapAlloc for a null block) with mxHeapAlloc's
/// retries.
MXPAL_EXTERN_C void* mxHeapReAlloc(void* heap, void* block, size_t size);
MXPAL_EXTERN_C size_t mxHeapSize(void* heap, const void* block);
/// True for the null heap.
MXPAL_EXTERN_C bool mxHeapValidate(void* heap, const void* block);

/// ---- Aligned blocks ----
/// Laid out as the C runtime's _aligned_malloc (offset 0) lays out its blocks, so that a block
/// of either may be freed by _aligned_free or mxFreeAligned. alignment must be a power of two;
/// otherwise, or when the size cannot be served, the result is null. Note the argument order:
/// alignment first.
MXPAL_EXTERN_C void* mxAllocAligned(size_t alignment, size_t size);
/// Frees a block of mxAllocAligned or _aligned_malloc; null is ignored.
MXPAL_EXTERN_C void mxFreeAligned(void* block);
/// The size requested for block, given the alignment it was made with, as _aligned_msize works
/// it out; 0 for null or an alignment that is not a power of two.
MXPAL_EXTERN_C size_t mxMsizeAligned(void* block, size_t alignment);

namespace Tessmark::Meridox::PAL {

namespace Malloc {
/// Makes malloc call the new-handler on failure (the runtime's new mode); returns whether the
/// previous mode did.
MXPAL_API bool mxUseNewHandler(bool use);
}  // namespace Malloc

namespace BoundsChecks {
/// Whether the page holding address can be read / written / executed, judged from its
/// protection alone (size is ignored; guard, no-access, reserved and free pages are bad).
MXPAL_API bool mxIsBadReadPtr(const void* address, size_t size);
MXPAL_API bool mxIsBadWritePtr(const void* address, size_t size);
MXPAL_API bool mxIsBadCodePtr(const void* address);
}  // namespace BoundsChecks

namespace MemLocker {
/// VirtualProtect of the 4096 bytes at page; true when it succeeded.
MXPAL_API bool makePageReadOnly(void* page);
MXPAL_API bool makePageWritable(void* page);
}  // namespace MemLocker

namespace LowMemoryReserves {
/// Reserves ten chunks of address space of megabytes/10 MiB each (0 means 60 MB), to be given
/// back by terminateReserve when an allocation fails. False when a reserve already exists,
/// when any reservation failed, and for 2048 MB or more, which disables the reserve for the
/// rest of the process.
MXPAL_API bool initializeReserve(unsigned long long megabytes);
/// Releases every reservation made; the reserve can then be initialised again.
MXPAL_API void terminateReserve();
MXPAL_API bool isReserveAvailable();
}  // namespace LowMemoryReserves

}  // namespace Tessmark::Meridox::PAL

/// Storage base of a host-side array template for very large arrays. Storage of up to 4096
/// bytes comes from malloc; larger storage is reserved virtual memory (64 KiB granules)
/// committed read-write, which grows in place while the address space after it is free and is
/// relocated otherwise. Capacities double up to 16 KiB and then grow in 16 KiB steps.
///
/// The field layout is shared with the derived template: never reorder or add fields.
/// Not safe for concurrent use.
class MXPAL_API MxBigArrayBase {
protected:
  /// Stores elementSize; count and capacity 0; sets the data pointer at dataLocation to null.
  MxBigArrayBase(size_t elementSize, void* dataLocation);
  ~MxBigArrayBase();
  MxBigArrayBase(const MxBigArrayBase&) = delete;
  MxBigArrayBase& operator=(const MxBigArrayBase&) = delete;

  /// Enlarges the storage to the next capacity, keeping count elements. Storage that cannot be
  /// had after the new-handler's attempts throws std::bad_alloc and leaves the array as it was;
  /// with no new-handler installed the process ends (std::terminate).
  void grow();
  /// Makes this array a copy of other (same element size); nothing when other is this array.
  /// Throws std::bad_alloc as grow does.
  void baseCopy(const MxBigArrayBase& other);

  std::uint64_t count;        ///< elements in use, kept by the derived array
  std::uint64_t capacity;     ///< bytes of storage owned (0: none)
  std::uint64_t elementSize;  ///< bytes of one element
  void* dataLocation;         ///< the derived array's data pointer, which the base sets
};
