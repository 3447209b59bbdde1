#include "locale/product_language.h"

namespace Tessmark::Meridox::PAL::detail {

// The product configuration is not part of the library yet: no language is configured, and
// the product locale falls back to the system locale's names as it does before configuration.
// The settings roots' current language name takes this place once they exist.
std::wstring currentProductLanguageName() { return std::wstring(); }

}  // namespace Tessmark::Meridox::PAL::detail
