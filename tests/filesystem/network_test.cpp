// Network-aware operations, volumes and final paths against Wine. The prefix has drives of
// chosen types (tools/common.sh): M: network, N: CD-ROM, O: floppy.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "filesystem/fs_fixture.h"
#include "pal/filesystem.h"

namespace fs = Tessmark::Meridox::PAL::FileSystem;
using mxpal::test::TempFolder;

namespace {

std::wstring currentDirectory() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, n);
}

void expectAttributes(const fs::FileAttributes& a, bool exists, bool directory, bool hidden, const std::wstring& what) {
  EXPECT_EQ(a.exists, exists) << what;
  EXPECT_EQ(a.isDirectory, directory) << what;
  EXPECT_EQ(a.isHidden, hidden) << what;
}

}  // namespace

TEST(NetworkAware, GetAttributesWithAndWithoutBase) {
  TempFolder dir;
  const std::wstring hidden = dir / L"hidden.txt";
  ASSERT_TRUE(mxpal::test::writeFile(hidden, "h"));
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);

  expectAttributes(fs::networkAwareGetAttributes(hidden.c_str(), nullptr), true, false, true, hidden);
  expectAttributes(fs::networkAwareGetAttributes((dir / L"missing").c_str(), L""), false, false, false, L"missing");
  expectAttributes(fs::networkAwareGetAttributes((dir / L"sub").c_str(), nullptr), true, true, false, L"sub");
  // With a base: relative, empty and absolute paths.
  expectAttributes(fs::networkAwareGetAttributes(L"hidden.txt", dir.path().c_str()), true, false, true, L"relative");
  expectAttributes(fs::networkAwareGetAttributes(L"sub\\..\\sub", dir.path().c_str()), true, true, false, L"dotted");
  expectAttributes(fs::networkAwareGetAttributes(L"", (dir / L"sub").c_str()), true, true, false, L"empty");
  expectAttributes(fs::networkAwareGetAttributes(hidden.c_str(), L"C:\\nowhere"), true, false, true, L"absolute");
  expectAttributes(fs::networkAwareGetAttributes(L"nothere", dir.path().c_str()), false, false, false, L"rel missing");
  // A drive-relative path on the base's own drive is joined onto the base, not resolved
  // against that drive's current directory.
  const std::wstring sameDrive = dir.path().substr(0, 2) + L"hidden.txt";
  expectAttributes(fs::networkAwareGetAttributes(sameDrive.c_str(), dir.path().c_str()), true, false, true, sameDrive);
}

TEST(NetworkAware, ChangeDirReportsTheDirectoryThatStays) {
  TempFolder dir;
  const std::wstring start = currentDirectory();
  EXPECT_EQ(fs::networkAwareChangeDir(dir.path().c_str(), true), L"");
  EXPECT_EQ(currentDirectory(), start);
  EXPECT_EQ(fs::networkAwareChangeDir(dir.path().c_str(), false), L"");
  EXPECT_EQ(currentDirectory(), dir.path());
  EXPECT_EQ(fs::networkAwareChangeDir((dir / L"missing").c_str(), false), dir.path());
  EXPECT_EQ(currentDirectory(), dir.path());
  // An unreachable share fails at once under Wine: nothing is remembered, the answer is the same.
  EXPECT_EQ(fs::networkAwareChangeDir(L"\\\\nosuchserver\\share", false), dir.path());
  EXPECT_EQ(fs::networkAwareChangeDir(L"\\\\nosuchserver\\share", false), dir.path());
  SetCurrentDirectoryW(start.c_str());
}

TEST(NetworkAware, LastWriteTimeKeepsTheSearchOpen) {
  TempFolder dir;
  const std::wstring f = dir / L"a.dwg";
  ASSERT_TRUE(mxpal::test::writeFile(f, "x"));
  const long long written = 116444736000000000LL + 1234567891234567LL;
  ASSERT_TRUE(mxpal::test::setWriteTime(f, written));
  unsigned low = 0, high = 0;
  HANDLE h = fs::networkAwareLastWriteTime((dir / L"*.dwg").c_str(), low, high);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ((static_cast<long long>(high) << 32) | low, written);
  WIN32_FIND_DATAW next;
  EXPECT_FALSE(FindNextFileW(h, &next));  // a live search handle: it answers "no more files"
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  low = high = 5;
  EXPECT_EQ(fs::networkAwareLastWriteTime((dir / L"none.*").c_str(), low, high), INVALID_HANDLE_VALUE);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 5u);
}

TEST(Volumes, DescriptorsOfDriveTypes) {
  struct Case { const wchar_t* root; bool removable, remote, readOnly; };
  const Case cases[] = {
      {L"C:", false, false, false},
      {L"M:", false, true, false},   // network
      {L"N:", false, false, true},   // CD-ROM
      {L"O:", true, false, false},   // floppy
  };
  for (const Case& c : cases) {
    std::unique_ptr<fs::VolumeDescriptor> d(fs::CreateVolumeDescriptor(c.root));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IsRemovable(), c.removable) << c.root;
    EXPECT_EQ(d->IsRemote(), c.remote) << c.root;
    EXPECT_EQ(d->IsReadOnly(), c.readOnly) << c.root;
    EXPECT_GT(d->getMaxComponentSize(), 0u) << c.root;
    ASSERT_NE(dynamic_cast<fs::WinVolumeDescriptor*>(d.get()), nullptr);
  }
  std::unique_ptr<fs::VolumeDescriptor> c(fs::CreateVolumeDescriptor(L"C:"));
  EXPECT_EQ(c->getMaxComponentSize(), 255u);
  EXPECT_TRUE(c->preservesCase());
  // A letter with no drive: nothing known, so the defaults of an unqueryable volume.
  std::unique_ptr<fs::VolumeDescriptor> q(fs::CreateVolumeDescriptor(L"Q:"));
  EXPECT_FALSE(q->IsRemote());
  EXPECT_EQ(q->getMaxComponentSize(), 255u);
  EXPECT_TRUE(q->preservesCase());
  // An unreachable share is remote even though it has no root directory.
  std::unique_ptr<fs::VolumeDescriptor> share(fs::CreateVolumeDescriptor(L"\\\\nosuchserver\\share"));
  EXPECT_TRUE(share->IsRemote());

  // Copies carry the four base fields.
  fs::WinVolumeDescriptor copy;
  copy = *static_cast<fs::WinVolumeDescriptor*>(share.get());
  EXPECT_TRUE(copy.IsRemote());
  EXPECT_EQ(copy.getMaxComponentSize(), share->getMaxComponentSize());
}

