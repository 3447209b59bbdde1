// Process services: start-up defaults in child processes, queries, launching and ending
// processes, the CPU sampler, platform constants and blob URLs.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "filesystem/fs_fixture.h"
#include "pal/process.h"
#include "pal/string.h"
#include "process/process_rules.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Process = Tessmark::Meridox::PAL::Process;
namespace Rules = Tessmark::Meridox::PAL::Process::Detail;
using mxpal::test::fixtureFolder;
using mxpal::test::runChild;
using mxpal::test::TempFolder;

std::string utf8(const std::wstring& text) {
  std::string out;
  PAL::UnicodeConvert::wideCharToUtf8(text.c_str(), out);
  return out;
}

// ---- Path-list purging ----

TEST(PurgePathList, DropsFoldersHoldingTheFileWithTheSeparatorsAfterThem) {
  // Serves as the whole file system for the table. Lookups match the exact spelling, so the rows
  // also fix how a candidate is joined: "D:/c/" must be asked as "D:/c/mxgs.dll" and "C:\b\" as
  // "C:\b\mxgs.dll", with no second separator.
  const std::set<std::wstring> holders = {L"C:\\b\\mxgs.dll", L"C:\\q;x\\mxgs.dll",
                                          L"D:/c/mxgs.dll"};
  auto exists = [&](const std::wstring& candidate) { return holders.count(candidate) > 0; };
  // The 259-character entry ends the purge: the "C:\b" behind it stays in the expected text,
  // although the same folder at the front is dropped. One character less and the scan goes on, so
  // the last "C:\b" is removed after the 258-character entry.
  const std::wstring longFolder(259, L'x');
  const std::wstring longest(258, L'y');
  const std::wstring nearLimit(251, L'z');  // + "\mxgs.dll" makes 260
  struct Case {
    std::wstring list, expected;
  };
  // A dropped folder takes all separators behind it but not the one before it: "C:\a;C:\b;;;C:\c"
  // becomes "C:\a;C:\c", while "C:\a;C:\b" leaves "C:\a;". Quotes are taken off for the lookup,
  // and a semicolon between them does not split the entry. Empty entries, quoted or not, stay when
  // no dropped folder precedes them.
  const Case cases[] = {
      {L"C:\\a;C:\\b;C:\\c", L"C:\\a;C:\\c"},
      {L"C:\\a;C:\\b;;;C:\\c", L"C:\\a;C:\\c"},
      {L"C:\\b\\;C:\\a", L"C:\\a"},
      {L"C:\\a;C:\\b", L"C:\\a;"},
      {L";;C:\\b;C:\\a;", L";;C:\\a;"},
      {L"C:\\a;D:/c/;C:\\d", L"C:\\a;C:\\d"},
      {L"C:\\a;\"C:\\b\";C:\\c", L"C:\\a;C:\\c"},
      {L"C:\\a;\"C:\\q;x\";C:\\c", L"C:\\a;C:\\c"},
      {L"C:\\a;\"\";C:\\c", L"C:\\a;\"\";C:\\c"},
      {L"C:\\a;C:\\c", L"C:\\a;C:\\c"},
      {L"", L""},
      {L"C:\\b;" + longFolder + L";C:\\b", longFolder + L";C:\\b"},
      {L"C:\\b;" + longest + L";C:\\b", longest + L";"},
      {nearLimit + L";C:\\b", nearLimit + L";"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rules::purgePathList(c.list, L"mxgs.dll", exists), c.expected) << utf8(c.list);

  // Candidates at the path limit are never looked up.
  std::vector<std::wstring> asked;
  // The first entry is 251 characters and gives a candidate of 260, which is skipped. The second
  // is 250 and gives 259, which is asked. That one recorded call also shows that the skipped entry
  // does not stop the scan.
  Rules::purgePathList(nearLimit + L";" + longest.substr(0, 250),
                       L"mxgs.dll", [&](const std::wstring& p) { asked.push_back(p); return false; });
  EXPECT_EQ(asked, std::vector<std::wstring>{longest.substr(0, 250) + L"\\mxgs.dll"});
}

// Three real folders a, gs and c; gs holds "mxgs.dll".
struct PathFolders {
  PathFolders() {
    for (const wchar_t* folder : {L"a", L"gs", L"c"}) CreateDirectoryW((temp / folder).c_str(), nullptr);
    EXPECT_TRUE(mxpal::test::writeFile(temp / L"gs\\mxgs.dll", "x"));
  }
  // Must stay the first member: list and purged are initialised in declaration order and build
  // their text from it. They need only the names, so it does not matter that the folders are
  // created later, in the constructor body.
  TempFolder temp;
  const std::wstring list = temp / L"a" + L";" + temp / L"gs" + L";" + temp / L"c";
  const std::wstring purged = temp / L"a" + L";" + temp / L"c";
};

TEST(PurgePathList, ProductRootStringLooksAtTheRealFolders) {
  const PathFolders folders;
  // Runs the same purge against the disk. The second call feeds the result back in and must change
  // nothing, and both an empty and a null list give an empty string.
  EXPECT_EQ(Process::purgeProductRootPathString(folders.list.c_str()), folders.purged);
  EXPECT_EQ(Process::purgeProductRootPathString(folders.purged.c_str()), folders.purged);
  EXPECT_EQ(Process::purgeProductRootPathString(L""), L"");
  EXPECT_EQ(Process::purgeProductRootPathString(nullptr), L"");
}

// ---- Start-up defaults, each in a child with its own environment ----

TEST(ProcessDefaults, PathCleanUpNeedsTheCoreModuleAndNoBinOverride) {
  // The path is purged only when the module comes from the "mxcore" folder and neither CBIN nor
  // GBIN is set. The error-mode switch is independent of that: the last row has no core module and
  // still expects 0x8001.
  const PathFolders folders;
  const std::wstring& path = folders.list;
  const std::wstring& purged = folders.purged;
  struct Case {
    const wchar_t* name;
    std::wstring module;  // fixture folder of MxCore.dll, or "-"
    // The rows build this with an explicit length that counts the closing NUL, such as 10 for the
    // nine characters of "CBIN=C:\x". Without the count the NUL would be lost and the entry would
    // not be terminated. The last row gives the switch an empty value, so its presence is what
    // counts.
    std::wstring extra;     // further variables, NUL-separated
    std::wstring expectedPath;
    // 0x8001 is SEM_FAILCRITICALERRORS (1) together with SEM_NOOPENFILEERRORBOX (0x8000); 0 is the
    // mode expected when the switch is absent.
    unsigned errorMode;
  };
  const std::wstring core = fixtureFolder(L"mxcore");
  // The heap options cannot be checked here: Wine reports no front end for any heap.
  const Case cases[] = {
      {L"core module", core, L"", purged, 0},
      {L"errors off", core, std::wstring(L"MXDISABLESYSTEMERRORS=1", 24), purged, 0x8001},
      {L"CBIN set", core, std::wstring(L"CBIN=C:\\x", 10), path, 0},
      {L"GBIN set", core, std::wstring(L"GBIN=C:\\x", 10), path, 0},
      {L"one export", fixtureFolder(L"mxcore-product"), L"", path, 0},
      {L"no exports", fixtureFolder(L"mxcore-none"), L"", path, 0},
      {L"no core module", L"-", std::wstring(L"MXDISABLESYSTEMERRORS=", 23), path, 0x8001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    // An environment block is a run of NUL-terminated NAME=value strings ended by an empty one.
    // The NULs are appended as counted strings because a plain literal would stop at the first of
    // them.
    std::wstring block = L"PATH=" + path + std::wstring(1, L'\0');
    block += c.extra;
    block += std::wstring(2, L'\0');
    auto child = runChild(L"process_child.exe", L"defaults \"" + c.module + L"\"",
                          L"", block.c_str());
    ASSERT_EQ(child.exitCode, 0u) << child.output;
    // The searches below include the newline, so carriage returns have to go first. The newline
    // makes the whole rest of the line match, so an expected value cannot pass as the mere
    // beginning of a longer one.
    std::erase(child.output, '\r');
    EXPECT_NE(child.output.find("path=" + utf8(c.expectedPath) + "\n"), std::string::npos)
        << child.output;
    // The mode is searched as decimal text: 0x8001 has to appear as "errormode=32769".
    EXPECT_NE(child.output.find("errormode=" + std::to_string(c.errorMode) + "\n"),
              std::string::npos)
        << child.output;
  }
}

// ---- Queries ----

TEST(ProcessQueries, ThisProcess) {
  wchar_t image[MAX_PATH];
  GetModuleFileNameW(nullptr, image, MAX_PATH);
  EXPECT_EQ(Process::getImagePath(), image);
  EXPECT_EQ(Process::getCurrentProcessId(), GetCurrentProcessId());
  EXPECT_TRUE(Process::isProcessRunning(GetCurrentProcessId()));
  // This id fits in 32 bits, so the answer has to come from looking for the process and not from
  // the check on wider ids that the Launch tests cover.
  EXPECT_FALSE(Process::isProcessRunning(0xFFFFFFF0ull));

  // The library's whole seconds lie between the system's counts taken before and after.
  const auto seconds = [](const FILETIME& t) {
    // FILETIME counts units of 100 ns, so 10000000 of them make a second. The division drops the
    // fraction, 19999999 units giving 1, so the system's counts are whole seconds like the
    // library's and can bound them on both sides.
    return static_cast<long long>(((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000000);
  };
  FILETIME c, e, k0, u0, k1, u1;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &c, &e, &k0, &u0));
  // Starting at -1 makes an output that was never written fail the lower bound.
  long long kernel = -1, user = -1;
  ASSERT_TRUE(Process::getKernelUserTimes(kernel, user));
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &c, &e, &k1, &u1));
  EXPECT_GE(kernel, seconds(k0));
  EXPECT_LE(kernel, seconds(k1));
  EXPECT_GE(user, seconds(u0));
  EXPECT_LE(user, seconds(u1));
}

