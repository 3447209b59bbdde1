// File-system operations against Wine's real file system, in a fresh folder per test.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "filesystem/fs_fixture.h"
#include "filesystem/win32_util.h"
#include "pal/filesystem.h"

namespace fs = Tessmark::Meridox::PAL::FileSystem;
using mxpal::test::TempFolder;
using mxpal::test::writeFile;
using std::filesystem::file_type;

namespace {

// 1970-01-01 as a Windows file time, counted in 100-nanosecond ticks from 1601. One second is
// 10000000 ticks, so kEpoch + 42 * 10000000LL reads back as 42 seconds.
constexpr long long kEpoch = 116444736000000000LL;
// What file_size and remove_all return beside a set error code. Zero could not serve, since it is
// a real answer for both: an empty file, or nothing to remove.
constexpr std::uintmax_t kAllOnes = static_cast<std::uintmax_t>(-1);

// Checks the category as well as the number, because a bare number means different things in
// different categories. The temporary-folder test expects a generic code and so compares by hand.
void expectWin32(const std::error_code& ec, int value) {
  EXPECT_EQ(ec.value(), value) << ec.message();
  EXPECT_EQ(ec.category(), std::system_category());
}

// GoogleTest builds a new fixture object for each test, so names such as f.txt or d can be reused
// between tests without meeting.
class FileSystemOps : public ::testing::Test {
protected:
  TempFolder dir;
  // Tests that change the current directory move it into dir; it goes back before dir goes.
  wchar_t startFolder[MAX_PATH] = {};
  void SetUp() override { GetCurrentDirectoryW(MAX_PATH, startFolder); }
  // Runs before the fixture's members are destroyed. Windows will not delete a folder that is a
  // process's current directory, so the process has to leave dir first.
  void TearDown() override { SetCurrentDirectoryW(startFolder); }
  // EXPECT_ rather than ASSERT_, because ASSERT_ returns without a value and cannot be used in a
  // function that returns one. After a failed write the test is marked failed but goes on with the
  // path.
  std::wstring file(const wchar_t* name, const char* text = "data") {
    const std::wstring p = dir / name;
    EXPECT_TRUE(writeFile(p, text));
    return p;
  }
  // CreateDirectoryW makes one level and fails on a name already taken, so each name works once
  // per test and its parent must be there.
  std::wstring folder(const wchar_t* name) {
    const std::wstring p = dir / name;
    EXPECT_TRUE(CreateDirectoryW(p.c_str(), nullptr));
    return p;
  }
};

}  // namespace

