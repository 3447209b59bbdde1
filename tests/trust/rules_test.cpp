// The code-trust decisions over given system answers: the trusted list, substituted drives
// and the mapping of WinVerifyTrust's results, including results Wine never gives.
#include <gtest/gtest.h>

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "trust/trust_rules.h"

namespace {

namespace detail = Tessmark::Meridox::PAL::CodeTrust::detail;
using List = std::vector<std::wstring>;

// Case, the kind of slash and a trailing separator make no difference, but the match must end at a
// separator or at the end of the path. "C:\PROGRAM FILES EVIL\APP" shares all 16 characters of the
// folder and is still outside, because a space follows them. A drive root holds everything on its
// drive, while an empty folder holds nothing.
TEST(TrustedFolders, WholePathElementsDecideWhatIsInside) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    bool inside;
  } cases[] = {
      {L"C:\\PROGRAM FILES", L"C:\\PROGRAM FILES", true},
      {L"C:\\PROGRAM FILES\\APP", L"C:\\PROGRAM FILES", true},
      {L"c:/program files/app", L"C:\\PROGRAM FILES\\", true},
      {L"C:\\PROGRAM FILES EVIL\\APP", L"C:\\PROGRAM FILES", false},
      {L"C:\\PROGRAM FILES (X86)\\APP", L"C:\\PROGRAM FILES", false},
      {L"C:\\PROGRAM", L"C:\\PROGRAM FILES", false},
      {L"D:\\C:\\PROGRAM FILES", L"C:\\PROGRAM FILES", false},
      {L"C:\\APP", L"C:\\", true},
      {L"C:\\APP", L"", false},
      {L"", L"C:\\PROGRAM FILES", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::isWithinFolder(c.path, c.folder), c.inside) << c.path << L" in " << c.folder;
}

// The expected order is Program Files, the host folder, its expanded form, then Program Files
// (x86), all in upper case. A host form inside either Program Files folder is left out, and so is
// an expanded form that repeats the host. With host S:\App expanded to C:\Program Files\App,
// S:\APP is listed and the expansion is dropped as already covered. Where the system reports
// nothing, the usual C: names stand in.
TEST(TrustedFolders, ListFromWhatTheSystemReported) {
  // The mixed-case strings are what the system reports, the upper-case ones what the list must
  // hold.
  const std::wstring pf = L"C:\\Program Files", x86 = L"C:\\Program Files (x86)";
  const std::wstring PF = L"C:\\PROGRAM FILES", X86 = L"C:\\PROGRAM FILES (X86)";
  struct Case {
    const char* what;
    std::wstring programFiles, host, expanded, programFilesX86;
    List expected;
  } cases[] = {
      {"host under Program Files", pf, L"C:\\Program Files\\Maker\\App", L"C:\\Program Files\\Maker\\App", x86,
       {PF, X86}},
      {"host under Program Files (x86)", pf, L"C:\\Program Files (x86)\\App", L"C:\\Program Files (x86)\\App", x86,
       {PF, X86}},
      {"host elsewhere", pf, L"D:\\Tools\\app", L"D:\\Tools\\app", x86, {PF, L"D:\\TOOLS\\APP", X86}},
      {"near-miss prefix", pf, L"C:\\Program Files Evil\\App", L"C:\\Program Files Evil\\App", x86,
       {PF, L"C:\\PROGRAM FILES EVIL\\APP", X86}},
      {"substituted drive", pf, L"S:\\App", L"D:\\Real\\App", x86, {PF, L"S:\\APP", L"D:\\REAL\\APP", X86}},
      {"substitution into Program Files", pf, L"S:\\App", L"C:\\Program Files\\App", x86,
       {PF, L"S:\\APP", X86}},
      {"substitution differing in case only", pf, L"S:\\App", L"s:\\app", x86, {PF, L"S:\\APP", X86}},
      {"no host folder", pf, L"", L"", x86, {PF, X86}},
      {"queries failed", L"", L"D:\\App", L"D:\\App", L"", {PF, L"D:\\APP", X86}},
      // Started through short names: decided by the long forms.
      {"short name inside Program Files", pf, L"C:\\PROGRA~1\\App", L"C:\\PROGRA~1\\App", x86, {PF, X86}},
      {"short name elsewhere", pf, L"D:\\TOOLSF~1\\app", L"D:\\TOOLSF~1\\app", x86,
       {PF, L"D:\\TOOLS FOLDER\\APP", X86}},
      {"other Program Files", L"E:\\Programme", L"C:\\Program Files\\App", L"C:\\Program Files\\App",
       L"E:\\Programme (x86)", {L"E:\\PROGRAMME", L"C:\\PROGRAM FILES\\APP", L"E:\\PROGRAMME (X86)"}},
  };
  // The long forms the system would give; anything else "does not exist" (empty).
  const detail::LongPathCall longPath = [](const std::wstring& path) -> std::wstring {
    // These comparisons are case-sensitive, so the long form has to be asked for before the path
    // is put in upper case: D:\TOOLSF~1\APP would get the empty answer.
    if (path == L"C:\\PROGRA~1\\App") return L"C:\\Program Files\\App";
    if (path == L"D:\\TOOLSF~1\\app") return L"D:\\Tools Folder\\app";
    // Most rows end here, for example D:\Tools\app, and still expect their host folder in the
    // list. An empty answer must therefore leave the path as it was.
    return L"";
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::trustedPathList(c.programFiles, c.host, c.expanded, c.programFilesX86, longPath),
              c.expected)
        << c.what;
}

