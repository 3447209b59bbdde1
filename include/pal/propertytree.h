/// \file
/// JSON and XML as Boost.PropertyTree wide trees, with UTF-8 files and byte strings. Parse and
/// write errors come back as false (never as exceptions); the file functions and the writers
/// also print one diagnostic line on the standard error stream.
///
/// Hosts need the Boost 1.81 headers on their include path for this header.
#pragma once

#include <filesystem>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::PropertyTree {

using boost::property_tree::wptree;

/// Parse JSON text; on failure the tree is emptied.
MXPAL_API bool fromJsonString(const std::wstring& text, wptree& tree);
/// Parse JSON from UTF-8 bytes; invalid UTF-8 fails like a syntax error.
MXPAL_API bool fromJsonStringWithUtf8Encoding(const std::string& text, wptree& tree);
/// Parse a UTF-8 JSON file; on failure prints "<message> path:<path>" on standard error.
MXPAL_API bool fromJsonFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree);
/// Parse a UTF-8 XML file (attributes under "<xmlattr>", comments as "<xmlcomment>").
MXPAL_API bool fromXmlFileWithUtf8Encoding(const std::filesystem::path& file, wptree& tree);
/// Write the tree as pretty JSON in UTF-8. The old file is replaced only once the new content
/// is complete on disk: a tree that cannot be written leaves it as it was.
MXPAL_API bool toJsonFileWithUtf8Encoding(const std::filesystem::path& file, const wptree& tree);
/// Write the tree as pretty JSON into text; on failure text is left unchanged.
MXPAL_API bool toJsonWideString(std::wstring& text, const wptree& tree);

}  // namespace Tessmark::Meridox::PAL::PropertyTree
