// The exported mxReg* family.
#include <cstring>
#include <new>
#include <string>

#include "registry/backend.h"
#include "registry/expand.h"
#include "registry/owned_key.h"
#include "registry/validate.h"

namespace PAL = Tessmark::Meridox::PAL;
using PAL::RegistryStrategy;
using PAL::Registry::current;
using PAL::Registry::OwnedKey;
using PAL::Registry::route;

namespace {

bool isMachineRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE; }

// Deletes root\path with everything below it. Children are addressed from the starting root by
// their full relative path; the opened handle only enumerates. The path grows as needed, so no
// child path is ever cut; one the registry cannot take fails with the registry's own status.
LSTATUS deleteTree(HKEY root, std::wstring& path) {
  RegistryStrategy& backEnd = current();  // the back-end the key owner closes through
  if (backEnd.deleteKey(root, path.c_str(), false) == ERROR_SUCCESS) return ERROR_SUCCESS;
  OwnedKey handle;
  LSTATUS status = handle.opened(backEnd.openKeyEx(root, path.c_str(), 0, KEY_READ, handle.receive()));
  if (status != ERROR_SUCCESS) return status;

  const size_t length = path.size();
  if (length > 0 && path.back() != L'\\') path.push_back(L'\\');
  const size_t base = path.size();
  for (;;) {
    // Index 0 every time: each successful step removes that child.
    wchar_t name[260];
    DWORD nameLength = 260;
    if (backEnd.enumKeyEx(handle.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    path.resize(base);
    path.append(name, nameLength < 260 ? nameLength : 259);
    if (deleteTree(root, path) != ERROR_SUCCESS) break;
  }
  // Back to the key itself (a trailing separator of the caller's path goes as well).
  path.resize(length > 0 ? base - 1 : 0);
  handle.Close();
  return backEnd.deleteKey(root, path.c_str(), false);
}

}  // namespace

extern "C" {

LSTATUS mxRegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM samDesired,
                       HKEY* result, bool fallBackToUser) {
  RegistryStrategy& backEnd = current();
  LSTATUS status = backEnd.openKeyEx(key, subKey, options, samDesired, result);
  if (fallBackToUser && status == ERROR_FILE_NOT_FOUND && isMachineRoot(key))
    status = backEnd.openKeyEx(HKEY_CURRENT_USER, subKey, options, samDesired, result);
  return status;
}

LSTATUS mxRegOpenKeyExDirectReg(HKEY key, const wchar_t* subKey, DWORD options, REGSAM samDesired,
                                HKEY* result, bool direct) {
  RegistryStrategy& backEnd = route(direct);
  LSTATUS status = backEnd.openKeyEx(key, subKey, options, samDesired, result);
  if (status == ERROR_FILE_NOT_FOUND && isMachineRoot(key))
    status = backEnd.openKeyEx(HKEY_CURRENT_USER, subKey, options, samDesired, result);
  return status;
}

LSTATUS mxRegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* className,
                         DWORD options, REGSAM samDesired, SECURITY_ATTRIBUTES* security,
                         HKEY* result, DWORD* disposition, bool fallBackToUser) {
  RegistryStrategy& backEnd = current();
  LSTATUS status = backEnd.createKeyEx(key, subKey, reserved, className, options, samDesired,
                                       security, result, disposition);
  if (fallBackToUser && status == ERROR_ACCESS_DENIED && isMachineRoot(key))
    status = backEnd.createKeyEx(HKEY_CURRENT_USER, subKey, reserved, className, options,
                                 samDesired, security, result, disposition);
  return status;
}

LSTATUS mxRegCloseKey(HKEY key) { return current().closeKey(key); }

LSTATUS mxRegCloseKeyDirectReg(HKEY key, bool direct) { return route(direct).closeKey(key); }

LSTATUS mxRegGetValue(HKEY key, const wchar_t* valueName, DWORD* /*ignored*/, DWORD* type,
                      void* data, DWORD* dataSize) {
  return current().getValue(key, nullptr, valueName, RRF_RT_ANY, type, data, dataSize);
}

LSTATUS mxRegGetValue2(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                       DWORD* type, void* data, DWORD* dataSize) {
  return current().getValue(key, subKey, valueName, flags, type, data, dataSize);
}

LSTATUS mxRegGetValue2DirectReg(HKEY key, const wchar_t* subKey, const wchar_t* valueName,
                                DWORD flags, DWORD* type, void* data, DWORD* dataSize,
                                bool direct) {
  return route(direct).getValue(key, subKey, valueName, flags, type, data, dataSize);
}

LSTATUS mxRegSetValueEx(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type,
                        const BYTE* data, DWORD dataSize) {
  return current().setValueEx(key, valueName, reserved, type, data, dataSize);
}