TEST_F(FileSystemOps, StatusAndIsTests) {
  const std::wstring f = file(L"f.txt");
  const std::wstring d = folder(L"d");
  // Starts out holding an error, so the first EXPECT_FALSE(ec) shows that a successful status
  // clears the code instead of leaving it untouched.
  std::error_code ec = std::make_error_code(std::errc::io_error);

  EXPECT_EQ(fs::status(f, ec).type(), file_type::regular);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_regular_file(f, ec));
  EXPECT_FALSE(fs::is_directory(f, ec));
  EXPECT_TRUE(fs::is_directory(d, ec));
  EXPECT_FALSE(fs::is_other(d, ec));
  EXPECT_FALSE(fs::is_symlink(d, ec));
  EXPECT_FALSE(ec);

  // Missing: the is-tests report the error, exists clears it.
  EXPECT_EQ(fs::status(dir / L"nope", ec).type(), file_type::not_found);
  // 2 is ERROR_FILE_NOT_FOUND: the folder is there and only the last element is missing.
  expectWin32(ec, 2);
  EXPECT_FALSE(fs::is_regular_file(dir / L"nope", ec));
  expectWin32(ec, 2);
  EXPECT_FALSE(fs::is_directory(dir / L"no\\deeper", ec));
  // 3 is ERROR_PATH_NOT_FOUND: the parent folder "no" is missing as well. Both numbers count as
  // missing, but callers can still tell them apart.
  expectWin32(ec, 3);
  // ec still holds 3 from the call above, so the check after this one proves that exists resets
  // it.
  EXPECT_FALSE(fs::exists(dir / L"no\\deeper", ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::exists(f, ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::status(dir / L"nope", ec).permissions(), std::filesystem::perms::unknown);
}

TEST_F(FileSystemOps, ExistsReportsErrorsOtherThanMissing) {
  // An invalid name (123) counts as missing; a bad character class is no error for exists.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(dir / L"bad|name", ec));
  EXPECT_FALSE(ec);
  // These overloads judge a status already in hand and touch no file. A type of none means the
  // status could not be determined, and that does not count as existing.
  EXPECT_FALSE(fs::exists(fs::file_status(file_type::none)));
  EXPECT_FALSE(fs::exists(fs::file_status(file_type::not_found)));
  EXPECT_TRUE(fs::exists(fs::file_status(fs::junction)));
  // A junction exists but is neither file, directory nor symlink to these tests, so it lands in
  // "other". A symlink has a type of its own and does not.
  EXPECT_TRUE(fs::is_other(fs::file_status(fs::junction)));
  EXPECT_FALSE(fs::is_other(fs::file_status(file_type::symlink)));
}

TEST_F(FileSystemOps, FileSizeAndEmptiness) {
  const std::wstring f = file(L"f.bin", "12345");
  const std::wstring e = file(L"empty.bin", "");
  const std::wstring d = folder(L"d");
  std::error_code ec;
  EXPECT_EQ(fs::file_size(f, ec), 5u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::file_size(dir / L"missing", ec), kAllOnes);
  expectWin32(ec, 2);
  // A directory has no file size. Only the presence of an error is checked here, not its number.
  EXPECT_EQ(fs::file_size(d, ec), kAllOnes);
  EXPECT_TRUE(ec);

  // ec still carries the directory error from above, so the later EXPECT_FALSE(ec) also shows that
  // is_empty clears it. For a file, empty means zero bytes; for a folder, no entries.
  EXPECT_TRUE(fs::is_empty(e, ec));
  EXPECT_FALSE(fs::is_empty(f, ec));
  EXPECT_TRUE(fs::is_empty(d, ec));
  writeFile(d + L"\\x", "x");
  EXPECT_FALSE(fs::is_empty(d, ec));
  EXPECT_FALSE(ec);
  // False comes back for a missing path too, so false alone does not mean there is content: the
  // caller has to look at ec.
  EXPECT_FALSE(fs::is_empty(dir / L"missing", ec));
  expectWin32(ec, 2);
}

TEST_F(FileSystemOps, CopyFileOptions) {
  const std::wstring from = file(L"from.txt", "new");
  const std::wstring to = file(L"to.txt", "old");
  std::error_code ec;

  // Without options an existing target is an error, 80 (ERROR_FILE_EXISTS), and its content stays
  // as it was.
  fs::copy_file(from, to, ec);
  expectWin32(ec, 80);
  EXPECT_EQ(mxpal::test::readFile(to), "old");

  fs::copy_file(from, to, fs::copy_options::skip_existing, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(to), "old");

  // update_existing copies only a newer source.
  ASSERT_TRUE(mxpal::test::setWriteTime(from, kEpoch + 100 * 10000000LL));
  ASSERT_TRUE(mxpal::test::setWriteTime(to, kEpoch + 200 * 10000000LL));
  fs::copy_file(from, to, fs::copy_options::update_existing, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(to), "old");
  ASSERT_TRUE(mxpal::test::setWriteTime(from, kEpoch + 300 * 10000000LL));
  fs::copy_file(from, to, fs::copy_options::update_existing, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(to), "new");

  // Rewriting the target gives it the present time, far newer than the source's second 300. The
  // copy below therefore succeeds because of overwrite_existing and not because of the times.
  writeFile(to, "old");
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(to), "new");

  fs::copy_file(dir / L"missing", dir / L"x", ec);
  expectWin32(ec, 2);
}

