// The once-per-process product configuration, as the settings roots start it.
#pragma once

namespace Tessmark::Meridox::PAL::Settings::detail {

// Runs the configuration the first time (for product and language; null reads as empty); later
// calls return true at once.
bool initializeProductConfiguration(const wchar_t* product, const wchar_t* language);

}  // namespace Tessmark::Meridox::PAL::Settings::detail
