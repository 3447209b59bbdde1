// FileIO::File on real files, devices and pipes; the last-error cell per thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <share.h>

#include <thread>

#include "filesystem/fs_fixture.h"
#include "pal/fileio.h"

using namespace Tessmark::Meridox::PAL;
using FileIO::File;
using mxpal::test::TempFolder;

namespace {

// Shortens the wide-name case. Sharing everything by default lets a test open a file again while
// another handle to it is still alive.
File open(const std::wstring& name, FileIO::FileOpenMode mode, FileIO::FileCreationMode creation,
          FileIO::FileShareMode share = FileIO::kShareAll) {
  return File::openFile(name.c_str(), FileIO::kCharWide, mode, share, creation);
}

// Asks the system by path instead of through File, so the full 100-nanosecond precision is
// visible. If the query fails, the zeroed structure yields a zero time.
FILETIME rawWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// The high half is widened before the shift, which would otherwise lose it: high 1 and low 5 give
// 4294967301.
long long toLL(const FILETIME& ft) { return (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

TEST(FileOpen, ModesDispositionsAndStatus) {
  TempFolder dir;
  const std::wstring missing = dir / L"missing.bin";

  File f = open(missing, FileIO::kOpenRead, FileIO::kCreateOpenExisting);
  // Two codes describe one failure: openStatus has the library's own code, 76, and lastError the
  // system's, 2.
  EXPECT_EQ(f.openStatus(), 76);
  EXPECT_EQ(f.handle(), nullptr);
  EXPECT_EQ(FileIO::lastError(), 2u);

  // Read mode never creates, whatever the creation mode says.
  f = open(missing, FileIO::kOpenRead, FileIO::kCreateAlways);
  EXPECT_EQ(f.openStatus(), 76);
  EXPECT_FALSE(mxpal::test::fileExists(missing));

  // The earlier opens left no file behind, so creating a new one succeeds. The later steps depend
  // on this file existing.
  f = open(missing, FileIO::kOpenReadWrite, FileIO::kCreateNew);
  EXPECT_EQ(f.openStatus(), 0);
  EXPECT_NE(f.handle(), nullptr);
  // A plain success clears the cell, which still held the error of the failed open.
  EXPECT_EQ(FileIO::lastError(), 0u);
  EXPECT_TRUE(f.close());

  // Success that found an existing file leaves 183 in the cell.
  f = open(missing, FileIO::kOpenReadWrite, FileIO::kCreateOpenAlways);
  EXPECT_EQ(f.openStatus(), 0);
  EXPECT_EQ(FileIO::lastError(), 183u);
  // Assigning an empty File releases the handle without an explicit close.
  f = File();
  f = open(missing, FileIO::kOpenReadWrite, FileIO::kCreateNew);
  EXPECT_EQ(FileIO::lastError(), 80u);
  // The system's 80, file exists, has no status of its own and becomes the general 53.
  EXPECT_EQ(f.openStatus(), 53);
  // A missing folder gives the same status as a missing file, since the system codes 2 and 3 both
  // map to 76.
  EXPECT_EQ(open(dir / L"no\\such", FileIO::kOpenReadWrite, FileIO::kCreateAlways).openStatus(), 76);

  // An out-of-range mode behaves as no access, open-existing.
  f = open(missing, static_cast<FileIO::FileOpenMode>(9), FileIO::kCreateAlways);
  // The file exists by now, so opening an existing one succeeds although the mode is unknown.
  EXPECT_EQ(f.openStatus(), 0);

  // A narrow name in the active code page.
  const std::string narrow(missing.begin(), missing.end());
  File n = File::openFile(narrow.c_str(), FileIO::kCharNarrow, FileIO::kOpenRead, FileIO::kShareAll,
                          FileIO::kCreateOpenExisting);
  EXPECT_EQ(n.openStatus(), 0);
  EXPECT_NE(n.handle(), nullptr);
}

TEST(FileOpen, NonDiskObjectsAreRefused) {
  // NUL is a character device; a named pipe is type 3; CON fails under Wine without a console.
  for (const wchar_t* name : {L"NUL", L"CON"}) {
    File f = open(name, FileIO::kOpenReadWrite, FileIO::kCreateOpenExisting);
    EXPECT_EQ(f.openStatus(), 53) << name;
    EXPECT_EQ(f.handle(), nullptr) << name;
  }
  // The process id keeps test runs that overlap from meeting on the same pipe name.
  const std::wstring pipeName = L"\\\\.\\pipe\\mxpal-fileio-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  // The server end must exist first; otherwise the open would fail for want of a pipe and say
  // nothing about the object's type.
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  File p = open(pipeName, FileIO::kOpenReadWrite, FileIO::kCreateOpenExisting);
  EXPECT_EQ(p.openStatus(), 53);
  EXPECT_EQ(p.handle(), nullptr);
  CloseHandle(server);
}

TEST(FileHandle, NullFileAndClose) {
  File null = File::nullFile();
  // The null file has its own status, 11, which tells it apart from a file that was closed, 53.
  EXPECT_EQ(null.openStatus(), 11);
  EXPECT_EQ(null.handle(), nullptr);
  // Closing the null file succeeds, whereas closing a file a second time fails further down.
  EXPECT_TRUE(null.close());
  EXPECT_TRUE(null == File());

  TempFolder dir;
  File f = open(dir / L"f", FileIO::kOpenReadWrite, FileIO::kCreateAlways);
  EXPECT_FALSE(f == null);
  ASSERT_TRUE(f.close());
  // Closing changes the object itself: the status becomes 53 and the handle null, so the second
  // close reports 6, invalid handle.
  EXPECT_EQ(f.openStatus(), 53);
  EXPECT_EQ(f.handle(), nullptr);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(FileIO::lastError(), 6u);
  // Every member fails on the null handle.
  char byte = 0;
  unsigned int n = 99;
  EXPECT_FALSE(f.readFromFile(&byte, 1, &n));
  EXPECT_EQ(FileIO::lastError(), 6u);
  EXPECT_FALSE(f.writeToFile(&byte, 1, nullptr));
  EXPECT_FALSE(f.seek(0, FileIO::kSeekBegin));
  // These two getters have no separate failure result: 0 may mean an empty file or a failed call.
  EXPECT_EQ(f.getFileSize(), 0u);
  EXPECT_EQ(f.getCurrentOffset(), 0);
  EXPECT_FALSE(f.flushFileBuffers());
  File closedToo = open(dir / L"g", FileIO::kOpenReadWrite, FileIO::kCreateAlways);
  closedToo.close();
  EXPECT_TRUE(f == closedToo);  // both handles are null now
}

TEST(FileHandle, ReadWriteSeekTruncate) {
  TempFolder dir;
  File f = open(dir / L"data.bin", FileIO::kOpenReadWrite, FileIO::kCreateAlways);
  ASSERT_EQ(f.openStatus(), 0);
  unsigned int written = 0;
  EXPECT_TRUE(f.writeToFile("hello world", 11, &written));
  EXPECT_EQ(written, 11u);
  // The count pointer may be null when the caller doesn't need the number.
  EXPECT_TRUE(f.writeToFile("!", 1, nullptr));
  EXPECT_EQ(f.getFileSize(), 12u);
  EXPECT_EQ(f.getCurrentOffset(), 12);
  EXPECT_TRUE(f.flushFileBuffers());

  char buffer[16] = {};
  unsigned int read = 99;
  // Reading at the end succeeds with a count of zero, so a reader must check the count and not
  // just the result.
  EXPECT_TRUE(f.readFromFile(buffer, sizeof buffer, &read));  // at end of file
  EXPECT_EQ(read, 0u);
  // The file has 12 bytes, so -6 from the end is offset 6, where "world" begins. The read moves to
  // 11, and -5 from there returns to 6.
  EXPECT_TRUE(f.seek(-6, FileIO::kSeekEnd));
  EXPECT_TRUE(f.readFromFile(buffer, 5, &read));
  EXPECT_EQ(std::string(buffer, read), "world");
  EXPECT_TRUE(f.seek(-5, FileIO::kSeekCurrent));
  EXPECT_EQ(f.getCurrentOffset(), 6);
  EXPECT_TRUE(f.seek(5, static_cast<FileIO::FileSeekAnchor>(7)));  // unknown anchor: from the start
  EXPECT_EQ(f.getCurrentOffset(), 5);
  // Cuts the file at the current position, 5, so the size drops from 12 to 5.
  EXPECT_TRUE(f.setEndOfFile());
  EXPECT_EQ(f.getFileSize(), 5u);
  // A position before the start of the file is refused with 131, negative seek.
  EXPECT_FALSE(f.seek(-100, FileIO::kSeekBegin));
  EXPECT_EQ(FileIO::lastError(), 131u);
}

TEST(FileHandle, CopiesShareOneHandleClosedByTheLast) {
  TempFolder dir;
  const std::wstring name = dir / L"shared.bin";
  {
    // Opened without sharing so that a second open reveals whether some copy still holds the
    // handle.
    File a = open(name, FileIO::kOpenReadWrite, FileIO::kCreateAlways, FileIO::kShareNone);
    ASSERT_EQ(a.openStatus(), 0);
    File b = a;
    EXPECT_TRUE(a == b);
    a.writeToFile("abcdef", 6, nullptr);
    // The write through a left the position at 6; moving b to 2 moves a as well.
    EXPECT_TRUE(b.seek(2, FileIO::kSeekBegin));
    EXPECT_EQ(a.getCurrentOffset(), 2);  // one position for all copies
    a = File();
    // b still holds the file without sharing: a new open is refused.
    EXPECT_EQ(open(name, FileIO::kOpenRead, FileIO::kCreateOpenExisting).openStatus(), 433);
    EXPECT_EQ(FileIO::lastError(), 32u);
  }
  // The block's end destroyed b, the last copy, so the file can be opened again, even without
  // sharing.
  File again = open(name, FileIO::kOpenRead, FileIO::kCreateOpenExisting, FileIO::kShareNone);
  EXPECT_EQ(again.openStatus(), 0);
  File other = open(name, FileIO::kOpenRead, FileIO::kCreateOpenExisting, FileIO::kShareNone);
  EXPECT_EQ(other.openStatus(), 433);
  File third = open(dir / L"third", FileIO::kOpenReadWrite, FileIO::kCreateAlways);
  // Equality compares handles, so files opened separately differ.
  EXPECT_FALSE(again == third);
}

TEST(FileHandle, TimesInWholeSecondsAndOverflowRefused) {
  TempFolder dir;
  const std::wstring name = dir / L"t.bin";
  File f = open(name, FileIO::kOpenReadWrite, FileIO::kCreateAlways);
  ASSERT_EQ(f.openStatus(), 0);
  const std::int64_t write = 1234567890;
  const std::int64_t access = -86400;  // before 1970
  // A null pointer leaves out that time, here the creation time.
  ASSERT_TRUE(f.setFileTime(nullptr, &access, &write));
  std::int64_t c = 0, a = 0, w = 0;
  ASSERT_TRUE(f.getFileTime(&c, &a, &w));
  EXPECT_EQ(w, write);
  EXPECT_EQ(a, access);
  EXPECT_TRUE(f.getFileTime(nullptr, nullptr, &w));

  // A sub-second time read back and written again loses its fraction.
  f.close();
  // The large constant is 1970 in file time, counted in units of 100 nanoseconds. The added
  // 12345678901 units are 1234.5678901 seconds, read back as 1234 and written as 12340000000
  // units.
  ASSERT_TRUE(mxpal::test::setWriteTime(name, 116444736000000000LL + 12345678901LL));
  File g = open(name, FileIO::kOpenReadWrite, FileIO::kCreateOpenExisting);
  ASSERT_TRUE(g.getFileTime(nullptr, nullptr, &w));
  EXPECT_EQ(w, 1234);
  ASSERT_TRUE(g.setFileTime(nullptr, nullptr, &w));
  g.close();
  EXPECT_EQ(toLL(rawWriteTime(name)), 116444736000000000LL + 12340000000LL);

  // Beyond what a file time holds: refused, nothing changed.
  File h = open(name, FileIO::kOpenReadWrite, FileIO::kCreateOpenExisting);
  // 10^12 seconds are 10^19 units, more than a signed 64-bit count holds, and the negative value
  // lies before 1601, where file time starts. The two extremes would overflow during the
  // conversion itself.
  for (const std::int64_t bad : {1000000000000LL, -1000000000000LL, INT64_MAX, INT64_MIN}) {
    EXPECT_FALSE(h.setFileTime(nullptr, nullptr, &bad)) << bad;
    EXPECT_EQ(FileIO::lastError(), 87u);
    // Even with a valid time beside it, nothing is applied.
    EXPECT_FALSE(h.setFileTime(nullptr, &write, &bad));
  }
  h.close();
  // The time is still the one written before the loop, so none of the refused calls changed it.
  EXPECT_EQ(toLL(rawWriteTime(name)), 116444736000000000LL + 12340000000LL);
}

TEST(FileLastError, OneCellPerThread) {
  TempFolder dir;
  // The returned File is destroyed at once; the error stays readable because it lives in the
  // thread's cell and not in the object.
  open(dir / L"missing", FileIO::kOpenRead, FileIO::kCreateOpenExisting);
  ASSERT_EQ(FileIO::lastError(), 2u);
  std::uint32_t before = 99, after = 99;
  // Joined at once, so before and after are complete when they are read.
  std::thread([&] {
    before = FileIO::lastError();
    open(dir / L"no\\such", FileIO::kOpenRead, FileIO::kCreateOpenExisting);
    after = FileIO::lastError();
  }).join();
  // A new thread starts with 0 and doesn't inherit the 2 of its creator.
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, 3u);
  // The failure in the other thread left this thread's cell alone.
  EXPECT_EQ(FileIO::lastError(), 2u);
}

TEST(FileModes, Translations) {
  EXPECT_EQ(FileIO::toWin32AccessMode(FileIO::kOpenNoAccess), 0u);
  EXPECT_EQ(FileIO::toWin32AccessMode(FileIO::kOpenRead), 0x80000000u);
  // The read bit 0x80000000 and the write bit 0x40000000 together.
  EXPECT_EQ(FileIO::toWin32AccessMode(FileIO::kOpenReadWrite), 0xC0000000u);
  EXPECT_EQ(FileIO::toWin32AccessMode(static_cast<FileIO::FileOpenMode>(-1)), 0u);
  EXPECT_EQ(FileIO::toWin32ShareMode(FileIO::kShareNone), 0u);
  EXPECT_EQ(FileIO::toWin32ShareMode(FileIO::kShareRead), 1u);
  EXPECT_EQ(FileIO::toWin32ShareMode(FileIO::kShareReadWrite), 3u);
  // Read 1, write 2 and delete 4 add up to 7.
  EXPECT_EQ(FileIO::toWin32ShareMode(FileIO::kShareAll), 7u);
  // Share modes are a list of choices, not a bit mask: 4 isn't taken as the system's delete flag
  // but falls back to no sharing.
  EXPECT_EQ(FileIO::toWin32ShareMode(static_cast<FileIO::FileShareMode>(4)), 0u);

  // Several system codes share one status, so the translation can't be reversed. Codes 1, 80 and 6
  // give the general 53.
  const std::pair<std::uint32_t, int> errors[] = {
      {0, 0},    {2, 76},    {3, 76},    {5, 72},    {65, 72},  {183, 72}, {19, 91},  {32, 433},
      {54, 433}, {38, 41},   {87, 3},    {112, 27},  {1392, 314}, {1, 53}, {80, 53}, {6, 53},
  };
  for (const auto& [win32, status] : errors) EXPECT_EQ(Error::win32ToMrdxError(win32), status) << win32;
}

TEST(FileStreams, OpenWithModesAndSharing) {
  TempFolder dir;
  const std::wstring name = dir / L"s.txt";
  FILE* out = FileIO::openFILE(name.c_str(), L"w");
  ASSERT_NE(out, nullptr);
  fputs("line", out);
  fclose(out);
  EXPECT_EQ(FileIO::openFILE((dir / L"no\\such").c_str(), L"r"), nullptr);

  // The first stream denies reading and writing to others, so the next open fails although it
  // denies nothing itself. Closing the first stream lifts the refusal.
  FILE* locked = FileIO::openFILEWithShareFlag(name.c_str(), L"r", _SH_DENYRW);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(FileIO::openFILEWithShareFlag(name.c_str(), L"r", _SH_DENYNO), nullptr);
  fclose(locked);
  FILE* shared = FileIO::openFILEWithShareFlag(name.c_str(), L"r", _SH_DENYNO);
  ASSERT_NE(shared, nullptr);
  // Zero-filled and longer than the 4 bytes read, so the text is terminated for the comparison.
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, 4, shared), 4u);
  EXPECT_STREQ(text, "line");
  fclose(shared);

  // A successful call returns the new limit, which stays in force for the process; a limit below
  // the runtime's minimum gives -1.
  EXPECT_EQ(FileIO::setmaxstdio(1024), 1024);
  EXPECT_EQ(FileIO::setmaxstdio(1), -1);
}
