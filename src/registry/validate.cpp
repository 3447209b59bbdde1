#include "registry/validate.h"

#include <cstring>

namespace Tessmark::Meridox::PAL::Registry {
namespace {

// The buffer need not be aligned for wchar_t.
wchar_t unitAt(const BYTE* data, DWORD index) noexcept {
  wchar_t unit;
  std::memcpy(&unit, data + index * sizeof(wchar_t), sizeof unit);
  return unit;
}

}  // namespace

LSTATUS checkStringData(DWORD type, BYTE* data, DWORD size, DWORD capacity) noexcept {
  if (type != REG_SZ && type != REG_MULTI_SZ) return ERROR_SUCCESS;
  // A back-end that claims more data than the buffer holds cannot be checked.
  if (size > capacity) return ERROR_INVALID_DATA;
  if (type == REG_SZ) {
    if (size == 0) {
      // Clear the whole first unit, or as much of it as fits: clearing one byte would leave
      // old text readable through the high byte.
      std::memset(data, 0, capacity < sizeof(wchar_t) ? capacity : sizeof(wchar_t));
      return ERROR_SUCCESS;
    }
    if (size % 2 != 0) return ERROR_INVALID_DATA;
    return unitAt(data, size / 2 - 1) == L'\0' ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }
  if (size % 2 != 0) return ERROR_INVALID_DATA;
  const DWORD units = size / 2;
  if (units < 1 || unitAt(data, units - 1) != L'\0') return ERROR_INVALID_DATA;
  if (units == 1) return ERROR_SUCCESS;
  return unitAt(data, units - 2) == L'\0' ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace Tessmark::Meridox::PAL::Registry
