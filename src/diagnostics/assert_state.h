// The assertion path's process-wide state that tests of the compiled-in path reach directly.
#pragma once

#include <windows.h>

#include "diagnostics/assert_rules.h"

namespace Tessmark::Meridox::PAL::Diagnostics {

// The line numbers silenced by Shift-Ignore so far.
Rules::SuppressedLines& suppressedAssertLines();

// The two calls that show the box and read Shift once it has closed. Replaceable because
// Wine's asynchronous key state follows the X keyboard alone, so that Shift-Ignore cannot be
// produced there; set before any assertion runs concurrently.
struct DialogCalls {
  int(WINAPI* messageBox)(HWND, LPCWSTR, LPCWSTR, UINT);
  SHORT(WINAPI* asyncKeyState)(int);
};
DialogCalls& dialogCalls();

// Called with the message just before an assertion ends the process, so that a crash reporter
// can give it as the reason; null when nothing listens.
using FatalAssertionHook = void (*)(const wchar_t* message);
FatalAssertionHook& fatalAssertionHook();

}  // namespace Tessmark::Meridox::PAL::Diagnostics
