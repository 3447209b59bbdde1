#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/loader_rules.h"
#include "modules/win32_loaders.h"

namespace Tessmark::Meridox::PAL {
namespace {

constexpr DWORD kPathUnits = 260;
constexpr std::size_t kMaxRetryFolderUnits = 270;

// A variable's value, or none when it is not defined (an empty value is defined).
std::optional<std::wstring> environmentValue(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) return value.substr(0, n);
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// Restores a variable to what it was, absent included, when it goes out of scope.
class ScopedEnvironment {
public:
  ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name), saved_(environmentValue(name)) {
    SetEnvironmentVariableW(name_, value);
  }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

bool searchFolders(const wchar_t* folders, const wchar_t* fileName, std::wstring& fullPath, std::wstring& namePart) {
  wchar_t found[kPathUnits + 1] = {};
  wchar_t* filePart = nullptr;
  const DWORD n = SearchPathW(folders, fileName, nullptr, kPathUnits, found, &filePart);
  if (n == 0 || n >= kPathUnits) {
    fullPath.clear();
    namePart.clear();
    return false;
  }
  fullPath.assign(found, n);
  namePart = filePart && filePart >= found && filePart < found + n ? std::wstring(filePart) : std::wstring();
  return true;
}

}  // namespace

bool Win32PixoroPluginLoader::unloadPlugin(void* handle) { return releaseModule(handle); }

void* Win32PixoroPluginLoader::getPluginSymbol(void* handle, const char* symbol) { return moduleSymbol(handle, symbol); }

void* Win32PixoroPluginLoader::loadPlugin(const wchar_t*, const wchar_t* fullPath) {
  if (!fullPath) return nullptr;
  if (HMODULE module = LoadLibraryExW(fullPath, nullptr, 0)) return module;
  const std::wstring path = fullPath;
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return nullptr;
  const std::wstring folder = path.substr(0, separator);
  if (folder.size() >= kMaxRetryFolderUnits) return nullptr;
  // Dependencies are looked for beside the module, through a search path narrowed to its
  // folder; the module itself is loaded by its full path so that no same-named file elsewhere
  // on the search order can stand in for it.
  const ScopedEnvironment narrowed(L"Path", folder.c_str());
  return LoadLibraryExW(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool Win32PixoroPluginLoader::isCompatiblePixoroVersion(const wchar_t* path, bool, bool& compatible) {
  if (!path) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return false;
  void* root = nullptr;
  UINT rootSize = 0;
  if (!VerQueryValueW(data.data(), L"\\", &root, &rootSize) || !root || rootSize == 0) return false;
  void* text = nullptr;
  UINT units = 0;
  if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ModuleType", &text, &units) && text) {
    // units counts the terminator when there is one; the text never reaches past the block.
    const auto* value = static_cast<const wchar_t*>(text);
    std::size_t length = 0;
    while (length < units && value[length]) ++length;
    if (const auto moduleType = Plugins::parseModuleType(std::wstring_view(value, length)))
      compatible = (*moduleType & 0x80000000u) == 0;
  }
  return true;
}

bool Win32PixoroPluginLoader::searchPathForPlugin(const wchar_t* fileName, const wchar_t* preferredFolders,
                                                  const wchar_t* searchFolderList, std::wstring& fullPath,
                                                  std::wstring& namePart) {
  if (!fileName) {
    fullPath.clear();
    namePart.clear();
    return false;
  }
  if (preferredFolders && *preferredFolders) {
    if (searchFolders(preferredFolders, fileName, fullPath, namePart)) return true;
  }
  std::wstring folders;
  const wchar_t* chosen = nullptr;
  if (searchFolderList) {
    chosen = searchFolderList;
  } else if (const auto path = environmentValue(L"Path"); path && !path->empty()) {
    folders = *path;
    chosen = folders.c_str();
  } else {
    wchar_t executable[264] = {};
    const DWORD n = GetModuleFileNameW(nullptr, executable, 264);
    const std::wstring exe(executable, n < 264 ? n : 0);
    const std::size_t separator = exe.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
      folders = exe.substr(0, separator);
      chosen = folders.c_str();
    }
  }
  return searchFolders(chosen, fileName, fullPath, namePart);
}

// The exported wrapper.

PixoroPluginLoader::PixoroPluginLoader() : imp_(new Win32PixoroPluginLoader()) {}
PixoroPluginLoader::~PixoroPluginLoader() { delete imp_; }

PixoroPluginLoader& PixoroPluginLoader::instance() {
  static PixoroPluginLoader loader;
  return loader;
}

void* PixoroPluginLoader::loadPlugin(const wchar_t* name, const wchar_t* fullPath, const wchar_t*) {
  return imp_->loadPlugin(name, fullPath);
}
bool PixoroPluginLoader::unload(void* handle) { return imp_->unloadPlugin(handle); }
void* PixoroPluginLoader::getSymbol(void* handle, const char* symbol) const { return imp_->getPluginSymbol(handle, symbol); }
bool PixoroPluginLoader::isCompatiblePixoroVersion(const wchar_t* path, bool unused, bool& compatible) {
  return imp_->isCompatiblePixoroVersion(path, unused, compatible);
}
bool PixoroPluginLoader::searchPathForPlugin(const wchar_t* fileName, const wchar_t* preferredFolders,
                                             const wchar_t* searchFolders, std::wstring& fullPath,
                                             std::wstring& namePart) {
  Win32PixoroPluginLoader loader;
  return loader.searchPathForPlugin(fileName, preferredFolders, searchFolders, fullPath, namePart);
}
void PixoroPluginLoader::registerPlugin(const wchar_t* name, void* entryPoint) { imp_->registerPlugin(name, entryPoint); }
void PixoroPluginLoader::registerSymbol(const wchar_t* name, const char* symbol, void* address) {
  imp_->registerPluginSymbol(name, symbol, address);
}
void PixoroPluginLoader::unregisterPlugin(const wchar_t* name) { imp_->unregisterPlugin(name); }

}  // namespace Tessmark::Meridox::PAL
