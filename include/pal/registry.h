/// \file
/// Registry access: the back-end interface, the mxReg* function family and the key classes.
///
/// Every registry call of the library goes through one process-wide back-end, chosen at the
/// first registry call of the process: the operating-system registry, or, when the process
/// command line carries "-isKestraDoc" or "/isKestraDoc", the virtual registry made by
/// "CreateVirtualRegistry" of "MxWinRegistryRedirect.dll" (a failing back-end that answers
/// ERROR_NOT_FOUND to everything when that module or export is missing or yields null).
#pragma once

#include <windows.h>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL {

/// The interface a registry back-end implements. The slot order is a contract with outside
/// modules that implement it (the redirect module): never reorder, insert or remove a member.
///
/// Layout note: GCC gives the virtual destructor two vtable entries (complete and deleting),
/// so the table below is binary-compatible with back-ends built by GCC. The arguments of
/// terminateRegistry, getRegistryFilePath and the two path functions belong to the virtual
/// back-end; the library only forwards them.
class RegistryStrategy {
public:
  virtual ~RegistryStrategy() = default;
  virtual LSTATUS openKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM samDesired,
                            HKEY* result) = 0;
  virtual LSTATUS getValue(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                           DWORD* type, void* data, DWORD* dataSize) = 0;
  virtual LSTATUS getValueAlt(HKEY key, const wchar_t* subKey, const wchar_t* valueName,
                              DWORD flags, DWORD* type, void* data, DWORD* dataSize) = 0;
  virtual LSTATUS createKeyEx(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* className,
                              DWORD options, REGSAM samDesired, SECURITY_ATTRIBUTES* security,
                              HKEY* result, DWORD* disposition) = 0;
  virtual LSTATUS setValueEx(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type,
                             const BYTE* data, DWORD dataSize) = 0;
  virtual LSTATUS queryValueEx(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* dataSize) = 0;
  virtual LSTATUS queryInfoKey(HKEY key, wchar_t* className, DWORD* classLength, DWORD* reserved,
                               DWORD* subKeyCount, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                               DWORD* valueCount, DWORD* maxValueNameLength,
                               DWORD* maxValueLength, DWORD* securityDescriptorSize,
                               FILETIME* lastWriteTime) = 0;
  virtual LSTATUS enumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameLength,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) = 0;
  virtual LSTATUS enumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength,
                            DWORD* reserved, wchar_t* className, DWORD* classLength,
                            FILETIME* lastWriteTime) = 0;
  virtual LSTATUS deleteValue(HKEY key, const wchar_t* valueName) = 0;
  /// wholeTree: the key with everything below it; otherwise only a key without sub-keys.
  virtual LSTATUS deleteKey(HKEY key, const wchar_t* subKey, bool wholeTree) = 0;
  virtual LSTATUS closeKey(HKEY key) = 0;
  virtual bool terminateRegistry(void* argument) = 0;
  virtual LSTATUS getRegistryFilePath(void* first, void* second) = 0;
  virtual bool isVirtual() = 0;
  virtual void decodePathForRegistryRedirect(void* argument) = 0;
  virtual void encodePathForRegistryRedirect(void* argument) = 0;
};

namespace Registry {

enum class BackEndKind {
  OperatingSystem,  ///< the Win32 registry
  Virtual,          ///< the object made by the redirect module
  Failing,          ///< the switch was given but no virtual registry could be made
};

/// Which back-end answers the ordinary registry calls of this process (selects it if needed).
MXPAL_API BackEndKind backEndKind() noexcept;

/// Starts over: forgets what the library keeps of registry content between calls (the cloud
/// providers' configuration snapshots with their key watches, and the installed-font catalogue)
/// so that the next calls read the hives in force now. Needed after HKEY_CURRENT_USER or
/// HKEY_LOCAL_MACHINE was redirected (RegOverridePredefKey) once the library had read them, as
/// test sandboxes do: no watch of the old hive reports the switch. Calls running meanwhile finish
/// with what they had read; no thread may be reading the font catalogue's reference.
MXPAL_API void forgetCachedContent() noexcept;

}  // namespace Registry
}  // namespace Tessmark::Meridox::PAL

// The registry function family: the shapes of the Win32 functions, routed through the current
// back-end. Results are Win32 status codes. The *DirectReg variants go to the operating-system
// registry when `direct` is true, whatever back-end is in force.

/// Open; with fallBackToUser, a key missing under HKEY_LOCAL_MACHINE (2) is opened under
/// HKEY_CURRENT_USER instead and that status returned.
MXPAL_EXTERN_C LSTATUS mxRegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD options,
                                      REGSAM samDesired, HKEY* result, bool fallBackToUser);
