// How the conversion requests become the flags of MultiByteToWideChar and
// WideCharToMultiByte. Pure: Wine accepts flags that Windows rejects, so the choice is tested
// as a function.
#pragma once

#include <windows.h>

namespace Tessmark::Meridox::PAL::detail {

// The flags of MultiByteToWideChar for the caller's bits (1: fail on invalid input, 2:
// precomposed) and the code page the conversion actually uses (CP_ACP resolved). Windows
// rejects any flag for 42, 50220-50229, 57002-57011 and UTF-7, and all but the error flag for
// UTF-8 and GB18030 (error 1004).
DWORD toWideFlags(UINT effectiveCodePage, int flags);

struct ToMultiByteCall {
  bool refuse;             // the request cannot succeed: report failure without a call
  DWORD flags;             // for WideCharToMultiByte
  bool askUsedDefault;     // pass a used-default-character pointer
};

// The call of WideCharToMultiByte for the caller's flag (1: no best fit). Windows rejects a
// used-default pointer and any flag for UTF-7, UTF-8, 42, 50220-50229, 52936, 54936 and
// 57002-57011; a no-best-fit request for GB18030 is refused rather than dropped.
ToMultiByteCall toMultiByteCall(UINT effectiveCodePage, int flag);

// The code page that code page 0 (the current ANSI code page) stands for.
inline UINT effectiveCodePage(UINT codePage, UINT ansiCodePage) {
  return codePage == CP_ACP ? ansiCodePage : codePage;
}

}  // namespace Tessmark::Meridox::PAL::detail