// Substitutions as the system would report them; full paths by the real GetFullPathNameW,
// which only rewrites the text and needs no drive to exist.
class Substitutions : public ::testing::Test {
protected:
  // The first function answers device queries, the second makes full paths. Both run only when a
  // test calls the code, after the whole fixture is built, so the first may use members declared
  // further down.
  detail::DriveCalls calls{
      [this](const std::wstring& device, std::wstring& target) {
        // Recorded as asked, before the upper-casing below, so a test sees the exact text of the
        // query.
        queried.push_back(device);
        // Device names are not case-sensitive.
        std::wstring name = device;
        for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
        const auto found = targets.find(name);
        if (found == targets.end()) return false;
        target = found->second;
        return true;
      },
      [](const std::wstring& path, std::wstring& full) {
        wchar_t buffer[1024];
        // On success the result is the length without the terminating null. If the buffer is too
        // small it is the size needed, so a value of 1024 or more means the buffer holds no usable
        // path.
        const DWORD n = GetFullPathNameW(path.c_str(), 1024, buffer, nullptr);
        if (n == 0 || n >= 1024) return false;
        full.assign(buffer, n);
        return true;
      }};
  std::map<std::wstring, std::wstring> targets{
      {L"S:", L"\\??\\D:\\Real\\Folder"},
      {L"T:", L"\\??\\UNC\\server\\share\\sub"},
      {L"U:", L"\\??\\D:\\"},
      {L"V:", L"\\Device\\HarddiskVolume3"},
      {L"W:", L"\\??\\Volume{12345678-1234-1234-1234-123456789abc}"},
  };
  // Device names in the order they were asked about, filled by the query above.
  std::vector<std::wstring> queried;
};

// The path is made full before the drive is replaced. S:\..\..\Program Files\x.dll first becomes
// S:\Program Files\x.dll, and only then does D:\Real\Folder take the place of S:. In the other
// order the dots would remove Real and Folder. The target of U: already ends in a backslash, and
// the result must not have two.
TEST_F(Substitutions, DriveIsReplacedByItsFolder) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expanded;  // null: not changed
  } cases[] = {
      {L"S:\\dir\\file.lsp", L"D:\\Real\\Folder\\dir\\file.lsp"},
      {L"s:/dir/file.lsp", L"D:\\Real\\Folder\\dir\\file.lsp"},
      // ".." stops at the substituted drive's root instead of climbing out of its folder.
      {L"S:\\..\\..\\Program Files\\x.dll", L"D:\\Real\\Folder\\Program Files\\x.dll"},
      {L"S:\\a\\.\\b\\..\\c", L"D:\\Real\\Folder\\a\\c"},
      {L"T:\\x.lsp", L"\\\\server\\share\\sub\\x.lsp"},
      {L"U:\\x.lsp", L"D:\\x.lsp"},
      {L"V:\\x.lsp", nullptr},   // an ordinary volume
      {L"W:\\x.lsp", nullptr},   // a target without a drive
      {L"Q:\\x.lsp", nullptr},   // the query fails
      {L"dir\\x.lsp", nullptr},  // relative
      {L":\\x.lsp", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    std::wstring path = c.path;
    const bool changed = detail::expandSubstitutedDrive(calls, path);
    EXPECT_EQ(changed, c.expanded != nullptr) << c.path;
    // A false result has to leave the caller's path exactly as it was passed.
    EXPECT_EQ(path, c.expanded ? c.expanded : c.path) << c.path;
  }
}

// The first path has no colon and must cause no query at all; the second has two, and only S: may
// be asked about. The single entry in the list proves both.
TEST_F(Substitutions, OnlyTheTextBeforeTheFirstColonIsAskedAbout) {
  std::wstring path = L"relative\\file";
  EXPECT_FALSE(detail::expandSubstitutedDrive(calls, path));
  path = L"S:\\a:b";
  detail::expandSubstitutedDrive(calls, path);
  EXPECT_EQ(queried, std::vector<std::wstring>{L"S:"});
}

TEST_F(Substitutions, ResultsLongerThan259CharactersAreRefused) {
  const std::wstring base = L"D:\\Real\\Folder";  // what S: stands for
  // The folder has 14 characters, so 259 - 14 - 1 = 244 letters follow the backslash. The path
  // itself is only 247 long, but its expansion is 14 + 1 + 244 = 259, which is MAX_PATH less the
  // terminating null.
  std::wstring fits = L"S:\\" + std::wstring(259 - base.size() - 1, L'a');
  // Must be built before the first call, which replaces the text of fits by its expansion. Its own
  // expansion would have 260 characters.
  std::wstring tooLong = fits + L"a";
  EXPECT_TRUE(detail::expandSubstitutedDrive(calls, fits));
  EXPECT_EQ(fits.size(), 259u);
  const std::wstring before = tooLong;
  EXPECT_FALSE(detail::expandSubstitutedDrive(calls, tooLong));
  EXPECT_EQ(tooLong, before);
}