TEST(ProcessQueries, MultipleSessionsCountsProcessesOfTheSameExecutable) {
  // The baseline must be taken before the holder starts, because any other process of this
  // executable would turn the answer into 1.
  auto alone = runChild(L"sessions_child.exe", L"");
  ASSERT_EQ(alone.exitCode, 0u) << alone.output;
  EXPECT_NE(alone.output.find("multiple=0"), std::string::npos) << alone.output;

  // A second process of the same file, started (and ended) by the library itself.
  const std::wstring program = mxpal::test::binFolder() + L"\\sessions_child.exe";
  // The sleep also limits the holder's life to 30 seconds should the test stop before it ends the
  // process.
  const unsigned long long holder = Process::launchProcess(utf8(program).c_str(), "sleep 30000");
  ASSERT_NE(holder, 0u);
  // The holder counts once its modules are loaded; ask until then.
  std::string answer;
  // Each attempt starts a fresh child that counts anew. The loop leaves at the first "multiple=1"
  // and gives up after 50 attempts, and the holder is ended before the answer is judged.
  for (int attempt = 0; attempt < 50 && answer.find("multiple=1") == std::string::npos; ++attempt)
    answer = runChild(L"sessions_child.exe", L"").output;
  Process::terminateProcess(holder);
  EXPECT_NE(answer.find("multiple=1"), std::string::npos) << answer;
}

