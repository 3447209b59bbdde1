// wcsftime behind a no-op invalid-parameter handler. The runtime calls are passed in, so the
// handler swap can be tested: Wine's msvcrt never calls the handler for a bad specifier.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace Tessmark::Meridox::PAL::detail {

using SetInvalidParameterHandler = _invalid_parameter_handler(__cdecl*)(_invalid_parameter_handler);
using TimeFormatter = size_t(__cdecl*)(wchar_t*, size_t, const wchar_t*, const tm*);

// Formats into 512 units with the no-op handler installed for the call only; callers are
// serialised so that concurrent calls cannot leave the no-op handler behind. Empty when the
// formatter fails (its buffer is then undefined) or the result does not fit.
std::wstring formatTime(const wchar_t* format, const tm& time, SetInvalidParameterHandler set,
                        TimeFormatter formatter);

}  // namespace Tessmark::Meridox::PAL::detail
