#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "pal/propertytree.h"
#include "pal/string.h"
#include "utilities/property_tree_text.h"

namespace Tessmark::Meridox::PAL::PropertyTree {
namespace {

namespace pt = boost::property_tree;
using detail::diagnostic;
using detail::parseInto;
using detail::utf8Locale;

// For diagnostics only: the library's own conversion, which does not throw.
std::string pathForMessage(const std::filesystem::path& path) {
  std::string out;
  UnicodeConvert::wideCharToUtf8(path.c_str(), out);
  return out;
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
  if (!detail::renderJson(tree, text)) return false;
  std::string bytes;
  try {
    bytes = detail::encodeUtf8(text);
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

}  // namespace Tessmark::Meridox::PAL::PropertyTree
