#include "threading/ipc_security.h"

#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tessmark::Meridox::PAL::IPC::Detail {
namespace {

// The string form of a SID; empty for none or on failure.
std::wstring sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return std::wstring();
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// The string form of the token user's SID; empty on failure.
std::wstring readCurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::wstring text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    text = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  CloseHandle(token);
  return text;
}

struct Security {
  Security() : user(readCurrentUserSid()) {
    if (user.empty()) return;
    // Protected DACL: nothing is inherited from the folder the objects live in.
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      descriptor = nullptr;
    attributes = {sizeof attributes, descriptor, FALSE};
  }
  const std::wstring user;
  // Kept for the life of the process: objects may be made until the very end.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
};

Security& security() {
  static Security* const security = new Security();
  return *security;
}

// The owner of an open file in string form; empty when it cannot be read or there is none.
std::wstring fileOwner(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ownerCalls().getSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                   nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return std::wstring();
  std::wstring text = sidText(owner);
  LocalFree(descriptor);
  return text;
}

bool fileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return file && GetFileInformationByHandle(file, &info);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Read through the handle, not a mapping: a half-made file may be too small to map.
bool halfMade(HANDLE file) {
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file, &size)) return false;
  std::uint32_t word = 0;
  if (size.QuadPart >= static_cast<LONGLONG>(sizeof word)) {
    OVERLAPPED at{};
    DWORD read = 0;
    if (!ReadFile(file, &word, sizeof word, &read, &at) || read != sizeof word) return false;
  }
  return isHalfMadeObject(static_cast<unsigned long long>(size.QuadPart), word);
}

}  // namespace

SECURITY_ATTRIBUTES* objectSecurity() {
  Security& s = security();
  return s.descriptor ? &s.attributes : nullptr;
}

const std::wstring& currentUserSid() { return security().user; }

OwnerCalls& ownerCalls() {
  static OwnerCalls calls{&GetSecurityInfo};
  return calls;
}

ExistingObjectFile::ExistingObjectFile(const std::string& path)
    : file_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr)) {
  if (!file_) {
    const DWORD error = GetLastError();
    state_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? State::Missing
             : error == ERROR_SHARING_VIOLATION                             ? State::Busy
                                                                            : State::Unreadable;
    return;
  }
  if (!isTrustedOwner(fileOwner(file_.get()), currentUserSid())) {
    state_ = State::Untrusted;
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!fileIdentity(file_.get(), info)) state_ = State::Unreadable;
  else state_ = info.nNumberOfLinks == 1 ? State::Trusted : State::Linked;
}

bool ExistingObjectFile::stillNamedBy(const std::string& path) const {
  const FileSystem::Detail::UniqueHandle now(CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION held, named;
  return fileIdentity(file_.get(), held) && fileIdentity(now.get(), named) && sameFile(held, named);
}

bool ExistingObjectFile::isHalfMade() const { return state_ == State::Trusted && halfMade(file_.get()); }

bool ExistingObjectFile::removeHalfMade(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION held;
  const bool judged = isHalfMade() && fileIdentity(file_.get(), held);
  // The held handle denies delete sharing, so it is given up before the file is opened for
  // deleting; the new handle denies it too, and must lead to the very file judged.
  file_.reset();
  state_ = State::Unreadable;
  if (!judged) return false;
  const FileSystem::Detail::UniqueHandle file(CreateFileA(
      path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION now;
  if (!fileIdentity(file.get(), now) || !sameFile(held, now) || now.nNumberOfLinks != 1 ||
      !isTrustedOwner(fileOwner(file.get()), currentUserSid()) || !halfMade(file.get()))
    return false;
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace Tessmark::Meridox::PAL::IPC::Detail
