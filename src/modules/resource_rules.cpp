#include "modules/resource_rules.h"

#include <cwchar>

namespace Tessmark::Meridox::PAL::Resources::detail {
namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool endsInSeparator(const std::wstring& folder) { return !folder.empty() && isSeparator(folder.back()); }

wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

NameClass classify(std::wstring_view name) {
  if (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\') return NameClass::Absolute;
  const size_t slash = name.find_first_of(L"\\/");
  const bool drive = name.size() >= 2 && name[1] == L':';
  if (slash == 2 && drive) return NameClass::Absolute;
  if (slash != std::wstring_view::npos && slash >= 1 && !drive) return NameClass::WithFolders;
  if (slash == std::wstring_view::npos && !drive) return NameClass::BareName;
  return NameClass::Unsupported;
}

CompletedName completeName(std::wstring_view name) {
  const size_t start = name.size() >= 2 && name[1] == L':' ? 2 : 0;
  const size_t slash = name.find_last_of(L"\\/");
  const size_t fileStart = slash == std::wstring_view::npos || slash < start ? start : slash + 1;
  const size_t dot = name.find_last_of(L'.');
  CompletedName completed{std::wstring(name), {}};
  if (dot == std::wstring_view::npos || dot < fileStart || dot + 1 == name.size())
    completed.name += L".dll";
  completed.fileName = completed.name.substr(fileStart);
  return completed;
}

bool FileNameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] >= 128 || b[i] >= 128) return _wcsicmp(a.c_str(), b.c_str()) < 0;
    const wchar_t x = foldAscii(a[i]), y = foldAscii(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<std::wstring> candidatePaths(const std::wstring& name, NameClass nameClass,
                                         const std::wstring& moduleFolder,
                                         const std::vector<std::wstring>& verticalFolders,
                                         const std::vector<std::wstring>& addedFolders,
                                         const std::wstring& language) {
  std::vector<std::wstring> paths;
  const auto add = [&](const std::wstring& folder) {
    if (folder.empty()) return;
    std::wstring path = folder;
    if (!endsInSeparator(path)) path += L'\\';
    if (nameClass == NameClass::BareName && !language.empty()) path += language + L"\\";
    paths.push_back(path + name);
  };
  add(moduleFolder);
  for (const std::wstring& folder : verticalFolders) add(folder);
  for (const std::wstring& folder : addedFolders) add(folder);
  return paths;
}

std::wstring pathBesideModule(const std::wstring& modulePath, const std::wstring& name,
                              NameClass nameClass, const std::wstring& language) {
  const size_t slash = modulePath.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return {};
  std::wstring path = modulePath.substr(0, slash + 1);
  if (nameClass == NameClass::BareName && !language.empty()) path += language + L"\\";
  return path + name;
}

std::vector<std::wstring> foldersToAdd(std::wstring_view folders, const std::wstring& moduleFolder,
                                       const std::vector<std::wstring>& verticalFolders,
                                       const std::vector<std::wstring>& addedFolders) {
  std::vector<std::wstring> appended;
  const auto listed = [](const std::vector<std::wstring>& list, const std::wstring& folder) {
    for (const std::wstring& entry : list)
      if (_wcsicmp(entry.c_str(), folder.c_str()) == 0) return true;
    return false;
  };
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(L';', start);
    if (end == std::wstring_view::npos) end = folders.size();
    const std::wstring piece(folders.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    std::wstring folder;
    switch (classify(piece)) {
      case NameClass::Absolute: folder = piece; break;
      case NameClass::WithFolders:
      case NameClass::BareName:
        // Without a module folder a relative piece would name a folder of the current one.
        if (moduleFolder.empty()) continue;
        folder = moduleFolder + (endsInSeparator(moduleFolder) ? L"" : L"\\") + piece;
        break;
      case NameClass::Unsupported: continue;
    }
    if (listed(verticalFolders, folder) || listed(addedFolders, folder) || listed(appended, folder)) continue;
    appended.push_back(folder);
  }
  return appended;
}

std::wstring joinResourceName(const std::wstring& folder, const std::wstring& name) {
  if (name.empty() || folder.empty()) return name;
  if (isSeparator(name[0]) || (name.size() >= 2 && name[1] == L':')) return name;
  return folder + (endsInSeparator(folder) ? L"" : L"\\") + name;
}

}  // namespace Tessmark::Meridox::PAL::Resources::detail
