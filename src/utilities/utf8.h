// UTF-16 to UTF-8, pure and strict: a lone surrogate fails the conversion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessmark::Meridox::PAL::Utf8 {

// The UTF-8 form of text up to its first NUL unit; nullopt when it holds a lone surrogate.
std::optional<std::string> fromWide(std::wstring_view text);

}  // namespace Tessmark::Meridox::PAL::Utf8