TEST(ProcessQueries, WorkingSetFloors) {
  using Target = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  constexpr std::uint64_t MiB = 1 << 20;
  // The two sizes have separate floors of 4 MiB and 8 MiB, and a size already above its floor is
  // kept: {16, 4} MiB becomes {16, 8}. When both floors are met there is no target at all, which
  // is different from a target equal to the current sizes.
  const std::pair<std::pair<std::uint64_t, std::uint64_t>, Target> cases[] = {
      {{200 * 1024, 1380 * 1024}, Target{{4 * MiB, 8 * MiB}}},
      {{4 * MiB, 8 * MiB}, std::nullopt},
      {{16 * MiB, 64 * MiB}, std::nullopt},
      {{16 * MiB, 4 * MiB}, Target{{16 * MiB, 8 * MiB}}},
      {{1 * MiB, 64 * MiB}, Target{{4 * MiB, 64 * MiB}}},
  };
  for (const auto& [sizes, expected] : cases)
    EXPECT_EQ(Rules::workingSetTarget(sizes.first, sizes.second), expected) << sizes.first;
  // The real call works on this process (Wine's working-set calls are stubs, so the sizes
  // it reports afterwards show nothing).
  Process::adjustWorkingSet();
}

// ---- Launching and ending ----

class Launch : public testing::Test {
protected:
  // A copy of the sleeping helper at temp\relative.
  std::wstring sleeper(const std::wstring& relative) {
    const std::wstring target = temp_ / relative;
    // Only the last folder of the target is created, so relative may name at most one new folder.
    // For a bare file name this is the temporary folder itself, and the failure to create it again
    // is ignored.
    const size_t slash = target.find_last_of(L'\\');
    CreateDirectoryW(target.substr(0, slash).c_str(), nullptr);
    EXPECT_TRUE(CopyFileW((fixtureFolder(L"sleeper") + L"\\sleeper.exe").c_str(), target.c_str(), FALSE));
    return target;
  }
  static std::wstring imageOf(HANDLE process) {
    wchar_t path[MAX_PATH];
    // In and out: the buffer's capacity before the call, the length without terminator after it. A
    // failed query gives an empty string, which matches no program path.
    DWORD size = MAX_PATH;
    return QueryFullProcessImageNameW(process, 0, path, &size) ? std::wstring(path, size) : L"";
  }
  // Waits for the process to end (true) or gives up after timeoutMs.
  static bool ended(HANDLE process, DWORD timeoutMs = 20000) {
    // The handle needs SYNCHRONIZE access. With a timeout of 0 this only looks at the state and
    // does not wait.
    return WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
  }
  TempFolder temp_;
};

