#include "common/child_process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace mxpal::test {

std::wstring binFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      std::wstring full(path.data(), n);
      return full.substr(0, full.find_last_of(L"\\/"));
    }
    path.resize(path.size() * 2);
  }
}

std::wstring fixtureFolder(const std::wstring& name) {
  std::wstring bin = binFolder();
  std::wstring root = bin.substr(0, bin.find_last_of(L"\\/"));
  return root + L"\\fixtures\\" + name;
}

ChildResult runChild(const std::wstring& program, const std::wstring& arguments,
                     const std::wstring& workingFolder, const wchar_t* environment,
                     DWORD timeoutMs) {
  ChildResult result;
  const std::wstring path =
      program.find_first_of(L"\\/:") == std::wstring::npos ? binFolder() + L"\\" + program : program;
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // Under Wine a start fails now and then with 1359 (an internal error) while many processes
  // start at once; it succeeds when tried again a moment later. Other errors are final.
  constexpr int kStartAttempts = 5;
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    started = CreateProcessW(
        path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
        const_cast<wchar_t*>(environment), workingFolder.empty() ? nullptr : workingFolder.c_str(),
        &startup, &process);
    if (started) break;
    startError = GetLastError();
    if (startError != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
    std::fprintf(stderr, "runChild: starting %ls failed with %lu (attempt %d of %d), trying again\n",
                 path.c_str(), startError, attempt, kStartAttempts);
    Sleep(200 * attempt);
  }
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    result.output = "CreateProcessW failed: " + std::to_string(startError);
    CloseHandle(readEnd);
    return result;
  }
  // Read on a thread so that a child filling the pipe cannot block its own exit. The reading
  // ends with the child, not with the pipe: a process the child started may hold the pipe's
  // write end for ever (under Wine the desktop process that the first window of a session
  // starts takes the starting process's standard handles), so once the child has exited what
  // is left in the pipe is read and the reading stops.
  std::atomic<bool> exited{false};
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      // Asked before looking into the pipe: whatever the child wrote before it exited is in the
      // pipe by then.
      const bool childGone = exited.load();
      DWORD available = 0;
      if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer gone
      if (available == 0) {
        if (childGone) break;
        Sleep(10);
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
      result.output.append(buffer, n);
    }
  });
  const bool finished = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
  if (finished) {
    GetExitCodeProcess(process.hProcess, &result.exitCode);
  } else {
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
    WaitForSingleObject(process.hProcess, 5000);
  }
  exited.store(true);
  reader.join();
  if (!finished) result.output += "\n[child timed out]";
  CloseHandle(readEnd);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace mxpal::test
