#include "fonts/font_fixture.h"

#include <gtest/gtest.h>

#include "common/child_process.h"

namespace mxpal::test {

std::wstring fixtureFont(const std::wstring& name) { return fixtureFolder(L"fonts") + L"\\" + name; }

std::vector<std::uint8_t> fileBytes(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
    bytes.clear();
  // Cuts the buffer to what was really read; after a failed read the count is 0 and the result is
  // empty.
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

bool copyTo(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

// ok_ is initialized from path_, so path_ has to stay declared first in the class.
PrivateFont::PrivateFont(std::wstring path) : path_(std::move(path)), ok_(FontUtils::addExternalFont(path_)) {}
PrivateFont::~PrivateFont() {
  if (ok_) FontUtils::removeExternalFont(path_);
}

namespace {
constexpr wchar_t kFontList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
}

FontListSandbox::FontListSandbox() {
  if (!sandbox_.ok() ||
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFontList, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list_, nullptr) !=
          ERROR_SUCCESS)
    list_ = nullptr;
}

FontListSandbox::~FontListSandbox() {
  if (list_) RegCloseKey(list_);
}

bool FontListSandbox::set(const std::wstring& name, const std::wstring& data) {
  return setRaw(name, REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

bool FontListSandbox::setRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  return list_ && RegSetValueExW(list_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

void FontListSandbox::clear() {
  if (!list_) return;
  for (;;) {
    wchar_t name[512];
    // Reset on each pass, because RegEnumValueW overwrites it with the length of the name found.
    DWORD length = 512;
    // Index 0 every time: deleting a value moves the others down, and a rising index would skip
    // some.
    if (RegEnumValueW(list_, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteValueW(list_, name) != ERROR_SUCCESS) break;
  }
}

std::wstring windowsFonts() {
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(windows) + L"\\FONTS\\";
}

// The process id keeps test processes running side by side from sharing, and deleting, one file.
InFontsFolder::InFontsFolder(const std::wstring& fixture)
    : name_(L"mxpal-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + fixture),
      path_(windowsFonts() + name_),
      ok_(copyTo(fixtureFont(fixture), path_)) {}

InFontsFolder::~InFontsFolder() { DeleteFileW(path_.c_str()); }

std::vector<FontUtils::FontInformation> recordsNamed(const std::vector<FontUtils::FontInformation>& fonts,
                                                     const std::wstring& name) {
  std::vector<FontUtils::FontInformation> found;
  for (const auto& font : fonts)
    if (font.name == name || font.faceName == name) found.push_back(font);
  return found;
}

}  // namespace mxpal::test