TEST_F(Launch, AProgramPathWithSpacesRunsThatProgram) {
  // The text before the space names a program too: without quoting, the system would run it.
  sleeper(L"sp.exe");
  const std::wstring program = sleeper(L"sp ace \u00fc\\prog.exe");
  const unsigned long long id = Process::launchProcess(utf8(program).c_str(), "30000");
  ASSERT_NE(id, 0u);
  // Opened while the process runs, so that its exit code can still be read after it has ended.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(id));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(CompareStringOrdinal(imageOf(process).c_str(), -1, program.c_str(), -1, TRUE) ==
              CSTR_EQUAL) << utf8(imageOf(process));
  EXPECT_TRUE(Process::isProcessRunning(id));
  Process::terminateProcess(id);
  ASSERT_TRUE(ended(process));
  // Starts at a value other than the expected 0, so a failed read cannot pass for a clean ending.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);
  // The handle above is still open, so the ended process object still exists. The query must
  // therefore tell an ended process from a running one, not merely find that the id can be opened.
  EXPECT_FALSE(Process::isProcessRunning(id));
  CloseHandle(process);

  // A quoted program is taken as it is.
  const unsigned long long quoted = Process::launchProcess(("\"" + utf8(program) + "\"").c_str(), "0");
  EXPECT_NE(quoted, 0u);
  EXPECT_EQ(Process::launchProcess(utf8(temp_ / L"missing.exe").c_str(), nullptr), 0u);
  EXPECT_EQ(Process::launchProcess(nullptr, "x"), 0u);
}

// A program text that names no file as a whole is a command line of its own.
TEST_F(Launch, AWholeCommandAsTheProgramRunsAsGiven) {
  const unsigned long long id = Process::launchProcess("C:\\windows\\system32\\cmd.exe /c exit 3", nullptr);
  ASSERT_NE(id, 0u);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(id));
  ASSERT_NE(process, nullptr) << GetLastError();
  ASSERT_TRUE(ended(process));
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(process);
}

// The handles this process holds. Wine's GetProcessHandleCount always reports 0 (no live
// process holds none), so there the process's own handle values are probed one by one. (Asking
// the system for every process's handles instead made processes starting meanwhile hang.)
DWORD handleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  DWORD flags = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4)
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  return count;
}

TEST_F(Launch, LaunchesLeaveNoHandleBehind) {
  const std::wstring program = sleeper(L"handles.exe");
  // The first launch may open handles that stay for the process's life (loaded modules, the
  // console, keys): counted from after it.
  const unsigned long long first = Process::launchProcess(utf8(program).c_str(), "0");
  ASSERT_NE(first, 0u);
  const DWORD before = handleCount();
  ASSERT_GT(before, 0u) << "the handles could not be counted";
  constexpr int kLaunches = 5;
  for (int i = 0; i < kLaunches; ++i) EXPECT_NE(Process::launchProcess(utf8(program).c_str(), "0"), 0u);
  const DWORD after = handleCount();
  EXPECT_LT(after, before + kLaunches) << before << " -> " << after;
}

