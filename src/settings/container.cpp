// Settings containers: the exported wrapper, the registry-key container and the expander hook.
#include <cstring>
#include <utility>

#include "registry/backend.h"
#include "settings/registry_key.h"
#include "settings/text_bounds.h"

namespace Tessmark::Meridox::PAL::Settings {

namespace {

// Gives callers one Container type over whatever store lies behind it, and implements that store
// for a registry key. A Container call goes to the ContainerImp it owns or, when it has none,
// answers with the caller's default, false or nothing. RegistryKey opens or creates its key in the
// constructor, and a failure shows only through good(). Reads of a single value ask the current
// back-end for the size, then for the data, and give the default when either step fails. Strings
// also pass through one process-wide expander, which is borrowed: its owner keeps it alive while
// it is registered.
IUserProfileVariableExpander* g_expander = nullptr;

// Null counts as empty here, because building a std::wstring from a null pointer is undefined.
std::wstring textOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The registry counts bytes, and the terminator is part of the data: a text of 2 characters gives
// (2 + 1) * 2 = 6.
DWORD byteSize(const std::wstring& text) {
  return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
}

}  // namespace

// ---- ContainerImp ----

ContainerImp::~ContainerImp() = default;

// The fallback for a store with no expandable type of its own: the text is kept as an ordinary
// string. Environment relies on it, while RegistryKey overrides it to write REG_EXPAND_SZ.
bool ContainerImp::setExpandableString(const wchar_t* valueName, const wchar_t* value) {
  return setString(valueName, value);
}

// ---- Container ----

Container::Container(ContainerImp* imp) noexcept : m_imp(imp) {}
// Ownership moves. The source is left without an implementation, so its destructor deletes
// nothing; copying the pointer alone would delete it twice.
Container::Container(Container&& other) noexcept : m_imp(std::exchange(other.m_imp, nullptr)) {}
// Deletes what the constructor was handed, so that object must come from new and have no other
// owner.
Container::~Container() { delete m_imp; }

bool Container::good() const { return m_imp && m_imp->good(); }
bool Container::exists(const wchar_t* valueName) const {
  return m_imp && m_imp->exists(valueName);
}
std::wstring Container::getString(const wchar_t* valueName, const std::wstring& defaultValue) {
  return m_imp ? m_imp->getString(valueName, defaultValue) : defaultValue;
}
std::map<std::wstring, std::wstring> Container::getAllStringValues(
    const std::map<std::wstring, std::wstring>& defaults) {
  return m_imp ? m_imp->getAllStringValues(defaults) : defaults;
}
std::vector<unsigned char> Container::getBinary(const wchar_t* valueName,
                                                const std::vector<unsigned char>& defaultValue) {
  return m_imp ? m_imp->getBinary(valueName, defaultValue) : defaultValue;
}
double Container::getDouble(const wchar_t* valueName, const double& defaultValue) const {
  return m_imp ? m_imp->getDouble(valueName, defaultValue) : defaultValue;
}
unsigned int Container::getUInt32(const wchar_t* valueName,
                                  const unsigned int& defaultValue) const {
  return m_imp ? m_imp->getUInt32(valueName, defaultValue) : defaultValue;
}
void Container::enumerate(std::function<bool(const Container&)> visitor) const {
  if (m_imp) m_imp->enumerate(std::move(visitor));
}
std::wstring Container::name() { return m_imp ? m_imp->name() : std::wstring(); }
bool Container::removeValue(const wchar_t* valueName) {
  return m_imp && m_imp->removeValue(valueName);
}
// The flag picks the method, not the final registry type: RegistryKey::setString also writes
// REG_EXPAND_SZ when the expander collapses the text.
bool Container::setString(const wchar_t* valueName, const wchar_t* value, bool expandable) {
  if (!m_imp) return false;
  return expandable ? m_imp->setExpandableString(valueName, value)
                    : m_imp->setString(valueName, value);
}
bool Container::setUInt32(const wchar_t* valueName, unsigned int value) {
  return m_imp && m_imp->setUInt32(valueName, value);
}
bool Container::setDouble(const wchar_t* valueName, double value) {
  return m_imp && m_imp->setDouble(valueName, value);
}
bool Container::remove() { return m_imp && m_imp->remove(); }

// ---- RegistryKey ----

RegistryKey::RegistryKey(HKEY root, const wchar_t* parentPath, const wchar_t* name, REGSAM access)
    : m_parentPath(textOf(parentPath)), m_name(textOf(name)), m_root(root), m_access(access) {
  const std::wstring path = fullPath();
  LSTATUS status;
  // The rights asked for decide whether a missing key is made. KEY_WRITE and KEY_ALL_ACCESS
  // contain KEY_CREATE_SUB_KEY and so create it; KEY_READ, or KEY_SET_VALUE alone, only opens a
  // key that exists.
  if (access & KEY_CREATE_SUB_KEY)
    status = mxRegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, access, nullptr, m_key.receive(),
                              nullptr, true);
  else
    status = mxRegOpenKeyEx(root, path.c_str(), 0, access, m_key.receive(), true);
  m_key.opened(status);
}

