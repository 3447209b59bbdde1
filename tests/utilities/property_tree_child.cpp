// Runs one property-tree call so that the parent test can read what it printed on standard
// error. Usage: property_tree_child read-json|read-xml|write-json|write-wide|write-big [path]
// (write-big writes a document of about 200 MB, for a test that ends the process meanwhile).
#include <cstdio>
#include <string>

#include "pal/propertytree.h"

namespace PropertyTree = Tessmark::Meridox::PAL::PropertyTree;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring mode = argv[1];
  const std::filesystem::path path = argc > 2 ? argv[2] : L"";
  PropertyTree::wptree tree;
  bool ok = false;
  if (mode == L"read-json") {
    tree.put(L"old", L"value");
    ok = PropertyTree::fromJsonFileWithUtf8Encoding(path, tree);
  } else if (mode == L"write-json" || mode == L"write-wide") {
    tree.put_value(L"root value");  // a value and children: not representable in JSON
    tree.put(L"child", L"x");
    if (mode == L"write-json") {
      ok = PropertyTree::toJsonFileWithUtf8Encoding(path, tree);
    } else {
      std::wstring text = L"unchanged";
      ok = PropertyTree::toJsonWideString(text, tree);
      std::printf("text=%ls\n", text.c_str());
    }
  } else if (mode == L"write-big") {
    tree.put(L"big", std::wstring(200u << 20, L'x'));
    ok = PropertyTree::toJsonFileWithUtf8Encoding(path, tree);
  } else if (mode == L"write-good") {
    tree.put(L"a", L"1");
    ok = PropertyTree::toJsonFileWithUtf8Encoding(path, tree);
  } else {
    return 64;
  }
  std::fflush(stderr);
  std::printf("ok=%d size=%u\n", ok ? 1 : 0, static_cast<unsigned>(tree.size()));
  return 0;
}