TEST_F(Launch, IdsWiderThan32BitsNameNoProcess) {
  // Process ids are 32-bit: a wider value must not be cut down to the id of a running process.
  const std::wstring program = sleeper(L"wide-id.exe");
  const unsigned long long id = Process::launchProcess(utf8(program).c_str(), "30000");
  ASSERT_NE(id, 0u);
  HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                               FALSE, DWORD(id));
  ASSERT_NE(process, nullptr);
  // The low 32 bits are the id of the running helper, so a plain cast to DWORD would find that
  // process in the query and end it in the call below.
  const unsigned long long wide = id | (1ull << 32);
  EXPECT_FALSE(Process::isProcessRunning(wide));
  Process::terminateProcess(wide);
  // Still running: it ends with the code given here, not with the library's 0.
  TerminateProcess(process, 77);
  ASSERT_TRUE(ended(process));
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 77u);
  CloseHandle(process);
}

TEST_F(Launch, CommandLines) {
  const std::wstring args = L"-a \"b c\"";
  struct Case {
    std::wstring program;
    const std::wstring* arguments;
    std::wstring expected;
  };
  // The files that exist, for the cases below.
  const auto isFile = [](const std::wstring& path) {
    return path == L"C:\\sp ace\\prog.exe" || path == L"C:\\sp\tace\\prog.exe" || path == L"notepad";
  };
  const Case cases[] = {
      {L"C:\\sp ace\\prog.exe", &args, L"\"C:\\sp ace\\prog.exe\" -a \"b c\""},
      {L"C:\\sp\tace\\prog.exe", nullptr, L"\"C:\\sp\tace\\prog.exe\""},
      {L"\"C:\\sp ace\\prog.exe\"", &args, L"\"C:\\sp ace\\prog.exe\" -a \"b c\""},
      {L"notepad", &args, L"notepad -a \"b c\""},
      {L"notepad", nullptr, L"notepad"},
      // No file of that whole name: a command of its own, kept as given.
      {L"C:\\sp ace\\other.exe", nullptr, L"C:\\sp ace\\other.exe"},
      {L"C:\\windows\\system32\\cmd.exe /c exit 3", nullptr, L"C:\\windows\\system32\\cmd.exe /c exit 3"},
      {L"cmd.exe /c", &args, L"cmd.exe /c -a \"b c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::launchCommandLine(c.program, c.arguments, isFile), c.expected);

  EXPECT_EQ(Rules::quoteArgument(L"prog.exe"), L"\"prog.exe\"");
  EXPECT_EQ(Rules::quoteArgument(L"my prog*.exe"), L"\"my prog*.exe\"");
  EXPECT_EQ(Rules::quoteArgument(L"odd\\"), L"\"odd\\\\\"");
  EXPECT_EQ(Rules::quoteArgument(L"x\" /IM \"*"), std::nullopt);
}

TEST_F(Launch, TerminateByImageNameEndsEveryCopyAndRefusesQuotes) {
  // Ending by image name reaches processes outside this test, so the name carries this process's
  // id to keep it apart from other runs.
  const std::wstring name = L"mxpal-kill-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const std::wstring program = sleeper(name);
  std::vector<HANDLE> copies;
  for (int i = 0; i < 2; ++i) {
    const unsigned long long id = Process::launchProcess(utf8(program).c_str(), "30000");
    ASSERT_NE(id, 0u);
    copies.push_back(OpenProcess(SYNCHRONIZE, FALSE, DWORD(id)));
    ASSERT_NE(copies.back(), nullptr);
  }
  // A name that would carry a second filter naming the copies is refused, not run.
  Process::terminateProcess(("none\" /IM \"" + utf8(name)).c_str());
  // Both copies must still run here, otherwise the kill by their real name below would prove
  // nothing.
  for (HANDLE copy : copies) EXPECT_FALSE(ended(copy, 0));

  Process::terminateProcess(utf8(name).c_str());
  for (HANDLE copy : copies) {
    EXPECT_TRUE(ended(copy));
    CloseHandle(copy);
  }
}

TEST_F(Launch, TheKillToolIsTheSystemsNotOneFoundInTheFolderOrOnPath) {
  // A stand-in "taskkill.exe" that ends nothing, in the current folder and first on PATH.
  const std::wstring decoy = sleeper(L"decoy\\taskkill.exe");
  const std::wstring decoyFolder = decoy.substr(0, decoy.find_last_of(L'\\'));
  const std::wstring name = L"mxpal-decoy-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const unsigned long long id = Process::launchProcess(utf8(sleeper(name)).c_str(), "30000");
  ASSERT_NE(id, 0u);
  HANDLE target = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
  ASSERT_NE(target, nullptr);

  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  // Sized for the longest environment value Windows allows, 32767 characters and a terminator,
  // then cut to the length the call returns.
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), DWORD(path.size())));
  // Asserted before PATH is changed, so leaving the test here does not carry a changed PATH into
  // later tests.
  ASSERT_TRUE(SetCurrentDirectoryW(decoyFolder.c_str()));
  SetEnvironmentVariableW(L"PATH", (decoyFolder + L";" + path).c_str());
  Process::terminateProcess(utf8(name).c_str());
  // Folder and PATH are process-wide. Both are put back straight after the call, ahead of the
  // checks.
  SetEnvironmentVariableW(L"PATH", path.c_str());
  SetCurrentDirectoryW(folder);

  EXPECT_TRUE(ended(target)) << "the decoy ran instead of the system's tool";
  // If the kill by name did not work, the helper is ended by id so that it does not outlive the
  // test for the rest of its 30 seconds.
  if (!ended(target, 0)) Process::terminateProcess(id);
  CloseHandle(target);
}