/// Open on the chosen back-end; a key missing under HKEY_LOCAL_MACHINE is always retried under
/// HKEY_CURRENT_USER.
MXPAL_EXTERN_C LSTATUS mxRegOpenKeyExDirectReg(HKEY key, const wchar_t* subKey, DWORD options,
                                               REGSAM samDesired, HKEY* result, bool direct);
/// Create or open; with fallBackToUser, access denied (5) under HKEY_LOCAL_MACHINE retries
/// under HKEY_CURRENT_USER.
MXPAL_EXTERN_C LSTATUS mxRegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD reserved,
                                        wchar_t* className, DWORD options, REGSAM samDesired,
                                        SECURITY_ATTRIBUTES* security, HKEY* result,
                                        DWORD* disposition, bool fallBackToUser);
/// Close a key opened through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegCloseKey(HKEY key);
/// Close a key opened with the same `direct` routing.
MXPAL_EXTERN_C LSTATUS mxRegCloseKeyDirectReg(HKEY key, bool direct);
/// RegGetValueW semantics (any type, strings terminated, REG_EXPAND_SZ expanded) in the argument
/// order of RegQueryValueExW; `ignored` is not read.
MXPAL_EXTERN_C LSTATUS mxRegGetValue(HKEY key, const wchar_t* valueName, DWORD* ignored,
                                     DWORD* type, void* data, DWORD* dataSize);
/// RegGetValueW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegGetValue2(HKEY key, const wchar_t* subKey, const wchar_t* valueName,
                                      DWORD flags, DWORD* type, void* data, DWORD* dataSize);
/// RegGetValueW through the chosen back-end.
MXPAL_EXTERN_C LSTATUS mxRegGetValue2DirectReg(HKEY key, const wchar_t* subKey,
                                               const wchar_t* valueName, DWORD flags, DWORD* type,
                                               void* data, DWORD* dataSize, bool direct);
/// RegSetValueExW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegSetValueEx(HKEY key, const wchar_t* valueName, DWORD reserved,
                                       DWORD type, const BYTE* data, DWORD dataSize);
/// RegQueryValueExW, then checks string data: REG_SZ must end in a NUL unit and REG_MULTI_SZ in
/// two; badly terminated data gives 13 (type and size are still reported). A data buffer
/// without a size pointer gives 87.
MXPAL_EXTERN_C LSTATUS mxRegQueryValueEx(HKEY key, const wchar_t* valueName, DWORD* reserved,
                                         DWORD* type, BYTE* data, DWORD* dataSize);
/// RegQueryInfoKeyW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegQueryInfoKey(HKEY key, wchar_t* className, DWORD* classLength,
                                         DWORD* reserved, DWORD* subKeyCount,
                                         DWORD* maxSubKeyLength, DWORD* maxClassLength,
                                         DWORD* valueCount, DWORD* maxValueNameLength,
                                         DWORD* maxValueLength, DWORD* securityDescriptorSize,
                                         FILETIME* lastWriteTime);
/// RegEnumValueW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegEnumValue(HKEY key, DWORD index, wchar_t* valueName,
                                      DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                                      BYTE* data, DWORD* dataSize);
/// RegEnumValueW through the chosen back-end.
MXPAL_EXTERN_C LSTATUS mxRegEnumValueDirectReg(HKEY key, DWORD index, wchar_t* valueName,
                                               DWORD* valueNameLength, DWORD* reserved,
                                               DWORD* type, BYTE* data, DWORD* dataSize,
                                               bool direct);
/// RegEnumValueW on the operating-system registry; a REG_EXPAND_SZ value comes back expanded and
/// typed REG_SZ (234 with the needed size when the expansion does not fit; the buffer then
/// keeps the stored text). A null data pointer asks for the stored size only. dataSize is
/// required (87).
MXPAL_EXTERN_C LSTATUS mxRegEnumValue_expanded(HKEY key, DWORD index, wchar_t* valueName,
                                               DWORD* valueNameLength, DWORD* reserved,
                                               DWORD* type, BYTE* data, DWORD* dataSize);
/// RegEnumKeyExW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength,
                                      DWORD* reserved, wchar_t* className, DWORD* classLength,
                                      FILETIME* lastWriteTime);
/// RegDeleteValueW through the current back-end.
MXPAL_EXTERN_C LSTATUS mxRegDeleteValue(HKEY key, const wchar_t* valueName);
/// Delete a key without sub-keys, or with `recursive` the key and everything below it (stops at
/// the first child that cannot be deleted; the result is that of deleting the key itself).
MXPAL_EXTERN_C LSTATUS mxRegDeleteKey(HKEY key, const wchar_t* subKey, bool recursive);
/// Delete a key only when it holds neither sub-keys nor values (otherwise 145).
MXPAL_EXTERN_C LSTATUS mxRegDeleteEmptyKey(HKEY key, const wchar_t* subKey);
/// RegFlushKey on the operating-system registry.
MXPAL_EXTERN_C LSTATUS mxRegFlushKey(HKEY key);
/// RegNotifyChangeKeyValue on the operating-system registry.
MXPAL_EXTERN_C LSTATUS mxRegNotifyChangeKeyValue(HKEY key, bool watchSubtree, DWORD notifyFilter,
                                                 HANDLE event, bool asynchronous);
