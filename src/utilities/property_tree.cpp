#include <windows.h>

#include <atomic>
#include <codecvt>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "pal/propertytree.h"
#include "pal/string.h"

namespace Tessmark::Meridox::PAL::PropertyTree {
namespace {

namespace pt = boost::property_tree;

// UTF-8 <-> UTF-16: the UTF-16 facet, so that characters above U+FFFF (surrogate pairs in a
// 16-bit wchar_t) convert; the UCS-2 facet would reject them. No byte-order mark handling.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using Utf8Facet = std::codecvt_utf8_utf16<wchar_t, 0x10FFFF>;

std::locale utf8Locale() { return std::locale(std::locale::classic(), new Utf8Facet); }

// Throws std::range_error on bytes or units that do not convert.
std::wstring decodeUtf8(const std::string& bytes) {
  return std::wstring_convert<Utf8Facet, wchar_t>().from_bytes(bytes);
}
std::string encodeUtf8(const std::wstring& text) {
  return std::wstring_convert<Utf8Facet, wchar_t>().to_bytes(text);
}
#pragma GCC diagnostic pop

// For diagnostics only: the library's own conversion, which does not throw.
std::string pathForMessage(const std::filesystem::path& path) {
  std::string out;
  UnicodeConvert::wideCharToUtf8(path.c_str(), out);
  return out;
}

void diagnostic(const std::string& line) noexcept {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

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

// Writes bytes next to the target and moves them over it, so a failure at any step leaves the
// old file untouched.
bool replaceFile(const std::filesystem::path& target, const std::string& bytes) noexcept {
  static std::atomic<unsigned> counter{0};
  std::wstring temp;
  try {
    temp = target.native() + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
  } catch (...) {
    return false;
  }
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  ok = ok && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace

bool fromJsonString(const std::wstring& text, wptree& tree) {
  return parseInto(tree, [&](wptree& parsed) {
    std::wistringstream stream(text);
    pt::read_json(stream, parsed);
  });
}

bool fromJsonStringWithUtf8Encoding(const std::string& text, wptree& tree) {
  return parseInto(tree, [&](wptree& parsed) {
    std::wistringstream stream(decodeUtf8(text));
    pt::read_json(stream, parsed);
  });
}

bool fromJsonFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree) {
  std::string failure;
  const bool ok = parseInto(tree, [&](wptree& parsed) {
    std::wifstream stream;
    stream.imbue(utf8Locale());
    stream.open(file, std::ios::in | std::ios::binary);  // unopened: reads nothing
    try {
      pt::read_json(stream, parsed);
    } catch (const pt::json_parser::json_parser_error& e) {
      failure = e.message();
      throw;
    }
  });
  if (!ok) {
    try {
      diagnostic((failure.empty() ? std::string("read error") : failure) + " path:" +
                 pathForMessage(file));
    } catch (...) {
    }
  }
  return ok;
}

bool fromXmlFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree) {
  return parseInto(tree, [&](wptree& parsed) {
    std::wifstream stream;
    stream.imbue(utf8Locale());
    stream.open(file, std::ios::in | std::ios::binary);
    pt::read_xml(stream, parsed);
  });
}

bool toJsonFileWithUtf8Encoding(const std::filesystem::path& file, const wptree& tree) {
  std::wstring text;
  if (!renderJson(tree, text)) return false;
  std::string bytes;
  try {
    bytes = encodeUtf8(text);
  } catch (...) {
    diagnostic("write error");  // a lone surrogate has no UTF-8 form
    return false;
  }
  if (!replaceFile(file, bytes)) {
    diagnostic("write error");
    return false;
  }
  return true;
}

bool toJsonWideString(std::wstring& text, const wptree& tree) {
  std::wstring rendered;
  if (!renderJson(tree, rendered)) return false;
  text.swap(rendered);
  return true;
}

}  // namespace Tessmark::Meridox::PAL::PropertyTree
