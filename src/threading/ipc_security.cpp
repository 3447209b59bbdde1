#include "threading/ipc_security.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace Tessmark::Meridox::PAL::IPC::Detail {
namespace {

// The string form of the token user's SID; empty on failure.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::wstring text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

struct Security {
  Security() {
    const std::wstring user = currentUserSid();
    if (user.empty()) return;
    // Protected DACL: nothing is inherited from the folder the objects live in.
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      descriptor = nullptr;
    attributes = {sizeof attributes, descriptor, FALSE};
  }
  // Kept for the life of the process: objects may be made until the very end.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
};

}  // namespace

SECURITY_ATTRIBUTES* objectSecurity() {
  static Security* const security = new Security();
  return security->descriptor ? &security->attributes : nullptr;
}

}  // namespace Tessmark::Meridox::PAL::IPC::Detail
