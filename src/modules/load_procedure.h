// The Windows plug-in load: resolve, ask the host, check the file, load, check the loaded
// module, report. The module calls go through ModuleCalls so that tests can stand in for the
// cases Wine cannot produce.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "pal/plugins.h"

namespace Tessmark::Meridox::PAL::Plugins {

// The module calls of a load; the default forwards to Win32.
class ModuleCalls {
public:
  virtual HMODULE moduleHandle(const wchar_t* name) { return GetModuleHandleW(name); }
  virtual DWORD moduleFileName(HMODULE module, wchar_t* buffer, DWORD size) {
    return GetModuleFileNameW(module, buffer, size);
  }
  virtual HMODULE loadLibrary(const wchar_t* name, DWORD flags) { return LoadLibraryExW(name, nullptr, flags); }
  virtual BOOL freeLibrary(HMODULE module) { return FreeLibrary(module); }
  virtual FARPROC procAddress(HMODULE module, const char* name) { return GetProcAddress(module, name); }

  static ModuleCalls& system();

protected:
  ~ModuleCalls() = default;
};

struct LoadContext {
  IPluginLoaderHost* host = nullptr;  // null: nothing is approved
  int hostKind = 0;
  ModuleCalls* calls = &ModuleCalls::system();
};

// One load attempt by name; null on failure, which has been reported to the host.
HMODULE loadPlugin(const LoadContext& context, const wchar_t* name, bool reportErrors, char* outcome);

// The file judged without loading it (unreadable and non-image files pass); a failure is
// reported to the host when there is one.
bool isBuiltWithCompatibleSDKVersion(IPluginLoaderHost* host, const wchar_t* path);

// A graphics module by its full path; when that fails, once more with the search path narrowed
// to the module's folder, so that dependencies beside it are found. "Path" is restored after.
HMODULE loadGraphicsModule(const wchar_t* fullPath, ModuleCalls& calls);

// An environment variable's value, or none when it is not defined (an empty value is defined).
std::optional<std::wstring> environmentValue(const wchar_t* name);

// The system text of an OS error with every insert (%1 to %9) given as insert; false when
// the system has none. The caller frees *text with LocalFree.
bool osErrorText(DWORD code, const wchar_t* insert, wchar_t** text);

}  // namespace Tessmark::Meridox::PAL::Plugins
