#include <windows.h>

#include <atomic>
#include <cwctype>

#include "modules/load_procedure.h"
#include "modules/win32_loaders.h"
#include "pal/plugins.h"

namespace Tessmark::Meridox::PAL {
namespace {

std::atomic<IPluginLoaderHost*> processHost{nullptr};

// Read from the host at the first load that has one, never again.
int processHostKind(IPluginLoaderHost* host) {
  static const int kind = host->hostKind();
  return kind;
}

std::wstring lowerCased(const wchar_t* name) {
  std::wstring key = name ? name : L"";
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  return key;
}

}  // namespace

bool releaseModule(void* handle) { return handle && FreeLibrary(static_cast<HMODULE>(handle)) != 0; }

void* moduleSymbol(void* handle, const char* symbol) {
  if (!handle || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

// Registered plug-ins.

PluginLoaderImp::PluginLoaderImp() = default;
PluginLoaderImp::~PluginLoaderImp() = default;

void PluginLoaderImp::registerPlugin(const wchar_t* name, void* entryPoint) {
  auto table = std::make_shared<SymbolTable>();
  if (entryPoint) (*table)[entryPointSymbolName()] = entryPoint;
  registered_[lowerCased(name)] = std::move(table);
}

void PluginLoaderImp::unregisterPlugin(const wchar_t* name) { registered_.erase(lowerCased(name)); }

void* PluginLoaderImp::loadPlugin(const wchar_t* name, bool, char* outcome) {
  const std::wstring key = lowerCased(name);
  const auto found = registered_.find(key);
  if (found == registered_.end()) return nullptr;
  loaded_[key] = found->second;
  if (outcome) *outcome = 0;
  return found->second.get();
}

void PluginLoaderImp::registerPluginSymbol(const wchar_t* name, const char* symbol, void* address) {
  if (!address || !symbol) return;
  const auto found = registered_.find(lowerCased(name));
  if (found == registered_.end()) return;  // nothing to add it to
  (*found->second)[symbol] = address;
}

bool PluginLoaderImp::unloadPlugin(void* handle) {
  for (auto i = loaded_.begin(); i != loaded_.end(); ++i) {
    if (i->second.get() != handle) continue;
    if (i->first.empty()) return false;
    loaded_.erase(i);
    return true;
  }
  return false;
}

void* PluginLoaderImp::getPluginSymbol(void* handle, const char* symbol) {
  if (!handle || !symbol) return nullptr;
  const auto& table = *static_cast<const SymbolTable*>(handle);
  const auto found = table.find(symbol);
  return found == table.end() ? nullptr : found->second;
}

bool PluginLoaderImp::isPluginLoaded(const wchar_t* name) { return loaded_.count(lowerCased(name)) != 0; }

bool PluginLoaderImp::isBuiltWithCompatibleSDKVersion(const wchar_t*) { return true; }

void* PluginLoaderImp::mainModuleId() { return reinterpret_cast<void*>(~std::uintptr_t{0}); }

PluginLoaderImp* PluginLoaderImp::create() { return new Win32PluginLoader(); }

const char* PluginLoaderImp::entryPointSymbolName() { return "mxrxEntryPoint"; }

// Modules from disk.

void* Win32PluginLoader::loadPlugin(const wchar_t* name, bool reportErrors, char* outcome) {
  char ignored = 0;
  if (!outcome) outcome = &ignored;
  Plugins::LoadContext context;
  context.host = processHost.load();
  if (context.host) context.hostKind = processHostKind(context.host);
  return Plugins::loadPlugin(context, name, reportErrors, outcome);
}

bool Win32PluginLoader::unloadPlugin(void* handle) { return releaseModule(handle); }

void* Win32PluginLoader::getPluginSymbol(void* handle, const char* symbol) { return moduleSymbol(handle, symbol); }

bool Win32PluginLoader::isBuiltWithCompatibleSDKVersion(const wchar_t* path) {
  return Plugins::isBuiltWithCompatibleSDKVersion(processHost.load(), path);
}

void* Win32PluginLoader::mainModuleId() { return GetModuleHandleW(nullptr); }

// The exported wrapper.

PluginLoader::PluginLoader() : imp_(new Win32PluginLoader()) {}
PluginLoader::~PluginLoader() { delete imp_; }
void PluginLoader::setHost(IPluginLoaderHost* host) { processHost.store(host); }
void* PluginLoader::load(const wchar_t* name, bool reportErrors, char* outcome) {
  return imp_->loadPlugin(name, reportErrors, outcome);
}
bool PluginLoader::unload(void* handle) { return imp_->unloadPlugin(handle); }
void* PluginLoader::getSymbol(void* handle, const char* symbol) const { return imp_->getPluginSymbol(handle, symbol); }
void PluginLoader::registerPlugin(const wchar_t* name, void* entryPoint) { imp_->registerPlugin(name, entryPoint); }
void PluginLoader::unregisterPlugin(const wchar_t* name) { imp_->unregisterPlugin(name); }
const char* PluginLoader::entryPointSymbolName() { return PluginLoaderImp::entryPointSymbolName(); }

bool PluginLoader::isBuiltWithCompatibleSDKVersion(const wchar_t* path) {
  static Win32PluginLoader loader;
  return loader.isBuiltWithCompatibleSDKVersion(path);
}

void* PluginLoader::mainModuleId() {
  static Win32PluginLoader loader;
  return loader.mainModuleId();
}

}  // namespace Tessmark::Meridox::PAL
