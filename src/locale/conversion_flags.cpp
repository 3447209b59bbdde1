#include "locale/conversion_flags.h"

namespace Tessmark::Meridox::PAL::detail {

DWORD toWideFlags(UINT codePage, int flags) {
  DWORD result = 0;
  if (flags & 1) result |= MB_ERR_INVALID_CHARS;
  if (flags & 2) result |= MB_PRECOMPOSED;
  switch (codePage) {
    case CP_UTF7:
      return 0;
    case CP_UTF8:
    case 54936:
      return result & ~static_cast<DWORD>(MB_PRECOMPOSED);
    default:
      return result;
  }
}

ToMultiByteCall toMultiByteCall(UINT codePage, int flag) {
  const bool noBestFit = flag == 1;
  if (codePage == 54936 && noBestFit) return {true, 0, false};
  if (codePage == CP_UTF7 || codePage == CP_UTF8) return {false, 0, false};
  return {false, noBestFit ? static_cast<DWORD>(WC_NO_BEST_FIT_CHARS) : 0u, true};
}

}  // namespace Tessmark::Meridox::PAL::detail
