// Where the locale services learn the product's current language name ("en-US").
#pragma once

#include <string>

namespace Tessmark::Meridox::PAL::detail {

// The product configuration's current language name; empty while no product is configured.
std::wstring currentProductLanguageName();

}  // namespace Tessmark::Meridox::PAL::detail
