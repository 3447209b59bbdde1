// A fresh temporary folder per test, removed with plain Win32 calls afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace mxpal::test {

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, without a trailing separator.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& child) const { return path_ + L"\\" + child; }

private:
  std::wstring path_;
};

// Writes text to a new file (replacing one that exists); false on failure.
bool writeFile(const std::wstring& path, const std::string& text);
std::string readFile(const std::wstring& path);
bool fileExists(const std::wstring& path);
// Sets the last-write time (FILETIME value) of a file or folder.
bool setWriteTime(const std::wstring& path, long long fileTime);
// Deletes a tree with plain Win32 calls; links are removed themselves where the system can.
void removeTree(const std::wstring& path);

// The folder of link fixtures made by the test set-up on the Linux side (see make_links.sh).
std::wstring linkFixtureFolder();

}  // namespace mxpal::test
