/// \file
/// Plug-in modules: the loader that proves a module was built for this release before and after
/// loading it, the table of statically linked ("registered") plug-ins, and the graphics-system
/// loader. Every policy question goes to the host's IPluginLoaderHost.
///
/// Virtual operations are declared in their contract order. GCC gives a virtual destructor two
/// vtable slots; modules built with GCC share this layout.
///
/// Plug-in authors make their modules with pal/plugin_sdk.h alone; `palinfo module <file>` shows
/// what the loader will find in a file (marker, entry point, imports, linker version).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL {

/// Implemented by the application; installed once with PluginLoader::setHost and never deleted
/// by the library.
class IPluginLoaderHost {
public:
  /// A numbered message and its arguments, by id (wide texts are const wchar_t*):
  ///  7634 (unsigned code, unsigned code)    an OS error that FormatMessageW had no text for
  ///  7635 (unsigned code, text)             an OS error with its system text
  ///  7637 (file name, int 21, host identity) built for another API version, for another host
  ///                                          executable, or a qmz module the host refused.
  ///                                          Also a version function without the API version
  ///                                          marker (the plain C function has none): `palinfo
  ///                                          module <file>` says "API version marker: absent"
  ///                                          for that, "present" when the version differs.
  ///  7638 (const char* "mxrxEntryPoint", file name)  no entry point
  ///  7639 (full path) / 7645 (full path)    general failure of a module / of a qmz module
  ///  7640 (full path)                       OS error 127
  ///  7641 (full path)                       OS error 126 (a dependency is missing)
  ///  7642 (full path, L"MSVCR140.DLL", L"MSVCR140D.DLL")  imports both runtime libraries
  ///  7643 (full path, L"MSVCR140D.DLL", host identity, L"MSVCR140.DLL")  the debug one only
  ///  7644 (L"mxrxGetApiVersion", full path) no usable version function, or not an image
  ///  7647 (full path)                       the host declared the module fatal
  virtual void reportMessage(int messageId, ...) = 0;
  /// false abandons the load silently.
  virtual bool approveLoad(const wchar_t* fullPath) = 0;
  /// Asked when the module's linker version is not 14, the application's own toolset; false
  /// refuses it. GNU ld (MinGW) always writes 2, so every GCC-built module, the host's own
  /// included, comes here: answer true for modules the host ships or otherwise trusts (its own
  /// folders, a signature check), false for the rest if only that toolset's modules may load.
  virtual bool acceptToolsetMismatch(const wchar_t* fullPath) = 0;
  /// Called just before a module is loaded (unless decideLoad answered 2).
  virtual void notifyLoading() = 0;
  /// Called for every attempt that got this far. imageView is the reader's opaque view (null when
  /// the file could not be read as an image). The host may rewrite *status, for example to
  /// refuseCode or fatalCode (which ends the process). Returns whether the module is favoured.
  virtual bool checkBeforeLoad(const void* imageView, const wchar_t* fullPath, void* alreadyLoadedModule,
                               bool isQmzModule, const wchar_t* hostIdentityCopy, bool hostIsKind3,
                               bool reserved, int* status, int refuseCode, int fatalCode) = 0;
  /// 0 refuses, 2 loads without notifyLoading, anything else loads and notifies. moduleKind: 0 a
  /// module, 1 a qmz module, 3 a favoured qmz module.
  virtual int decideLoad(const wchar_t* fullPath, int moduleKind, const void* imageView,
                         void* alreadyLoadedModule) = 0;
  /// 1 the main product executable, 3 the OEM product executable, 4 a host that loads only qmz
  /// modules, anything else a generic host. Read once per process, at the first load.
  virtual int hostKind() = 0;
  /// Up to 20 characters of it are copied into messages.
  virtual const wchar_t* hostIdentity() = 0;

protected:
  ~IPluginLoaderHost() = default;
};

/// The base loader: registered plug-ins and their symbols, kept in memory. The Windows loader
/// behind PluginLoader derives from it. No operation takes a lock: use one loader object (and
/// the process-wide host) from one thread at a time.
class MXPAL_API PluginLoaderImp {
public:
  using SymbolTable = std::map<std::string, void*>;

