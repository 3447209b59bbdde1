// The dependency walk behind diagnoseModuleDependencies: from a module's image through every DLL
// its imports and delay imports name, at every depth, over an injected "find and read a DLL"
// source, so that it runs on tables of images made in memory. No Win32 calls here.
//
// The input is untrusted: a hostile module may name thousands of DLLs, each naming thousands
// more, or chain them without end. Files read, chain depth, imported names checked, findings
// kept and the reader's work are bounded; reaching a bound ends the walk with complete false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/image_rules.h"
#include "pal/plugins.h"

namespace Tessmark::Meridox::PAL::ModuleDependencies {

// A module file as the source found it.
struct Found {
  std::wstring key;                          // equal keys are one file (read once)
  std::wstring file;                         // where it was found, for reports
  const ModuleImage::View* view = nullptr;   // null when unreadable; lives as long as the source
};

class Source {
public:
  virtual ~Source() = default;
  // The file the loader would take for a plain DLL name (it has an extension); none when the
  // search order holds no such file.
  virtual std::optional<Found> find(std::string_view dll) = 0;
  // Whether a file of this name, not found by find, lies in the diagnosed module's own folder.
  virtual bool besideModule(std::string_view dll) = 0;
};

struct Limits {
  std::size_t modules = 256;     // calls of Source::find (each may read a file)
  std::size_t depth = 24;        // DLLs on a chain after the module
  std::size_t names = 200000;    // imported functions checked
  std::size_t findings = 512;    // missing DLLs and imports kept, together
  std::uint64_t work = std::uint64_t{1} << 30;  // the reader's steps (ModuleImage::workCount)
};

// The walk from root, an image with status kValidImage whose file name rootName starts every
// chain. Each file is read once; a cycle ends where it meets a file already walked. Chains are
// the shortest through static imports where one exists, else through delay imports.
DependencyDiagnosis walk(std::wstring_view rootName, const Found& root, Source& source, const Limits& limits = {});

// Whether a DLL name is an API-set contract ("api-ms-win-", "ext-ms-", ASCII case ignored),
// which the loader resolves itself and the walk counts as present.
bool isApiSetName(std::string_view dll);
// The name the loader searches for: ".dll" appended when the name has no extension; none for an
// empty name or one with a folder or drive in it.
std::optional<std::string> searchName(std::string_view dll);

// The text of describeModuleDependencies. Names are shown one character per byte, control
// characters escaped, so that a hostile name cannot start a line of its own.
std::wstring describe(const DependencyDiagnosis& diagnosis);

}  // namespace Tessmark::Meridox::PAL::ModuleDependencies