TEST_F(FileSystemOps, CopyFileAndFlatDirectory) {
  const std::wstring src = folder(L"src");
  writeFile(src + L"\\a.txt", "a");
  CreateDirectoryW((src + L"\\sub").c_str(), nullptr);
  writeFile(src + L"\\sub\\deep.txt", "deep");
  std::error_code ec;

  // Without a recursive option the copy creates dst and takes the files directly inside src. The
  // folder sub is left out altogether, not even created empty.
  fs::copy(src, dir / L"dst", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(mxpal::test::readFile(dir / L"dst\\a.txt"), "a");
  EXPECT_FALSE(mxpal::test::fileExists(dir / L"dst\\sub"));

  // A file into an existing directory keeps its own name.
  const std::wstring into = folder(L"into");
  fs::copy(src + L"\\a.txt", into, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(into + L"\\a.txt"), "a");
  // With the full target name given, the plain copy_file rule applies again: the file is already
  // there, so the result is 80.
  fs::copy(src + L"\\a.txt", into + L"\\a.txt", ec);
  expectWin32(ec, 80);
}

TEST_F(FileSystemOps, RenameReplacesTarget) {
  const std::wstring from = file(L"from.txt", "from");
  const std::wstring to = file(L"to.txt", "to");
  std::error_code ec;
  fs::rename(from, to, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(mxpal::test::readFile(to), "from");
  EXPECT_FALSE(mxpal::test::fileExists(from));
  // The first rename used up the source, so the same call now finds nothing to move and reports 2.
  fs::rename(from, to, ec);
  expectWin32(ec, 2);
}

TEST_F(FileSystemOps, RemoveAndRemoveAll) {
  const std::wstring f = file(L"f.txt");
  const std::wstring d = folder(L"d");
  std::error_code ec;
  EXPECT_TRUE(fs::remove(f, ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::remove(f, ec));  // missing: no error
  EXPECT_FALSE(ec);
  writeFile(d + L"\\x", "x");
  // remove takes a folder only when it is empty. The file x inside makes it fail with 145
  // (ERROR_DIR_NOT_EMPTY), and d stays for the remove_all below.
  EXPECT_FALSE(fs::remove(d, ec));
  expectWin32(ec, 145);

  CreateDirectoryW((d + L"\\sub").c_str(), nullptr);
  writeFile(d + L"\\sub\\y", "y");
  EXPECT_EQ(fs::remove_all(d, ec), 4u);  // x, sub\y, sub, d
  EXPECT_FALSE(ec);
  EXPECT_FALSE(mxpal::test::fileExists(d));
  // Removing what is already gone counts 0 and is no error, which differs from the all-ones value
  // of a failed run.
  EXPECT_EQ(fs::remove_all(d, ec), 0u);
  EXPECT_FALSE(ec);
}

TEST_F(FileSystemOps, CreateDirectories) {
  std::error_code ec;
  EXPECT_TRUE(fs::create_directory(dir / L"a", ec));
  // False without an error means the folder was there already. Callers who only need the folder to
  // exist should test ec and not the result.
  EXPECT_FALSE(fs::create_directory(dir / L"a", ec));
  EXPECT_FALSE(ec);
  const std::wstring f = file(L"file");
  // A file holding the name is different from a folder holding it: here the 183
  // (ERROR_ALREADY_EXISTS) is reported.
  EXPECT_FALSE(fs::create_directory(f, ec));
  expectWin32(ec, 183);
  // create_directory makes only the last level, so the missing parent x gives 3.
  // create_directories below fills in the levels between.
  EXPECT_FALSE(fs::create_directory(dir / L"x\\y", ec));
  expectWin32(ec, 3);

  // The trailing backslash must not count as one more, empty level to create.
  EXPECT_TRUE(fs::create_directories(dir / L"b\\c\\d\\", ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_directory(dir / L"b\\c\\d", ec));
  EXPECT_FALSE(fs::create_directories(dir / L"b\\c", ec));
  EXPECT_FALSE(ec);
  // f is a plain file and cannot hold a folder, so the walk down the path has to stop with an
  // error.
  EXPECT_FALSE(fs::create_directories(f + L"\\sub", ec));
  EXPECT_TRUE(ec);
}

TEST_F(FileSystemOps, CanonicalEquivalentAndResolve) {
  const std::wstring f = file(L"Real.txt");
  std::error_code ec;
  // The dotted part does not exist as a folder; the path is resolved lexically first.
  const fs::path c = fs::canonical(dir / L"sub\\..\\real.TXT", ec);
  EXPECT_FALSE(ec) << ec.value();
  // The name comes back in the case stored on disk: real.TXT was asked for, Real.txt was created.
  EXPECT_EQ(c.filename(), L"Real.txt");
  const fs::path plain = fs::canonical(f, ec);
  EXPECT_FALSE(ec);
  // rfind with position 0 looks only at the very start, so npos means the path does not begin with
  // the long-path prefix. The next check then expects a drive form, with ":\" after the letter.
  EXPECT_EQ(plain.native().rfind(L"\\\\?\\", 0), std::wstring::npos) << plain.native();
  EXPECT_EQ(plain.native().substr(1, 2), L":\\");
  // An empty path yields an empty result without an error, while a missing file yields an empty
  // result with one. Only ec separates the two.
  EXPECT_TRUE(fs::canonical(L"", ec).empty());
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::canonical(dir / L"missing", ec).empty());
  expectWin32(ec, 2);

  EXPECT_TRUE(fs::equivalent(f, plain, ec));
  EXPECT_FALSE(fs::equivalent(f, file(L"other.txt"), ec));
  EXPECT_FALSE(ec);

  // Unlike canonical, resolve_path keeps the long-path prefix. It takes no error code, and a
  // folder and a missing file both give an empty path.
  const fs::path resolved = fs::resolve_path(f);
  EXPECT_EQ(resolved.native().rfind(L"\\\\?\\", 0), 0u) << resolved.native();
  EXPECT_TRUE(fs::resolve_path(dir.path()).empty());
  EXPECT_TRUE(fs::resolve_path(dir / L"missing").empty());
}

TEST_F(FileSystemOps, SpaceAndCurrentPath) {
  std::error_code ec;
  const fs::space_info s = fs::space(dir.path(), ec);
  EXPECT_FALSE(ec);
  EXPECT_GT(s.capacity, 0u);
  EXPECT_LE(s.available, s.capacity);
  fs::space(dir / L"missing\\x", ec);
  EXPECT_TRUE(ec);
  // A file answers for the volume it lies on, as a folder does.
  const fs::space_info ofFile = fs::space(file(L"on-volume.txt"), ec);
  EXPECT_FALSE(ec) << ec.value();
  EXPECT_EQ(ofFile.capacity, s.capacity);

  fs::current_path(dir.path(), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::current_path(ec), dir.path());
  EXPECT_EQ(fs::Internal::current_path_no_throw(), dir.path());
  // A failed change must leave the current directory alone. The system_complete check below
  // depends on that, since it still completes rel\x against dir.
  fs::current_path(dir / L"missing", ec);
  expectWin32(ec, 2);
  // Completion works on the text and the current directory: rel\x does not exist and need not.
  EXPECT_EQ(fs::system_complete(L"rel\\x", ec), dir / L"rel\\x");
  EXPECT_TRUE(fs::system_complete(L"", ec).empty());
  EXPECT_FALSE(ec);
}

TEST_F(FileSystemOps, TempDirectoryPath) {
  std::error_code ec = std::make_error_code(std::errc::io_error);
  const fs::path t = fs::temp_directory_path(ec);
  EXPECT_FALSE(ec);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.native().back(), L'\\');

  // A missing temporary folder: the text still comes back, with generic 20.
  const std::wstring missing = dir / L"gone\\";
  // Windows looks at TMP before TEMP when it picks the temporary folder, so both are pointed at
  // the same place and neither can supply a usable one.
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  SetEnvironmentVariableW(L"TEMP", missing.c_str());
  const fs::path m = fs::temp_directory_path(ec);
  EXPECT_EQ(m, missing);
  // 20 is ENOTDIR in the generic category, not a Win32 number, so expectWin32 does not fit here.
  EXPECT_EQ(ec.value(), 20);
  EXPECT_EQ(ec.category(), std::generic_category());

  const std::wstring notDir = file(L"plainfile");
  // The path now exists but is a file. It gives the same not_a_directory as a missing folder, so
  // the check covers the kind of entry and not just its presence.
  SetEnvironmentVariableW(L"TMP", notDir.c_str());
  SetEnvironmentVariableW(L"TEMP", notDir.c_str());
  fs::temp_directory_path(ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

TEST_F(FileSystemOps, ReadOnlyAndWritable) {
  const std::wstring f = file(L"ro.txt");
  ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
  std::error_code ec;
  EXPECT_TRUE(fs::is_readonly(f, ec));
  EXPECT_FALSE(fs::is_writable(f, ec));
  // The read-only attribute stops writing, not reading, so both read tests still hold.
  EXPECT_TRUE(fs::is_readable(f, ec));
  EXPECT_TRUE(fs::is_readable_by_me(f, ec));
  fs::make_writable(f, ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::is_readonly(f, ec));
  EXPECT_TRUE(fs::is_writable(f, ec));
  // Asks Windows directly, so the result does not rest on is_readonly agreeing with make_writable.
  EXPECT_EQ(GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  for (const std::wstring& missing : {dir / L"missing", dir / L"no\\such"}) {
    // Read-only and writable are both false for a missing path, so neither may be taken as the
    // opposite of the other. ec says why: 2 when only the file is missing, 3 when its folder is.
    EXPECT_FALSE(fs::is_readonly(missing, ec));
    EXPECT_FALSE(fs::is_writable(missing, ec));
    EXPECT_FALSE(fs::is_readable(missing, ec));
    expectWin32(ec, missing == dir / L"missing" ? 2 : 3);
  }
  fs::make_writable(dir / L"missing", ec);
  expectWin32(ec, 2);
}

TEST_F(FileSystemOps, WriteTimesInSeconds) {
  const std::wstring f = file(L"t.txt");
  const std::wstring d = folder(L"d");
  std::error_code ec;
  // Creation times cannot be set under Wine: a file made now was made within the minute.
  const std::int64_t created = fs::create_time(f, ec);
  EXPECT_FALSE(ec);
  // The absolute difference allows for a file time slightly ahead of time() as well as behind it.
  EXPECT_LT(std::llabs(created - static_cast<std::int64_t>(time(nullptr))), 60);
  struct Case { long long fileTime; std::int64_t seconds; };
  const Case cases[] = {
      {kEpoch + 10000000LL, 1},               // 1970-01-01 00:00:01
      {kEpoch + 15000000LL, 1},               // sub-second part dropped
      {kEpoch - 15000000LL, -1},              // before 1970: toward zero
      {kEpoch + 1700000000LL * 10000000LL, 1700000000},
  };
  for (const Case& c : cases) {
    // Fatal on failure, because reading back a time that was never set would say nothing about the
    // conversion.
    ASSERT_TRUE(mxpal::test::setWriteTime(f, c.fileTime));
    EXPECT_EQ(fs::last_write_time(f, ec), c.seconds);
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::Internal::last_write_time(f, ec), c.seconds);
  }
  ASSERT_TRUE(mxpal::test::setWriteTime(d, kEpoch + 42 * 10000000LL));
  EXPECT_EQ(fs::last_write_time(d, ec), 42);
  // -1 marks failure but is also a real time, as the third row above shows for 1.5 seconds before
  // 1970. Only ec tells the two apart.
  EXPECT_EQ(fs::last_write_time(dir / L"missing", ec), -1);
  expectWin32(ec, 2);

  EXPECT_EQ(fs::create_time(dir / L"missing", ec), -1);
  expectWin32(ec, 2);
}

TEST_F(FileSystemOps, AbsoluteAgainstRealBases) {
  std::error_code ec;
  fs::current_path(dir.path(), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(fs::absolute(L"a\\b"), dir / L"a\\b");
  // An empty path completes to the base itself, with no separator added at the end.
  EXPECT_EQ(fs::absolute(L""), fs::path(dir.path()));
  // A relative base is completed against the current directory first.
  EXPECT_EQ(fs::absolute(L"x", L"base"), dir / L"base\\x");
}

TEST(FileSystemNames, UniquePathAndHexDigits) {
  std::error_code ec = std::make_error_code(std::errc::io_error);
  const std::wstring u = fs::unique_path(L"tmp-%%%%.tmp", ec).native();
  EXPECT_FALSE(ec);
  // Each % becomes one random hex digit and the rest is copied: 4 characters of "tmp-", 4 digits
  // and 4 of ".tmp" make 12. A pattern without % comes back unchanged.
  ASSERT_EQ(u.size(), 12u);
  EXPECT_EQ(u.substr(0, 4), L"tmp-");
  EXPECT_EQ(u.substr(8), L".tmp");
  EXPECT_EQ(u.substr(4, 4).find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << u;
  EXPECT_EQ(fs::unique_path(L"plain.tmp", ec), L"plain.tmp");

  EXPECT_EQ(fs::Internal::toCharHex(0), '0');
  EXPECT_EQ(fs::Internal::toCharHex(9), '9');
  EXPECT_EQ(fs::Internal::toCharHex(10), 'a');
  EXPECT_EQ(fs::Internal::toCharHex(15), 'f');

  // Draws from many threads at once stay hex digits and cover all sixteen.
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the vector never reallocates and each thread appends only
  // to its own string. The generator is then the only thing they share.
  std::vector<std::string> drawn(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Eight threads with 500 draws each give 4000 digits. With even draws the chance of missing
      // one of the sixteen is negligible, so the full-set check does not fail at random.
      for (int i = 0; i < 500; ++i) drawn[t] += fs::Internal::genRandomHexDigit();
    });
  // All threads must be joined before the strings are read, or the loop below would race with the
  // appends.
  for (auto& th : threads) th.join();
  std::set<char> seen;
  for (const std::string& s : drawn) seen.insert(s.begin(), s.end());
  EXPECT_EQ(seen, (std::set<char>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST_F(FileSystemOps, LongPathAndActualCase) {
  const std::wstring f = file(L"A Rather Long File Name.text");
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(f.c_str(), shortName, MAX_PATH), 0u);
  // If the system gave no distinct short name, long_path could pass by returning its input, so the
  // test stops here in that case.
  ASSERT_NE(std::wstring(shortName), f);
  EXPECT_EQ(fs::long_path(shortName), f);
  EXPECT_EQ(fs::long_path(dir / L"missing.txt"), dir / L"missing.txt");

  file(L"MixedCase.TXT");
  EXPECT_EQ(fs::get_actual_case(dir / L"mixedcase.txt"), L"MixedCase.TXT");
  // A name that is not on disk has no stored case and comes back as it was typed.
  EXPECT_EQ(fs::get_actual_case(dir / L"nothere.Txt", true), L"nothere.Txt");
  // Only the last element, in the case the system stores (Windows "System32", Wine "system32").
  const std::wstring system = fs::get_actual_case(L"c:\\windows\\SYSTEM32").native();
  // Compared without regard to case, since the stored case varies. The line after rules out the
  // typed SYSTEM32 simply being echoed.
  EXPECT_EQ(CompareStringOrdinal(system.c_str(), -1, L"system32", -1, TRUE), CSTR_EQUAL) << system;
  EXPECT_NE(system, L"SYSTEM32");
}

TEST(FileSystemShell, PathTests) {
  EXPECT_TRUE(fs::isPathUrl(L"http://example.com/a"));
  EXPECT_FALSE(fs::isPathUrl(L"C:\\dir\\f"));
  EXPECT_TRUE(fs::isPathNetworkPath(L"\\\\server\\share\\f"));
  EXPECT_FALSE(fs::isPathNetworkPath(L"C:\\dir\\f"));
  // The first path counts as a file, so the walk starts in C:\a\b: one step up to C:\a, then down
  // to c\g.txt. Paths on different drives have no relative form and give an empty string.
  EXPECT_EQ(fs::pathRelativePathTo(L"C:\\a\\b\\f.txt", L"C:\\a\\c\\g.txt"), L"..\\c\\g.txt");
  EXPECT_EQ(fs::pathRelativePathTo(L"C:\\a\\f.txt", L"D:\\a\\g.txt"), L"");
  const std::wstring docs = fs::getMyDocumentsPath(true);
  EXPECT_FALSE(docs.empty());
  EXPECT_TRUE(mxpal::test::fileExists(docs));
  EXPECT_EQ(fs::path_separator(), L'\\');
  EXPECT_TRUE(fs::is_dir_separator(L'/'));
  EXPECT_FALSE(fs::is_dir_separator(L':'));
  EXPECT_TRUE(fs::is_drive_separator(L':'));
}

// Links made on the Linux side: Wine reports a linked directory with the reparse attribute.
TEST(FileSystemLinks, StatusFollowsLinksAndCanonicalResolvesThem) {
  const std::wstring links = mxpal::test::linkFixtureFolder();
  std::error_code ec;
  // status looks through the link, so a linked folder is a directory and not a symlink. A link
  // whose target is gone counts as not found, although the link itself is there.
  EXPECT_EQ(fs::status(links + L"\\dirlink", ec).type(), file_type::directory);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::status(links + L"\\filelink", ec).type(), file_type::regular);
  EXPECT_EQ(fs::status(links + L"\\broken", ec).type(), file_type::not_found);
  EXPECT_FALSE(fs::exists(links + L"\\broken", ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(fs::canonical(links + L"\\dirlink\\inside.txt", ec), fs::canonical(links + L"\\target\\inside.txt", ec));
  // Two failed canonical calls would both be empty and compare equal above. The parent name
  // "target" shows that the link was really resolved.
  EXPECT_EQ(fs::canonical(links + L"\\dirlink\\inside.txt", ec).parent_path().filename(), L"target");
  EXPECT_EQ(fs::file_size(links + L"\\filelink", ec), 4u);
}

TEST(FileSystemLinks, RemoveAllLeavesTheLinkedTargetAlone) {
  const std::wstring tree = mxpal::test::linkFixtureFolder() + L"\\rmall\\tree";
  const std::wstring kept = mxpal::test::linkFixtureFolder() + L"\\rmall\\keep\\inner.txt";
  std::error_code ec;
  const std::uintmax_t removed = fs::remove_all(tree, ec);
  // The target's content survives whatever the system lets us do with the link itself.
  EXPECT_EQ(mxpal::test::readFile(kept), "keep");
  // Either outcome is accepted as long as the result and the disk agree: an error goes with the
  // all-ones value and a link still present, success with the whole tree gone.
  if (ec) {
    // Wine cannot remove a linked directory (RemoveDirectoryW sees the target: 145), and
    // that failure is reported rather than passed over.
    EXPECT_EQ(removed, kAllOnes);
    EXPECT_TRUE(mxpal::test::fileExists(tree + L"\\link"));
  } else {
    EXPECT_FALSE(mxpal::test::fileExists(tree));
  }
}

namespace {

// Wine never fails a listing part-way, so is_empty, copy and remove_all are shown walking a
// scripted one through the listing helper they share.
TEST(DirectoryListing, AFailingNextCallIsAnErrorNotTheEnd) {
  using Tessmark::Meridox::PAL::FileSystem::Detail::forEachEntry;
  struct Step {
    const wchar_t* name;  // nullptr: the call fails with error
    DWORD error;
  };
  // Plays one scripted listing and returns the walk's result. The "." entry is preset as the one a
  // find-first call would deliver, so steps holds only what later calls give. The visitor asks to
  // stop once stopAt entries are seen; 99 lets the script run out by itself.
  auto run = [](std::vector<Step> steps, size_t stopAt, std::vector<std::wstring>& seen) {
    WIN32_FIND_DATAW data{};
    wcscpy(data.cFileName, L".");
    size_t at = 0;
    // Has the shape of FindNextFileW: it fills the record and returns TRUE, or returns FALSE with
    // the reason in the thread's last error.
    auto next = [&](HANDLE, WIN32_FIND_DATAW* out) -> BOOL {
      // at() throws past the end of the script, so one call too many fails the test instead of
      // reading beyond the vector.
      const Step step = steps.at(at++);
      if (!step.name) {
        SetLastError(step.error);
        return FALSE;
      }
      wcscpy(out->cFileName, step.name);
      return TRUE;
    };
    seen.clear();
    return forEachEntry(nullptr, data, next, [&](const WIN32_FIND_DATAW& entry) {
      seen.push_back(entry.cFileName);
      return seen.size() < stopAt;
    });
  };
  std::vector<std::wstring> seen;
  // ERROR_NO_MORE_FILES is the normal end and becomes success. The dot entries reach the visitor
  // too, so a caller that wants real entries has to skip them itself.
  EXPECT_EQ(run({{L"..", 0}, {L"a", 0}, {nullptr, ERROR_NO_MORE_FILES}}, 99, seen), DWORD{ERROR_SUCCESS});
  EXPECT_EQ(seen, (std::vector<std::wstring>{L".", L"..", L"a"}));
  // Any other error comes back as it is, though two entries were already visited. Otherwise a
  // listing cut short would look like a complete one.
  EXPECT_EQ(run({{L"..", 0}, {nullptr, ERROR_NETNAME_DELETED}}, 99, seen), DWORD{ERROR_NETNAME_DELETED});
  EXPECT_EQ(seen.size(), 2u);
  // A visitor that stops ends the walk without another call (the script has none left).
  EXPECT_EQ(run({{L"..", 0}}, 2, seen), DWORD{ERROR_SUCCESS});
  EXPECT_EQ(seen.size(), 2u);
}

// Wine shows no critical-error dialog either way, so the mode in force during the volume query
// is read by the call itself.
TEST(VolumeQuery, CriticalErrorsFailForTheCallWithTheCallersOtherFlagsKept) {
  using Tessmark::Meridox::PAL::FileSystem::Detail::withoutCriticalErrorDialogs;
  DWORD before = 0;
  // Gives the thread a flag of the caller's own, so the checks can tell adding a flag from
  // replacing the whole mode. The previous mode is saved in before.
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOOPENFILEERRORBOX, &before));
  const DWORD during = withoutCriticalErrorDialogs([] { return GetThreadErrorMode(); });
  EXPECT_EQ(during, DWORD{SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS});
  EXPECT_EQ(GetThreadErrorMode(), DWORD{SEM_NOOPENFILEERRORBOX});
  // The error mode belongs to the thread, which goes on to run other tests, so the old one is put
  // back.
  SetThreadErrorMode(before, nullptr);
}

}  // namespace
