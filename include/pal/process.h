/// \file
/// Process services: start-up defaults, queries about this process and others, starting and
/// ending processes, working-set tuning, CPU and memory load, build-target constants and the
/// host's URL maker for blob storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL {

namespace Process {

/// Early start-up edits, meant for the host's main thread before other threads run: the
/// low-fragmentation and terminate-on-corruption heap options; the error mode without critical
/// and open-file error boxes when MXDISABLESYSTEMERRORS is set; and, when "MxCore.dll" (with its
/// exports "thisProduct" and "thisProgram") is loaded and neither CBIN nor GBIN is set, PATH
/// without the folders that hold "mxgs.dll". Running it again repeats the same edits.
MXPAL_API void initializeProcessDefaults();
/// Full path of the process's executable.
MXPAL_API std::wstring getImagePath();
/// Kernel and user CPU time of the process in whole seconds; false (outputs untouched) when
/// the query fails.
MXPAL_API bool getKernelUserTimes(long long& kernelSeconds, long long& userSeconds);
/// Whether at least two running processes, this one included, run this process's executable.
MXPAL_API bool getMultipleSessions();
/// Starts program (UTF-8; searched as CreateProcessW searches a command line's first word)
/// with arguments (UTF-8, may be null) appended after a space. A program that holds spaces, is
/// not quoted and names an existing file as a whole is quoted; any other program text is used
/// as given, so that it may be a whole command ("cmd.exe /c exit 3"). Returns the new process's
/// id, 0 on failure; no handle is kept.
MXPAL_API unsigned long long launchProcess(const char* program, const char* arguments);
/// Forcibly ends every process whose image name matches imageName under the system task-kill
/// tool's image-name filter (wildcards included), and returns when the tool has finished. A
/// name holding '"' is refused. Null ends the calling process with exit code 1.
MXPAL_API void terminateProcess(const char* imageName);
/// Ends the process with exit code 0; nothing when it cannot be opened.
MXPAL_API void terminateProcess(unsigned long long processId);
/// Raises the working set's minimum to 4 MiB and its maximum to 8 MiB where they are lower.
MXPAL_API void adjustWorkingSet();
MXPAL_API unsigned long long getCurrentProcessId();
/// The process exists and has not ended; false when it cannot be opened.
MXPAL_API bool isProcessRunning(unsigned long long processId);
/// pathList (";"-separated, quoted parts allowed) without the folders that hold "mxgs.dll";
/// empty for null or empty.
MXPAL_API std::wstring purgeProductRootPathString(const wchar_t* pathList);
MXPAL_API bool isForegroundApplication();
MXPAL_API void setIsForegroundApplication(bool value);
MXPAL_API bool isDCMPresent();  ///< always true
MXPAL_API bool isNimbra();      ///< always false

}  // namespace Process

namespace NimbraStartupConfigStatus {
/// The host's answer to whether the start-up configuration was committed (null clears it).
MXPAL_API void setStatusCallback(bool (*callback)());
/// The callback's result; false when none is set.
MXPAL_API bool isStartupConfigCommited();
}  // namespace NimbraStartupConfigStatus

namespace Performance {
/// Starts a new CPU sampler (one system-wide sample a second), replacing a running one.
/// Initialize and Uninitialize are meant to be called from one thread.
MXPAL_API void Initialize();
/// Stops the sampler, if any.
MXPAL_API void Uninitialize();
/// System-wide CPU use in percent over the last second (0 before the first sample); starts the
/// sampler when none runs. -1 once the library's process-wide state is gone (at exit).
MXPAL_API int CpuUsage();
/// Logical processors; starts the sampler when none runs; -1 at exit as CpuUsage.
MXPAL_API int CpuCores();
/// Physical memory in use, in percent; -1 at exit as CpuUsage.
MXPAL_API int MemUsage();
}  // namespace Performance

namespace TickCount {
/// Milliseconds since the system started.
MXPAL_API unsigned long long getTickCount();
}  // namespace TickCount

namespace Platform {

enum class InstructionSet : std::int8_t {
  Unknown = 0,
  Intel32 = 1,
  Intel64 = 2,
  Arm32 = 3,
  Arm64 = 4,
  Asmjs = 5,
  IntelIA64 = 6,
};

enum class OperatingSystem : std::int8_t {
  Unknown = 0,
  Win32 = 1,
  Win64 = 2,
  macOS = 3,
  iOS = 4,
  Web = 5,
  UWP = 6,
  Android = 7,
};

/// Major and minor version as GetVersionExW reports them (the basic version structure).
MXPAL_API void getOsVersion(int& major, int& minor);
MXPAL_API OperatingSystem getTargetOS();               ///< Win64
MXPAL_API InstructionSet getTargetInstructionSet();    ///< Intel64
/// The value's name; "Unknown" for values outside the enumeration.
MXPAL_API const wchar_t* getOperatingSystemAsString(OperatingSystem os);
MXPAL_API const wchar_t* getInstructionSetAsString(InstructionSet set);

}  // namespace Platform

namespace Blob {

/// Implemented by the host. The slot order is a contract: createUrl is slot 0. The library
/// never deletes a host.
class BlobUrlHost {
public:
  virtual std::wstring createUrl(const std::filesystem::path& path) = 0;

protected:
  ~BlobUrlHost() = default;
};

/// Registers host (null unregisters); the host stays owned by the caller.
MXPAL_API void setHost(BlobUrlHost* host);
/// The host's URL for path, or the path's own text when no host is registered.
MXPAL_API std::wstring createUrl(const std::filesystem::path& path);
/// Performs no transfer and returns true.
MXPAL_API bool downloadToFile(const wchar_t* url, const std::filesystem::path& target);

}  // namespace Blob

}  // namespace Tessmark::Meridox::PAL
