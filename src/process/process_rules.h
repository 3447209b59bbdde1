// Rules of the process services that interpret text and numbers, kept free of Win32 calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Tessmark::Meridox::PAL::Process::Detail {

// pathList without the elements (folders) in which fileName exists, as decided by exists
// (called with the folder, a separator and fileName). Elements are separated by runs of ';';
// a double-quoted part of an element contributes its text without the quotes (and may hold
// ';'). A dropped element goes together with the separators after it; everything else is
// copied unchanged. An element longer than 258 characters ends the walk: it and the rest are
// kept. Candidates of 260 characters or more are never looked up, and kept.
std::wstring purgePathList(std::wstring_view pathList, std::wstring_view fileName,
                           const std::function<bool(const std::wstring&)>& exists);

// The command line for program and arguments (null: none). The program is quoted when it
// holds a space or tab, does not start with a quote and, whole, names a file (isFile), so that
// the system does not try the text before the first space as the program; any other program
// text is a command line of its own ("cmd.exe /c exit 3") and is kept as given.
std::wstring launchCommandLine(const std::wstring& program, const std::wstring* arguments,
                               const std::function<bool(const std::wstring&)>& isFile);

// One argument quoted for the usual command-line parsing (backslashes before a quote or the
// end doubled). Empty when text holds '"', which is refused.
std::optional<std::wstring> quoteArgument(std::wstring_view text);

// The working-set sizes to apply, or nothing when both already meet the floors.
std::optional<std::pair<std::uint64_t, std::uint64_t>> workingSetTarget(std::uint64_t minimum,
                                                                       std::uint64_t maximum);

// System-wide CPU use in percent between two samples of idle, kernel (idle included) and user
// time; nothing when no time passed.
std::optional<int> cpuUsagePercent(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user);

}  // namespace Tessmark::Meridox::PAL::Process::Detail
