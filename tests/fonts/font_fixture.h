// Shared pieces of the font tests: the generated fixture fonts, private installs, a sandboxed
// registry font list and catalogue look-ups.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_keys.h"
#include "filesystem/fs_fixture.h"  // TempFolder, setWriteTime
#include "pal/fonts.h"
#include "pal/testing.h"

namespace mxpal::test {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;

// The path of a generated fixture font (fixtures/fonts/<name>).
std::wstring fixtureFont(const std::wstring& name);
std::vector<std::uint8_t> fileBytes(const std::wstring& path);
bool copyTo(const std::wstring& from, const std::wstring& to);

// A font file made available to this process through the library, removed again at the end.
class PrivateFont {
public:
  explicit PrivateFont(std::wstring path);
  ~PrivateFont();
  PrivateFont(const PrivateFont&) = delete;
  PrivateFont& operator=(const PrivateFont&) = delete;
  bool ok() const { return ok_; }

private:
  std::wstring path_;
  bool ok_;
};

// A registry sandbox of the kit whose HKEY_LOCAL_MACHINE holds an empty registry font list.
class FontListSandbox {
public:
  FontListSandbox();
  ~FontListSandbox();
  FontListSandbox(const FontListSandbox&) = delete;
  FontListSandbox& operator=(const FontListSandbox&) = delete;
  bool ok() const { return list_ != nullptr; }
  bool set(const std::wstring& name, const std::wstring& data);
  bool setRaw(const std::wstring& name, DWORD type, const void* data, DWORD size);
  void clear();

private:
  Tessmark::Meridox::PAL::Testing::RegistrySandbox sandbox_{true};
  HKEY list_ = nullptr;
};

// A fixture font copied into the system's fonts folder, as "mxpal-test-<pid>-<fixture>", for
// the object's life.
class InFontsFolder {
public:
  explicit InFontsFolder(const std::wstring& fixture);
  ~InFontsFolder();
  InFontsFolder(const InFontsFolder&) = delete;
  InFontsFolder& operator=(const InFontsFolder&) = delete;
  bool ok() const { return ok_; }
  const std::wstring& name() const { return name_; }
  const std::wstring& path() const { return path_; }

private:
  std::wstring name_;
  std::wstring path_;
  bool ok_;
};

// The system's fonts folder, ending in "\".
std::wstring windowsFonts();

// The catalogue records whose name or face name is the given one.
std::vector<FontUtils::FontInformation> recordsNamed(const std::vector<FontUtils::FontInformation>& fonts,
                                                     const std::wstring& name);
}  // namespace mxpal::test