// The results are 0 for valid, 1 for not trusted and -1 for no signature. The status alone decides
// except for kNoSignature, where the last error does: 0x800B0001, 0x800B0003 and 0x800B0100 mean
// that there is no signature, while the other values in the table, 0 included, give 1.
TEST(EmbeddedSignature, EveryResultOfTheCheckMaps) {
  constexpr LONG kNoSignature = static_cast<LONG>(0x800B0100);
  struct Case {
    DWORD status;
    DWORD lastError;
    int expected;
  } cases[] = {
      {0, 0, 0},
      {0x80092026, 0, 1},  // security settings forbid it
      {0x80096010, 0, 1},  // bad digest: altered after signing
      {0x800B0004, 0, 1},  // subject not trusted
      {0x800B0111, 0, 1},  // explicitly distrusted
      {0x800B0109, 0, -1}, // untrusted root: anything else
      {0x800B0003, 0, -1}, // subject form unknown (a text file)
      {2, 2, -1},          // missing file
      {static_cast<DWORD>(kNoSignature), 0x800B0001, -1},
      {static_cast<DWORD>(kNoSignature), 0x800B0003, -1},
      {static_cast<DWORD>(kNoSignature), 0x800B0100, -1},
      {static_cast<DWORD>(kNoSignature), 0, 1},
      {static_cast<DWORD>(kNoSignature), 0x80096019, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::signatureResult(static_cast<LONG>(c.status), c.lastError), c.expected)
        << std::hex << c.status << " / " << c.lastError;
    // The same through the call, with the last error as the call left it.
    const detail::TrustCall call = [&](HWND, GUID*, void*, DWORD& lastError) {
      // The last error travels through the parameter, so nothing that runs after the call can
      // overwrite it.
      lastError = c.lastError;
      return static_cast<LONG>(c.status);
    };
    EXPECT_EQ(detail::verifyEmbeddedSignature(call, L"C:\\x.dll"), c.expected) << std::hex << c.status;
  }
}

// The checks run inside the replacement call, while the structures passed to it are sure to exist.
TEST(EmbeddedSignature, AsksForAFileCheckWithoutUserInterfaceOrRevocation) {
  const wchar_t* path = L"C:\\modules\\x.dll";
  int calls = 0;
  const detail::TrustCall call = [&](HWND window, GUID* action, void* data, DWORD& lastError) {
    ++calls;
    lastError = 0;
    // The macro expands to a braced initializer, so it needs a variable before it can be compared.
    const GUID verifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(IsEqualGUID(*action, verifyV2));
    const auto* bytes = static_cast<const unsigned char*>(data);
    DWORD size = 0;
    // The structure starts with its size: the 80-byte head plus one 8-byte pointer make 88.
    // Copying the bytes out avoids reading them through a type that lacks the last member.
    std::memcpy(&size, bytes, 4);
    EXPECT_EQ(size, 88u);
    // The 80-byte head is laid out as MinGW's WINTRUST_DATA; the tail is the signature
    // settings pointer, which stays null.
    WINTRUST_DATA head;
    std::memcpy(&head, bytes, sizeof head);
    EXPECT_EQ(head.pPolicyCallbackData, nullptr);
    EXPECT_EQ(head.pSIPClientData, nullptr);
    EXPECT_EQ(head.dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(head.fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_NONE));
    EXPECT_EQ(head.dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    EXPECT_EQ(head.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_IGNORE));
    EXPECT_EQ(head.hWVTStateData, nullptr);
    EXPECT_EQ(head.pwszURLReference, nullptr);
    EXPECT_EQ(head.dwProvFlags, 0u);
    EXPECT_EQ(head.dwUIContext, 0u);
    // Starts as non-null, so the null expected below can only come from the copied bytes.
    void* settings = reinterpret_cast<void*>(1);
    std::memcpy(&settings, bytes + 80, sizeof settings);
    EXPECT_EQ(settings, nullptr);
    // pFile is a member of a union and is the valid one because dwUnionChoice is WTD_CHOICE_FILE.
    const WINTRUST_FILE_INFO* file = head.pFile;
    // On 64-bit Windows: a 4-byte size, 4 bytes of padding and three 8-byte members.
    EXPECT_EQ(file->cbStruct, 32u);
    // Compares the pointers, not the text: the caller's string must be handed on without a copy.
    EXPECT_EQ(file->pcwszFilePath, path);
    EXPECT_EQ(file->hFile, nullptr);
    EXPECT_EQ(file->pgKnownSubject, nullptr);
    return 0L;
  };
  EXPECT_EQ(detail::verifyEmbeddedSignature(call, path), 0);
  // Without this count the test would also pass if the function returned 0 and never made the
  // call.
  EXPECT_EQ(calls, 1);
}

}  // namespace