/// Asks a virtual back-end to shut down (false on the others).
MXPAL_EXTERN_C bool mxRegTerminateRegistry(void* argument);
/// The virtual back-end's registry file (50 on the others).
MXPAL_EXTERN_C LSTATUS mxRegGetRegistryFilePath(void* first, void* second);
/// True while a virtual back-end is in force.
MXPAL_EXTERN_C bool mxRegIsVirtual();
/// Path encoding of the virtual back-end (no effect on the others).
MXPAL_EXTERN_C void mxRegDecodePathForRegistryRedirect(void* argument);
MXPAL_EXTERN_C void mxRegEncodePathForRegistryRedirect(void* argument);

/// One open registry key, closed (through the current back-end) with the object. Opens for
/// reading, with the HKEY_LOCAL_MACHINE to HKEY_CURRENT_USER fall-back. Move-only: the library
/// itself holds every key it opens in one of these.
class MXPAL_API MxRegistryAccess {
public:
  MxRegistryAccess();
  MxRegistryAccess(HKEY root, const wchar_t* subKey);
  virtual ~MxRegistryAccess();
  MxRegistryAccess(const MxRegistryAccess&) = delete;
  MxRegistryAccess& operator=(const MxRegistryAccess&) = delete;
  /// The key moves with the object; the source is left without one.
  MxRegistryAccess(MxRegistryAccess&& other) noexcept;
  MxRegistryAccess& operator=(MxRegistryAccess&& other) noexcept;

  /// Closes any open key and opens root\subKey for reading; a null subKey changes nothing (0).
  virtual long Open(HKEY root, const wchar_t* subKey);
  /// Closes the key if one is open; always 0.
  virtual long Close();

  /// Closes any open key, then mxRegCreateKeyEx with the fall-back.
  long Create(HKEY root, const wchar_t* subKey, wchar_t* className, DWORD options, REGSAM access,
              SECURITY_ATTRIBUTES* security, DWORD* disposition);
  /// Hands the key to the caller; it will not be closed by this object.
  HKEY Detach();
  bool IsOpen() const { return m_key != nullptr; }
  operator HKEY() const { return m_key; }

  /// The name of sub-key `index` (nameLength characters of room); the status.
  long EnumKeyNames(DWORD index, wchar_t* name, int nameLength) const;
  /// The name and type of value `index`; true on success.
  bool EnumValueNames(DWORD index, wchar_t* name, int nameLength, DWORD* type) const;
  /// The value's type (REG_NONE when missing or for a null name) and size in bytes.
  DWORD ValueType(const wchar_t* valueName, DWORD* dataSize) const;
  /// A REG_SZ value in a new[] array the caller deletes; false (and null) otherwise.
  bool GetString(const wchar_t* valueName, wchar_t*& text) const;
  /// A REG_SZ or REG_EXPAND_SZ value into buffer; length: capacity in characters on entry, the
  /// characters read (terminator included) on success, 0 on failure.
  long QueryStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* length) const;
  /// A REG_BINARY value; size: capacity on entry, bytes read on return.
  long QueryBinaryValue(const wchar_t* valueName, void* buffer, DWORD* size) const;
  /// A REG_DWORD value of exactly four bytes: 13 for another type or a shorter value; longer
  /// data fails the read itself (234). The value is changed only on success.
  long QueryDWORDValue(const wchar_t* valueName, DWORD& value) const;

protected:
  HKEY m_key = nullptr;
};

/// A key opened (created when missing) for reading and writing; under HKEY_LOCAL_MACHINE an
/// access-denied open retries under HKEY_CURRENT_USER.
class MXPAL_API MxRegistryWriteAccess : public MxRegistryAccess {
public:
  MxRegistryWriteAccess();
  MxRegistryWriteAccess(HKEY root, const wchar_t* subKey);

  long Open(HKEY root, const wchar_t* subKey) override;

  /// type is REG_SZ or REG_EXPAND_SZ; a null value stores the empty string.
  long SetStringValue(const wchar_t* valueName, const wchar_t* value, DWORD type = REG_SZ);
  long SetDWORDValue(const wchar_t* valueName, DWORD value);
  long SetBinaryValue(const wchar_t* valueName, const void* data, DWORD size);
};

/// Adds deletion of a sub-key with everything below it.
class MXPAL_API MxRegistryDeleteAccess : public MxRegistryWriteAccess {
public:
  MxRegistryDeleteAccess();

  /// Deletes subKey below the open key, children first; true when the key is gone.
  bool DeleteKeyAndSubkeys(const wchar_t* subKey);
};