  virtual ~PluginLoaderImp();
  /// Registers a statically linked plug-in (name compared case-insensitively) with its entry point
  /// as the symbol "mxrxEntryPoint"; replaces an earlier registration of the name.
  virtual void registerPlugin(const wchar_t* name, void* entryPoint);
  /// Forgets the registration; a plug-in loaded from it stays usable.
  virtual void unregisterPlugin(const wchar_t* name);
  /// Base: the handle of a registered plug-in (its symbol table), null when not registered;
  /// writes 0 to *outcome when found. The Windows loader loads from disk instead.
  virtual void* loadPlugin(const wchar_t* name, bool reportErrors, char* outcome);
  /// Adds a symbol to a registration; nothing happens without a registration or with a null address.
  virtual void registerPluginSymbol(const wchar_t* name, const char* symbol, void* address);
  virtual bool unloadPlugin(void* handle);
  /// Symbol names are case-sensitive; null when absent or for a null handle.
  virtual void* getPluginSymbol(void* handle, const char* symbol);
  virtual bool isPluginLoaded(const wchar_t* name);
  /// Whether the module file carries this release's API version marker, judged without loading
  /// it. Base: always true.
  virtual bool isBuiltWithCompatibleSDKVersion(const wchar_t* path);
  /// Base: the all-ones pointer value; Windows: the process executable's module handle.
  virtual void* mainModuleId();

  /// A new Windows loader; the caller deletes it.
  static PluginLoaderImp* create();
  static const char* entryPointSymbolName();

  PluginLoaderImp(const PluginLoaderImp&) = delete;
  PluginLoaderImp& operator=(const PluginLoaderImp&) = delete;

protected:
  PluginLoaderImp();

private:
  std::map<std::wstring, std::shared_ptr<SymbolTable>> registered_;
  std::map<std::wstring, std::shared_ptr<SymbolTable>> loaded_;
};

class Win32PluginLoader;

/// The plug-in loader a host uses: loads plug-in modules from disk through the host's policy.
class MXPAL_API PluginLoader {
public:
  PluginLoader();
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  /// The process-wide host; set before the first load. Not owned.
  static void setHost(IPluginLoaderHost* host);
  /// Finds name (".DLL" appended when it has no extension) through the default search order,
  /// checks it, loads it and checks it again. Null on any failure, which is reported to the host
  /// by number. *outcome (required): 2 when the host vetoed the load, else 1 for a qmz module and 0
  /// otherwise (0 as well when the name did not resolve).
  void* load(const wchar_t* name, bool reportErrors, char* outcome);
  bool unload(void* handle);
  void* getSymbol(void* handle, const char* symbol) const;
  void registerPlugin(const wchar_t* name, void* entryPoint);
  void unregisterPlugin(const wchar_t* name);
  /// "mxrxEntryPoint": the host fetches it with getSymbol and calls it itself.
  static const char* entryPointSymbolName();
  /// Judges a module file without loading it; unreadable and non-image files count as compatible.
  /// A module without the marker is reported to the host (7637) and gives false.
  static bool isBuiltWithCompatibleSDKVersion(const wchar_t* path);
  static void* mainModuleId();

private:
  Win32PluginLoader* imp_;
};

/// The graphics-system loader's implementation interface: the plug-in loader's ten operations,
/// then three of its own.
class MXPAL_API PixoroPluginLoaderImp : public PluginLoaderImp {
public:
  /// Loads fullPath; when that fails, once more with the search path narrowed to its folder so
  /// that dependencies beside it are found. Null on failure.
  virtual void* loadPlugin(const wchar_t* name, const wchar_t* fullPath) = 0;
  /// From the version resource's "ModuleType" (a hexadecimal number): compatible is set to
  /// whether bit 31 is clear, or left alone when there is no such value. False when the file
  /// has no readable version information.
  virtual bool isCompatiblePixoroVersion(const wchar_t* path, bool unused, bool& compatible) = 0;
  /// Finds fileName in preferredFolders when given (";"-separated), else in searchFolders, else
  /// in "Path", else beside the executable. False with an empty fullPath when not found.
  virtual bool searchPathForPlugin(const wchar_t* fileName, const wchar_t* preferredFolders,
                                   const wchar_t* searchFolders, std::wstring& fullPath,
                                   std::wstring& namePart) = 0;
  using PluginLoaderImp::loadPlugin;

protected:
  PixoroPluginLoaderImp() = default;
};

class Win32PixoroPluginLoader;

/// The graphics system's loader; one per process. Its registrations and the brief change of
/// "Path" during a retry are not guarded: load graphics modules from one thread.
class MXPAL_API PixoroPluginLoader {
public:
  static PixoroPluginLoader& instance();
  ~PixoroPluginLoader();
  PixoroPluginLoader(const PixoroPluginLoader&) = delete;
  PixoroPluginLoader& operator=(const PixoroPluginLoader&) = delete;