TEST(Volumes, InformationFreeSpaceAndValidity) {
  const UINT processModeBefore = GetErrorMode();
  const DWORD threadModeBefore = GetThreadErrorMode();
  bool shortNames = true;
  EXPECT_EQ(fs::getVolumeInformation(L"C:\\", shortNames), L"NTFS");
  EXPECT_FALSE(shortNames);
  EXPECT_EQ(fs::getVolumeInformation(L"N:\\", shortNames), L"CDFS");
  shortNames = true;
  EXPECT_EQ(fs::getVolumeInformation(L"Q:\\", shortNames), L"");
  EXPECT_TRUE(shortNames);  // untouched on failure
  // The error mode is switched for the calling thread only, and put back.
  EXPECT_EQ(GetErrorMode(), processModeBefore);
  EXPECT_EQ(GetThreadErrorMode(), threadModeBefore);

  ULARGE_INTEGER available;
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr));
  const std::uint64_t kib = fs::getFreeSpace(L"C:\\");
  EXPECT_GT(kib, 0u);
  // Free space moves while other tests write; the units are what matters.
  EXPECT_LT(std::llabs(static_cast<long long>(kib) - static_cast<long long>(available.QuadPart >> 10)), 1 << 20);
  EXPECT_EQ(fs::getFreeSpace(L"Q:\\nothing\\"), 2097151u);

  EXPECT_TRUE(fs::isDriveValid(L"C:\\"));
  EXPECT_TRUE(fs::isDriveValid(L"M:\\"));
  EXPECT_FALSE(fs::isDriveValid(L"Q:\\"));
}

TEST(Volumes, ErrorModeIsNeverSwitchedForTheWholeProcess) {
  // Another thread watches the process-wide error mode while volumes are queried: switching
  // it (instead of the calling thread's own) would show through.
  const UINT original = SetErrorMode(0);
  std::atomic<bool> stop{false}, sawSwitch{false};
  std::thread watcher([&] {
    while (!stop) if (GetErrorMode() != 0) sawSwitch = true;
  });
  bool shortNames = false;
  for (int i = 0; i < 2000; ++i) {
    fs::getVolumeInformation(L"C:\\", shortNames);
    fs::getVolumeInformation(L"Q:\\", shortNames);
  }
  stop = true;
  watcher.join();
  EXPECT_FALSE(sawSwitch);
  SetErrorMode(original);
}

TEST(DeviceNames, ReservedAndRedirectedPorts) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\dir\\con.txt", true}, {L"aux", true},          {L"c:nul", true},
      {L"C:\\dir\\com5", false},   {L"con.tar.gz", false},  {L"C:\\dir\\file.dwg", false},
      {L"LPT5", false},  // no printer port is redirected to the network under Wine
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(fs::isPathDeviceName(path), expected) << path;
}

TEST(NetworkNames, UniversalNameSearchPathAndRealPath) {
  // Wine has no mapped drives (WNetGetUniversalNameW answers 2250).
  EXPECT_EQ(fs::getNetworkPathForFile(L"M:\\drive.txt"), L"");

  const std::wstring cmd = fs::searchPath(L"cmd.exe");
  ASSERT_FALSE(cmd.empty());
  EXPECT_EQ(CompareStringOrdinal(cmd.c_str() + cmd.size() - 8, -1, L"\\cmd.exe", -1, TRUE), CSTR_EQUAL) << cmd;
  EXPECT_TRUE(mxpal::test::fileExists(cmd));
  EXPECT_EQ(fs::searchPath(L"no-such-program-anywhere.exe"), L"");

  TempFolder dir;
  const std::wstring f = dir / L"Stored Case.TXT";
  ASSERT_TRUE(mxpal::test::writeFile(f, "x"));
  std::wstring lower = f;
  for (wchar_t& ch : lower) ch = static_cast<wchar_t>(towlower(ch));
  const std::wstring real = fs::getRealPath(lower);
  EXPECT_EQ(real.rfind(L"\\\\?\\", 0), std::wstring::npos) << real;
  EXPECT_EQ(real.substr(real.size() - 15), L"Stored Case.TXT");
  // Folders open too, and come back in their stored case.
  ASSERT_TRUE(CreateDirectoryW((dir / L"Mixed Folder").c_str(), nullptr));
  const std::wstring folder = fs::getRealPath(dir / L"mixed FOLDER");
  EXPECT_EQ(folder.substr(folder.size() - 13), L"\\Mixed Folder") << folder;
  EXPECT_EQ(fs::getRealPath(dir / L"missing.txt"), dir / L"missing.txt");

  // Links resolve to their target.
  const std::wstring links = mxpal::test::linkFixtureFolder();
  const std::wstring viaLink = fs::getRealPath(links + L"\\dirlink\\inside.txt");
  EXPECT_NE(viaLink.find(L"\\target\\inside.txt"), std::wstring::npos) << viaLink;
}
