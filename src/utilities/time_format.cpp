#include "utilities/time_format.h"

#include <windows.h>

namespace Tessmark::Meridox::PAL::detail {
namespace {

void __cdecl ignoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                                    uintptr_t) {}

// The handler is process-wide: one caller at a time installs and restores it.
SRWLOCK g_handlerLock = SRWLOCK_INIT;

}  // namespace

std::wstring formatTime(const wchar_t* format, const tm& time, SetInvalidParameterHandler set,
                        TimeFormatter formatter) {
  std::wstring result(512, L'\0');
  AcquireSRWLockExclusive(&g_handlerLock);
  // An invalid conversion specifier calls the handler, which by default ends the process.
  const _invalid_parameter_handler previous = set(ignoreInvalidParameter);
  const size_t count = formatter(result.data(), result.size(), format, &time);
  set(previous);
  ReleaseSRWLockExclusive(&g_handlerLock);
  // 0 is failure (or an empty result), and the buffer's content is then undefined.
  result.resize(count < result.size() ? count : 0);
  return result;
}

}  // namespace Tessmark::Meridox::PAL::detail
