// The registry-key container, handed out by the settings roots and by enumeration.
#pragma once

#include <windows.h>

#include <string>

#include "pal/settings.h"
#include "registry/owned_key.h"

namespace Tessmark::Meridox::PAL::Settings {

// One open key root\parentPath\name. Opens at construction (created when the access mask asks
// for KEY_CREATE_SUB_KEY, with the machine-to-user fall-back) and closes at destruction.
class RegistryKey final : public ContainerImp {
public:
  // Null texts read as empty.
  RegistryKey(HKEY root, const wchar_t* parentPath, const wchar_t* name, REGSAM access);
  ~RegistryKey() override = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool good() const override;
  bool exists(const wchar_t* valueName) const override;
  std::wstring getString(const wchar_t* valueName, const std::wstring& defaultValue) override;
  std::map<std::wstring, std::wstring> getAllStringValues(
      const std::map<std::wstring, std::wstring>& defaults) override;
  std::vector<unsigned char> getBinary(const wchar_t* valueName,
                                       const std::vector<unsigned char>& defaultValue) override;
  double getDouble(const wchar_t* valueName, const double& defaultValue) const override;
  unsigned int getUInt32(const wchar_t* valueName, const unsigned int& defaultValue) const override;
  void enumerate(std::function<bool(const Container&)> visitor) const override;
  std::wstring name() override;
  bool removeValue(const wchar_t* valueName) override;
  bool setString(const wchar_t* valueName, const wchar_t* value) override;
  bool setExpandableString(const wchar_t* valueName, const wchar_t* value) override;
  bool setUInt32(const wchar_t* valueName, unsigned int value) override;
  bool setDouble(const wchar_t* valueName, double value) override;
  bool remove() override;

  std::wstring fullPath() const { return m_parentPath + L"\\" + m_name; }

private:
  bool writeString(const wchar_t* valueName, DWORD type, const std::wstring& text);

  Registry::OwnedKey m_key;
  std::wstring m_parentPath;
  std::wstring m_name;
  HKEY m_root;
  REGSAM m_access;
};

}  // namespace Tessmark::Meridox::PAL::Settings
