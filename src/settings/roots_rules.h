// Pure rules of the settings roots: how names become the ordered list of roots.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tessmark::Meridox::PAL::Settings::detail {

using RootEntry = std::pair<HKEY, std::wstring>;

// "global:culture" gives "global"; no ":" or a leading one gives the whole text.
std::wstring globalRootOf(std::wstring_view productRoot);

// The "BaseProduct" value split into sibling keys of lookupKey, appended to keys: every text
// before a ";" (empty ones too), then the rest when it is not empty, each after lookupKey's
// parent (up to and including its last "\").
void appendBaseProductKeys(std::wstring_view lookupKey, std::wstring_view value,
                           std::vector<std::wstring>& keys);

// The search order: user roots before machine roots, the product before its base products,
// the SDK root last. The product's global root is left out of a hive where it equals the
// root listed before it (exact comparison).
std::vector<RootEntry> buildRootsList(const std::wstring& roaming, const std::wstring& global,
                                      const std::wstring& culture,
                                      const std::vector<std::wstring>& baseProductKeys,
                                      const std::wstring& sdkRoot);

}  // namespace Tessmark::Meridox::PAL::Settings::detail
