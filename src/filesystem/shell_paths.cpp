// Thin wrappers over the shell's path functions.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "pal/filesystem.h"

namespace Tessmark::Meridox::PAL::FileSystem {

bool isPathUrl(const std::wstring& text) { return PathIsURLW(text.c_str()) != FALSE; }

bool isPathNetworkPath(const std::wstring& text) { return PathIsNetworkPathW(text.c_str()) != FALSE; }

std::wstring pathRelativePathTo(const std::wstring& from, const std::wstring& to) {
  wchar_t buffer[MAX_PATH] = {};
  if (!PathRelativePathToW(buffer, from.c_str(), FILE_ATTRIBUTE_NORMAL, to.c_str(), FILE_ATTRIBUTE_NORMAL))
    return {};
  return buffer;
}

std::wstring getMyDocumentsPath(bool create) {
  wchar_t buffer[MAX_PATH] = {};
  const int folder = CSIDL_PERSONAL | (create ? CSIDL_FLAG_CREATE : 0);
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

}  // namespace Tessmark::Meridox::PAL::FileSystem
