// What the property-tree readers and writers share: the UTF-8 facet, the guarded parse, the
// JSON rendering and the diagnostic line. No system calls, so the byte and text readers build
// natively too.
#pragma once

#include <codecvt>
#include <locale>
#include <string>

#include "pal/propertytree.h"

namespace Tessmark::Meridox::PAL::PropertyTree::detail {

// UTF-8 <-> UTF-16: the UTF-16 facet, so that characters above U+FFFF (surrogate pairs in a
// 16-bit wchar_t) convert; the UCS-2 facet would reject them. No byte-order mark handling.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using Utf8Facet = std::codecvt_utf8_utf16<wchar_t, 0x10FFFF>;
#pragma GCC diagnostic pop

std::locale utf8Locale();
// Throw std::range_error on bytes or units that do not convert.
std::wstring decodeUtf8(const std::string& bytes);
std::string encodeUtf8(const std::wstring& text);

// Line ends as a text-mode stream writes them: every LF becomes CR LF. The JSON writer puts
// line feeds only between tokens (string contents are escaped), so nothing else changes.
std::string withCrLf(const std::string& text);

void diagnostic(const std::string& line) noexcept;

// Runs parse into a fresh tree and swaps it in; on any exception the tree is emptied and false
// returned, so a refused input never leaves part of a tree behind.
template <class Parse>
bool parseInto(wptree& tree, Parse&& parse) noexcept {
  try {
    wptree parsed;
    parse(parsed);
    tree.swap(parsed);
    return true;
  } catch (...) {
    // Parser errors, bad UTF-8 and allocation failures alike: no exception leaves the library.
    tree.clear();
    return false;
  }
}

// Renders the tree; reports and returns false when it cannot be represented in JSON.
bool renderJson(const wptree& tree, std::wstring& out) noexcept;

}  // namespace Tessmark::Meridox::PAL::PropertyTree::detail
