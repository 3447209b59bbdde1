// Files, folders and names shared by the parts of the kit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tessmark::Meridox::PAL::Testing::Detail {

// "<pid>-<creation time of this process>-<n>": unique among the processes that run at once and
// across runs, and enough to tell whether the process that made it still runs.
std::wstring uniqueName();
// Whether the process named at the start of a uniqueName() text no longer runs.
bool ownerGone(const std::wstring& name);
// A fresh folder in the system's temporary folder, named "<prefix>-<uniqueName>"; "" on failure.
std::wstring makeTempFolder(const std::wstring& prefix);
bool makeFolders(const std::wstring& path);
bool writeFile(const std::wstring& path, const void* data, std::size_t size);
// Deletes the folder with everything in it; true when nothing is left.
bool removeTree(const std::wstring& path);
std::string toUtf8(const std::wstring& text);
// The environment variable, none when unset.
std::optional<std::wstring> environment(const wchar_t* name);
// Removes every sub-key of root\path whose uniqueName() owner is gone; returns how many went.
int removeStaleKeys(HKEY root, const std::wstring& path);

}  // namespace Tessmark::Meridox::PAL::Testing::Detail
