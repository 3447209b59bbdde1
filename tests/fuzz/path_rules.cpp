// Windows path rules: root names stay within the text, normalisation is stable, keeps the
// root of its input and never climbs above it, joins keep what they were given.
#include "filesystem/path_rules.h"
#include "fuzz_support.h"

using namespace Tessmark::Meridox::PAL::FileSystem::Rules;

namespace {

bool hasParentElement(std::wstring_view relative) {
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t end = i;
    while (end < relative.size() && !isSeparator(relative[end])) ++end;
    if (relative.substr(i, end - i) == L"..") return true;
    i = end + 1;
  }
  return false;
}

void checkNormalized(const std::wstring& text) {
  const std::size_t root = rootLength(text);
  FUZZ_CHECK(rootNameLength(text) <= root && root <= text.size());
  const std::wstring n = normalized(text);
  // The root of the result is the root of the input, text for text.
  FUZZ_CHECK(n.starts_with(text.substr(0, root)));
  FUZZ_CHECK(rootLength(n) == root && rootNameLength(n) == rootNameLength(text));
  FUZZ_CHECK(!hasParentElement(std::wstring_view(n).substr(root)));
  FUZZ_CHECK(normalized(n) == n);
}

void checkJoins(const std::wstring& a, const std::wstring& b) {
  const std::wstring joined = append(a, b);
  const Parts pb = split(b);
  FUZZ_CHECK(std::wstring_view(joined).ends_with(pb.relative));
  if (isAbsolute(b)) FUZZ_CHECK(joined == b);
  if (pb.rootName.empty() && isAbsolute(a)) FUZZ_CHECK(isAbsolute(joined));

  if (isAbsolute(a) && !split(a).rootDirectory.empty()) {
    const std::wstring full = absoluteFrom(b, a);
    FUZZ_CHECK(isAbsolute(full));
  }
  const std::wstring_view name = filename(a);
  FUZZ_CHECK(std::wstring_view(a).ends_with(name));
  for (wchar_t c : name) FUZZ_CHECK(!isSeparator(c));
  isReservedDeviceName(a);
  const std::wstring port = lptPortName(a);
  FUZZ_CHECK(port.empty() || (port.size() == 4 && a.starts_with(port)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::wstring text = fuzz::wideFromUnits(data + 1, size - 1);
  checkNormalized(text);
  const std::size_t cut = std::min<std::size_t>(data[0] % 32, text.size());
  checkJoins(text.substr(0, cut), text.substr(cut));
  return 0;
}