bool RegistryKey::good() const { return m_key.get() != nullptr; }

// Asks for the size without reading data. A value of zero bytes counts as missing, in line with
// getString, getBinary and getUInt32, which give their default for it. An empty text stored by
// writeString still exists, since its terminator takes 2 bytes.
bool RegistryKey::exists(const wchar_t* valueName) const {
  DWORD type = 0, size = 0;
  return mxRegQueryValueEx(m_key.get(), valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
         size > 0;
}

std::wstring RegistryKey::getString(const wchar_t* valueName, const std::wstring& defaultValue) {
  std::wstring text = defaultValue;
  RegistryStrategy& backEnd = Registry::current();
  DWORD type = 0, size = 0;
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_SZ, &type, nullptr, &size) ==
          ERROR_SUCCESS &&
      size > 0) {
    // The size is in bytes, the buffer in wide units. The extra unit leaves room for an odd last
    // byte and a zero after the data: 6 bytes give 4 units, 5 bytes give 3.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = size;
    // A value that changed between the two calls answers an error: keep the default.
    if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_SZ, &type, data.data(),
                         &read) == ERROR_SUCCESS)
      text = detail::boundedText(data.data(), read / sizeof(wchar_t));
  }
  // Runs on the default as well as on stored text. The pointer is read once, so the test and the
  // call use the same expander.
  if (IUserProfileVariableExpander* expander = g_expander) expander->expand(text);
  return text;
}

// The defaults are returned only when the key cannot be queried; they are not merged with what is
// found. REG_EXPAND_SZ values are skipped like other types, and the texts come back as stored,
// without the expander that getString applies.
std::map<std::wstring, std::wstring> RegistryKey::getAllStringValues(
    const std::map<std::wstring, std::wstring>& defaults) {
  RegistryStrategy& backEnd = Registry::current();
  DWORD count = 0, longestName = 0, longestData = 0;
  if (backEnd.queryInfoKey(m_key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
    return defaults;
  std::map<std::wstring, std::wstring> values;
  std::vector<wchar_t> name(longestName + 1);
  // The longest data is given in bytes, so this many wide units are more than enough: for 10 bytes
  // there are 11 units, or 22 bytes, of which dataSize offers 11.
  std::vector<wchar_t> data(longestData + 1);
  for (DWORD index = 0; index < count; ++index) {
    // enumValue overwrites both lengths with those of the value it read, so they are set anew for
    // each index; otherwise a short value would leave too little room for a longer one after it.
    DWORD nameLength = longestName + 1;
    DWORD dataSize = longestData + 1;
    DWORD type = 0;
    if (backEnd.enumValue(m_key.get(), index, name.data(), &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &dataSize) != ERROR_SUCCESS)
      continue;
    if (type != REG_SZ) continue;
    values[detail::boundedText(name.data(), nameLength)] =
        detail::boundedText(data.data(), dataSize / sizeof(wchar_t));
  }
  return values;
}

std::vector<unsigned char> RegistryKey::getBinary(const wchar_t* valueName,
                                                  const std::vector<unsigned char>& defaultValue) {
  RegistryStrategy& backEnd = Registry::current();
  DWORD type = 0, size = 0;
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_BINARY, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return defaultValue;
  std::vector<unsigned char> data(size);
  DWORD read = size;
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_BINARY, &type, data.data(),
                       &read) != ERROR_SUCCESS)
    return defaultValue;
  // The value may have shrunk since the size query: 8 bytes announced and 5 read must give 5, not
  // 5 followed by zeros.
  data.resize(read);
  return data;
}

double RegistryKey::getDouble(const wchar_t* valueName, const double& defaultValue) const {
  RegistryStrategy& backEnd = Registry::current();
  DWORD type = 0, size = 0;
  // Only the exact encoding of a double is one; any other size would not fill (or would
  // overrun) the 8-byte result.
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_BINARY, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size != sizeof(double))
    return defaultValue;
  double value = 0;
  DWORD read = sizeof value;
  // The size is tested again because a value that shrank in between can be read successfully and
  // yet fill only part of the double.
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_REG_BINARY, &type, &value, &read) !=
          ERROR_SUCCESS ||
      read != sizeof value)
    return defaultValue;
  return value;
}

