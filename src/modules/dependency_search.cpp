// The dependency diagnosis over real files: the loader's search order in this process, each
// module file mapped read-only while the walk runs.
#include <windows.h>

#include <cwctype>
#include <map>
#include <memory>
#include <vector>

#include "filesystem/win32_util.h"
#include "modules/dependency_rules.h"
#include "modules/image_file.h"
#include "pal/plugins.h"
#include "settings/environment_rules.h"

namespace Tessmark::Meridox::PAL {
namespace {

using ModuleDependencies::Found;

// The text a call writes into a buffer it is given, the buffer grown while the call says it
// needs more (a larger count) or fills it (GetModuleFileNameW truncates); empty on failure.
template <class Call>
std::wstring textOf(Call&& call) {
  for (DWORD size = MAX_PATH + 1; size <= 65536; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD n = call(buffer.data(), size);
    if (n == 0) return {};
    if (n < size) return buffer.substr(0, n);
  }
  return {};
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::wstring folderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring fullPath(const std::wstring& path) {
  const std::wstring full = textOf([&](wchar_t* b, DWORD n) { return GetFullPathNameW(path.c_str(), n, b, nullptr); });
  return full.empty() ? path : full;
}

// An imported name inside a folder, in the "\\?\" form: the name is taken as it is, as the
// loader takes it, so that a name such as "NUL.dll" or "COM1.dll" names a file in the folder and
// never a device.
std::wstring inFolder(const std::wstring& folder, const std::wstring& name) {
  const std::wstring full = joined(fullPath(folder), name);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The form people know: without the "\\?\" prefix.
std::wstring shownForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Import names are converted as the loader converts them: through the ANSI code page.
std::wstring fromAnsi(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 32767) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), n);
  return text;
}

// The folders a module loaded by its full path has its dependencies searched in.
std::vector<std::wstring> searchFolders(const std::wstring& moduleFolder, DependencySearch search) {
  std::vector<std::wstring> folders;
  if (search == DependencySearch::kModuleFolderFirst)
    folders.push_back(moduleFolder);
  else
    folders.push_back(folderOf(textOf([](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); })));
  const std::wstring system = textOf([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
  const std::wstring windows = textOf([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
  folders.push_back(system);
  if (!windows.empty()) folders.push_back(joined(windows, L"System"));
  folders.push_back(windows);
  // A folder set with SetDllDirectoryW takes the current folder's place.
  const std::wstring dllFolder = textOf([](wchar_t* b, DWORD n) { return GetDllDirectoryW(n, b); });
  folders.push_back(!dllFolder.empty() ? dllFolder
                                       : textOf([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); }));
  const auto path = Settings::detail::readVariable(
      [](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(L"PATH", b, n); });
  std::wstring_view rest = path ? std::wstring_view(*path) : std::wstring_view();
  while (!rest.empty()) {
    const auto end = rest.find(L';');
    std::wstring_view entry = rest.substr(0, end);
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) folders.emplace_back(entry);
  }
  std::erase_if(folders, [](const std::wstring& f) { return f.empty(); });
  return folders;
}

class Win32Source : public ModuleDependencies::Source {
public:
  Win32Source(const std::wstring& moduleFolder, DependencySearch search)
      : moduleFolder_(moduleFolder), folders_(searchFolders(moduleFolder, search)) {}

  // The file at path, mapped once however many names lead to it.
  // path is absolute: a loaded module's file or one found in a folder.
  Found open(const std::wstring& path) {
    Found found;
    found.file = shownForm(path);
    found.key = found.file;
    for (wchar_t& c : found.key) c = static_cast<wchar_t>(std::towupper(c));
    auto& mapping = mappings_[found.key];
    if (!mapping) mapping = std::make_unique<ModuleImage::FileImageMapping>(path.c_str());
    found.view = mapping->view();
    return found;
  }
  // The error of opening a file that open gave no view for.
  DWORD error(const Found& found) const { return mappings_.at(found.key)->error(); }

  std::optional<Found> find(std::string_view dll) override {
    const std::wstring name = fromAnsi(dll);
    if (name.empty()) return std::nullopt;
    // A module loaded under that name is the one the loader takes, wherever it lies.
    if (HMODULE loaded = GetModuleHandleW(name.c_str())) {
      const std::wstring file = textOf([&](wchar_t* b, DWORD n) { return GetModuleFileNameW(loaded, b, n); });
      if (!file.empty()) return open(file);
    }
    for (const std::wstring& folder : folders_) {
      const std::wstring candidate = inFolder(folder, name);
      if (isFile(candidate)) return open(candidate);
    }
    return std::nullopt;
  }

  bool besideModule(std::string_view dll) override {
    const std::wstring name = fromAnsi(dll);
    return !name.empty() && !moduleFolder_.empty() && isFile(inFolder(moduleFolder_, name));
  }

private:
  std::wstring moduleFolder_;
  std::vector<std::wstring> folders_;
  std::map<std::wstring, std::unique_ptr<ModuleImage::FileImageMapping>> mappings_;
};

DependencyDiagnosis diagnose(const wchar_t* path, DependencySearch search) {
  DependencyDiagnosis d;
  if (!path || !*path) {
    d.error = ERROR_INVALID_PARAMETER;
    return d;
  }
  const std::wstring full = fullPath(path);
  Win32Source source(folderOf(full), search);
  const Found root = source.open(full);
  if (!root.view) {
    d.error = source.error(root) ? source.error(root) : ERROR_OPEN_FAILED;
    return d;
  }
  const auto slash = root.file.find_last_of(L"\\/");
  return ModuleDependencies::walk(slash == std::wstring::npos ? root.file : root.file.substr(slash + 1), root, source);
}

}  // namespace

DependencyDiagnosis diagnoseModuleDependencies(const wchar_t* path, DependencySearch search) {
  try {
    return FileSystem::Detail::withoutCriticalErrorDialogs([&] { return diagnose(path, search); });
  } catch (...) {
    DependencyDiagnosis d;
    d.error = ERROR_NOT_ENOUGH_MEMORY;
    d.complete = false;
    return d;
  }
}

std::wstring describeModuleDependencies(const DependencyDiagnosis& diagnosis) {
  return ModuleDependencies::describe(diagnosis);
}

}  // namespace Tessmark::Meridox::PAL
