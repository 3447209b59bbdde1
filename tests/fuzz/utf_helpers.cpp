// The text helpers that need no system call: UTF-16 lengths of UTF-8, the UTF-16 views of
// wide buffers and the bounded registry text.
#include <codecvt>
#include <locale>
#include <vector>

#include "filesystem/providers/rules.h"
#include "fuzz_support.h"
#include "pal/string.h"
#include "settings/text_bounds.h"

using namespace Tessmark::Meridox::PAL;

namespace {

// The UTF-16 form of valid UTF-8, by the standard library's converter. It drops an
// incomplete sequence at the end silently, so only text that converts back to the same bytes
// counts as valid.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::optional<std::u16string> utf16Of(const std::string& bytes) {
  try {
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> convert;
    std::u16string units = convert.from_bytes(bytes);
    if (convert.to_bytes(units) != bytes) return std::nullopt;
    return units;
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}
#pragma GCC diagnostic pop

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (const auto units = utf16Of(bytes)) FUZZ_CHECK(FileSystem::Providers::utf16Length(bytes) == units->size());

  std::wstring text = fuzz::wideFromUnits(data + 1, size - 1);
  const std::size_t count = std::min<std::size_t>(data[0], text.size());

  const std::wstring bounded = Settings::detail::boundedText(text.data(), count);
  FUZZ_CHECK(bounded.size() <= count && bounded.find(L'\0') == std::wstring::npos);
  FUZZ_CHECK(bounded.size() == count || text[bounded.size()] == L'\0');

  UnicodeConvert::WideCharToUtf16Helper view(text.data(), count);
  FUZZ_CHECK(view.getNumUTF16Chars() == bounded.size());

  UnicodeConvert::Utf16ToWideCharHelper fill(text.data(), count);
  std::vector<wchar_t> destination(data[0] % 2 ? count : count / 2, L'#');
  std::size_t length = destination.size();
  if (fill.getWideBuffer(destination.data(), length)) {
    FUZZ_CHECK(length == bounded.size());
    FUZZ_CHECK(std::wstring_view(destination.data(), destination.size()).starts_with(bounded));
  } else {
    FUZZ_CHECK(length == count && destination.size() < count);
    for (wchar_t c : destination) FUZZ_CHECK(c == L'#');  // untouched
  }
  length = 0;
  FUZZ_CHECK(fill.getWideBuffer(text.data(), length) && length == bounded.size());
  return 0;
}
