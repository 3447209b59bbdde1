// Exception names and messages written into a caller's buffer, without the heap: for the crash
// writer, which runs when the heap may be damaged. getExceptionName and getExceptionMessage
// are these with a string around them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace Tessmark::Meridox::PAL::SEH {

// Room for every name (a delay-load name carries a DLL name).
inline constexpr std::size_t kExceptionNameUnits = 512;

// getExceptionName's text, terminated in out (cut to fit); gives its length.
std::size_t exceptionNameTo(const EXCEPTION_POINTERS* pointers, std::span<wchar_t> out);
// getExceptionMessage's text for code, name and address, terminated in out; gives its length.
std::size_t exceptionMessageTo(std::uint32_t code, const wchar_t* name, const void* address,
                               std::span<wchar_t> out);

}  // namespace Tessmark::Meridox::PAL::SEH
