// A host of the installed library: links through the import library and the package config.
#include <cstdio>

#include "pal/registry.h"
#include "pal/version.h"

int main() {
  namespace Registry = Tessmark::Meridox::PAL::Registry;
  if (Registry::backEndKind() != Registry::BackEndKind::OperatingSystem) return 1;
  MxRegistryAccess software(HKEY_CURRENT_USER, L"Software");
  if (!software.IsOpen()) return 2;
  std::printf("consumer: MxPal %s operating-system registry, HKCU\\Software open\n",
              MXPAL_VERSION_STRING);
  return 0;
}
