/// \file
/// Resource modules: resource-only DLLs (strings, bitmaps, cursors, data), usually one per
/// language in a language folder beside the code. They are always loaded as data, so no code
/// of theirs ever runs, and they are shared by bare file name: two requests for res.dll from
/// two folders share one loaded module.
///
/// The module table is process-wide and guarded by one lock: a resource instance may drop its
/// last copy on any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pal/export.h"
#include "pal/locale.h"

namespace MxUtResource {

/// loadDll flags.
enum LoadFlags : int {
  kLoadUntracked = 1,     ///< no sharing and no counting
  kLoadLookUpOnly = 2,    ///< answer only a module already tracked and in use; never load
  kLoadBesideModule = 4,  ///< search beside the module whose handle is baseModule
};
/// freeDll flags.
enum FreeFlags : int {
  kFreeUntracked = 1,   ///< the handle came from an untracked load
  kFreeReleaseNow = 8,  ///< unload at once instead of keeping the module among the recently released
};

/// Finds and loads a resource module; null when it is not found or the name is not supported.
/// A name without extension (or ending in '.') gets ".dll". An absolute name ("C:\...", "\\...")
/// is loaded as it is; a bare file name is searched as <folder>\<language>\name and a relative
/// name with folders as <folder>\name, in the module folder, then each vertical module folder,
/// then each folder added with addPath (or only beside baseModule, with kLoadBesideModule).
/// Names with a leading single separator or a drive without a root are not supported.
/// Tracked loads of one bare file name (letter case aside) share one module and count users.
MXPAL_API HINSTANCE loadDll(const wchar_t* name, int flags, std::int64_t baseModule);
/// Releases one use of a module from loadDll. The last release keeps the module loaded among
/// the 32 most recently released (a new request revives it without loading), unless
/// kFreeReleaseNow. False for a null handle and for a tracked module that is not in use; a
/// handle this table cannot account for is reported through Diagnostics::assertMessage.
MXPAL_API bool freeDll(HINSTANCE const& module, int flags);
/// Appends ';'-separated folders to the search list (relative ones taken beside the module
/// folder; names with a leading single separator or a drive without a root skipped), leaving
/// out any already listed or among the vertical module folders (letter case aside). Returns how
/// many were appended.
MXPAL_API int addPath(const wchar_t* folders);
/// The file loaded for a tracked handle; false and a null path when no tracked module has it
/// (a null handle never matches). The text stays valid, and unchanged, for the life of the
/// process, whatever the table does with the module afterwards.
MXPAL_API bool getFileNameFromHandle(HINSTANCE module, const wchar_t*& path);
/// Nothing to check: kept for callers that ask.
MXPAL_API void validateSelf();

/// What the table holds, for diagnostics.
struct TrackedModule {
  std::wstring fileName;  ///< the bare file name, as first requested
  std::wstring path;      ///< what was loaded; empty when no load succeeded
  HINSTANCE module;       ///< null when not loaded
  int references;
  bool recentlyReleased;  ///< kept loaded with no users
};
MXPAL_API std::vector<TrackedModule> trackedModules();
/// The folders appended by addPath, in order.
MXPAL_API std::vector<std::wstring> addedFolders();

}  // namespace MxUtResource

namespace Tessmark::Meridox::PAL {

/// One resource module, shared by copies; the last copy releases it (freeDll(handle, 0)) when
/// this library loaded it. Reads of an instance without a module answer "not found".
class MXPAL_API MxRxResourceInstanceImp {
public:
  /// MxUtResource::loadDll(name, 0, 0).
  explicit MxRxResourceInstanceImp(const wchar_t* name);
  /// The name inside the locale's resource folder ("de-DE\res.dll"); an absolute name is used
  /// as it is. Then as above.
  MxRxResourceInstanceImp(const MxLocale& locale, const wchar_t* name);
  /// Wraps a module loaded elsewhere; never releases it.
  explicit MxRxResourceInstanceImp(void* module);
  MxRxResourceInstanceImp(const MxRxResourceInstanceImp& other);
  MxRxResourceInstanceImp& operator=(const MxRxResourceInstanceImp& other);
  ~MxRxResourceInstanceImp();

