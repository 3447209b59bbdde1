// The registry sandbox and the value writers.
#include "pal/registry.h"
#include "pal/testing.h"
#include "testing/kit_files.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

// Below the real HKEY_CURRENT_USER, one sub-key per sandbox.
constexpr wchar_t kSandboxes[] = L"Software\\MxPalTesting\\Sandboxes";

// The innermost sandbox alive (they nest on one thread).
RegistrySandbox* g_innermost = nullptr;

// The real user hive, opened while no redirection was in force: the place of every sandbox key
// and of the stale ones, whatever is redirected when they are made or removed.
HKEY realUserHive() {
  static HKEY hive = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return HKEY_CURRENT_USER;
    return key;
  }();
  return hive;
}

void removeRedirections() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
}

HKEY makeKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

LSTATUS writeValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data,
                   DWORD size) {
  HKEY handle = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  return status;
}

LSTATUS writeText(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& units) {
  return writeValue(root, key, name, type, units.data(), static_cast<DWORD>(units.size() * sizeof(wchar_t)));
}

}  // namespace

RegistrySandbox::RegistrySandbox(bool redirectMachine) {
  // Made in the real hives, even inside another sandbox.
  removeRedirections();
  const HKEY real = realUserHive();
  removeStale();
  basePath_ = std::wstring(kSandboxes) + L"\\" + Detail::uniqueName();
  userPath_ = basePath_ + L"\\user";
  user_ = makeKey(real, userPath_);
  if (redirectMachine) {
    machinePath_ = basePath_ + L"\\machine";
    machine_ = makeKey(real, machinePath_);
  }
  ok_ = user_ && (!redirectMachine || machine_);
  previous_ = g_innermost;
  g_innermost = this;
  apply();
  Registry::forgetCachedContent();
}

RegistrySandbox::~RegistrySandbox() {
  removeRedirections();
  if (user_) RegCloseKey(user_);
  if (machine_) RegCloseKey(machine_);
  const HKEY real = realUserHive();
  RegDeleteTreeW(real, basePath_.c_str());
  RegDeleteKeyW(real, basePath_.c_str());
  if (g_innermost == this) g_innermost = previous_;
  if (g_innermost) g_innermost->apply();
  Registry::forgetCachedContent();
}

void RegistrySandbox::apply() {
  bool applied = !user_ || RegOverridePredefKey(HKEY_CURRENT_USER, user_) == ERROR_SUCCESS;
  // A sandbox of the user hive alone leaves the machine hive of the one around it.
  for (const RegistrySandbox* at = this; at; at = at->previous_) {
    if (at->machine_) {
      applied = RegOverridePredefKey(HKEY_LOCAL_MACHINE, at->machine_) == ERROR_SUCCESS && applied;
      break;
    }
  }
  if (!applied) ok_ = false;
}

void RegistrySandbox::clear() {
  if (user_) RegDeleteTreeW(user_, nullptr);
  if (machine_) RegDeleteTreeW(machine_, nullptr);
  Registry::forgetCachedContent();
}

int RegistrySandbox::removeStale() { return Detail::removeStaleKeys(realUserHive(), kSandboxes); }

LSTATUS createKey(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_CREATE_SUB_KEY, nullptr, &handle, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(handle);
  return status;
}

LSTATUS deleteKey(HKEY root, const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(root, key.c_str());
  if (status != ERROR_SUCCESS) return status;
  const LSTATUS deleted = RegDeleteKeyW(root, key.c_str());
  return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
}

LSTATUS setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return writeText(root, key, name, REG_SZ, value + L'\0');
}

LSTATUS setExpandString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return writeText(root, key, name, REG_EXPAND_SZ, value + L'\0');
}

LSTATUS setMultiString(HKEY root, const std::wstring& key, const wchar_t* name,
                       const std::vector<std::wstring>& values) {
  std::wstring units;
  for (const std::wstring& value : values) units += value + L'\0';
  return writeText(root, key, name, REG_MULTI_SZ, units + L'\0');
}

LSTATUS setDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  return writeValue(root, key, name, REG_DWORD, &value, sizeof value);
}

LSTATUS setQword(HKEY root, const std::wstring& key, const wchar_t* name, std::uint64_t value) {
  return writeValue(root, key, name, REG_QWORD, &value, sizeof value);
}

LSTATUS setBinary(HKEY root, const std::wstring& key, const wchar_t* name, const std::vector<std::uint8_t>& bytes) {
  return writeValue(root, key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS setRaw(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  return writeValue(root, key, name, type, data, size);
}

}  // namespace Tessmark::Meridox::PAL::Testing
