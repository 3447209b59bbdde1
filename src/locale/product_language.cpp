#include "locale/product_language.h"

#include "pal/settings.h"

namespace Tessmark::Meridox::PAL::detail {

// The settings roots' current language name, set by the product configuration.
std::wstring currentProductLanguageName() { return Settings::Roots::currentLanguageName(); }

}  // namespace Tessmark::Meridox::PAL::detail
