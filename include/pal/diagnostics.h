/// \file
/// Diagnostics: the assertion entry point and its replaceable handler, the assertion message
/// box and log file, small process diagnostics, and structured-exception names and guards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pal/export.h"

/// The assertion handler: (condition, file, line, status, formatted message). Condition and
/// file are never null ("(null)" stands in); status may be null. The result is not used.
typedef int (*MxutAssertHandler)(const wchar_t* condition, const wchar_t* file, int line,
                                 const wchar_t* status, const wchar_t* message);

/// Reports a failed check: formats it, writes the assertion event, and unless its line number
/// was silenced passes it to the handler. Dropped entirely while another assertion (on any
/// thread) is being processed. status may be null.
MXPAL_EXTERN_C void mxutAssertMessage(const wchar_t* condition, const wchar_t* file, int line,
                                      const wchar_t* status);
/// Replaces the handler; null restores the library's default one.
MXPAL_EXTERN_C void mxutSetAssertHandler(MxutAssertHandler handler);
/// Whether the default handler shows the message box (0 or 1). At load: 1 unless the
/// environment variable SABLEX_LOG_ASSERT is defined.
MXPAL_EXTERN_C int mxutGetAssertDia();
/// Stores the low byte of enable as the flag (non-zero: on); returns the previous flag.
MXPAL_EXTERN_C int mxutSetAssertDia(int enable);
/// An assertion is being processed right now.
MXPAL_EXTERN_C bool mxutAssertActive();

namespace Tessmark::Meridox::PAL::Diagnostics {

/// Bits of assertMessage's flags.
enum AssertFlags : unsigned {
  kAssertShowDialog = 1,  ///< the task-modal Abort/Retry/Ignore box
  kAssertWriteLog = 2,    ///< the ".err" file beside the executable, if PAL_LOG_ASSERTS is set
  kAssertFatal = 4,       ///< Ignore ends the process as Abort does
};
constexpr AssertFlags operator|(AssertFlags a, AssertFlags b) {
  return static_cast<AssertFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum AssertResult : int {
  kAssertContinue = 0,      ///< carry on
  kAssertIgnoreAlways = 1,  ///< the user asked (Shift-Ignore) to ignore this assertion from now on
};

/// Shows and logs text as the flags ask. Retry breaks into the debugger and gives
/// kAssertContinue; Abort (and, with kAssertFatal, Ignore or no box at all) ends the process
/// through std::terminate. A box that cannot be shown counts as Ignore.
MXPAL_API AssertResult assertMessage(const wchar_t* text, AssertFlags flags);

MXPAL_API void outputDebugString(const wchar_t* text);
/// Names the calling thread for the system (at most 127 characters) and, when a debugger is
/// attached, for the debugger. name is UTF-8.
MXPAL_API void setCurrentThreadName(const char* name);
/// The process's private bytes.
MXPAL_API std::int64_t getMemoryUsage();
MXPAL_API std::int64_t getProcessID();
MXPAL_API void debugBreak();
/// Markers for profilers; they do nothing here.
MXPAL_API void profile(const char* label);
MXPAL_API void profileEnd(const char* label);
MXPAL_API void suppressCRTAssertDialogs();

}  // namespace Tessmark::Meridox::PAL::Diagnostics

namespace Tessmark::Meridox::PAL::SEH {

struct ExceptionInformation {
  std::wstring name;          ///< as getExceptionName makes it
  std::uint32_t code = 0;     ///< the exception code
  void* address = nullptr;    ///< where the exception occurred
};

/// A readable name for the exception ("Access Violation Writing 0x0010", "Stack Overflow",
/// "e06d7363h" for codes it does not know). Clears the floating-point status for float faults.
MXPAL_API std::wstring getExceptionName(const EXCEPTION_POINTERS* pointers);
/// "Unhandled Exception <code> (<name>) at address <low 32 bits of the address>h".
MXPAL_API std::wstring getExceptionMessage(const ExceptionInformation& info);

/// Runs body under a structured-exception guard that catches every exception, C++ ones
/// included. True when body returned normally; false after an exception, once the stack was
/// unwound to the guard (info filled, onException called). An empty body counts as an
/// exception; an empty onException throws std::bad_function_call.
/// After a structured exception (an access violation, a divide by zero...), the C++ destructors
/// of every frame between the fault and the guard do not run: the guard leaves them as longjmp
/// would (GCC code has no cleanups for faulting instructions). So whatever body holds stays held
/// when callWithSEH returns false: a mutex taken with std::lock_guard or std::unique_lock inside
/// body stays locked (the next lock of it deadlocks), and memory, handles and other RAII owners
/// of those frames leak. Take locks outside body, or keep body to code that cannot fault while
/// it holds one. A C++ exception thrown by body unwinds normally before the guard reports it.
MXPAL_API bool callWithSEH(const std::function<void()>& body);
MXPAL_API bool callWithSEH(const std::function<void()>& body, ExceptionInformation& info);
MXPAL_API bool callWithSEH(const std::function<void()>& body,
                           const std::function<void()>& onException);

}  // namespace Tessmark::Meridox::PAL::SEH
