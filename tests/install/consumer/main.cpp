// A host of the installed library: links through the import library and the package config.
#include <cstdio>

// Every exported header, to show each compiles in a host as installed.
#include "pal/cloud.h"
#include "pal/codetrust.h"
#include "pal/datetime.h"
#include "pal/diagnostics.h"
#include "pal/export.h"
#include "pal/fileio.h"
#include "pal/filesource.h"
#include "pal/filesystem.h"
#include "pal/fonts.h"
#include "pal/hash.h"
#include "pal/input.h"
#include "pal/ipc.h"
#include "pal/locale.h"
#include "pal/memory.h"
#include "pal/package.h"
#include "pal/perflog.h"
#include "pal/plugin_sdk.h"
#include "pal/plugins.h"
#include "pal/process.h"
#include "pal/product.h"
#include "pal/propertytree.h"
#include "pal/registry.h"
#include "pal/resources.h"
#include "pal/settings.h"
#include "pal/string.h"
#include "pal/telemetry.h"
#include "pal/threading.h"
#include "pal/version.h"
#include "pal/windowing.h"

int main() {
  namespace Registry = Tessmark::Meridox::PAL::Registry;
  if (Registry::backEndKind() != Registry::BackEndKind::OperatingSystem) return 1;
  MxRegistryAccess software(HKEY_CURRENT_USER, L"Software");
  if (!software.IsOpen()) return 2;
  std::printf("consumer: MxPal %s (library %ls, %s the headers) operating-system registry, HKCU\\Software open\n",
              MXPAL_VERSION_STRING, mxpalGetLibraryVersionString(),
              mxpalLibraryMatchesHeaders() ? "serves" : "does not serve");
  return 0;
}
