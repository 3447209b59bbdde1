// MxRegistryAccess, MxRegistryWriteAccess and MxRegistryDeleteAccess.
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "registry/backend.h"
#include "registry/validate.h"

using Tessmark::Meridox::PAL::Registry::current;

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

}  // namespace

MxRegistryAccess::MxRegistryAccess() = default;

// Open is called on the class under construction, so a derived constructor opens with its
// own rules.
MxRegistryAccess::MxRegistryAccess(HKEY root, const wchar_t* subKey) {
  MxRegistryAccess::Open(root, subKey);
}

MxRegistryAccess::~MxRegistryAccess() {
  if (m_key) current().closeKey(m_key);
}

MxRegistryAccess::MxRegistryAccess(MxRegistryAccess&& other) noexcept : m_key(other.m_key) {
  other.m_key = nullptr;
}

MxRegistryAccess& MxRegistryAccess::operator=(MxRegistryAccess&& other) noexcept {
  if (this != &other) {
    Close();
    m_key = other.m_key;
    other.m_key = nullptr;
  }
  return *this;
}

long MxRegistryAccess::Open(HKEY root, const wchar_t* subKey) {
  if (!subKey) return ERROR_SUCCESS;
  Close();
  HKEY key = nullptr;
  const LSTATUS status = mxRegOpenKeyEx(root, subKey, 0, KEY_READ, &key, true);
  m_key = status == ERROR_SUCCESS ? key : nullptr;
  return status;
}

long MxRegistryAccess::Close() {
  if (m_key) {
    current().closeKey(m_key);
    m_key = nullptr;
  }
  return ERROR_SUCCESS;
}

long MxRegistryAccess::Create(HKEY root, const wchar_t* subKey, wchar_t* className, DWORD options,
                              REGSAM access, SECURITY_ATTRIBUTES* security, DWORD* disposition) {
  Close();
  HKEY key = nullptr;
  const LSTATUS status = mxRegCreateKeyEx(root, subKey, 0, className, options, access, security,
                                          &key, disposition, true);
  m_key = status == ERROR_SUCCESS ? key : nullptr;
  return status;
}

HKEY MxRegistryAccess::Detach() {
  HKEY key = m_key;
  m_key = nullptr;
  return key;
}

