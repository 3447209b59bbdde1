/// \file
/// Settings: typed value containers over registry keys and the process environment, the
/// product's ordered settings roots and the user's profile.
///
/// Reads never fail: any error gives the caller's default. Writes report success as a bool.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pal/export.h"
#include "pal/locale.h"

namespace Tessmark::Meridox::PAL::Settings {

class Container;

/// The implementation behind a container. The slot order is a contract with outside modules
/// that call or implement it: never reorder, insert or remove a member.
///
/// Layout note: GCC gives the virtual destructor two vtable entries (complete and deleting), so
/// the order below is binary-compatible with implementations built by GCC.
class MXPAL_API ContainerImp {
public:
  virtual ~ContainerImp();
  virtual bool good() const = 0;
  virtual bool exists(const wchar_t* valueName) const = 0;
  virtual std::wstring getString(const wchar_t* valueName, const std::wstring& defaultValue) = 0;
  virtual std::map<std::wstring, std::wstring> getAllStringValues(
      const std::map<std::wstring, std::wstring>& defaults) = 0;
  virtual std::vector<unsigned char> getBinary(const wchar_t* valueName,
                                               const std::vector<unsigned char>& defaultValue) = 0;
  virtual double getDouble(const wchar_t* valueName, const double& defaultValue) const = 0;
  virtual unsigned int getUInt32(const wchar_t* valueName,
                                 const unsigned int& defaultValue) const = 0;
  virtual void enumerate(std::function<bool(const Container&)> visitor) const = 0;
  virtual std::wstring name() = 0;
  virtual bool removeValue(const wchar_t* valueName) = 0;
  virtual bool setString(const wchar_t* valueName, const wchar_t* value) = 0;
  /// Stores a plain string unless an implementation knows expandable strings.
  virtual bool setExpandableString(const wchar_t* valueName, const wchar_t* value);
  virtual bool setUInt32(const wchar_t* valueName, unsigned int value) = 0;
  virtual bool setDouble(const wchar_t* valueName, double value) = 0;
  virtual bool remove() = 0;
};

/// A named node of typed values and child containers. Owns one implementation; move-only.
/// A moved-from container is not good and answers defaults and false.
class MXPAL_API Container {
public:
  /// Takes ownership of imp (may be null).
  explicit Container(ContainerImp* imp) noexcept;
  Container(Container&& other) noexcept;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container();

  /// The key opened (always true for the environment).
  bool good() const;
  /// The value is present and holds at least one byte.
  bool exists(const wchar_t* valueName) const;
  /// The stored text, else defaultValue; either passes through the registered expander.
  std::wstring getString(const wchar_t* valueName, const std::wstring& defaultValue);
  /// Every REG_SZ value (name to text); defaults only when the key cannot be queried at all.
  std::map<std::wstring, std::wstring> getAllStringValues(
      const std::map<std::wstring, std::wstring>& defaults);
  std::vector<unsigned char> getBinary(const wchar_t* valueName,
                                       const std::vector<unsigned char>& defaultValue);
  /// An 8-byte binary value as a double; any other size gives the default.
  double getDouble(const wchar_t* valueName, const double& defaultValue) const;
  unsigned int getUInt32(const wchar_t* valueName, const unsigned int& defaultValue) const;
  /// Calls visitor with each child until it returns false; a child lives only during its call.
  void enumerate(std::function<bool(const Container&)> visitor) const;
  std::wstring name();
  /// True also when the value was already absent.
  bool removeValue(const wchar_t* valueName);
  /// A null value stores " ". Without expandable, a registered expander may still choose to
  /// store the text as an expandable string.
  bool setString(const wchar_t* valueName, const wchar_t* value, bool expandable = false);
  bool setUInt32(const wchar_t* valueName, unsigned int value);
  bool setDouble(const wchar_t* valueName, double value);
  /// Deletes the key and everything below it; the container is then no longer good.
  bool remove();

private:
  ContainerImp* m_imp;
};

/// A container opened for reading only (handed out by the const accessors of Roots). Its members
/// are inline calls of the implementation's slots.
class ReadOnlyContainer {
public:
  explicit ReadOnlyContainer(ContainerImp* imp) noexcept : m_imp(imp) {}
  ReadOnlyContainer(ReadOnlyContainer&& other) noexcept : m_imp(std::exchange(other.m_imp, nullptr)) {}
  ReadOnlyContainer(const ReadOnlyContainer&) = delete;
  ReadOnlyContainer& operator=(const ReadOnlyContainer&) = delete;
  ~ReadOnlyContainer() { delete m_imp; }

