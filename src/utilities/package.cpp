#include <algorithm>
#include <string>
#include <vector>

#include "pal/filesystem.h"
#include "pal/package.h"
#include "pal/settings.h"

namespace Tessmark::Meridox::PAL::PackageUtils {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> makeFontsDirs() {
  std::vector<fs::path> folders;
  try {
    // Machine roots only; every root is visited and the last one that sets the value wins.
    std::wstring relative;
    Settings::read().getProductSettings(
        L"Settings.Package",
        [&](const Settings::Container& container) {
          // The walk hands out its own containers; reading does not change them.
          relative = const_cast<Settings::Container&>(container).getString(L"FontsDirectory",
                                                                            relative);
          return true;
        },
        false);
    if (!relative.empty()) {
      fs::path folder = resDir() / relative;  // an absolute value replaces the module folder
      std::error_code ignored;
      FileSystem::create_directories(folder, ignored);
      folders.push_back(std::move(folder));
    }
    for (fs::path& folder : folders) folder = FileSystem::normalized(folder);
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  } catch (...) {
    // Allocation failure while building the list: no folders rather than an exception.
    folders.clear();
  }
  return folders;
}

}  // namespace

const fs::path& dataDir() { return resDir(); }
const fs::path& roamingDir() { return resDir(); }

bool parseJsonResource(const fs::path& relativePath, PropertyTree::wptree& tree) {
  try {
    return PropertyTree::fromJsonFileWithUtf8Encoding(resDir() / relativePath, tree);
  } catch (...) {
    tree.clear();
    return false;
  }
}

const std::vector<fs::path>& allFontsDirs() {
  // One-time construction: concurrent first callers wait for the complete list.
  static const std::vector<fs::path> folders = makeFontsDirs();
  return folders;
}

bool localFoldersChangeBetweenRuns() { return false; }

}  // namespace Tessmark::Meridox::PAL::PackageUtils

namespace {
// Never assigned by the library.
std::filesystem::path& bundledFontsPath() {
  static std::filesystem::path path;
  return path;
}
}  // namespace

std::filesystem::path getNimbraBundledFontsPath() { return bundledFontsPath(); }