TEST(ProcessControl, NullNameEndsTheCallingProcessWithCode1) {
  // The call ends whichever process makes it, so a child has to make it.
  const auto child = runChild(L"process_child.exe", L"terminate-self");
  EXPECT_EQ(child.exitCode, 1u) << child.output;
}

// ---- CPU sampler ----

TEST(CpuSampler, UsageFromTwoSamples) {
  // The arguments are idle, kernel and user time between two samples. The result is the busy share
  // of kernel plus user: for 300, 400, 200 the total is 600 and 300 of it is busy, giving 50.
  // Fractions are dropped, so 1 of 3 gives 33, and a total of 0 gives no result instead of a
  // division by zero.
  EXPECT_EQ(Rules::cpuUsagePercent(0, 0, 0), std::nullopt);
  EXPECT_EQ(Rules::cpuUsagePercent(100, 100, 0), 0);
  EXPECT_EQ(Rules::cpuUsagePercent(0, 50, 50), 100);
  EXPECT_EQ(Rules::cpuUsagePercent(300, 400, 200), 50);  // kernel includes idle
  EXPECT_EQ(Rules::cpuUsagePercent(2, 2, 1), 33);
}

TEST(CpuSampler, SamplesOnceASecondAfterStartingAtZero) {
  namespace Performance = PAL::Performance;
  Performance::Initialize();
  EXPECT_EQ(Performance::CpuUsage(), 0) << "no sample yet";
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(Performance::CpuCores(), static_cast<int>(info.dwNumberOfProcessors));
  const int memory = Performance::MemUsage();
  EXPECT_GE(memory, 0);
  EXPECT_LE(memory, 100);

  // With a thread keeping a processor busy, the first sample shows use.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) {
    }
  });
  int usage = 0;
  // Polls for at most 100 times 50 ms, five seconds, which leaves room for several one-second
  // samples, and stops at the first value above 0.
  for (int i = 0; i < 100 && usage == 0; ++i) {
    Sleep(50);
    usage = Performance::CpuUsage();
  }
  // The flag has to be set before the join, or the busy loop never ends. The join has to come
  // before the thread object is destroyed, which would otherwise terminate the program.
  stop = true;
  busy.join();
  EXPECT_GT(usage, 0);
  EXPECT_LE(usage, 100);

  // A new sampler starts again from zero; after Uninitialize the next query starts one.
  Performance::Initialize();
  EXPECT_EQ(Performance::CpuUsage(), 0);
  Performance::Uninitialize();
  EXPECT_EQ(Performance::CpuUsage(), 0);
  // The query just above started another sampler, so it is stopped again before the test ends.
  Performance::Uninitialize();
}

