// What the IPC test programs share: object names, the object folder and the child process.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include <boost/interprocess/detail/shared_dir_helpers.hpp>

#include "common/child_process.h"

namespace ipctest {

// A name no other test or run uses.
inline std::string uniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("mxpal-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
}

// Runs ipc_child.exe with arguments (plain ASCII); its exit code, and its output if asked.
inline unsigned child(const std::string& arguments, std::string* output = nullptr) {
  auto result = mxpal::test::runChild(L"ipc_child.exe", std::wstring(arguments.begin(), arguments.end()));
  if (output) *output = result.output;
  return result.exitCode;
}

// The folder the objects live in, as Boost places them.
inline std::string objectFolder() {
  std::string folder;
  boost::interprocess::ipcdetail::get_shared_dir(folder);
  return folder;
}

inline bool fileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace ipctest
