/*
 * Picks names and builds folder texts from plain arguments, keeping no state between calls. The
 * two choosers walk a fixed order of preference and fall through to the next candidate when one is
 * not listed. The path functions only cut and join text and never look at the disk. An empty name
 * from moduleFileName means failure, and folderOfModule would turn it into "\", so callers must
 * test the name first.
 */
#include "settings/product_rules.h"

#include <algorithm>

namespace Tessmark::Meridox::PAL::Settings::detail {

namespace {
bool contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

bool isSafeFolderName(std::wstring_view name) {
  return name.find_first_of(L"\\/:") == std::wstring_view::npos &&
         name.find(L"..") == std::wstring_view::npos;
}

std::wstring chooseProduct(const std::wstring& requested, const InstalledProducts& installed,
                           const std::wstring& lastLaunched) {
  // The empty test keeps an unset request from matching an empty key in the map.
  if (!requested.empty() && installed.count(requested)) return requested;
  if (installed.count(lastLaunched)) return lastLaunched;
  if (!installed.empty()) return installed.begin()->first;
  return requested;
}

std::wstring chooseLanguage(const std::wstring& requested, const std::vector<std::wstring>& offered,
                            const std::wstring& lastLaunched) {
  if (!requested.empty() && contains(offered, requested)) return requested;
  if (contains(offered, lastLaunched)) return lastLaunched;
  if (contains(offered, L"en-US")) return L"en-US";
  if (!offered.empty()) return offered.front();
  return std::wstring();
}

bool isAbsoluteFolder(std::wstring_view token) {
  if (token.size() >= 2 && token[0] == L'\\' && token[1] == L'\\') return true;
  if (token.size() < 3 || token[1] != L':') return false;
  const size_t separator = token.find_first_of(L"\\/");
  // "C:\a" has its first separator at index 2 and passes; "C:a\b" has it at 3 and is relative to
  // the drive's current folder.
  return separator == 2;
}

VerticalPathEdit verticalPathEdit(std::wstring_view value, std::wstring_view language) {
  VerticalPathEdit edit;
  edit.pathFront.assign(value);
  size_t start = 0;
  // The bound includes value.size(), so an empty value or a trailing ";" yields one last empty
  // token, which is skipped; start then becomes size + 1 and ends the loop.
  while (start <= value.size()) {
    size_t end = value.find(L';', start);
    if (end == std::wstring_view::npos) end = value.size();
    const std::wstring_view token = value.substr(start, end - start);
    if (!token.empty()) {
      // For "C:\A;B" and "en-US" the front becomes "C:\A;B;C:\A\en-US;B\en-US", while folders
      // receives only "C:\A".
      edit.pathFront.append(L";").append(token).append(L"\\").append(language);
      if (isAbsoluteFolder(token)) edit.folders.emplace_back(token);
    }
    start = end + 1;
  }
  return edit;
}

std::wstring folderOfModule(std::wstring_view moduleFileName) {
  size_t end = moduleFileName.size();
  while (end > 0 && !isSeparator(moduleFileName[end - 1])) --end;  // the file name
  while (end > 0 && isSeparator(moduleFileName[end - 1])) --end;   // the separators before it
  return std::wstring(moduleFileName.substr(0, end)) + L"\\";
}

std::wstring moduleFileName(const std::function<DWORD(wchar_t* buffer, DWORD size)>& get) {
  std::wstring name(260, L'\0');
  for (;;) {
    const DWORD length = get(name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::wstring();
    // A name that fills the buffer may have been cut: try again with more room.
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    // Doubling from 260 passes this limit at 66560 characters, so the ninth buffer is the last one
    // tried.
    if (name.size() >= 0x10000) return std::wstring();
    name.assign(name.size() * 2, L'\0');
  }
}

}  // namespace Tessmark::Meridox::PAL::Settings::detail
