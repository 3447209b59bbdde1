// Pure decisions of the code-trust functions, over injected system calls where they need any,
// so that tests can reach results Wine never produces (untrusted roots, odd substitutions).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Tessmark::Meridox::PAL::CodeTrust::detail {

// towupper applied to each code unit.
std::wstring upperCased(std::wstring_view text);

// Whether path is folder or lies below it, comparing whole path elements without regard to
// letter case ('/' and '\' alike, trailing separators ignored). An empty folder contains
// nothing.
bool isWithinFolder(std::wstring_view path, std::wstring_view folder);

// GetLongPathNameW: the long form of an existing path, empty on failure.
using LongPathCall = std::function<std::wstring(const std::wstring& path)>;

// The default trusted folders from what the system reported (empty texts where a query
// failed): Program Files (default "C:\Program Files"), the host's folder unless it lies within
// either Program Files folder, the host's folder through its substituted drive when that
// differs and lies outside Program Files, Program Files (x86) (default
// "C:\Program Files (x86)"). The host's folders are compared in their long forms (a host
// started through a short name is still inside Program Files). All upper-cased; empty entries
// are never listed.
std::vector<std::wstring> trustedPathList(const std::wstring& programFiles,
                                          const std::wstring& hostFolder,
                                          const std::wstring& expandedHostFolder,
                                          const std::wstring& programFilesX86,
                                          const LongPathCall& longPath);

// The system calls of expandSubstitutedDrive.
struct DriveCalls {
  // QueryDosDeviceW of a device such as "S:": its first target, false on failure.
  std::function<bool(const std::wstring& device, std::wstring& target)> queryDevice;
  // GetFullPathNameW: false on failure.
  std::function<bool(const std::wstring& path, std::wstring& full)> fullPath;
};
const DriveCalls& systemDriveCalls();

// expandSubstitutedDrive over the given calls.
bool expandSubstitutedDrive(const DriveCalls& calls, std::wstring& path);

// WinVerifyTrust's status and the thread's last error after it, as a signature result.
int signatureResult(LONG status, DWORD lastError);

// The WinVerifyTrust call: (window, action, trust data) -> status; lastError receives
// GetLastError() right after the call.
using TrustCall = std::function<LONG(HWND, GUID*, void*, DWORD& lastError)>;
const TrustCall& systemTrustCall();

// verifyEmbeddedSignature over the given call.
int verifyEmbeddedSignature(const TrustCall& call, const wchar_t* filePath);

}  // namespace Tessmark::Meridox::PAL::CodeTrust::detail
