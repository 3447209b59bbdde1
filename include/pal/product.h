/// \file
/// Product identity and configuration: which product and language this process runs as, where
/// its identity file lies, and the module folder everything is found from.
///
/// The configuration runs once per process, normally from Settings::Roots::initializeByConvention
/// during start-up. A getter called first runs it with an empty product and language.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::Settings {

/// The chosen product ("MRDX", a vertical product's name, or empty when not configurable).
MXPAL_API const wchar_t* getCurrentProduct();
/// Full path of the product's identity.ini (empty until found).
MXPAL_API const wchar_t* getCurrentProductIdentityIniPath();
/// The vertical product's "VerticalEnvPath" value, when it was read.
MXPAL_API const wchar_t* getVerticalPath();
/// The absolute folders of the vertical path, in order (resource modules are searched there).
MXPAL_API const std::vector<std::wstring>& verticalModuleFolders();

}  // namespace Tessmark::Meridox::PAL::Settings

namespace Tessmark::Meridox::PAL::PackageUtils {

/// The folder of MxPal.dll itself, ending in "\" (empty when it cannot be found). Made on the
/// first call; the reference stays valid until unload.
MXPAL_API const std::filesystem::path& resDir();

}  // namespace Tessmark::Meridox::PAL::PackageUtils

/// Whether the host executable exports "iAmKestraDoc" (extern "C" bool()) and it answers true.
/// Computed on the first call and kept.
MXPAL_API bool mxIsKestraDoc();

/// Puts folder in front of PATH ("folder;" + old value). Non-zero on success.
MXPAL_EXTERN_C int AppendEnvironmentPath(const wchar_t* folder);
