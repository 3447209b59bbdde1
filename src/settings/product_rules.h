// Pure rules of the product configuration: choosing product and language, the vertical path,
// the module folder. No Win32 calls, so tests run them directly.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Tessmark::Meridox::PAL::Settings::detail {

using InstalledProducts = std::map<std::wstring, std::vector<std::wstring>>;

// A product or language name is used as one folder name (joined into the identity.ini path and
// put in front of PATH): no separators, drive colons or parent references.
bool isSafeFolderName(std::wstring_view name);

// The requested product when installed, else the last-launched one when installed, else the
// first installed (map order); empty when there is none.
std::wstring chooseProduct(const std::wstring& requested, const InstalledProducts& installed,
                           const std::wstring& lastLaunched);

// The requested language when offered, else the last-launched one, else "en-US", else the
// first offered; empty when nothing is offered.
std::wstring chooseLanguage(const std::wstring& requested, const std::vector<std::wstring>& offered,
                            const std::wstring& lastLaunched);

// "X:\..." or "X:/..." (the first separator right after the colon), or "\\...".
bool isAbsoluteFolder(std::wstring_view token);

struct VerticalPathEdit {
  std::wstring pathFront;            // the value, then ";" token "\" language for each token
  std::vector<std::wstring> folders; // the absolute tokens
};
// The ";"-separated vertical path (empty tokens skipped) for the given language.
VerticalPathEdit verticalPathEdit(std::wstring_view value, std::wstring_view language);

// The folder of a module file name: the name and the separators before it dropped, then one
// "\" appended. A name without a separator gives "\".
std::wstring folderOfModule(std::wstring_view moduleFileName);

// The module's file name from a GetModuleFileNameW-shaped call, growing the buffer until the
// name fits (a name cut at the buffer size would give a wrong folder). Empty on failure.
std::wstring moduleFileName(const std::function<DWORD(wchar_t* buffer, DWORD size)>& get);

}  // namespace Tessmark::Meridox::PAL::Settings::detail
