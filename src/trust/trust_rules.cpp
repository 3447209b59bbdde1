#include "trust/trust_rules.h"

#include <wintrust.h>

#include <cstddef>
#include <cwctype>

namespace Tessmark::Meridox::PAL::CodeTrust::detail {
namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring_view withoutTrailingSeparators(std::wstring_view text) {
  while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
  return text;
}

bool sameUnit(wchar_t a, wchar_t b) {
  if (isSeparator(a) && isSeparator(b)) return true;
  return std::towupper(a) == std::towupper(b);
}

// The trust data as WinVerifyTrust has known it since Windows 8 (with the signature settings
// pointer). MinGW's WINTRUST_DATA is the older 80-byte form; the size field tells the system
// which one it was given.
struct TrustData {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  WINTRUST_FILE_INFO* pFile;
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  void* pSignatureSettings;
};
static_assert(sizeof(TrustData) == 88, "the trust data is 88 bytes on 64-bit Windows");
static_assert(offsetof(TrustData, pSignatureSettings) == 80);
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "the file information is 32 bytes");

}  // namespace

std::wstring upperCased(std::wstring_view text) {
  std::wstring upper(text);
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  return upper;
}

bool isWithinFolder(std::wstring_view path, std::wstring_view folder) {
  folder = withoutTrailingSeparators(folder);
  if (folder.empty() || path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i)
    if (!sameUnit(path[i], folder[i])) return false;
  return path.size() == folder.size() || isSeparator(path[folder.size()]);
}

std::vector<std::wstring> trustedPathList(const std::wstring& programFiles,
                                          const std::wstring& hostFolder,
                                          const std::wstring& expandedHostFolder,
                                          const std::wstring& programFilesX86,
                                          const LongPathCall& longPath) {
  const std::wstring programs = upperCased(programFiles.empty() ? L"C:\\Program Files" : programFiles);
  const std::wstring programsX86 =
      upperCased(programFilesX86.empty() ? L"C:\\Program Files (x86)" : programFilesX86);
  const auto outsidePrograms = [&](const std::wstring& folder) {
    return !isWithinFolder(folder, programs) && !isWithinFolder(folder, programsX86);
  };

  const auto longForm = [&](const std::wstring& folder) {
    if (folder.empty()) return folder;
    const std::wstring full = longPath(folder);
    return full.empty() ? folder : full;
  };

  std::vector<std::wstring> list{programs};
  const std::wstring host = upperCased(longForm(hostFolder));
  // An empty entry would be a prefix of every path.
  if (!host.empty() && outsidePrograms(host)) list.push_back(host);
  const std::wstring expanded = upperCased(longForm(expandedHostFolder));
  if (!expanded.empty() && expanded != host && outsidePrograms(expanded)) list.push_back(expanded);
  list.push_back(programsX86);
  return list;
}

bool expandSubstitutedDrive(const DriveCalls& calls, std::wstring& path) {
  const size_t colon = path.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  const std::wstring device = path.substr(0, colon + 1);

  std::wstring target;
  if (!calls.queryDevice(device, target)) return false;
  // Only "\??\" targets are substitutions; volumes are "\Device\...".
  if (target.compare(0, 4, L"\\??\\") != 0) return false;
  target.erase(0, 4);
  if (target.compare(0, 4, L"UNC\\") == 0)
    target.replace(0, 3, L"\\");
  else if (target.find(L':') == std::wstring::npos)
    return false;

  // Made absolute on its own drive first: the drive's root stops "..", so the result stays
  // inside the substituted folder.
  std::wstring full;
  if (!calls.fullPath(path, full)) return false;
  if (full.size() < device.size() || !isWithinFolder(full.substr(0, device.size()), device))
    return false;
  std::wstring tail = full.substr(device.size());

  std::wstring_view base = withoutTrailingSeparators(target);
  if (tail.empty() || !isSeparator(tail.front())) tail.insert(tail.begin(), L'\\');
  if (base.size() + tail.size() > 259) return false;
  path.assign(base);
  path += tail;
  return true;
}

int signatureResult(LONG status, DWORD lastError) {
  switch (static_cast<DWORD>(status)) {
    case 0: return 0;
    case 0x80092026:  // CRYPT_E_SECURITY_SETTINGS
    case 0x80096010:  // TRUST_E_BAD_DIGEST
    case 0x800B0004:  // TRUST_E_SUBJECT_NOT_TRUSTED
    case 0x800B0111:  // TRUST_E_EXPLICIT_DISTRUST
      return 1;
    case 0x800B0100:  // TRUST_E_NOSIGNATURE
      switch (lastError) {
        case 0x800B0001:  // TRUST_E_PROVIDER_UNKNOWN
        case 0x800B0003:  // TRUST_E_SUBJECT_FORM_UNKNOWN
        case 0x800B0100:  // TRUST_E_NOSIGNATURE
          return -1;
        default:
          // A signature is there but could not be read or checked.
          return 1;
      }
    default: return -1;
  }
}

int verifyEmbeddedSignature(const TrustCall& call, const wchar_t* filePath) {
  if (!filePath) return -1;
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = filePath;
  file.hFile = nullptr;
  file.pgKnownSubject = nullptr;

  TrustData data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;

  // WINTRUST_ACTION_GENERIC_VERIFY_V2
  GUID action = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
  DWORD lastError = 0;
  const LONG status = call(nullptr, &action, &data, lastError);
  return signatureResult(status, lastError);
}

}  // namespace Tessmark::Meridox::PAL::CodeTrust::detail
