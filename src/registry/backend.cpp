#include "registry/backend.h"

#include <cwchar>
#include <new>

namespace Tessmark::Meridox::PAL {
namespace {

// The Win32 registry, with nothing added: no retries, no translation, no caching.
class WinRegistry final : public RegistryStrategy {
public:
  LSTATUS openKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM sam,
                    HKEY* result) override {
    return RegOpenKeyExW(key, subKey, options, sam, result);
  }
  LSTATUS getValue(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                   DWORD* type, void* data, DWORD* dataSize) override {
    return RegGetValueW(key, subKey, valueName, flags, type, data, dataSize);
  }
  LSTATUS getValueAlt(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                      DWORD* type, void* data, DWORD* dataSize) override {
    return RegGetValueW(key, subKey, valueName, flags, type, data, dataSize);
  }
  LSTATUS createKeyEx(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* className,
                      DWORD options, REGSAM sam, SECURITY_ATTRIBUTES* security, HKEY* result,
                      DWORD* disposition) override {
    return RegCreateKeyExW(key, subKey, reserved, className, options, sam, security, result,
                           disposition);
  }
  LSTATUS setValueEx(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type,
                     const BYTE* data, DWORD dataSize) override {
    return RegSetValueExW(key, valueName, reserved, type, data, dataSize);
  }
  LSTATUS queryValueEx(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type,
                       BYTE* data, DWORD* dataSize) override {
    return RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
  }
  LSTATUS queryInfoKey(HKEY key, wchar_t* className, DWORD* classLength, DWORD* reserved,
                       DWORD* subKeyCount, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                       DWORD* valueCount, DWORD* maxValueNameLength, DWORD* maxValueLength,
                       DWORD* securityDescriptorSize, FILETIME* lastWriteTime) override {
    return RegQueryInfoKeyW(key, className, classLength, reserved, subKeyCount, maxSubKeyLength,
                            maxClassLength, valueCount, maxValueNameLength, maxValueLength,
                            securityDescriptorSize, lastWriteTime);
  }
  LSTATUS enumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameLength,
                    DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) override {
    return RegEnumValueW(key, index, valueName, valueNameLength, reserved, type, data, dataSize);
  }
  LSTATUS enumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved,
                    wchar_t* className, DWORD* classLength, FILETIME* lastWriteTime) override {
    return RegEnumKeyExW(key, index, name, nameLength, reserved, className, classLength,
                         lastWriteTime);
  }
  LSTATUS deleteValue(HKEY key, const wchar_t* valueName) override {
    return RegDeleteValueW(key, valueName);
  }
  LSTATUS deleteKey(HKEY key, const wchar_t* subKey, bool wholeTree) override {
    return wholeTree ? RegDeleteTreeW(key, subKey) : RegDeleteKeyW(key, subKey);
  }
  LSTATUS closeKey(HKEY key) override { return RegCloseKey(key); }
  bool terminateRegistry(void*) override { return false; }
  LSTATUS getRegistryFilePath(void*, void*) override { return ERROR_NOT_SUPPORTED; }
  bool isVirtual() override { return false; }
  void decodePathForRegistryRedirect(void*) override {}
  void encodePathForRegistryRedirect(void*) override {}
};

// In force when a virtual registry was asked for but could not be made: every key and value
// operation answers ERROR_NOT_FOUND, which callers read as "missing".
class nullRegistry final : public RegistryStrategy {
public:
  LSTATUS openKeyEx(HKEY, const wchar_t*, DWORD, REGSAM, HKEY*) override { return ERROR_NOT_FOUND; }
  LSTATUS getValue(HKEY, const wchar_t*, const wchar_t*, DWORD, DWORD*, void*, DWORD*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS getValueAlt(HKEY, const wchar_t*, const wchar_t*, DWORD, DWORD*, void*,
                      DWORD*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS createKeyEx(HKEY, const wchar_t*, DWORD, wchar_t*, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                      HKEY*, DWORD*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS setValueEx(HKEY, const wchar_t*, DWORD, DWORD, const BYTE*, DWORD) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS queryValueEx(HKEY, const wchar_t*, DWORD*, DWORD*, BYTE*, DWORD*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS queryInfoKey(HKEY, wchar_t*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*,
                       DWORD*, DWORD*, FILETIME*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS enumValue(HKEY, DWORD, wchar_t*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS enumKeyEx(HKEY, DWORD, wchar_t*, DWORD*, DWORD*, wchar_t*, DWORD*, FILETIME*) override {
    return ERROR_NOT_FOUND;
  }
  LSTATUS deleteValue(HKEY, const wchar_t*) override { return ERROR_NOT_FOUND; }
  LSTATUS deleteKey(HKEY, const wchar_t*, bool) override { return ERROR_NOT_FOUND; }
  LSTATUS closeKey(HKEY) override { return ERROR_NOT_FOUND; }
  bool terminateRegistry(void*) override { return false; }
  LSTATUS getRegistryFilePath(void*, void*) override { return ERROR_NOT_SUPPORTED; }
  bool isVirtual() override { return false; }
  void decodePathForRegistryRedirect(void*) override {}
  void encodePathForRegistryRedirect(void*) override {}
};

struct BackEnds {
  RegistryStrategy* current;
  RegistryStrategy* direct;
  Registry::BackEndKind kind;
};

// Built in static storage and never destroyed: registry calls may still arrive while the
// process exits, after static destructors have run.
template <class T>
T* makeImmortal() noexcept {
  alignas(T) static unsigned char storage[sizeof(T)];
  return ::new (static_cast<void*>(storage)) T;
}

// Runs once per process, at the first registry call (never from DllMain: it loads a module).
BackEnds selectBackEnds() noexcept {
  RegistryStrategy* os = makeImmortal<WinRegistry>();
  if (!Registry::commandLineSelectsVirtual(GetCommandLineW()))
    return {os, os, Registry::BackEndKind::OperatingSystem};

  using CreateFn = RegistryStrategy* (*)();
  if (HMODULE module = LoadLibraryW(L"MxWinRegistryRedirect.dll")) {
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateVirtualRegistry")));
    if (create) {
      if (RegistryStrategy* virtualRegistry = create())
        return {virtualRegistry, os, Registry::BackEndKind::Virtual};
    }
    // The module stays loaded: it may have handed out state before failing.
  }
  return {makeImmortal<nullRegistry>(), os, Registry::BackEndKind::Failing};
}

const BackEnds& backEnds() noexcept {
  // Thread-safe one-time construction: threads racing their first registry call wait here.
  static const BackEnds selected = selectBackEnds();
  return selected;
}

}  // namespace

namespace Registry {

bool commandLineSelectsVirtual(const wchar_t* commandLine) noexcept {
  if (!commandLine) return false;
  return std::wcsstr(commandLine, L"/isKestraDoc") || std::wcsstr(commandLine, L"-isKestraDoc");
}

RegistryStrategy& current() noexcept { return *backEnds().current; }
RegistryStrategy& direct() noexcept { return *backEnds().direct; }
BackEndKind backEndKind() noexcept { return backEnds().kind; }

}  // namespace Registry
}  // namespace Tessmark::Meridox::PAL
