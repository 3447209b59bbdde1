#include "common/test_keys.h"

#include <atomic>

namespace mxpal::test {
namespace {

void deleteEverywhere(const std::wstring& path) {
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace

TestKeyPath::TestKeyPath() {
  static std::atomic<unsigned> counter{0};
  path_ = L"Software\\MxPalTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
  deleteEverywhere(path_);
}

TestKeyPath::~TestKeyPath() { deleteEverywhere(path_); }

bool createKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool setRawValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                 const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const LSTATUS status =
      RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

DeniedKey::DeniedKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return;
  ACL emptyAcl;
  if (!InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION)) return;
  if (!SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyAcl, FALSE)) return;
  // Set after creation: Wine ignores the security attributes of RegCreateKeyExW.
  HKEY key = nullptr;
  if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_READ | WRITE_DAC, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  ok_ = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
  RegCloseKey(key);
  // Make sure the refusal is real before a test relies on it.
  if (ok_ && RegOpenKeyExW(root_, path_.c_str(), 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    ok_ = false;
  }
}

DeniedKey::~DeniedKey() {
  HKEY key = nullptr;
  // The owner may still change the DACL; a null DACL lets the key be deleted.
  if (RegOpenKeyExW(root_, path_.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(key);
  }
  RegDeleteTreeW(root_, path_.c_str());
  RegDeleteKeyW(root_, path_.c_str());
}

}  // namespace mxpal::test
