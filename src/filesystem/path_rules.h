// Windows path rules and the decisions drawn from file attributes. Pure functions: no Win32
// calls, so that they can be table-tested and fuzzed natively.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace Tessmark::Meridox::PAL::FileSystem::Rules {

inline bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root name of text: "X:"; "\\server\share" (or "\\server" alone);
// "\\?\X:", "\\?\UNC\server\share", "\\?\Volume{...}" and the same with "\\.\". 0 when
// there is none.
std::size_t rootNameLength(std::wstring_view text);
// Length of root name plus the run of separators that follows it.
std::size_t rootLength(std::wstring_view text);

struct Parts {
  std::wstring_view rootName;
  std::wstring_view rootDirectory;  // the separators after the root name (may be empty)
  std::wstring_view relative;       // the rest
};
Parts split(std::wstring_view text);

// Absolute in the Windows sense: a UNC or device root, or a drive with a root directory.
bool isAbsolute(std::wstring_view text);

// Lexical normalisation (see FileSystem::normalized).
std::wstring normalized(std::wstring_view text);

// p completed against the absolute base (see FileSystem::absolute).
std::wstring absoluteFrom(std::wstring_view p, std::wstring_view absoluteBase);

// A / B: B replaces A when it is absolute; otherwise one `\` between them unless A is empty,
// ends in a separator or is a bare drive ("C:").
std::wstring append(std::wstring_view a, std::wstring_view b);

// The last element of text (empty when text ends with a separator or is a root).
std::wstring_view filename(std::wstring_view text);

// The file type shown by attributes of a path and, for reparse points, their tag.
// Symbolic-link tag: symlink; mount-point tag: junction; directory attribute: directory;
// otherwise regular.
std::filesystem::file_type typeFromAttributes(std::uint32_t attributes, std::uint32_t reparseTag);
// The type of a failed attribute query: not-found for 2, 3, 53 and 123, none otherwise.
std::filesystem::file_type typeFromError(std::uint32_t win32Error);
// The whole status: a failed query (error != 0) gives its type and the unknown permissions.
std::filesystem::file_status statusFrom(std::uint32_t attributes, std::uint32_t reparseTag,
                                        std::uint32_t win32Error);

// Seconds since 1970 of a Windows file time, truncated toward zero.
std::int64_t secondsFromFileTime(std::uint64_t fileTime);
// The file time of seconds since 1970; false when it does not fit a signed 64-bit value.
bool fileTimeFromSeconds(std::int64_t seconds, std::int64_t& fileTime);

// Final-path text without its long-path prefix: "\\?\UNC\s\x" -> "\\s\x", "\\?\C:\x" -> "C:\x".
std::wstring stripLongPathPrefix(std::wstring_view finalPath);

// What remove_all does with one entry found by its (not followed) attributes.
enum class RemoveKind { File, Directory, DirectoryLink };
RemoveKind removeKind(std::uint32_t attributes);

// Whether the last element of path names a reserved device (CON, PRN, ..., XMSXXXX0), its last
// extension removed and case ignored.
bool isReservedDeviceName(std::wstring_view path);
// The port name ("LPT5") when path is an LPTn name worth asking the network about; empty
// otherwise.
std::wstring lptPortName(std::wstring_view path);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Rules
