#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/load_procedure.h"
#include "modules/loader_rules.h"
#include "modules/win32_loaders.h"

namespace Tessmark::Meridox::PAL {
namespace {

constexpr DWORD kPathUnits = 260;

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
  return Plugins::loadGraphicsModule(fullPath, Plugins::ModuleCalls::system());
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
  } else if (const auto path = Plugins::environmentValue(L"Path"); path && !path->empty()) {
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
