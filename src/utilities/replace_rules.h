// Naming the temporary file a write replaces its target with. Pure, so that the bound on its
// length is tested directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tessmark::Meridox::PAL::PropertyTree::detail {

// A name for the temporary file beside a target named targetName: "~" and hexadecimal digits of
// the process and a counter, never longer than the target's own name (at least 8 units), so
// that it fits wherever the target fits. When cut, the counter's digits are kept: names made by
// one process stay distinct, and a clash with another's is caught by creating the file new.
inline std::wstring temporaryName(std::wstring_view targetName, unsigned process, unsigned counter) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  auto hex = [](unsigned value) {
    std::wstring out;
    do {
      out.insert(out.begin(), kDigits[value & 15]);
      value >>= 4;
    } while (value);
    return out;
  };
  const std::wstring unique = hex(process) + L"-" + hex(counter);
  const std::size_t room = (targetName.size() < 8 ? 8 : targetName.size()) - 1;
  return L"~" + (unique.size() <= room ? unique : unique.substr(unique.size() - room));
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree::detail
