/// \file
/// Crash reports: once installed, a fault that no guard catches (and std::terminate, a
/// pure-virtual call or a fatal assertion) leaves a minidump and a JSON report in a folder, and
/// an event and a telemetry record that say where they are. Opt-in for the host.
///
/// The writing is done by a thread started at install time, with memory set aside then, so
/// that a stack overflow or a damaged heap in the faulting thread does not stop it. Files are
/// written under temporary names and renamed only when complete; a folder that cannot be
/// written gives up quietly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::CrashReport {

/// The codes recorded for the failures that are not structured exceptions.
inline constexpr unsigned long kTerminateCode = 0xE0584D01;  ///< std::terminate
inline constexpr unsigned long kPureCallCode = 0xE0584D02;   ///< a pure virtual function called
inline constexpr unsigned long kAssertionCode = 0xE0584D03;  ///< a fatal assertion

struct Options {
  /// Where reports go; empty: defaultFolder(). Made (with its parents) at install.
  std::wstring folder;
  /// The host's own text fields, written under "fields" in every report, in this order.
  std::vector<std::pair<std::wstring, std::wstring>> fields;
  /// Reports kept in the folder after a new one is written; older ones are removed. 0 counts as 1.
  unsigned keep = 10;
  /// The whole memory of the process (and handles) in the dump, not only the threads' stacks.
  bool fullDump = false;
  /// How long a failing thread waits for the writer before the process ends anyway.
  unsigned waitMilliseconds = 120000;
};

/// The product's local application-data folder for crash reports:
/// %LocalAppData%\<the product's culture-specific settings root without "Software\">\CrashReports,
/// or %LocalAppData%\Tessmark\<product>\CrashReports before the settings roots are set.
/// Empty when %LocalAppData% is not set.
MXPAL_API std::wstring defaultFolder();

/// Installs the reporter: the unhandled-exception filter (chained to the one installed before),
/// the std::terminate handler and the pure-virtual-call handler, and starts the writer thread.
/// False (and nothing installed) when it is installed already, the folder cannot be made or the
/// writer cannot be started.
MXPAL_API bool install(const Options& options);
/// Puts back the filter and handlers found at install and stops the writer. Does nothing when
/// not installed.
MXPAL_API void uninstall();
MXPAL_API bool isInstalled();
/// The folder in use while installed, else empty.
MXPAL_API std::wstring reportFolder();

}  // namespace Tessmark::Meridox::PAL::CrashReport
