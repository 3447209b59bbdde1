// Starting assert_child.exe with a chosen pair of assertion switches.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace mxpal::test {

// This process's environment without the two switches, plus the given "NAME=value" entries.
inline std::vector<wchar_t> environmentWith(const std::vector<std::wstring>& extra) {
  std::vector<wchar_t> block;
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* p = all; *p; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    if (entry.rfind(L"SABLEX_LOG_ASSERT=", 0) == 0 || entry.rfind(L"PAL_LOG_ASSERTS=", 0) == 0)
      continue;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(all);
  for (const std::wstring& entry : extra) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

inline mxpal::test::ChildResult runAssertChild(const std::wstring& arguments, const std::vector<std::wstring>& env = {}) {
  const std::vector<wchar_t> block = environmentWith(env);
  return mxpal::test::runChild(L"assert_child.exe", arguments, L"", block.data());
}

inline bool hasLine(const std::string& output, const std::string& line) {
  return output.find(line + "\n") != std::string::npos || output.find(line + "\r\n") != std::string::npos;
}

constexpr DWORD kTerminated = 3;  // std::terminate ends through abort()

}  // namespace mxpal::test
