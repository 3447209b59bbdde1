/// \file
/// The folders of the installed package: the module folder (resDir, declared with the product
/// configuration), the data and roaming folders, the folders of fonts shipped with the product,
/// and JSON resources read relative to the module folder.
#pragma once

#include <filesystem>
#include <vector>

#include "pal/export.h"
#include "pal/product.h"
#include "pal/propertytree.h"

namespace Tessmark::Meridox::PAL::PackageUtils {

/// The same object as resDir().
MXPAL_API const std::filesystem::path& dataDir();
MXPAL_API const std::filesystem::path& roamingDir();
/// fromJsonFileWithUtf8Encoding of resDir() joined with relativePath.
MXPAL_API bool parseJsonResource(const std::filesystem::path& relativePath,
                                 PropertyTree::wptree& tree);
/// The folders of fonts shipped with the product: at most one, the module folder joined with
/// "FontsDirectory" of "Settings.Package" in the product's machine roots (a later root wins),
/// created if missing, normalised. Made on the first call; later setting changes are not seen.
MXPAL_API const std::vector<std::filesystem::path>& allFontsDirs();
/// Always false: the package folders stay put between runs.
MXPAL_API bool localFoldersChangeBetweenRuns();

}  // namespace Tessmark::Meridox::PAL::PackageUtils

/// A folder of bundled fonts that this library never sets: always empty.
MXPAL_API std::filesystem::path getNimbraBundledFontsPath();
