// The process-wide registry back-ends, for the library's own registry callers.
#pragma once

#include "pal/registry.h"

namespace Tessmark::Meridox::PAL::Registry {

// The back-end of the ordinary registry calls; the first call of the process selects it.
RegistryStrategy& current() noexcept;
// The operating-system back-end, whatever the current one is (selects first if needed).
RegistryStrategy& direct() noexcept;
inline RegistryStrategy& route(bool useDirect) noexcept { return useDirect ? direct() : current(); }

// True when the command line asks for the virtual registry (case-sensitive substring test).
bool commandLineSelectsVirtual(const wchar_t* commandLine) noexcept;

}  // namespace Tessmark::Meridox::PAL::Registry
