/*
 * Works out registry root paths as plain text and lists, without opening a key. A product root is
 * cut down to its global part, a base-product value is expanded into full key paths, and both then
 * feed buildRootsList, whose order decides which root a search meets first.
 */
#include "settings/roots_rules.h"

namespace Tessmark::Meridox::PAL::Settings::detail {

std::wstring globalRootOf(std::wstring_view productRoot) {
  const size_t colon = productRoot.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return std::wstring(productRoot);
  return std::wstring(productRoot.substr(0, colon));
}

void appendBaseProductKeys(std::wstring_view lookupKey, std::wstring_view value,
                           std::vector<std::wstring>& keys) {
  const size_t slash = lookupKey.rfind(L'\\');
  const std::wstring parent(slash == std::wstring_view::npos ? std::wstring_view()
                                                             : lookupKey.substr(0, slash + 1));
  size_t start = 0;
  // With lookup key "SOFTWARE\A\P", the value "Q;;R;" appends "SOFTWARE\A\Q", "SOFTWARE\A\" and
  // "SOFTWARE\A\R"; the last ";" leaves no rest to add.
  for (size_t semicolon; (semicolon = value.find(L';', start)) != std::wstring_view::npos;
       start = semicolon + 1)
    keys.push_back(parent + std::wstring(value.substr(start, semicolon - start)));
  if (start < value.size()) keys.push_back(parent + std::wstring(value.substr(start)));
}

std::vector<RootEntry> buildRootsList(const std::wstring& roaming, const std::wstring& global,
                                      const std::wstring& culture,
                                      const std::vector<std::wstring>& baseProductKeys,
                                      const std::wstring& sdkRoot) {
  std::vector<RootEntry> list;
  list.emplace_back(HKEY_CURRENT_USER, roaming);
  // Skipping an equal name keeps a search from visiting the same key twice. Base product keys get
  // no such check and are added as given.
  if (global != roaming) list.emplace_back(HKEY_CURRENT_USER, global);
  list.emplace_back(HKEY_LOCAL_MACHINE, culture);
  if (global != culture) list.emplace_back(HKEY_LOCAL_MACHINE, global);
  for (const std::wstring& key : baseProductKeys) list.emplace_back(HKEY_LOCAL_MACHINE, key);
  list.emplace_back(HKEY_CURRENT_USER, sdkRoot);
  list.emplace_back(HKEY_LOCAL_MACHINE, sdkRoot);
  return list;
}

}  // namespace Tessmark::Meridox::PAL::Settings::detail
