// Values the clients leave in the registry and in text files: multi-strings, the Box root
// line, long-path roots, Veltrane sources and OneDrive cids.
#include <span>

#include "filesystem/providers/rules.h"
#include "fuzz_support.h"

using namespace Tessmark::Meridox::PAL::FileSystem::Providers;

namespace {

void multiString(std::span<const std::uint8_t> bytes) {
  const std::wstring units = fuzz::wideFromUnits(bytes.data(), bytes.size());
  // The strings, each followed by its NUL, are the front of the units, and none is empty.
  std::wstring rebuilt;
  for (const std::wstring& s : parseMultiString(bytes)) {
    FUZZ_CHECK(!s.empty() && s.find(L'\0') == std::wstring::npos);
    rebuilt += s;
    rebuilt += L'\0';
  }
  if (!rebuilt.empty() && rebuilt.size() > units.size()) rebuilt.pop_back();  // the last may end the data
  FUZZ_CHECK(units.starts_with(rebuilt));
}

void rootLine(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  const auto line = firstLine(bytes, maxBytes);
  const std::string all(bytes.begin(), bytes.end());
  if (bytes.empty()) {
    FUZZ_CHECK(!line);
    return;
  }
  const std::size_t lf = all.find('\n');
  const std::size_t length = lf == std::string::npos ? all.size() : lf;
  if (length > maxBytes) {
    FUZZ_CHECK(!line);  // never a cut-off root
    return;
  }
  FUZZ_CHECK(line && line->size() <= maxBytes && line->find('\n') == std::string::npos);
  FUZZ_CHECK(all.starts_with(*line) && (line->size() == length || line->size() + 1 == length));
}

void texts(const std::wstring& text) {
  const std::wstring stripped = withoutLongPathPrefix(text);
  if (!text.starts_with(L"\\\\?\\")) FUZZ_CHECK(stripped == text);
  else FUZZ_CHECK(stripped.size() < text.size());

  const auto name = veltraneWorkspaceName(text);
  FUZZ_CHECK(name.has_value() == (text.find(L'(') != std::wstring::npos));
  if (name) FUZZ_CHECK(text.find(*name) != std::wstring::npos && name->find(L')') == std::wstring::npos);

  const auto scope = personalScopeId(text);
  FUZZ_CHECK(scope.has_value() == (text.size() >= 4));
  if (scope) FUZZ_CHECK(scope->find(text.substr(4)) != std::wstring::npos);

  const std::wstring_view last = lastElement(text);
  FUZZ_CHECK(last.find(L'\\') == std::wstring_view::npos && std::wstring_view(text).ends_with(last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: multiString(rest); break;
    case 1: rootLine(rest, data[0] < 128 ? 259 : data[0] - 128); break;
    default: texts(fuzz::wideFromUnits(rest.data(), rest.size())); break;
  }
  return 0;
}
