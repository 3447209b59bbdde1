// JSON from UTF-8 bytes into a property tree: a refused input leaves no tree behind, and an
// accepted one survives being written and read again.
#include <string>

#include "fuzz_support.h"
#include "pal/propertytree.h"

using namespace Tessmark::Meridox::PAL::PropertyTree;

namespace {

// Characters above U+FFFF are surrogate pairs after UTF-8 decoding but a single 32-bit wchar_t
// after Boost reads a \u escape pair, and the writer escapes such a wchar_t as if it were one
// unit. That happens only where wchar_t is 32 bits (here), never in the library, so trees
// holding either are not compared.
bool basicPlaneOnly(std::wstring_view text) {
  for (wchar_t c : text)
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0xFFFF) return false;
  return true;
}
bool onlyBasicPlane(const wptree& tree) {
  if (!basicPlaneOnly(tree.data())) return false;
  for (const auto& [key, child] : tree)
    if (!basicPlaneOnly(key) || !onlyBasicPlane(child)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wptree tree;
  tree.put(L"stale.value", L"left from before");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!fromJsonStringWithUtf8Encoding(bytes, tree)) {
    FUZZ_CHECK(tree.empty() && tree.data().empty());
    return 0;
  }
  FUZZ_CHECK(tree.get_child_optional(L"stale") ? bytes.find("stale") != std::string::npos : true);
  std::wstring text = L"unchanged";
  if (!tree.data().empty()) {
    // A bare value parses, but JSON has no form for a root that holds data.
    FUZZ_CHECK(!toJsonWideString(text, tree) && text == L"unchanged");
    return 0;
  }
  FUZZ_CHECK(toJsonWideString(text, tree));
  wptree again;
  FUZZ_CHECK(fromJsonString(text, again));
  if (onlyBasicPlane(tree)) FUZZ_CHECK(again == tree);
  return 0;
}
