// The process-wide settings-roots state, shared by the roots and the product configuration.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace Tessmark::Meridox::PAL::Settings::detail {

struct RootsRecord {
  std::wstring currentLanguageName;
  std::wstring roamingRootName;
  std::wstring productGlobalRootName;
  std::wstring productCultureSpecificRootName;
};

RootsRecord& rootsRecord();
// Set only by initializeByConvention; read by the product configuration.
bool& oemFlag();

}  // namespace Tessmark::Meridox::PAL::Settings::detail
