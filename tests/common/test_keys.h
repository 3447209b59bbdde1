// Registry sandboxes: every test works under keys of its own and removes them afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace mxpal::test {

// A unique path "Software\MxPalTests\<pid>-<n>" that is deleted, under both HKEY_CURRENT_USER
// and HKEY_LOCAL_MACHINE, when the object goes (and before use, in case a crashed run left it).
class TestKeyPath {
public:
  TestKeyPath();
  ~TestKeyPath();
  TestKeyPath(const TestKeyPath&) = delete;
  TestKeyPath& operator=(const TestKeyPath&) = delete;

  const std::wstring& path() const { return path_; }
  const wchar_t* c_str() const { return path_.c_str(); }
  std::wstring operator/(const std::wstring& child) const { return path_ + L"\\" + child; }

private:
  std::wstring path_;
};

// Creates root\path (and its parents) with the Win32 API; throws nothing, returns success.
bool createKey(HKEY root, const std::wstring& path);
bool keyExists(HKEY root, const std::wstring& path);
// Stores raw bytes as a value of the given type (root\path must exist).
bool setRawValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                 const void* data, DWORD size);

// A key whose DACL is empty, so that nobody may open or create below it; the DACL is reset
// before deletion.
class DeniedKey {
public:
  DeniedKey(HKEY root, std::wstring path);
  ~DeniedKey();
  bool ok() const { return ok_; }

private:
  HKEY root_;
  std::wstring path_;
  bool ok_ = false;
};

}  // namespace mxpal::test
