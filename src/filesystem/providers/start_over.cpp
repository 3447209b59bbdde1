// The library's start-over: every cache of registry content, wherever it lives.
#include "filesystem/providers/snapshot.h"
#include "pal/fonts.h"
#include "pal/registry.h"

namespace Tessmark::Meridox::PAL::Registry {

void forgetCachedContent() noexcept {
  try {
    FileSystem::Providers::dropKeptState();
    // Built from the system's font list in HKEY_LOCAL_MACHINE.
    FontUtils::clearCachedInstallFonts();
  } catch (...) {
    // Only taking a lock can throw here (std::system_error).
  }
}

}  // namespace Tessmark::Meridox::PAL::Registry
