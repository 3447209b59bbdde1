// [trust]: the default trusted folders and the substituted drives; `verify <file>` checks a
// file's embedded signature and its Lisp signature.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "pal/codetrust.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace CodeTrust = Tessmark::Meridox::PAL::CodeTrust;

std::wstring describe(int result) {
  switch (result) {
    case CodeTrust::SignatureValid: return L"valid (0)";
    case CodeTrust::SignatureNotTrusted: return L"signed, not trusted or not valid (1)";
    default: return L"not signed or not checked (-1)";
  }
}

int trustSection() {
  for (const std::wstring& folder : CodeTrust::getDefaultTrustedPaths(nullptr))
    field(L"trusted folder", palinfo::quoted(folder));
  bool any = false;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::wstring drive{letter, L':', L'\\'};
    std::wstring expanded = drive;
    if (!CodeTrust::expandSubstitutedDrive(expanded)) continue;
    field(L"substituted drive " + drive.substr(0, 2), palinfo::quoted(expanded));
    any = true;
  }
  if (!any) field(L"substituted drives", L"(none)");
  return kOk;
}

int verifyCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"verify: give one file");
    return kUsage;
  }
  const std::wstring& file = args[0];
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error(L"verify: no such file: " + palinfo::quoted(file));
    return kFailed;
  }
  field(L"file", palinfo::quoted(file));
  std::wstring expanded = file;
  if (CodeTrust::expandSubstitutedDrive(expanded)) field(L"through substituted drive", palinfo::quoted(expanded));
  const int embedded = CodeTrust::verifyEmbeddedSignature(file.c_str());
  field(L"embedded signature", describe(embedded));
  // The Lisp signature component needs COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int lisp = CodeTrust::verifyLispFileSignature(file.c_str());
  if (SUCCEEDED(com)) CoUninitialize();
  field(L"Lisp signature", describe(lisp));
  return embedded == CodeTrust::SignatureValid || lisp == CodeTrust::SignatureValid ? kOk : kFailed;
}

const bool registered =
    addSection({L"trust", L"default trusted folders and substituted drives", trustSection}) &&
    addCommand({L"verify", L"<file>",
                L"the embedded and Lisp signature checks of a file (exit 1 unless one is valid)",
                verifyCommand});

}  // namespace
}  // namespace palinfo