TEST(CpuSampler, ProcessExitsWhileTheSamplerRuns) {
  const auto child = runChild(L"process_child.exe", L"sampler-exit", L"", nullptr, 20000);
  EXPECT_EQ(child.exitCode, 0u) << child.output;
}

// ---- Constants, flags and hooks ----

TEST(Platform, ConstantsAndTheirNames) {
  namespace P = PAL::Platform;
  EXPECT_EQ(P::getTargetOS(), P::OperatingSystem::Win64);
  EXPECT_EQ(P::getTargetInstructionSet(), P::InstructionSet::Intel64);
  // Values beyond the named ones, on either side of the range, must give "Unknown"; the table
  // includes 8, -1 and 127 for that.
  const std::pair<int, const wchar_t*> systems[] = {
      {0, L"Unknown"}, {1, L"Win32"}, {2, L"Win64"}, {3, L"macOS"}, {4, L"iOS"},
      {5, L"Web"},     {6, L"UWP"},   {7, L"Android"}, {8, L"Unknown"}, {-1, L"Unknown"},
      {127, L"Unknown"}};
  for (const auto& [value, name] : systems)
    EXPECT_STREQ(P::getOperatingSystemAsString(static_cast<P::OperatingSystem>(value)), name) << value;
  const std::pair<int, const wchar_t*> sets[] = {
      {0, L"Unknown"}, {1, L"Intel32"}, {2, L"Intel64"}, {3, L"Arm32"}, {4, L"Arm64"},
      {5, L"Asmjs"},   {6, L"IntelIA64"}, {7, L"Unknown"}, {-128, L"Unknown"}};
  for (const auto& [value, name] : sets)
    EXPECT_STREQ(P::getInstructionSetAsString(static_cast<P::InstructionSet>(value)), name) << value;
  int major = -1, minor = -1;
  P::getOsVersion(major, minor);
  EXPECT_GE(major, 5);
  EXPECT_GE(minor, 0);
  EXPECT_GT(PAL::TickCount::getTickCount(), 0u);
}

TEST(ProcessFlags, ForegroundStartupStatusAndFixedAnswers) {
  EXPECT_FALSE(Process::isForegroundApplication());
  Process::setIsForegroundApplication(true);
  EXPECT_TRUE(Process::isForegroundApplication());
  // The flag outlives this test, so it is left as it was found. The status callback below is taken
  // back with null for the same reason, and having no callback reads as false.
  Process::setIsForegroundApplication(false);
  EXPECT_FALSE(Process::isForegroundApplication());

  namespace Status = PAL::NimbraStartupConfigStatus;
  EXPECT_FALSE(Status::isStartupConfigCommited());
  Status::setStatusCallback([] { return true; });
  EXPECT_TRUE(Status::isStartupConfigCommited());
  Status::setStatusCallback([] { return false; });
  EXPECT_FALSE(Status::isStartupConfigCommited());
  Status::setStatusCallback(nullptr);
  EXPECT_FALSE(Status::isStartupConfigCommited());

  EXPECT_TRUE(Process::isDCMPresent());
  EXPECT_FALSE(Process::isNimbra());
}

TEST(Blob, UrlsComeFromTheHostWhenOneIsRegistered) {
  namespace Blob = PAL::Blob;
  const std::filesystem::path drawing = L"C:\\drawings\\plan \u00e4.dwg";
  EXPECT_EQ(Blob::createUrl(drawing), drawing.wstring());
  struct Host final : Blob::BlobUrlHost {
    std::wstring createUrl(const std::filesystem::path& path) override {
      return L"blob://store/" + path.filename().wstring();
    }
  } host;
  Blob::setHost(&host);
  EXPECT_EQ(Blob::createUrl(drawing), L"blob://store/plan \u00e4.dwg");
  // Taken back before the local host goes out of scope, because the library was given its address.
  // Without a host the path comes back unchanged as the URL.
  Blob::setHost(nullptr);
  EXPECT_EQ(Blob::createUrl(drawing), drawing.wstring());
  EXPECT_TRUE(Blob::downloadToFile(L"blob://store/x", L"C:\\nowhere\\x"));
}

}  // namespace
