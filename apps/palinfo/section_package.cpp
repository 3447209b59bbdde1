// [package]: the folders of the installed package.
#include "pal/package.h"
#include "pal/settings.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PackageUtils = Tessmark::Meridox::PAL::PackageUtils;

int packageSection() {
  // The font folders come from the product's settings roots: start up as a host would (only
  // the first start-up of the process decides).
  Tessmark::Meridox::PAL::Settings::Roots::initializeByConvention(nullptr, nullptr, nullptr,
                                                                  false);
  field(L"resDir", palinfo::quoted(PackageUtils::resDir().native()));
  field(L"dataDir", palinfo::quoted(PackageUtils::dataDir().native()));
  field(L"roamingDir", palinfo::quoted(PackageUtils::roamingDir().native()));
  const auto& fonts = PackageUtils::allFontsDirs();
  if (fonts.empty()) field(L"font folders", L"(none: no product root sets FontsDirectory)");
  for (const auto& folder : fonts) field(L"font folder", palinfo::quoted(folder.native()));
  return kOk;
}

const bool registered =
    addSection({L"package", L"the folders of the installed package", packageSection});

}  // namespace
}  // namespace palinfo