  /// The third argument is not used.
  void* loadPlugin(const wchar_t* name, const wchar_t* fullPath, const wchar_t* unused);
  bool unload(void* handle);
  void* getSymbol(void* handle, const char* symbol) const;
  bool isCompatiblePixoroVersion(const wchar_t* path, bool unused, bool& compatible);
  static bool searchPathForPlugin(const wchar_t* fileName, const wchar_t* preferredFolders,
                                  const wchar_t* searchFolders, std::wstring& fullPath,
                                  std::wstring& namePart);
  void registerPlugin(const wchar_t* name, void* entryPoint);
  void registerSymbol(const wchar_t* name, const char* symbol, void* address);
  void unregisterPlugin(const wchar_t* name);

private:
  PixoroPluginLoader();
  Win32PixoroPluginLoader* imp_;
};

// Why a module does not load. Error 126 means the module or any DLL it needs, at any depth, was
// not found; 127 that one of them lacks an imported function. The diagnosis walks the module's
// imports and delay imports as files, without loading anything, and names what the loader would
// not find. The loader's own messages (7640, 7641) stay as they are; a host may add this text.

/// A DLL that the module needs, directly or through others, and the loader would not find.
struct MissingDependency {
  enum class Reason {
    kNotFound,       ///< no file of that name on the search order
    kNotAModule,     ///< the file found is unreadable, not a module, or for another machine
    kNotAPlainName,  ///< the import names a folder or drive; such names are not followed
  };
  std::wstring name;                ///< as imported, one character per byte of the name
  std::vector<std::wstring> chain;  ///< the module's file name, the DLLs that lead here, then name
  Reason reason = Reason::kNotFound;
  /// Reached only through a delay import: the module loads, the first call into it fails.
  bool delayed = false;
  /// kNotFound: a file of that name lies beside the module, a folder the loader does not search
  /// for the dependencies of a module loaded by its full path.
  bool besideModule = false;
  std::wstring file;  ///< kNotAModule: the file the search found
};

/// A function or ordinal that a module imports and the DLL found for it does not export.
/// Forwarded exports count as present; their targets are not followed.
struct MissingImport {
  std::wstring dll;                 ///< as imported
  bool byOrdinal = false;
  std::string function;             ///< by name: as imported (bytes)
  std::uint32_t ordinal = 0;        ///< by ordinal: its number
  std::vector<std::wstring> chain;  ///< the module's file name ... the importer, then dll
  bool delayed = false;             ///< through a delay import anywhere on the chain
};

struct DependencyDiagnosis {
  /// The module itself: 0 when it was read, else the Win32 error (193: not a module).
  std::uint32_t error = 0;
  std::vector<MissingDependency> missingModules;  ///< one per DLL name
  std::vector<MissingImport> missingImports;
  std::size_t modulesRead = 0;  ///< modules found and walked, the module itself included
  /// false when a bound on files, chain depth, imported names or findings cut the walk short:
  /// what is listed is missing, more may be.
  bool complete = true;
  /// Nothing was found missing (see complete for whether everything was looked at).
  bool empty() const { return error == 0 && missingModules.empty() && missingImports.empty(); }
};

enum class DependencySearch {
  /// As PluginLoader::load: the executable's folder, the system folders, the Windows folder, the
  /// current folder (or the folder set with SetDllDirectoryW), then "Path".
  kPluginLoader,
  /// The module's folder in place of the executable's, as a load with
  /// LOAD_WITH_ALTERED_SEARCH_PATH (the graphics loader's retry) searches.
  kModuleFolderFirst,
};

/// Walks path's imports and delay imports at every depth, resolving each DLL as the loader would in
/// this process (modules already loaded by name first, API-set names counted as present), and
/// lists every DLL and imported function that would be missing. Loads nothing; never throws.
MXPAL_API DependencyDiagnosis diagnoseModuleDependencies(const wchar_t* path,
                                                         DependencySearch search = DependencySearch::kPluginLoader);
/// One line per finding ("missing DLL: helper.dll (plugin.dll -> helper.dll)"), "\n"-separated;
/// empty for an empty, complete diagnosis. Throws only std::bad_alloc.
MXPAL_API std::wstring describeModuleDependencies(const DependencyDiagnosis& diagnosis);

}  // namespace Tessmark::Meridox::PAL