  bool good() const { return m_imp && m_imp->good(); }
  bool exists(const wchar_t* valueName) const { return m_imp && m_imp->exists(valueName); }
  std::wstring getString(const wchar_t* valueName, const std::wstring& defaultValue) const {
    return m_imp ? m_imp->getString(valueName, defaultValue) : defaultValue;
  }
  std::map<std::wstring, std::wstring> getAllStringValues(
      const std::map<std::wstring, std::wstring>& defaults) const {
    return m_imp ? m_imp->getAllStringValues(defaults) : defaults;
  }
  std::vector<unsigned char> getBinary(const wchar_t* valueName,
                                       const std::vector<unsigned char>& defaultValue) const {
    return m_imp ? m_imp->getBinary(valueName, defaultValue) : defaultValue;
  }
  double getDouble(const wchar_t* valueName, const double& defaultValue) const {
    return m_imp ? m_imp->getDouble(valueName, defaultValue) : defaultValue;
  }
  unsigned int getUInt32(const wchar_t* valueName, const unsigned int& defaultValue) const {
    return m_imp ? m_imp->getUInt32(valueName, defaultValue) : defaultValue;
  }
  void enumerate(std::function<bool(const Container&)> visitor) const {
    if (m_imp) m_imp->enumerate(std::move(visitor));
  }
  std::wstring name() const { return m_imp ? m_imp->name() : std::wstring(); }

private:
  ContainerImp* m_imp;
};

/// Implemented by the host to rewrite user-profile paths in stored strings. Slot order is a
/// contract (see ContainerImp for the destructor's two GCC entries).
class IUserProfileVariableExpander {
public:
  virtual ~IUserProfileVariableExpander() = default;
  /// Rewrites text into a form with variable references; true when it did, and the text must
  /// then be stored as an expandable string.
  virtual bool collapse(std::wstring& text) = 0;
  /// Rewrites text in place into its expanded form; the result is not used.
  virtual bool expand(std::wstring& text) = 0;
};

/// The process environment as a container (set-up on first call: TEMP is set to the system's
/// temporary folder when it is unset or empty).
MXPAL_API Container& envVars();
/// ExpandEnvironmentStringsW of text (null reads as empty).
MXPAL_API std::wstring expandEnvVars(const wchar_t* text);
/// GetUserNameW's name; empty when it fails.
MXPAL_API std::wstring getUserDisplayName();
/// GetUserNameExW(NameDisplay); when that fails, getUserDisplayName(), with noSuchDomain telling
/// whether the failure was ERROR_NO_SUCH_DOMAIN.
MXPAL_API std::wstring getUserLoginName(bool& noSuchDomain);
/// Replaces the registered expander (the host keeps ownership).
MXPAL_API void regUserProfileVariableExpander(IUserProfileVariableExpander* expander);
/// Clears the registration only when expander is the one registered.
MXPAL_API void unregUserProfileVariableExpander(IUserProfileVariableExpander* expander);

/// Where the product's settings live. All state is process-wide, set during single-threaded
/// start-up by one of the initialisers and read afterwards.
class MXPAL_API Roots {
public:
  /// Runs the product configuration (once per process) for product and language, then sets the
  /// roaming root (roamingRoot, or the culture-specific root when null or empty) and rebuilds
  /// the roots list. False when the product configuration fails: the roaming root and the
  /// roots list are then left as they were, but what the configuration did before the failing
  /// step stays: the OEM flag, the chosen language, the last-launched values written to the
  /// user's hive, the safe search-path mode, the product roots read, MXVERTICALPATH (cleared or
  /// set) and the folders already put in front of PATH. The configuration runs only once: a
  /// later call does not retry it and goes on as if it had succeeded.
  static bool initializeByConvention(const wchar_t* product, const wchar_t* language,
                                     const wchar_t* roamingRoot, bool isOem);
  /// productRoot is "global[:culture suffix]"; the language comes from locale when none is set.
  /// Reads no identity file and no registry value, and never fails. Unlike initializeByConvention,
  /// whose null or empty roamingRoot falls back to the culture-specific root, a null root here is
  /// the empty name: a null roamingRoot leaves the roaming root empty (no fall-back), a null
  /// productRoot leaves both product roots empty, and empty names stay in the roots list.
  static void initializeFromRoots(const wchar_t* roamingRoot, const wchar_t* productRoot,
                                  const MxLocale& locale);

  /// Pointers stay valid until the field is next assigned.
  static const wchar_t* currentLanguageName();
  static const wchar_t* roamingRootName();
  static const wchar_t* productGlobalRootName();
  static const wchar_t* productCultureSpecificRootName();
  /// "SOFTWARE\Tessmark\Dornix\R24.1".
  static const wchar_t* sdkRootName();
  static const wchar_t* currentProfileName();
  /// Returns the previous name.
  static std::wstring setCurrentProfileName(const wchar_t* name);

  /// HKCU roaming\Profiles\<profile>\name, created if missing.
  Container currentProfile(const wchar_t* name);
  ReadOnlyContainer currentProfile(const wchar_t* name) const;
  /// HKCU roaming\name, created if missing.
  Container roaming(const wchar_t* name);
  ReadOnlyContainer roaming(const wchar_t* name) const;
  /// Visits root\subKey for every root of the list that opens (read access), in search order,
  /// until visitor returns false. Without includeUserRoots the HKCU roots are skipped.
  void getProductSettings(const wchar_t* subKey, std::function<bool(const Container&)> visitor,
                          bool includeUserRoots) const;
};

MXPAL_API const Roots& read();
MXPAL_API Roots& write();
MXPAL_API bool isOem();

/// The roots list in search order (hive, key path), for diagnostics.
MXPAL_API std::vector<std::pair<HKEY, std::wstring>> rootsList();

}  // namespace Tessmark::Meridox::PAL::Settings

/// Appends to keys the HKLM sibling keys of the product's global root named by its
/// "BaseProduct" value (";"-separated), in order.
MXPAL_API void getHKLMBaseProductGlobalRootKeys(std::vector<std::wstring>& keys);
