// Starting scenario programs as child processes, for behaviour that happens once per process
// (first-use selection, the command line, the environment at load).
#pragma once

#include <windows.h>

#include <string>

namespace mxpal::test {

struct ChildResult {
  DWORD exitCode = 0xFFFFFFFF;  // 0xFFFFFFFF: could not start or timed out
  std::string output;           // standard output and standard error together
};

// Runs `program` (a file name in the folder of the test executable, or a full path) with
// `arguments` appended to its quoted path, in `workingFolder` (empty: the current one).
// `environment` is a double-NUL-terminated block, or null for this process's environment.
ChildResult runChild(const std::wstring& program, const std::wstring& arguments,
                     const std::wstring& workingFolder = L"", const wchar_t* environment = nullptr,
                     DWORD timeoutMs = 60000);

// The folder of the running test executable, without a trailing separator.
std::wstring binFolder();
// A folder of test-built modules (build tree's fixtures/<name>).
std::wstring fixtureFolder(const std::wstring& name);

}  // namespace mxpal::test
