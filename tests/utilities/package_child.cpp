// A host in a fixture installation: sets the product roots from its argument, then prints what
// the package functions answer. Usage: package_child <product root> [resource]
#include <cstdio>
#include <string>

#include "pal/locale.h"
#include "pal/package.h"
#include "pal/settings.h"

namespace PackageUtils = Tessmark::Meridox::PAL::PackageUtils;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  Tessmark::Meridox::PAL::Settings::Roots::initializeFromRoots(
      nullptr, argv[1], MxLocale(L"en", L"US"));
  std::printf("resDir=%ls\n", PackageUtils::resDir().c_str());
  std::printf("same=%d\n", &PackageUtils::dataDir() == &PackageUtils::resDir() &&
                               &PackageUtils::roamingDir() == &PackageUtils::resDir());
  for (const auto& folder : PackageUtils::allFontsDirs()) {
    std::error_code ec;
    std::printf("font=%ls exists=%d\n", folder.c_str(),
                std::filesystem::is_directory(folder, ec) ? 1 : 0);
  }
  std::printf("fonts=%u\n", static_cast<unsigned>(PackageUtils::allFontsDirs().size()));
  std::printf("again=%d\n", &PackageUtils::allFontsDirs() == &PackageUtils::allFontsDirs());
  std::printf("bundled=[%ls]\n", getNimbraBundledFontsPath().c_str());
  std::printf("changes=%d\n", PackageUtils::localFoldersChangeBetweenRuns() ? 1 : 0);
  if (argc > 2) {
    Tessmark::Meridox::PAL::PropertyTree::wptree tree;
    const bool ok = PackageUtils::parseJsonResource(argv[2], tree);
    std::printf("resource=%d value=%ls\n", ok ? 1 : 0, tree.get<std::wstring>(L"k", L"-").c_str());
  }
  return 0;
}
