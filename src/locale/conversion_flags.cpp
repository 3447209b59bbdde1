#include "locale/conversion_flags.h"

namespace Tessmark::Meridox::PAL::detail {
namespace {

// Code pages whose conversion to UTF-16 takes no flags at all: the ISO-2022 family, ISCII,
// UTF-7 and Symbol.
bool toWideTakesNoFlags(UINT codePage) {
  switch (codePage) {
    case 42: case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case CP_UTF7:
      return true;
    default:
      return codePage >= 57002 && codePage <= 57011;
  }
}

// The same for the conversion from UTF-16, which adds HZ-GB2312 and GB18030; these also take no
// used-default-character pointer.
bool toMultiByteTakesNoFlags(UINT codePage) {
  return codePage == 52936 || codePage == 54936 || toWideTakesNoFlags(codePage);
}

}  // namespace

DWORD toWideFlags(UINT codePage, int flags) {
  if (toWideTakesNoFlags(codePage)) return 0;
  DWORD result = 0;
  if (flags & 1) result |= MB_ERR_INVALID_CHARS;
  if (flags & 2) result |= MB_PRECOMPOSED;
  // UTF-8 and GB18030 accept the error flag alone.
  if (codePage == CP_UTF8 || codePage == 54936) result &= MB_ERR_INVALID_CHARS;
  return result;
}

ToMultiByteCall toMultiByteCall(UINT codePage, int flag) {
  const bool noBestFit = flag == 1;
  if (codePage == 54936 && noBestFit) return {true, 0, false};
  if (codePage == CP_UTF8 || toMultiByteTakesNoFlags(codePage)) return {false, 0, false};
  return {false, noBestFit ? static_cast<DWORD>(WC_NO_BEST_FIT_CHARS) : 0u, true};
}

}  // namespace Tessmark::Meridox::PAL::detail
