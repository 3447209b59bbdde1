// Code trust on the real system: the trusted folders of hosts started from chosen folders,
// substituted drives made with DefineDosDeviceW, and signatures of files signed at test time.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "pal/codetrust.h"

namespace {

namespace CodeTrust = Tessmark::Meridox::PAL::CodeTrust;
using mxpal::test::binFolder;
using mxpal::test::fixtureFolder;
using mxpal::test::runChild;

// Trusted folders are reported in capitals, so the tests pass their expected paths through this
// before comparing them exactly.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

// Sizing the buffer by the byte count is enough, since UTF-8 never decodes to more UTF-16 units
// than it has bytes; the returned count then trims the excess. Passing an explicit length means no
// terminator is counted.
std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                 static_cast<int>(out.size())));
  return out;
}

// The zeroed buffer makes a failed lookup come back as an empty string, which the callers'
// ASSERT_FALSE(empty()) checks turn into a test failure.
std::wstring shellFolder(int csidl) {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

// A copy of the trust host (with the library and its runtime) in a folder of its own.
class HostCopy {
public:
  explicit HostCopy(const std::wstring& parent) {
    static std::atomic<int> counter{0};
    // Process id plus a counter shared by all instances keeps copies apart, both within one run
    // and between test processes running together.
    folder_ = parent + L"\\trust host " + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter++);
    // Clears what an earlier process with the same id may have left, because copy_file without
    // options fails when the target exists.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The loader looks in the executable's own folder first, so the copied host runs with the
    // libraries beside it wherever the folder is.
    for (const wchar_t* file : {L"MxPal.dll", L"libstdc++-6.dll", L"libgcc_s_seh-1.dll",
                                L"libwinpthread-1.dll", L"libfreetype.dll", L"trust_child.exe"})
      std::filesystem::copy_file(binFolder() + L"\\" + file, folder_ + L"\\" + file);
  }
  ~HostCopy() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(folder_, ec);
  }
  const std::wstring& folder() const { return folder_; }

  // The trusted folders the host reports when started as exePath.
  std::vector<std::wstring> run(const std::wstring& exePath) {
    const auto result = runChild(exePath, L"", folder_);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    std::vector<std::wstring> paths;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      // The child's text-mode output ends lines with CR LF and getline strips only the LF; a CR
      // left on would break the exact path comparison.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // rfind from position 0 matches only at the start of the line. "path=" is 5 characters, so
      // "path=C:\X" yields "C:\X"; other lines are ignored.
      if (line.rfind("path=", 0) == 0) paths.push_back(wide(line.substr(5)));
    }
    return paths;
  }
  std::vector<std::wstring> run() { return run(folder_ + L"\\trust_child.exe"); }

private:
  std::wstring folder_;
};

TEST(DefaultTrustedPaths, DependOnWhereTheHostIsInstalled) {
  const std::wstring programs = upper(shellFolder(CSIDL_PROGRAM_FILES));
  const std::wstring programsX86 = upper(shellFolder(CSIDL_PROGRAM_FILESX86));
  ASSERT_FALSE(programs.empty());
  ASSERT_FALSE(programsX86.empty());

  HostCopy installed(shellFolder(CSIDL_PROGRAM_FILES) + L"\\MxPal Trust Tests");
  // A host below Program Files adds no entry of its own: that folder already covers it, leaving
  // two.
  EXPECT_EQ(installed.run(), (std::vector<std::wstring>{programs, programsX86}));

  HostCopy elsewhere(fixtureFolder(L"trust-hosts"));
  // A host outside both program folders gets its own folder as the second of three entries.
  // Comparing whole vectors pins the order too.
  EXPECT_EQ(elsewhere.run(), (std::vector<std::wstring>{programs, upper(elsewhere.folder()), programsX86}));

  // Only whole folder names count: a sibling whose name starts like Program Files is not in it.
  HostCopy nearMiss(shellFolder(CSIDL_PROGRAM_FILES) + L" Evil");
  EXPECT_EQ(nearMiss.run(), (std::vector<std::wstring>{programs, upper(nearMiss.folder()), programsX86}));
  std::error_code ec;
  std::filesystem::remove(shellFolder(CSIDL_PROGRAM_FILES) + L" Evil", ec);
  std::filesystem::remove(shellFolder(CSIDL_PROGRAM_FILES) + L"\\MxPal Trust Tests", ec);
}

// Emptying the returned vector must not affect later calls, and the list is the same whatever
// argument is passed.
TEST(DefaultTrustedPaths, AreACopyBuiltOnce) {
  auto first = CodeTrust::getDefaultTrustedPaths(nullptr);
  ASSERT_GE(first.size(), 2u);
  first.clear();
  EXPECT_EQ(CodeTrust::getDefaultTrustedPaths(L"anything"), CodeTrust::getDefaultTrustedPaths(nullptr));
  EXPECT_GE(CodeTrust::getDefaultTrustedPaths(nullptr).size(), 2u);
}

