// Page protection and pointer plausibility tests.
#include <windows.h>

#include "pal/memory.h"

namespace Tessmark::Meridox::PAL {
namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Only the page of the first byte is judged. Reserved regions report no protection and free
// ones PAGE_NOACCESS, so both test as bad.
bool isBad(const void* address, DWORD accessFlags) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return true;
  const DWORD protect = info.State == MEM_COMMIT ? info.Protect : 0;
  if (protect & (PAGE_NOACCESS | PAGE_GUARD)) return true;
  return (protect & accessFlags) == 0;
}

bool protectPage(void* page, DWORD protection) {
  DWORD previous = 0;
  return VirtualProtect(page, 4096, protection, &previous) != 0;
}

}  // namespace

namespace BoundsChecks {
bool mxIsBadReadPtr(const void* address, size_t) { return isBad(address, kReadable); }
bool mxIsBadWritePtr(const void* address, size_t) { return isBad(address, kWritable); }
bool mxIsBadCodePtr(const void* address) { return isBad(address, kExecutable); }
}  // namespace BoundsChecks

namespace MemLocker {
bool makePageReadOnly(void* page) { return protectPage(page, PAGE_READONLY); }
bool makePageWritable(void* page) { return protectPage(page, PAGE_READWRITE); }
}  // namespace MemLocker

}  // namespace Tessmark::Meridox::PAL
