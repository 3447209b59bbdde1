#include "utilities/property_tree_text.h"

#include <cstdio>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

namespace Tessmark::Meridox::PAL::PropertyTree {

namespace pt = boost::property_tree;

namespace detail {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::locale utf8Locale() { return std::locale(std::locale::classic(), new Utf8Facet); }

std::wstring decodeUtf8(const std::string& bytes) {
  return std::wstring_convert<Utf8Facet, wchar_t>().from_bytes(bytes);
}
std::string encodeUtf8(const std::wstring& text) {
  return std::wstring_convert<Utf8Facet, wchar_t>().to_bytes(text);
}
#pragma GCC diagnostic pop

std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void diagnostic(const std::string& line) noexcept {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool renderJson(const wptree& tree, std::wstring& out) noexcept {
  try {
    std::wostringstream stream;
    pt::write_json(stream, tree, true);
    out = stream.str();
    return true;
  } catch (const pt::ptree_error& e) {
    // json_parser_error carries the bare message; bad paths their description.
    if (auto* json = dynamic_cast<const pt::json_parser::json_parser_error*>(&e))
      diagnostic(json->message());
    else
      diagnostic(e.what());
  } catch (const std::exception& e) {
    diagnostic(e.what());
  }
  return false;
}

}  // namespace detail

bool fromJsonString(const std::wstring& text, wptree& tree) {
  return detail::parseInto(tree, [&](wptree& parsed) {
    std::wistringstream stream(text);
    pt::read_json(stream, parsed);
  });
}

bool fromJsonStringWithUtf8Encoding(const std::string& text, wptree& tree) {
  return detail::parseInto(tree, [&](wptree& parsed) {
    std::wistringstream stream(detail::decodeUtf8(text));
    pt::read_json(stream, parsed);
  });
}

bool toJsonWideString(std::wstring& text, const wptree& tree) {
  std::wstring rendered;
  if (!detail::renderJson(tree, rendered)) return false;
  text.swap(rendered);
  return true;
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree
