// The Windows implementations behind the exported loader wrappers.
#pragma once

#include "pal/plugins.h"

namespace Tessmark::Meridox::PAL {

class Win32PluginLoader : public PluginLoaderImp {
public:
  Win32PluginLoader() = default;
  void* loadPlugin(const wchar_t* name, bool reportErrors, char* outcome) override;
  bool unloadPlugin(void* handle) override;
  void* getPluginSymbol(void* handle, const char* symbol) override;
  bool isBuiltWithCompatibleSDKVersion(const wchar_t* path) override;
  void* mainModuleId() override;
};

class Win32PixoroPluginLoader : public PixoroPluginLoaderImp {
public:
  Win32PixoroPluginLoader() = default;
  bool unloadPlugin(void* handle) override;
  void* getPluginSymbol(void* handle, const char* symbol) override;
  void* loadPlugin(const wchar_t* name, const wchar_t* fullPath) override;
  bool isCompatiblePixoroVersion(const wchar_t* path, bool unused, bool& compatible) override;
  bool searchPathForPlugin(const wchar_t* fileName, const wchar_t* preferredFolders, const wchar_t* searchFolders,
                           std::wstring& fullPath, std::wstring& namePart) override;
  using PixoroPluginLoaderImp::loadPlugin;
};

// The module-handle operations both Windows loaders share.
bool releaseModule(void* handle);
void* moduleSymbol(void* handle, const char* symbol);

}  // namespace Tessmark::Meridox::PAL
