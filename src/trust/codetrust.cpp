#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <softpub.h>
#include <wintrust.h>

#include <comdef.h>

#include "pal/codetrust.h"
#include "settings/product_rules.h"
#include "trust/trust_rules.h"

namespace Tessmark::Meridox::PAL::CodeTrust {
namespace {

std::wstring shellFolder(int csidl) {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return folder;
}

// The long form of an existing path; empty when the system cannot tell.
std::wstring longPathName(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length + 1, L'\0');
  }
  return {};
}

std::wstring hostFolder() {
  // Grown until the whole name fits: a cut name would name an ancestor folder.
  std::wstring name = Settings::detail::moduleFileName(
      [](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
  if (name.empty()) return {};
  if (!PathRemoveFileSpecW(name.data())) return {};
  name.resize(wcslen(name.c_str()));
  return name;
}

std::vector<std::wstring> buildTrustedPaths() {
  const std::wstring host = hostFolder();
  std::wstring expanded = host;
  if (!expandSubstitutedDrive(expanded)) expanded = host;
  return detail::trustedPathList(shellFolder(CSIDL_PROGRAM_FILES), host, expanded,
                                 shellFolder(CSIDL_PROGRAM_FILESX86), longPathName);
}

// Releases the component and frees the string on every path out.
struct LispCheck {
  ILispSignature* component = nullptr;
  BSTR path = nullptr;
  ~LispCheck() {
    if (component) component->Release();
    SysFreeString(path);
  }
};

}  // namespace

std::vector<std::wstring> getDefaultTrustedPaths(const wchar_t*) {
  static const std::vector<std::wstring> paths = buildTrustedPaths();
  return paths;
}

int verifyEmbeddedSignature(const wchar_t* filePath) {
  return detail::verifyEmbeddedSignature(detail::systemTrustCall(), filePath);
}

int verifyLispFileSignature(const wchar_t* filePath) {
  LispCheck check;
  if (FAILED(CoCreateInstance(kLispSignatureClassId, nullptr, CLSCTX_INPROC_SERVER,
                              kLispSignatureInterfaceId, reinterpret_cast<void**>(&check.component))) ||
      !check.component)
    return SignatureMissing;
  check.path = SysAllocString(filePath ? filePath : L"");
  if (!check.path) _com_issue_error(E_OUTOFMEMORY);

  LONG signedAnswer = 0;
  if (FAILED(check.component->isSigned(check.path, 0, &signedAnswer)) || !signedAnswer)
    return SignatureMissing;
  LONG validAnswer = 0;
  if (FAILED(check.component->isSignatureValid(check.path, 0, &validAnswer)) || !validAnswer)
    return SignatureNotTrusted;
  return SignatureValid;
}

bool expandSubstitutedDrive(std::wstring& path) {
  return detail::expandSubstitutedDrive(detail::systemDriveCalls(), path);
}

namespace detail {

const DriveCalls& systemDriveCalls() {
  static const DriveCalls calls{
      [](const std::wstring& device, std::wstring& target) {
        wchar_t buffer[280] = {};
        if (!QueryDosDeviceW(device.c_str(), buffer, 280)) return false;
        target = buffer;  // the first of the targets
        return true;
      },
      [](const std::wstring& path, std::wstring& full) {
        DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
          full.assign(size, L'\0');
          const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
          if (length == 0) return false;
          if (length < size) {
            full.resize(length);
            return true;
          }
          size = length;
        }
        return false;
      }};
  return calls;
}

const TrustCall& systemTrustCall() {
  static const TrustCall call = [](HWND window, GUID* action, void* data, DWORD& lastError) {
    const LONG status = WinVerifyTrust(window, action, data);
    lastError = GetLastError();
    return status;
  };
  return call;
}

}  // namespace detail
}  // namespace Tessmark::Meridox::PAL::CodeTrust
