#include "modules/load_procedure.h"

#include <cwchar>
#include <exception>

#include "modules/image_file.h"
#include "modules/loader_rules.h"

namespace Tessmark::Meridox::PAL::Plugins {
namespace {

constexpr DWORD kPathUnits = 260;       // MAX_PATH; buffers hold one more for the terminator
constexpr std::size_t kIdentityUnits = 20;
constexpr int kVersionArgument = 21;
constexpr wchar_t kVersionFunctionW[] = L"mxrxGetApiVersion";
constexpr char kVersionFunctionA[] = "mxrxGetApiVersion";
constexpr char kEntryPointA[] = "mxrxEntryPoint";

using VersionFunction = std::uint32_t (*)(std::uint32_t);
constexpr std::size_t kMaxRetryFolderUnits = 270;

// Restores a variable to what it was, absent included, when it goes out of scope.
class ScopedEnvironment {
public:
  ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name), saved_(environmentValue(name)) {
    SetEnvironmentVariableW(name_, value);
  }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

// The absolute form of a path, separators as backslashes; empty when the system has none.
std::wstring fullPathOf(const wchar_t* path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
}

void reportOsError(IPluginLoaderHost* host, DWORD code, const wchar_t* insert) {
  wchar_t* text = nullptr;
  if (osErrorText(code, insert, &text)) {
    host->reportMessage(kMsgOsError, static_cast<unsigned>(code), static_cast<const wchar_t*>(text));
    LocalFree(text);
  } else {
    host->reportMessage(kMsgOsErrorNoText, static_cast<unsigned>(code), static_cast<unsigned>(code));
  }
}

// The name part of a path: after its last separator.
const wchar_t* namePartOf(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

// The load's state as it goes through the steps.
struct Attempt {
  const LoadContext& context;
  IPluginLoaderHost* host;
  bool reportErrors;
  wchar_t path[kPathUnits + 1] = {};
  const wchar_t* namePart = nullptr;
  wchar_t identity[kIdentityUnits + 1] = {};
  bool qmz = false;
  HMODULE alreadyLoaded = nullptr;
  HMODULE newHandle = nullptr;
  int status = 0;
  bool vetoed = false;  // the host did not approve the file in use

  Attempt(const LoadContext& c, bool report) : context(c), host(c.host), reportErrors(report) {}
  ModuleCalls& calls() { return *context.calls; }
  std::uint32_t current() const { return static_cast<std::uint32_t>(status); }

  // A failed LoadLibraryExW: 126 and 127 keep their own messages; any other error is reported
  // now and the attempt is marked as reported.
  void loadFailed(DWORD error) {
    status = static_cast<int>(error ? error : ERROR_GEN_FAILURE);
    if (!newHandle && error != ERROR_MOD_NOT_FOUND && error != ERROR_PROC_NOT_FOUND) {
      if (reportErrors) reportOsError(host, error, namePart);
      status = static_cast<int>(kFailedReported);
    }
  }

  int checkFile(ModuleImage::FileImageMapping& mapping, const wchar_t* file, HMODULE loaded, bool qmzModule);
  bool vetInUse(const wchar_t* inUsePath, HMODULE inUse);
  void load(const ModuleImage::FileImageMapping& mapping, bool favoured);
  void finalReport();
};

// The checks made on a file before its module is handed over: the image itself, its runtime
// libraries, version function, host executable, entry point, marker, the qmz-only host's rule
// and the toolset. loaded is the module already in use from that file, or null. The mapping is
// closed unless a host of the OEM product is shown an unreadable file's error.
int Attempt::checkFile(ModuleImage::FileImageMapping& mapping, const wchar_t* file, HMODULE loaded,
                       bool qmzModule) {
  int result = 0;
  if (!mapping.isImage()) {
    if (context.hostKind == kOemProduct) {
      result = static_cast<int>(mapping.error() ? mapping.error() : DWORD{kRefusedByHost});
    } else {
      mapping.close();
      result = static_cast<int>(kNoVersionFunction);
    }
  } else {
    const ModuleImage::View& view = *mapping.view();
    const RuntimeImports runtime = runtimeImports(view);
    if (runtime == RuntimeImports::kBoth) {
      host->reportMessage(kMsgBothRuntimes, file, L"MSVCR140.DLL", L"MSVCR140D.DLL");
    } else if (runtime == RuntimeImports::kDebug) {
      host->reportMessage(kMsgDebugRuntime, file, L"MSVCR140D.DLL", static_cast<const wchar_t*>(identity),
                          L"MSVCR140.DLL");
    }
    if ((runtime == RuntimeImports::kBoth || runtime == RuntimeImports::kDebug) && context.hostKind == kOemProduct)
      result = static_cast<int>(kFailedReported);
    if (result == 0) {
      LoadedExports exports;
      if (loaded) {
        exports.versionFunction = calls().procAddress(loaded, kVersionFunctionA) != nullptr;
        exports.entryPoint = calls().procAddress(loaded, kEntryPointA) != nullptr;
      }
      result = static_cast<int>(checkImage(view, context.hostKind, loaded ? &exports : nullptr));
    }
  }
  if (context.hostKind == kQmzOnlyHost && !qmzModule) {
    result = static_cast<int>(kNotQmzModule);
  } else if (result == 0 && mapping.isImage()) {
    if (ModuleImage::linkerMajorVersion(*mapping.view()) != 14 && !host->acceptToolsetMismatch(file))
      result = static_cast<int>(kFailedReported);
  }
  return result;
}

// The module in use under the name part came from another file than the one the host approved
// and the checks saw: that file is approved and checked in its own right before it is handed
// over. False when it is not; the attempt then names the file in use.
bool Attempt::vetInUse(const wchar_t* inUsePath, HMODULE inUse) {
  wcscpy(path, inUsePath);
  namePart = namePartOf(path);
  if (!host->approveLoad(path)) {
    vetoed = true;
    return false;
  }
  ModuleImage::FileImageMapping mapping(path);
  status = checkFile(mapping, path, inUse, isQmzModule(path, namePart, context.hostKind));
  return status == 0;
}

void Attempt::load(const ModuleImage::FileImageMapping& mapping, bool favoured) {
  const int kind = qmz ? (favoured ? 3 : 1) : 0;
  const int decision = host->decideLoad(path, kind, mapping.view(), alreadyLoaded);
  if (decision == 0) {
    status = static_cast<int>(qmz && !favoured ? kQmzRefused : kRefusedByHost);
    return;
  }
  // A module of the same name part may be loaded from elsewhere; the one loaded from this very
  // path may be known only under its short name, so that lookup falls back on it.
  HMODULE inUse = calls().moduleHandle(namePart);
  if (!inUse) inUse = alreadyLoaded;
  wchar_t inUsePath[kPathUnits + 1] = {};
  if (inUse) {
    const DWORD length = calls().moduleFileName(inUse, inUsePath, kPathUnits);
    if (length == 0 || length >= kPathUnits) {
      if (decision != 2) host->notifyLoading();
      loadFailed(length ? ERROR_INSUFFICIENT_BUFFER : GetLastError());
      return;
    }
    // Checked before the host hears of a load, so that a refused file is never announced.
    if (_wcsnicmp(inUsePath, path, kPathUnits) != 0 && !vetInUse(inUsePath, inUse)) return;
  }
  if (decision != 2) host->notifyLoading();
  if (inUse) {
    // A reference of our own, so that unload releases what load took.
    newHandle = calls().loadLibrary(inUsePath, 0);
    if (!newHandle) {
      loadFailed(GetLastError());
      return;
    }
  } else {
    newHandle = calls().loadLibrary(path, 0);
    if (!newHandle) {
      const DWORD error = GetLastError();
      // Without its references resolved the module can still say which version it was built for.
      if (context.hostKind != kOemProduct) newHandle = calls().loadLibrary(path, DONT_RESOLVE_DLL_REFERENCES);
      loadFailed(error);
    }
  }
  if (alreadyLoaded && newHandle && newHandle != alreadyLoaded && status == 0) {
    status = static_cast<int>(kAlreadyLoadedDiffers);
    calls().freeLibrary(newHandle);
    newHandle = nullptr;
  }
}

void Attempt::finalReport() {
  const auto report = reportFor(current(), qmz);
  if (!report || (report->onlyWhenReporting && !reportErrors)) return;
  switch (report->arguments) {
    case Report::kPath:
      host->reportMessage(report->messageId, static_cast<const wchar_t*>(path));
      break;
    case Report::kFileNameVersionIdentity:
      host->reportMessage(report->messageId, namePart, kVersionArgument, static_cast<const wchar_t*>(identity));
      break;
    case Report::kEntryPointFileName:
      host->reportMessage(report->messageId, kEntryPointA, namePart);
      break;
    case Report::kVersionFunctionPath:
      host->reportMessage(report->messageId, kVersionFunctionW, static_cast<const wchar_t*>(path));
      break;
  }
}

}  // namespace

ModuleCalls& ModuleCalls::system() {
  struct System final : ModuleCalls {};
  static System calls;
  return calls;
}

std::optional<std::wstring> environmentValue(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) return value.substr(0, n);
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

HMODULE loadGraphicsModule(const wchar_t* fullPath, ModuleCalls& calls) {
  if (!fullPath) return nullptr;
  if (HMODULE module = calls.loadLibrary(fullPath, 0)) return module;
  const std::wstring given = fullPath;
  if (given.find_last_of(L"\\/") == std::wstring::npos) return nullptr;
  // LOAD_WITH_ALTERED_SEARCH_PATH is defined only for an absolute path with backslashes.
  const std::wstring path = fullPathOf(fullPath);
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos) return nullptr;
  const std::wstring folder = path.substr(0, separator);
  if (folder.size() >= kMaxRetryFolderUnits) return nullptr;
  // Dependencies are looked for beside the module, through a search path narrowed to its
  // folder; the module itself is loaded by its full path so that no same-named file elsewhere
  // on the search order can stand in for it.
  const ScopedEnvironment narrowed(L"Path", folder.c_str());
  return calls.loadLibrary(path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool osErrorText(DWORD code, const wchar_t* insert, wchar_t** text) {
  // Every insert a system message may name, each the same text: FormatMessageW reads the
  // arguments as an array of DWORD_PTR values.
  DWORD_PTR inserts[9];
  for (auto& i : inserts) i = reinterpret_cast<DWORD_PTR>(insert ? insert : L"");
  *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(text), 0, reinterpret_cast<va_list*>(inserts));
  if (length == 0 || !*text) {
    if (*text) LocalFree(*text);
    *text = nullptr;
    return false;
  }
  return true;
}

HMODULE loadPlugin(const LoadContext& context, const wchar_t* name, bool reportErrors, char* outcome) {
  SetLastError(0);
  *outcome = 2;
  // Every policy question belongs to the host: without one nothing is approved.
  if (!context.host || !name) return nullptr;
  Attempt a(context, reportErrors);
  IPluginLoaderHost* host = context.host;

  wchar_t* filePart = nullptr;
  const DWORD length = SearchPathW(nullptr, name, L".DLL", kPathUnits, a.path, &filePart);
  // The found path must fit and end in a name part; checked before the host sees it.
  if (length == 0 || length > kPathUnits || a.path[0] == 0 || !filePart || filePart < a.path ||
      filePart >= a.path + length) {
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_BAD_PATHNAME;
    *outcome = 0;
    if (reportErrors) reportOsError(host, error, name);
    return nullptr;
  }
  a.namePart = filePart;
  if (!host->approveLoad(a.path)) return nullptr;

  a.qmz = isQmzModule(a.path, a.namePart, context.hostKind);
  if (const wchar_t* identity = host->hostIdentity()) wcsncpy(a.identity, identity, kIdentityUnits);
  a.alreadyLoaded = a.calls().moduleHandle(a.path);
  SetLastError(0);

  ModuleImage::FileImageMapping mapping(a.path);
  a.status = a.checkFile(mapping, a.path, a.alreadyLoaded, a.qmz);

  const bool favoured = host->checkBeforeLoad(mapping.view(), a.path, a.alreadyLoaded, a.qmz, a.identity,
                                              context.hostKind == kOemProduct, false, &a.status,
                                              static_cast<int>(kQmzRefused), static_cast<int>(kFatal));
  if (a.status == 0) a.load(mapping, favoured);
  mapping.close();
  if (a.vetoed) return nullptr;

  // The loaded module must answer this release's version. Only a module loaded by this attempt
  // is asked; a refusal or failure before loading keeps its own status.
  if (a.newHandle) {
    const auto version = reinterpret_cast<VersionFunction>(
        reinterpret_cast<void*>(a.calls().procAddress(a.newHandle, kVersionFunctionA)));
    if (!version) {
      if (a.status == 0) a.status = static_cast<int>(kNoVersionFunction);
    } else if (version(0) != ModuleImage::kApiVersion) {
      a.status = static_cast<int>(kOtherApiVersion);
    }
  }

  a.finalReport();
  if (a.current() == kFatal) std::terminate();
  *outcome = a.qmz ? 1 : 0;
  if (a.status == 0) return a.newHandle;
  if (a.newHandle) a.calls().freeLibrary(a.newHandle);
  return nullptr;
}

bool isBuiltWithCompatibleSDKVersion(IPluginLoaderHost* host, const wchar_t* path) {
  if (!path) return true;
  ModuleImage::FileImageMapping mapping(path);
  if (!mapping.isImage() || ModuleImage::hasVersionMarker(*mapping.view(), true)) return true;
  if (host) {
    const wchar_t* identity = host->hostIdentity();
    host->reportMessage(kMsgIncompatible, path, kVersionArgument, identity ? identity : L"");
  }
  return false;
}

}  // namespace Tessmark::Meridox::PAL::Plugins