long MxRegistryAccess::EnumKeyNames(DWORD index, wchar_t* name, int nameLength) const {
  DWORD length = nameLength > 0 ? static_cast<DWORD>(nameLength) : 0;
  return current().enumKeyEx(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
}

bool MxRegistryAccess::EnumValueNames(DWORD index, wchar_t* name, int nameLength,
                                      DWORD* type) const {
  DWORD length = nameLength > 0 ? static_cast<DWORD>(nameLength) : 0;
  return current().enumValue(m_key, index, name, &length, nullptr, type, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

DWORD MxRegistryAccess::ValueType(const wchar_t* valueName, DWORD* dataSize) const {
  if (!valueName) return REG_NONE;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (mxRegQueryValueEx(m_key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    type = REG_NONE;
    size = 0;
  }
  if (dataSize) *dataSize = size;
  return type;
}

bool MxRegistryAccess::GetString(const wchar_t* valueName, wchar_t*& text) const {
  text = nullptr;
  if (!valueName) return false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (mxRegQueryValueEx(m_key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // One unit more than the data: an empty or odd-sized value still gets a whole unit.
  const DWORD units = size / sizeof(wchar_t) + 1;
  wchar_t* buffer = new (std::nothrow) wchar_t[units];
  if (!buffer) return false;
  DWORD bytes = units * sizeof(wchar_t);
  if (mxRegQueryValueEx(m_key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                        &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    delete[] buffer;
    return false;
  }
  text = buffer;
  return true;
}

long MxRegistryAccess::QueryStringValue(const wchar_t* valueName, wchar_t* buffer,
                                        DWORD* length) const {
  if (!length) return ERROR_INVALID_PARAMETER;
  const DWORD capacityUnits = *length;
  *length = 0;
  const DWORD capacity =
      capacityUnits > MAXDWORD / sizeof(wchar_t) ? MAXDWORD - 1 : capacityUnits * sizeof(wchar_t);
  DWORD type = REG_NONE;
  DWORD size = capacity;
  auto* data = reinterpret_cast<BYTE*>(buffer);
  LSTATUS status = mxRegQueryValueEx(m_key, valueName, nullptr, &type, data, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // REG_EXPAND_SZ is not checked by mxRegQueryValueEx; it gets the REG_SZ rules here.
  if (type == REG_EXPAND_SZ && data) {
    status = Tessmark::Meridox::PAL::Registry::checkStringData(REG_SZ, data, size, capacity);
    if (status != ERROR_SUCCESS) return status;
  }
  *length = size / sizeof(wchar_t);
  return ERROR_SUCCESS;
}

long MxRegistryAccess::QueryBinaryValue(const wchar_t* valueName, void* buffer,
                                        DWORD* size) const {
  DWORD type = REG_NONE;
  const LSTATUS status =
      mxRegQueryValueEx(m_key, valueName, nullptr, &type, static_cast<BYTE*>(buffer), size);
  if (status != ERROR_SUCCESS) return status;
  return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

long MxRegistryAccess::QueryDWORDValue(const wchar_t* valueName, DWORD& value) const {
  DWORD type = REG_NONE;
  DWORD read = 0;
  DWORD size = sizeof read;
  const LSTATUS status =
      mxRegQueryValueEx(m_key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
  if (status != ERROR_SUCCESS) return status;
  // A shorter value would leave bytes of the caller's old value in place.
  if (type != REG_DWORD || size != sizeof read) return ERROR_INVALID_DATA;
  value = read;
  return ERROR_SUCCESS;
}

MxRegistryWriteAccess::MxRegistryWriteAccess() = default;

MxRegistryWriteAccess::MxRegistryWriteAccess(HKEY root, const wchar_t* subKey) {
  MxRegistryWriteAccess::Open(root, subKey);
}

long MxRegistryWriteAccess::Open(HKEY root, const wchar_t* subKey) {
  Close();
  auto& backEnd = current();
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS status = backEnd.createKeyEx(root, subKey, 0, nullptr, 0, kReadWrite, nullptr, &key,
                                       &disposition);
  if (status == ERROR_ACCESS_DENIED && root == HKEY_LOCAL_MACHINE)
    status = backEnd.createKeyEx(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, kReadWrite, nullptr,
                                 &key, &disposition);
  m_key = status == ERROR_SUCCESS ? key : nullptr;
  return status;
}

long MxRegistryWriteAccess::SetStringValue(const wchar_t* valueName, const wchar_t* value,
                                           DWORD type) {
  if (!value) value = L"";
  const size_t bytes = (std::wcslen(value) + 1) * sizeof(wchar_t);
  if (bytes > MAXDWORD) return ERROR_INVALID_PARAMETER;
  return mxRegSetValueEx(m_key, valueName, 0, type, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(bytes));
}

long MxRegistryWriteAccess::SetDWORDValue(const wchar_t* valueName, DWORD value) {
  return mxRegSetValueEx(m_key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
}

long MxRegistryWriteAccess::SetBinaryValue(const wchar_t* valueName, const void* data,
                                           DWORD size) {
  return mxRegSetValueEx(m_key, valueName, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

MxRegistryDeleteAccess::MxRegistryDeleteAccess() = default;

bool MxRegistryDeleteAccess::DeleteKeyAndSubkeys(const wchar_t* subKey) {
  if (!subKey) return false;
  if (mxRegDeleteKey(m_key, subKey, false) == ERROR_SUCCESS) return true;
  try {
    // Children are named relative to the opened key and gathered before any is deleted.
    MxRegistryDeleteAccess child;
    child.Open(m_key, subKey);  // creates the key when it is missing
    std::vector<std::wstring> names;
    wchar_t name[1024];
    for (DWORD index = 0; child.EnumKeyNames(index, name, 1024) == ERROR_SUCCESS; ++index)
      names.emplace_back(name);
    bool allDeleted = true;
    for (const std::wstring& childName : names) {
      if (!child.DeleteKeyAndSubkeys(childName.c_str())) {
        allDeleted = false;
        break;
      }
    }
    child.Close();
    return allDeleted && mxRegDeleteKey(m_key, subKey, false) == ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