// A drive letter substituted for a folder for the life of the object.
class SubstitutedDrive {
public:
  explicit SubstitutedDrive(const std::wstring& target) {
    // Takes the first free letter and stops as soon as device_ is set. Z: is left out because the
    // test below uses it as a drive without a substitution. If no letter can be defined, device_
    // stays empty and the destructor removes nothing.
    for (wchar_t letter = L'S'; letter <= L'Y' && device_.empty(); ++letter) {
      const std::wstring device{letter, L':'};
      wchar_t existing[MAX_PATH];
      // A nonzero result means the letter is already mapped, so it is left alone.
      if (QueryDosDeviceW(device.c_str(), existing, MAX_PATH)) continue;
      if (DefineDosDeviceW(0, device.c_str(), target.c_str())) device_ = device;
    }
  }
  ~SubstitutedDrive() {
    if (!device_.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, device_.c_str(), nullptr);
  }
  const std::wstring& device() const { return device_; }

private:
  std::wstring device_;
};

TEST(ExpandSubstitutedDrive, RealSubstitutionsAndOrdinaryDrives) {
  const std::wstring target = fixtureFolder(L"trust-subst");
  std::filesystem::create_directories(target);
  SubstitutedDrive drive(target);
  ASSERT_FALSE(drive.device().empty());

  std::wstring path = drive.device() + L"\\lisp\\start.lsp";
  EXPECT_TRUE(CodeTrust::expandSubstitutedDrive(path));
  EXPECT_EQ(path, target + L"\\lisp\\start.lsp");

  // The dot segments are resolved against the drive's root before the target is put in, so they
  // cannot climb out of it: S:\..\..\Windows\evil.dll becomes <target>\Windows\evil.dll, not a
  // folder two levels above the target.
  path = drive.device() + L"\\..\\..\\Windows\\evil.dll";
  EXPECT_TRUE(CodeTrust::expandSubstitutedDrive(path));
  EXPECT_EQ(path, target + L"\\Windows\\evil.dll");

  // An ordinary drive, a relative path and a letter without a substitution all return false and
  // leave the string as it was.
  for (const wchar_t* unchanged : {L"C:\\windows\\system32\\kernel32.dll", L"lisp\\start.lsp", L"Z:\\x"}) {
    path = unchanged;
    EXPECT_FALSE(CodeTrust::expandSubstitutedDrive(path)) << unchanged;
    EXPECT_EQ(path, unchanged);
  }
}

class SignedFiles : public ::testing::Test {
protected:
  std::wstring file(const wchar_t* name) { return fixtureFolder(L"trust-signing") + L"\\" + name; }
};

TEST_F(SignedFiles, ResultsOfRealFiles) {
  struct Case {
    const wchar_t* name;
    int expected;
  } cases[] = {
      {L"signed.dll", CodeTrust::SignatureValid},  // Wine trusts a self-signed certificate
      {L"tampered.dll", CodeTrust::SignatureNotTrusted},
      {L"unsigned.dll", CodeTrust::SignatureMissing},
      {L"plain.txt", CodeTrust::SignatureMissing},
      {L"missing.dll", CodeTrust::SignatureMissing},
  };
  for (const Case& c : cases) {
    // A nonexistent file also gives SignatureMissing, so without this check a lost unsigned.dll or
    // plain.txt fixture would still pass. Only missing.dll is meant to be absent.
    if (std::wcscmp(c.name, L"missing.dll") != 0) {
      ASSERT_TRUE(std::filesystem::exists(file(c.name))) << "fixture missing";
    }
    EXPECT_EQ(CodeTrust::verifyEmbeddedSignature(file(c.name).c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(CodeTrust::verifyEmbeddedSignature(nullptr), CodeTrust::SignatureMissing);
}

}  // namespace

namespace {

TEST(PalinfoTrust, SectionListsTrustedFoldersAndVerifyChecksFiles) {
  const auto section = runChild(L"palinfo.exe", L"trust");
  EXPECT_EQ(section.exitCode, 0u) << section.output;
  // The tool prints the folders in capitals and quoted; the literals expect the program folders on
  // drive C.
  EXPECT_NE(section.output.find("trusted folder: \"C:\\PROGRAM FILES\""), std::string::npos) << section.output;
  EXPECT_NE(section.output.find("trusted folder: \"C:\\PROGRAM FILES (X86)\""), std::string::npos)
      << section.output;

  const std::wstring folder = fixtureFolder(L"trust-signing");
  // The path is quoted so that a space in the fixture folder does not split it into two arguments.
  const auto valid = runChild(L"palinfo.exe", L"verify \"" + folder + L"\\signed.dll\"");
  EXPECT_EQ(valid.exitCode, 0u) << valid.output;
  EXPECT_NE(valid.output.find("embedded signature: valid (0)"), std::string::npos) << valid.output;
  const auto tampered = runChild(L"palinfo.exe", L"verify \"" + folder + L"\\tampered.dll\"");
  EXPECT_EQ(tampered.exitCode, 1u) << tampered.output;
  EXPECT_NE(tampered.output.find("embedded signature: signed, not trusted or not valid (1)"), std::string::npos)
      << tampered.output;
  // A missing file shares exit code 1 with a signature that does not verify, while leaving out the
  // file name altogether gives 2.
  EXPECT_EQ(runChild(L"palinfo.exe", L"verify \"" + folder + L"\\missing.dll\"").exitCode, 1u);
  EXPECT_EQ(runChild(L"palinfo.exe", L"verify").exitCode, 2u);
}

}  // namespace