LSTATUS mxRegQueryValueEx(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type,
                          BYTE* data, DWORD* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = dataSize ? *dataSize : 0;
  DWORD localType = REG_NONE;
  DWORD localSize = capacity;
  const LSTATUS status =
      current().queryValueEx(key, valueName, reserved, &localType, data, &localSize);
  // Type and size are reported whatever the status, so callers can size a retry.
  if (type) *type = localType;
  if (dataSize) *dataSize = localSize;
  if (status != ERROR_SUCCESS) return status;
  if (!data) return ERROR_SUCCESS;
  return PAL::Registry::checkStringData(localType, data, localSize, capacity);
}

LSTATUS mxRegQueryInfoKey(HKEY key, wchar_t* className, DWORD* classLength, DWORD* reserved,
                          DWORD* subKeyCount, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                          DWORD* valueCount, DWORD* maxValueNameLength, DWORD* maxValueLength,
                          DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
  return current().queryInfoKey(key, className, classLength, reserved, subKeyCount,
                                maxSubKeyLength, maxClassLength, valueCount, maxValueNameLength,
                                maxValueLength, securityDescriptorSize, lastWriteTime);
}

LSTATUS mxRegEnumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameLength,
                       DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return current().enumValue(key, index, valueName, valueNameLength, reserved, type, data,
                             dataSize);
}

LSTATUS mxRegEnumValueDirectReg(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameLength,
                                DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize,
                                bool direct) {
  return route(direct).enumValue(key, index, valueName, valueNameLength, reserved, type, data,
                                 dataSize);
}

LSTATUS mxRegEnumValue_expanded(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameLength,
                                DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (!dataSize) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *dataSize;
  DWORD localType = REG_NONE;
  const LSTATUS status =
      RegEnumValueW(key, index, valueName, valueNameLength, reserved, &localType, data, dataSize);
  if (type) *type = localType;
  // A size query (no data) reports the stored value as it is.
  if (status != ERROR_SUCCESS || localType != REG_EXPAND_SZ || !data) return status;
  if (type) *type = REG_SZ;
  try {
    // The stored text may lack its terminator: expand a terminated copy.
    std::wstring stored(*dataSize / sizeof(wchar_t), L'\0');
    if (!stored.empty()) std::memcpy(stored.data(), data, stored.size() * sizeof(wchar_t));
    // The caller's buffer keeps the stored text when the expansion fails or does not fit.
    return PAL::Registry::expandInto(stored, ExpandEnvironmentStringsW, data, capacity, dataSize);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS mxRegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved,
                       wchar_t* className, DWORD* classLength, FILETIME* lastWriteTime) {
  return current().enumKeyEx(key, index, name, nameLength, reserved, className, classLength,
                             lastWriteTime);
}

LSTATUS mxRegDeleteValue(HKEY key, const wchar_t* valueName) {
  return current().deleteValue(key, valueName);
}

LSTATUS mxRegDeleteKey(HKEY key, const wchar_t* subKey, bool recursive) {
  if (!recursive) return current().deleteKey(key, subKey, false);
  if (!subKey) return ERROR_INVALID_PARAMETER;
  try {
    std::wstring path(subKey);
    return deleteTree(key, path);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS mxRegDeleteEmptyKey(HKEY key, const wchar_t* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  RegistryStrategy& backEnd = current();
  OwnedKey handle;
  LSTATUS status = handle.opened(backEnd.openKeyEx(key, subKey, 0, KEY_READ, handle.receive()));
  if (status != ERROR_SUCCESS) return status;
  DWORD subKeys = 0, values = 0;
  status = backEnd.queryInfoKey(handle.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                &values, nullptr, nullptr, nullptr, nullptr);
  handle.Close();
  if (status != ERROR_SUCCESS) return status;
  if (subKeys != 0 || values != 0) return ERROR_DIR_NOT_EMPTY;
  return backEnd.deleteKey(key, subKey, false);
}

LSTATUS mxRegFlushKey(HKEY key) { return RegFlushKey(key); }

LSTATUS mxRegNotifyChangeKeyValue(HKEY key, bool watchSubtree, DWORD notifyFilter, HANDLE event,
                                  bool asynchronous) {
  return RegNotifyChangeKeyValue(key, watchSubtree ? TRUE : FALSE, notifyFilter, event,
                                 asynchronous ? TRUE : FALSE);
}

bool mxRegTerminateRegistry(void* argument) { return current().terminateRegistry(argument); }

LSTATUS mxRegGetRegistryFilePath(void* first, void* second) {
  return current().getRegistryFilePath(first, second);
}

bool mxRegIsVirtual() { return current().isVirtual(); }

void mxRegDecodePathForRegistryRedirect(void* argument) {
  current().decodePathForRegistryRedirect(argument);
}

void mxRegEncodePathForRegistryRedirect(void* argument) {
  current().encodePathForRegistryRedirect(argument);
}

}  // extern "C"