// RRF_RT_DWORD admits REG_DWORD and four-byte REG_BINARY data. A stored 0 is returned as 0; the
// default is for a value that is missing, empty or of another kind.
unsigned int RegistryKey::getUInt32(const wchar_t* valueName,
                                    const unsigned int& defaultValue) const {
  RegistryStrategy& backEnd = Registry::current();
  DWORD type = 0, size = 0;
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_DWORD, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return defaultValue;
  DWORD value = 0;
  DWORD read = sizeof value;
  if (backEnd.getValue(m_key.get(), nullptr, valueName, RRF_RT_DWORD, &type, &value, &read) !=
      ERROR_SUCCESS)
    return defaultValue;
  return value;
}

// Opens the children one at a time with this key's root and access and lends each to the visitor,
// which returns false to stop. The child is closed when the visitor returns, so the reference must
// not be kept. A child that cannot be opened is still visited, with good() false.
void RegistryKey::enumerate(std::function<bool(const Container&)> visitor) const {
  if (!visitor) return;
  RegistryStrategy& backEnd = Registry::current();
  DWORD longest = 0;
  if (backEnd.queryInfoKey(m_key.get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring parent = fullPath();
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status =
        backEnd.enumKeyEx(m_key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {
      // A child added with a longer name since the query: retry once with room for any name.
      name.resize(256);
      length = static_cast<DWORD>(name.size());
      status = backEnd.enumKeyEx(m_key.get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                                 nullptr);
      // Still too long: this child is skipped and the walk goes on with the next index.
      if (status == ERROR_MORE_DATA) continue;
    }
    // Anything else ends the walk: a key deleted under us answers 1018 at every index.
    if (status != ERROR_SUCCESS) return;
    const std::wstring child = detail::boundedText(name.data(), length);
    Container container(new RegistryKey(m_root, parent.c_str(), child.c_str(), m_access));
    if (!visitor(container)) return;
  }
}

std::wstring RegistryKey::name() { return m_name; }

// A value that is already gone counts as removed, so repeating the call succeeds.
bool RegistryKey::removeValue(const wchar_t* valueName) {
  const LSTATUS status = Registry::current().deleteValue(m_key.get(), valueName);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The terminator is written with the text, because mxRegQueryValueEx answers ERROR_INVALID_DATA
// for a REG_SZ without one.
bool RegistryKey::writeString(const wchar_t* valueName, DWORD type, const std::wstring& text) {
  return mxRegSetValueEx(m_key.get(), valueName, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         byteSize(text)) == ERROR_SUCCESS;
}

// The expander works on a copy. When collapse returns true the copy is stored as REG_EXPAND_SZ;
// otherwise the caller's own text is stored as REG_SZ. Null is stored as a single space, 4 bytes
// with its terminator.
bool RegistryKey::setString(const wchar_t* valueName, const wchar_t* value) {
  if (value) {
    if (IUserProfileVariableExpander* expander = g_expander) {
      std::wstring collapsed(value);
      if (expander->collapse(collapsed)) return writeString(valueName, REG_EXPAND_SZ, collapsed);
    }
    return writeString(valueName, REG_SZ, value);
  }
  return writeString(valueName, REG_SZ, L" ");
}

// Bypasses the expander: the text is stored as given, and null again becomes a single space.
bool RegistryKey::setExpandableString(const wchar_t* valueName, const wchar_t* value) {
  return writeString(valueName, REG_EXPAND_SZ, value ? value : L" ");
}

bool RegistryKey::setUInt32(const wchar_t* valueName, unsigned int value) {
  const DWORD data = value;
  return mxRegSetValueEx(m_key.get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                         sizeof data) == ERROR_SUCCESS;
}

// Stores the eight bytes as they lie in memory, the exact size getDouble insists on.
bool RegistryKey::setDouble(const wchar_t* valueName, double value) {
  BYTE data[sizeof value];
  std::memcpy(data, &value, sizeof value);
  return Registry::current().setValueEx(m_key.get(), valueName, 0, REG_BINARY, data, sizeof data) ==
         ERROR_SUCCESS;
}

// Deletes by path from the root rather than through the open key. After a failure the key stays
// open and usable; after a success it is closed and good() turns false. In the Windows registry a
// deleted key disappears only once its last handle is closed.
bool RegistryKey::remove() {
  const std::wstring path = fullPath();
  if (mxRegDeleteKey(m_root, path.c_str(), true) != ERROR_SUCCESS) return false;
  m_key.Close();
  return true;
}

// ---- the expander hook ----

void regUserProfileVariableExpander(IUserProfileVariableExpander* expander) {
  g_expander = expander;
}

// Clears the hook only for the expander still in place: if A and then B were registered,
// unregistering A leaves B at work.
void unregUserProfileVariableExpander(IUserProfileVariableExpander* expander) {
  if (g_expander == expander) g_expander = nullptr;
}

}  // namespace Tessmark::Meridox::PAL::Settings
