// The C runtime's new-handler and new mode. msvcrt exports these under their C++ (MSVC)
// names only, so they are declared here with those names as assembler labels.
#pragma once

#include <cstddef>

namespace Tessmark::Meridox::PAL::Memory::Detail {

using NewHandler = int(__cdecl*)(std::size_t);

NewHandler queryNewHandler() __asm__("\"?_query_new_handler@@YAP6AH_K@ZXZ\"");
NewHandler setNewHandler(NewHandler handler) __asm__("\"?_set_new_handler@@YAP6AH_K@ZP6AH0@Z@Z\"");
int setNewMode(int mode) __asm__("\"?_set_new_mode@@YAHH@Z\"");
int queryNewMode() __asm__("\"?_query_new_mode@@YAHXZ\"");

// Whether another attempt should follow a failed one of the given size: the handler's answer,
// false when none is installed.
inline bool newHandlerAsksForRetry(std::size_t size) {
  const NewHandler handler = queryNewHandler();
  return handler && handler(size) != 0;
}

}  // namespace Tessmark::Meridox::PAL::Memory::Detail
