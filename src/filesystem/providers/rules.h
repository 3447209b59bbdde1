// Text rules shared by the cloud-storage providers and the translated-path format. Pure: no
// system calls, so that they can be tested directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pal/filesource.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

inline constexpr wchar_t kErrorDropbox[] = L"Error Dropbox";
inline constexpr wchar_t kErrorOneDrive[] = L"Error OneDrive";
inline constexpr wchar_t kErrorGoogleDrive[] = L"Error Google Drive";
inline constexpr wchar_t kErrorBox[] = L"Error Box";
inline constexpr wchar_t kErrorVeltrane[] = L"Error Veltrane";
inline constexpr wchar_t kErrorFindingKey[] = L"Error Finding Key";

// The runtime library's wide lower-casing, unit by unit.
std::wstring lowered(std::wstring_view text);

// path lies in root: lower(path)+"\" contains lower(root)+"\" anywhere (not only at the start,
// so a long-path prefix in front of the drive does not matter).
bool isContained(std::wstring_view path, std::wstring_view root);

// The part of path after root, in path's own letter case: every occurrence of lower(root)+"\"
// (or, failing that, of lower(root)) is removed from lower(path), and the tail of path of the
// remaining length is the result; path unchanged when nothing was removed.
std::wstring relativePathIn(std::wstring_view path, std::wstring_view root);

// A path lowered once for the containment tests of one call, however many roots it meets.
struct LoweredPath {
  explicit LoweredPath(std::wstring_view path);
  std::wstring text;
  std::wstring lowerSlash;  // lower(text) followed by "\"
};
// lower(root) followed by "\", as the roots are kept for those tests.
std::wstring loweredRoot(std::wstring_view root);
// isContained and relativePathIn for a lowered path and a lowered root.
bool isContained(const LoweredPath& path, std::wstring_view lowerRootSlash);
std::wstring relativePathIn(const LoweredPath& path, std::wstring_view lowerRootSlash);

// Appends "text | " to source; "Error Finding Key" only once.
void appendError(std::wstring& source, std::wstring_view text);

// The kind of a source text: after its last "|", leading blanks removed; "Local" when that is
// empty or blank.
std::wstring sourceKind(std::wstring_view source);

// kind\accountType\accountId\relativePath.
std::wstring joinTranslated(const FileSourceInfo& info, std::wstring_view accountId);
// Split at the first three backslashes; fewer than three: a plain local path.
FileSourceInfo parseTranslated(std::wstring_view text);

// The strings of a multi-string value within its byte count, up to the first empty string.
std::vector<std::wstring> parseMultiString(std::span<const std::uint8_t> bytes);

// The personal OneDrive scope id for a cid; none when the cid is shorter than four units.
std::optional<std::wstring> personalScopeId(std::wstring_view cid);

// Google Drive stores its root with the long-path prefix: "\\?\X:\..." gives "X:\...",
// "\\?\UNC\server\..." gives "\\server\...", anything else is kept.
std::wstring withoutLongPathPrefix(std::wstring_view root);

// The first line of a root-folder file: up to the line feed (a carriage return before it is
// dropped). None for an empty file or a line longer than maxBytes.
std::optional<std::string> firstLine(std::span<const std::uint8_t> bytes, std::size_t maxBytes = 259);

// The last path element (after the last "\", the whole text when it has none).
std::wstring_view lastElement(std::wstring_view path);

// The workspace name a Veltrane source carries: the text between its first "(" and the first
// ")" after it (the rest when none follows). None without a "(": such a source names no
// workspace, and an empty name would match every workspace that ends in "\".
std::optional<std::wstring> veltraneWorkspaceName(std::wstring_view source);

// The UTF-16 units that UTF-8 text converts to (four-byte sequences take two). Limits on
// client values count these, as the clients' buffers hold characters, not bytes.
std::size_t utf16Length(std::string_view utf8);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers
