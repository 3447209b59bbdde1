// Crash reports end to end: a child installs the reporter and fails; the dump and the report
// it leaves are read back here.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "diagnostics/minidump_reader.h"
#include "pal/crashreport.h"
#include "pal/version.h"

namespace CrashReport = Tessmark::Meridox::PAL::CrashReport;
namespace fs = std::filesystem;
using mxpal::test::Minidump;

namespace {

// A fresh folder under the temporary folder, removed afterwards.
struct Scratch {
  fs::path folder;
  // The process id keeps test programs running side by side apart. Ids are used again, so a folder
  // left by an earlier run is emptied first; a failure here throws and fails the test.
  explicit Scratch(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    folder = fs::path(std::wstring(temp, n)) /
             (L"mxpal-crash-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~Scratch() {
    // The overload with an error code is needed because an exception leaving a destructor would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // Names come in whatever order the system lists them, so callers compare counts or sets, and
  // subfolders are not entered.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().wstring());
    return out;
  }
};

// What the child told about itself before it failed. A thread of 0 means that its line never came.
struct Crash {
  DWORD exitCode = 0;
  std::string output;
  unsigned long thread = 0;
  unsigned long long fault = 0;  // offset of the failing function in its module
};

constexpr DWORD kChildTimeoutMs = 240000;

// Starts the child with the kind, the quoted folder and any extra words, then picks two lines out
// of its output: "thread 4120" is read as decimal, "fault 1a40" as hexadecimal 0x1a40. The
// conversions stop at the first character that is no digit, so a carriage return at the end does
// no harm.
Crash runCrash(const std::wstring& kind, const fs::path& folder, const std::wstring& extra = L"") {
  // A dump takes seconds under Wine, many more on a loaded machine.
  const auto child = mxpal::test::runChild(L"crash_child.exe", kind + L" \"" + folder.wstring() + L"\" " + extra,
                                           L"", nullptr, kChildTimeoutMs);
  Crash c{child.exitCode, child.output};
  std::istringstream lines(child.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("thread ", 0) == 0) c.thread = std::strtoul(line.c_str() + 7, nullptr, 10);
    if (line.rfind("fault ", 0) == 0) c.fault = std::strtoull(line.c_str() + 6, nullptr, 16);
  }
  return c;
}

// As a parse failure does not stop the test, the caller's own checks then fail on the missing
// values.
Json::Value readJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  return root;
}

// The path class does the conversion from UTF-16. Its char8_t result has to be copied unit by
// unit, since std::string does not accept it.
std::string utf8(const std::wstring& text) {
  std::string out;
  for (const char8_t c : fs::path(text).u8string()) out += static_cast<char>(c);
  return out;
}

// Base 16 accepts the 0x in front: "0x10" gives 16. The value must be a JSON string.
unsigned long long hexValue(const Json::Value& v) { return std::strtoull(v.asCString(), nullptr, 16); }

// Case is ignored, as Windows does in paths. The length is compared first, or a short text would
// make the pointer start before its beginning.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && _stricmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

std::string fileName(const std::string& windowsPath) {
  const auto slash = windowsPath.find_last_of("\\/");
  return slash == std::string::npos ? windowsPath : windowsPath.substr(slash + 1);
}

// The one report and the one dump in the folder, and nothing else.
void expectOneReport(const Scratch& scratch, fs::path& report, fs::path& dump) {
  // A fatal assertion leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. With two files counted and both paths then required,
  // there must be one of each kind.
  const auto names = scratch.names();
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  for (const auto& name : names) {
    const fs::path p = scratch.folder / name;
    if (p.extension() == L".json") report = p;
    if (p.extension() == L".dmp") dump = p;
  }
  ASSERT_FALSE(report.empty());
  ASSERT_FALSE(dump.empty());
  // The shared stem is what ties a dump to its report.
  EXPECT_EQ(report.stem(), dump.stem());
}

// One row of the table below. The kind is at once the child's argument, the name of the scratch
// folder, the expected "scenario" field and the name of the test.
struct Failure {
  const wchar_t* kind;
  unsigned long code;
  const char* reason;
  const char* text;      // in the report's message
  bool inChild;          // the address lies in the child program
  bool inFunction;       // and in the function the child named
};

// The first four codes are the system's own exception codes; the others are the library's
// constants. Where the last flag is false, only the module of the address is checked.
const Failure kFailures[] = {
    {L"read", 0xC0000005, "exception", "Access Violation Reading 0x0010", true, true},
    {L"write", 0xC0000005, "exception", "Access Violation Writing 0x0020", true, true},
    {L"divide", 0xC0000094, "exception", "Integer Divide By Zero", true, true},
    // Met in the stack probe the compiler calls for the page-sized frame.
    {L"stack", 0xC00000FD, "exception", "Stack Overflow", true, false},
    {L"terminate", CrashReport::kTerminateCode, "terminate", "std::terminate called", true, false},
    {L"uncaught", CrashReport::kTerminateCode, "terminate", "uncaught exception: nobody catches this", true, false},
    {L"purecall", CrashReport::kPureCallCode, "purecall", "pure virtual function called", true, true},
    {L"assert", CrashReport::kAssertionCode, "assertion", "a fatal check failed", true, false},
};

// Empty, as it only ties the row type to the test; each test makes its own scratch folder.
class EachFailure : public testing::TestWithParam<Failure> {};

TEST_P(EachFailure, LeavesADumpAndAReportThatNameIt) {
  const Failure& c = GetParam();
  Scratch scratch(c.kind);
  const Crash crash = runCrash(c.kind, scratch.folder);
  ASSERT_NE(crash.thread, 0u) << crash.output;
  // The system's exceptions must still end the child with their own code. For the other reasons
  // the exit code is not checked.
  if (std::string(c.reason) == "exception") {
    EXPECT_EQ(crash.exitCode, c.code);
  }
  fs::path reportFile, dumpFile;
  ASSERT_NO_FATAL_FAILURE(expectOneReport(scratch, reportFile, dumpFile)) << crash.output;

  const Json::Value report = readJson(reportFile);
  EXPECT_EQ(report["reason"].asString(), c.reason);
  EXPECT_NE(report["message"].asString().find(c.text), std::string::npos) << report["message"].asString();
  const Json::Value& exception = report["exception"];
  EXPECT_EQ(hexValue(exception["code"]), c.code);
  EXPECT_EQ(exception["thread"].asUInt(), crash.thread);
  // Only the file names are compared, so the report may give the dump with or without its folder.
  EXPECT_EQ(fileName(report["dump"].asString()), utf8(dumpFile.filename().wstring()));
  if (c.inChild) {
    EXPECT_TRUE(endsWith(exception["module"].asString(), "\\crash_child.exe")) << exception["module"].asString();
    const auto offset = hexValue(exception["offset"]);
    // The three values must agree among themselves: address 0x140001a52 in a module at 0x140000000
    // has the offset 0x1a52.
    EXPECT_EQ(offset, hexValue(exception["address"]) - hexValue(exception["moduleBase"]));
    if (c.inFunction) {
      // The child gives the start of the function, while the fault lies some instructions into it.
      // With a start of 0x1a40, offsets from 0x1a40 to 0x1abf pass.
      EXPECT_GE(offset, crash.fault);
      EXPECT_LT(offset, crash.fault + 0x80);
    }
  }
  EXPECT_EQ(report["product"]["libraryVersion"].asString(), MXPAL_VERSION_STRING);

  // The failing thread, under the name the library gave it.
  bool threadFound = false;
  // The flag tells a thread missing from the list from one listed with wrong details, since the
  // checks inside would not run at all for the former.
  for (const Json::Value& t : report["threads"]) {
    if (t["id"].asUInt() != crash.thread) continue;
    threadFound = true;
    EXPECT_TRUE(t["faulting"].asBool());
    EXPECT_EQ(t["name"].asString(), "crash child main");
  }
  EXPECT_TRUE(threadFound);
  // Modules with what a support engineer needs to find their debugging files.
  bool library = false, runtime = false;
  for (const Json::Value& m : report["modules"]) {
    EXPECT_GT(m["size"].asUInt(), 0u);
    // The library is linked without a time stamp (reproducible builds); the C++ runtime has one.
    if (endsWith(m["path"].asString(), "\\libstdc++-6.dll")) {
      runtime = true;
      EXPECT_NE(hexValue(m["timeStamp"]), 0u);
    }
    if (!endsWith(m["path"].asString(), "\\MxPal.dll")) continue;
    library = true;
    EXPECT_EQ(m["version"].asString(), MXPAL_VERSION_STRING);
  }
  EXPECT_TRUE(library);
  EXPECT_TRUE(runtime);
  EXPECT_EQ(report["fields"]["scenario"].asString(), utf8(c.kind));
  // A quote in the field's name and a line break in its value show that names are escaped as well
  // as values.
  EXPECT_EQ(report["fields"]["quote\"d"].asString(), utf8(L"line\nbreak \u00e9\U0001F600"));
  EXPECT_GT(report["process"]["uptimeMilliseconds"].asUInt64(), 0u);

  // The dump's own record of the fault: the same code, on the same thread, whose stack it holds.
  const Minidump dump(dumpFile);
  ASSERT_TRUE(dump.valid());
  const auto recorded = dump.exception();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->code, c.code);
  EXPECT_EQ(recorded->threadId, crash.thread);
  // The report and the dump must name the same address.
  EXPECT_EQ(recorded->address, hexValue(exception["address"]));
  bool stack = false;
  for (const auto& t : dump.threads()) stack = stack || (t.id == crash.thread && t.stackSize > 0);
  EXPECT_TRUE(stack);
}

// GoogleTest builds test names from this, so each kind must be unique and made of plain letters or
// digits.
INSTANTIATE_TEST_SUITE_P(CrashReport, EachFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) { return utf8(info.param.kind); });

// The C runtime heap wrecked before the fault: the writer does without it.
TEST(CrashReport, AFaultWithADamagedHeapStillLeavesAReport) {
  Scratch scratch(L"heap");
  const Crash crash = runCrash(L"heap", scratch.folder);
  fs::path reportFile, dumpFile;
  ASSERT_NO_FATAL_FAILURE(expectOneReport(scratch, reportFile, dumpFile)) << crash.output;
  const Json::Value report = readJson(reportFile);
  EXPECT_EQ(report["reason"].asString(), "exception");
  EXPECT_EQ(report["exception"]["thread"].asUInt(), crash.thread);
  // No particular code is expected here, only that the report and the child's exit code agree.
  EXPECT_EQ(hexValue(report["exception"]["code"]), crash.exitCode);
  // The temporary reader is gone after this statement; the result is a copy and stays valid.
  const auto recorded = Minidump(dumpFile).exception();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->threadId, crash.thread);
}

TEST(CrashReport, TheFilterInstalledBeforeRunsOnceTheReportIsWritten) {
  Scratch scratch(L"chain");
  const Crash crash = runCrash(L"write", scratch.folder, L"chain");
  // The earlier filter looks for the report when it runs, so this line in the output proves the
  // order: first the report, then the filter.
  EXPECT_NE(crash.output.find("earlier filter: report present"), std::string::npos) << crash.output;
  EXPECT_EQ(crash.exitCode, 0xC0000005u);
}

TEST(CrashReport, OnlyTheNewestReportsAreKept) {
  Scratch scratch(L"keep");
  // Three old pairs, and the child is told to keep 2. The new report counts as one of them, so of
  // the old ones only the newest, 0000000003, stays, and the dumps go with their reports.
  for (const wchar_t* stem : {L"crash-20010101-000000-000-0000000001", L"crash-20010101-000000-000-0000000002",
                              L"crash-20010101-000000-000-0000000003"})
    for (const wchar_t* extension : {L".json", L".dmp"}) std::ofstream(scratch.folder / (std::wstring(stem) + extension)) << "{}";
  // Not a report by its name, so the clearing must leave it alone.
  std::ofstream(scratch.folder / L"notes.txt") << "not a report";
  runCrash(L"read", scratch.folder, L"keep 2");
  std::set<std::wstring> left;
  for (const auto& name : scratch.names())
    if (name.rfind(L"crash-2001", 0) == 0 || name == L"notes.txt") left.insert(name);
  EXPECT_EQ(left, (std::set<std::wstring>{L"crash-20010101-000000-000-0000000003.json",
                                          L"crash-20010101-000000-000-0000000003.dmp", L"notes.txt"}));
  // Two files of the old pair, two of the new one and the notes.
  EXPECT_EQ(scratch.names().size(), 5u);  // and the new report with its dump
}

TEST(CrashReport, AFolderThatCannotBeWrittenGivesUpQuietly) {
  Scratch scratch(L"unwritable");
  const fs::path folder = scratch.folder / L"reports";
  fs::create_directories(folder);
  const Crash crash = runCrash(L"write", folder, L"unwritable");
  // Failing to write a report must not change how the process ends.
  EXPECT_EQ(crash.exitCode, 0xC0000005u) << crash.output;
  // By now a plain file stands where the folder was, so nothing could be created beneath it. The
  // next check shows that nothing was put beside it either.
  EXPECT_TRUE(fs::is_regular_file(folder));
  EXPECT_EQ(scratch.names(), std::vector<std::wstring>{L"reports"});
}

TEST(CrashReport, AfterUninstallTheEarlierFilterHasTheFaultAndNoReportIsWritten) {
  Scratch scratch(L"uninstalled");
  // The reporter is taken out before the fault, so the earlier filter runs and finds no report.
  const Crash crash = runCrash(L"uninstalled", scratch.folder, L"chain");
  EXPECT_NE(crash.output.find("earlier filter: report missing"), std::string::npos) << crash.output;
  EXPECT_TRUE(scratch.names().empty());
}

// This and the terminate handler below serve as known addresses, to tell whether the library's
// handlers or the earlier ones are in place.
LONG WINAPI hostFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
void hostTerminate() { std::abort(); }

// Windows has no call that only reads the filter. It is swapped for a known one and put back at
// once, so for a moment hostFilter is the one installed.
LPTOP_LEVEL_EXCEPTION_FILTER currentFilter() {
  const auto current = SetUnhandledExceptionFilter(&hostFilter);
  SetUnhandledExceptionFilter(current);
  return current;
}

TEST(CrashReport, UninstallPutsBackWhatWasInstalledBefore) {
  Scratch scratch(L"inprocess");
  // The test runs in the test program itself, so its own two handlers are kept here and put back
  // at the end.
  const auto filterBefore = SetUnhandledExceptionFilter(&hostFilter);
  const auto terminateBefore = std::set_terminate(&hostTerminate);
  CrashReport::Options options;
  // None of these three nested folders exists yet, and install has to make them all.
  options.folder = (scratch.folder / L"made\\on\\install").wstring();
  ASSERT_TRUE(CrashReport::install(options));
  EXPECT_TRUE(fs::is_directory(scratch.folder / L"made\\on\\install"));
  EXPECT_EQ(CrashReport::reportFolder(), options.folder);
  EXPECT_NE(currentFilter(), &hostFilter);
  EXPECT_NE(std::get_terminate(), &hostTerminate);
  // While installed, a second call is refused. The checks after uninstall show that it did not
  // disturb what the first had saved.
  EXPECT_FALSE(CrashReport::install(options));  // once
  CrashReport::uninstall();
  EXPECT_FALSE(CrashReport::isInstalled());
  EXPECT_EQ(currentFilter(), &hostFilter);
  EXPECT_EQ(std::get_terminate(), &hostTerminate);
  EXPECT_TRUE(CrashReport::reportFolder().empty());
  // A folder that cannot be made (a file is in the way) installs nothing.
  std::ofstream(scratch.folder / L"file") << "x";
  options.folder = (scratch.folder / L"file\\below").wstring();
  EXPECT_FALSE(CrashReport::install(options));
  // The failed install must leave the earlier filter where it was.
  EXPECT_EQ(currentFilter(), &hostFilter);
  SetUnhandledExceptionFilter(filterBefore);
  std::set_terminate(terminateBefore);
}

}  // namespace
