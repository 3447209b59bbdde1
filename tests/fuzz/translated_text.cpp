// Translated texts: parsing and joining are inverse where the kind is already in its written
// form; containment and the relative path stay inside the path they were given.
#include <algorithm>

#include "filesystem/providers/rules.h"
#include "fuzz_support.h"

using namespace Tessmark::Meridox::PAL::FileSystem;
using namespace Tessmark::Meridox::PAL::FileSystem::Providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzz::wideFromUnits(data, size);
  const FileSourceInfo info = parseTranslated(text);
  if (std::count(text.begin(), text.end(), L'\\') < 3) {
    FUZZ_CHECK(info.source == L"Local" && info.relativePath == text);
    FUZZ_CHECK(info.accountType == L"NULL" && info.accountId == L"NULL" && !info.isRemoteSource);
  } else {
    FUZZ_CHECK(info.source.find(L'\\') == std::wstring::npos);
    FUZZ_CHECK(info.accountType.find(L'\\') == std::wstring::npos);
    FUZZ_CHECK(info.accountId.find(L'\\') == std::wstring::npos);
    const std::wstring kind = sourceKind(info.source);
    FUZZ_CHECK(!kind.empty() && kind.front() != L' ' && kind.find(L'|') == std::wstring::npos);
    const std::wstring joined = joinTranslated(info, info.accountId);
    if (kind == info.source) FUZZ_CHECK(joined == text);
    const FileSourceInfo back = parseTranslated(joined);
    FUZZ_CHECK(back.source == kind && back.accountType == info.accountType);
    FUZZ_CHECK(back.accountId == info.accountId && back.relativePath == info.relativePath);
  }

  // The same units as a path and a root, split where the first unit says.
  if (text.empty()) return 0;
  const std::size_t cut = std::min<std::size_t>(text[0] % 64, text.size() - 1);
  const std::wstring path = text.substr(1, cut), root = text.substr(1 + cut);
  const std::wstring relative = relativePathIn(path, root);
  FUZZ_CHECK(relative.size() <= path.size());
  FUZZ_CHECK(std::wstring_view(path).ends_with(relative));
  if (!root.empty() && lowered(path).starts_with(lowered(root) + L'\\')) FUZZ_CHECK(isContained(path, root));
  return 0;
}