  bool isLoaded() const;
  HINSTANCE handle() const { return m_module; }
  /// The string's length, with text pointing at it inside the module (not NUL-terminated);
  /// 0 and text untouched when there is no module or no such string.
  int tryLoadString(int id, const wchar_t*& text, std::wstring& ignored) const;
  /// The RT_RCDATA resource with the integer id (low 16 bits): true with its bytes, which live
  /// as long as the module; false with size 0 and data null when missing or empty.
  bool loadDataResource(int id, unsigned long& size, const void*& data) const;
  /// Resource data needs no release.
  void freeDataResource(const void*& data) const;
  /// Null without a module (never the system's own bitmaps or cursors).
  void* loadBitmap(int id) const;
  void freeBitmap(void* bitmap) const;
  void* loadCursor(int id) const;
  static void setCursor(void* cursor);
  /// True when this module already is the current resource handle; otherwise makes it current
  /// (when there is one) and returns false. The current handle is the host's, through the
  /// ResourceHandleHooks it installed; without them it is a cell of this library's own, which
  /// no framework of the host sees.
  bool setAsGlobalResource() const;
  /// The current resource handle (as above), wrapped and not owned.
  static MxRxResourceInstanceImp globalResource();

private:
  HINSTANCE m_module = nullptr;
  std::shared_ptr<void> m_owner;
};

/// An ordinary (code) library shared between owners; the last owner unloads it when the
/// library was loaded with unloadOnRelease.
class MXPAL_API MxRxSharedObjImp {
public:
  /// LoadLibraryW(path). Never null: on failure the object has no module. The caller deletes it.
  static MxRxSharedObjImp* tryLoad(const wchar_t* path, bool unloadOnRelease);
  static MxRxSharedObjImp* getNullObject();
  /// Wraps a module loaded elsewhere; never unloads it.
  static MxRxSharedObjImp* getFromNative(void* module);

  MxRxSharedObjImp(const MxRxSharedObjImp& other);
  MxRxSharedObjImp& operator=(const MxRxSharedObjImp& other);
  /// Takes the other's module and ownership, leaving it empty; drops this one's previous owner.
  MxRxSharedObjImp& operator=(MxRxSharedObjImp&& other) noexcept;
  ~MxRxSharedObjImp();

  /// GetProcAddress; null without a module.
  void* getSymbol(const char* name) const;
  bool isLoaded() const;
  HMODULE handle() const { return m_module; }

private:
  MxRxSharedObjImp(HMODULE module, bool unloadOnRelease);
  HMODULE m_module = nullptr;
  std::shared_ptr<void> m_owner;
};

/// Connects the current resource handle to the host's own (for example its framework's
/// AfxGetResourceHandle and AfxSetResourceHandle). The functions are called on the thread that
/// uses the resource calls; the host keeps the object alive while it is installed.
struct ResourceHandleHooks {
  HINSTANCE (*get)();          ///< the current resource handle
  void (*set)(HINSTANCE);      ///< makes a handle the current one
  HINSTANCE (*application)();  ///< the application's own handle, which ManageMFCAppState makes
                               ///< current; null: the main executable's module
};
/// Installs hooks (null: back to the library's own cell, which holds the main executable's
/// module until setAsGlobalResource changes it). Install them at start-up, outside any
/// ManageMFCAppState; hooks with a null get or set are refused (false).
MXPAL_API bool setResourceHandleHooks(const ResourceHandleHooks* hooks);

/// Makes the application's resource handle the current one for the life of the object and
/// restores the previous one after: with ResourceHandleHooks installed the host's handle is
/// switched; without them the library's own cell holds the application's handle already, so
/// nothing changes. The library never creates one itself.
class MXPAL_API ManageMFCAppState {
public:
  ManageMFCAppState();
  ~ManageMFCAppState();
  ManageMFCAppState(const ManageMFCAppState&) = delete;
  ManageMFCAppState& operator=(const ManageMFCAppState&) = delete;

private:
  void* m_previous;
};

/// The resource named prefix + suffix of the given type in module: its bytes (living as long as
/// the module) and size. Null, after an assertion message, when it is missing ("Resource not
/// found."), does not load ("Resource failed to load.") or does not lock ("Resource failed to
/// lock."; size is set even then).
MXPAL_API const char* LoadResource(const wchar_t* prefix, const wchar_t* type, const wchar_t* suffix,
                                   unsigned int& size, void* module);

}  // namespace Tessmark::Meridox::PAL
