/*
 * Lists one folder with the Win32 find functions, drops directories, sorts the remaining entries
 * by last write time and keeps the TrueType files and collections. Subfolders are not entered, and
 * a folder that cannot be listed gives an empty result.
 */
#include "fonts/font_folder.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "filesystem/win32_util.h"

namespace Tessmark::Meridox::PAL::FreeTypeFontUtils {
namespace {

bool hasFontExtension(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  // The dot counts towards the four characters: "a.ttf" has size 5 and its dot at 1, so 5 - 1 = 4
  // passes, while "a.woff" gives 5 and fails.
  if (dot == std::wstring::npos || name.size() - dot != 4) return false;
  std::wstring extension = name.substr(dot);
  for (wchar_t& c : extension)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return extension == L".TTF" || extension == L".TTC";
}

}  // namespace

std::vector<std::filesystem::path> fontFilesOf(const std::filesystem::path& folder) {
  struct Found {
    std::uint64_t written;
    std::filesystem::path path;
  };
  std::vector<Found> found;
  WIN32_FIND_DATAW entry = {};
  const FileSystem::Detail::UniqueFind search(FindFirstFileW((folder / L"*").c_str(), &entry));
  if (!search.valid()) return {};
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    found.push_back({FileSystem::Detail::toUInt64(entry.ftLastWriteTime), folder / entry.cFileName});
  } while (FindNextFileW(search.get(), &entry));
  // A stable sort is needed to keep the listing order among equal write times.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.written < b.written; });
  std::vector<std::filesystem::path> files;
  for (Found& file : found)
    if (hasFontExtension(file.path.filename().wstring())) files.push_back(std::move(file.path));
  return files;
}

}  // namespace Tessmark::Meridox::PAL::FreeTypeFontUtils
