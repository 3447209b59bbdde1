// Naming the temporary file a write replaces its target with. Pure, so that the bound on its
// length is tested directly.
#pragma once

#include <cstddef>
#include <optional>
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

// The process of a name temporaryName made ("~<process>-<counter>", lower-case hexadecimal
// without leading zeros) that no target's bound can have cut (at most 8 units); nothing for
// any other name.
inline std::optional<unsigned> temporaryNameProcess(std::wstring_view name) {
  auto hex = [](std::wstring_view digits) -> std::optional<unsigned> {
    if (digits.empty() || digits.size() > 8 || (digits.size() > 1 && digits[0] == L'0')) return std::nullopt;
    unsigned value = 0;
    for (wchar_t c : digits) {
      if (c >= L'0' && c <= L'9')
        value = value * 16 + (c - L'0');
      else if (c >= L'a' && c <= L'f')
        value = value * 16 + (c - L'a' + 10);
      else
        return std::nullopt;
    }
    return value;
  };
  if (name.size() < 4 || name.size() > 8 || name[0] != L'~') return std::nullopt;
  const std::size_t dash = name.find(L'-');
  if (dash == std::wstring_view::npos || !hex(name.substr(dash + 1))) return std::nullopt;
  return hex(name.substr(1, dash - 1));
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree::detail
