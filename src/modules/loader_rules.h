// Pure rules of the plug-in loaders: load statuses and the message each one gives, module
// classification, the checks made on a module file before it is loaded, and the graphics
// modules' "ModuleType" text. No Win32 calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/image_rules.h"

namespace Tessmark::Meridox::PAL::Plugins {

// One status per load attempt: 0 success, values below 0x20000000 are Win32 error codes.
enum LoadStatus : std::uint32_t {
  kLoaded = 0,
  kAlreadyLoadedDiffers = 0x20000000,  // the path's module was loaded, the load gave another
  kRefusedByHost = 0x20000001,
  kFatal = 0x20000002,
  kFailedReported = 0x20000003,  // load failed and was reported already, or toolset refused
  kHostGeneralFailure = 0x20000005,  // only ever set by the host
  kNoEntryPoint = 0x20000006,
  kNoVersionFunction = 0x20000007,  // or not readable as an image
  kNotQmzModule = 0x20000008,
  kQmzRefused = 0x2000000A,
  kOtherApiVersion = 0x2000000B,  // or imports from another host executable
};

enum HostKind : int { kMainProduct = 1, kOemProduct = 3, kQmzOnlyHost = 4 };

enum MessageId : int {
  kMsgOsErrorNoText = 7634,
  kMsgOsError = 7635,
  kMsgIncompatible = 7637,
  kMsgNoEntryPoint = 7638,
  kMsgFailed = 7639,
  kMsgProcNotFound = 7640,
  kMsgModNotFound = 7641,
  kMsgBothRuntimes = 7642,
  kMsgDebugRuntime = 7643,
  kMsgNoVersionFunction = 7644,
  kMsgQmzFailed = 7645,
  kMsgFatal = 7647,
};

// What a final status tells the host.
struct Report {
  enum Arguments { kPath, kFileNameVersionIdentity, kEntryPointFileName, kVersionFunctionPath };
  int messageId = 0;
  Arguments arguments = kPath;
  bool onlyWhenReporting = false;  // sent only when the caller asked for error reports
};
// None for success and for the statuses whose message was sent already.
std::optional<Report> reportFor(std::uint32_t status, bool qmzModule);

// A qmz module: a name part of at least 5 characters and a path ending in ".qmz"; in a host that
// loads only qmz modules, ".dll" and ".pjr" as well. Case is ignored.
bool isQmzModule(std::wstring_view fullPath, std::wstring_view namePart, int hostKind);

// Which of the two runtime libraries a module imports.
enum class RuntimeImports { kNeither, kRelease, kDebug, kBoth };
RuntimeImports runtimeImports(const ModuleImage::View& view);

// What GetProcAddress found on a module already loaded from the same path.
struct LoadedExports {
  bool versionFunction = false;
  bool entryPoint = false;
};
// The checks of a readable image before loading, in order: version function (on the loaded
// module, then in the export table, not forwarded), host executable imports, entry point, version
// marker. loaded is null when the module is not loaded yet. Returns the first failing status or 0.
std::uint32_t checkImage(const ModuleImage::View& view, int hostKind, const LoadedExports* loaded);

// The value of a "ModuleType" text, read as the C library's strtoul reads base 16: leading
// blanks, a sign, an optional "0x", then the hexadecimal digits up to the first other character
// (so "80000000h" is 0x80000000 and "-1" is 0xFFFFFFFF); more than 32 bits saturate. None when
// no digit comes first.
std::optional<std::uint32_t> parseModuleType(std::wstring_view text);

}  // namespace Tessmark::Meridox::PAL::Plugins
