// `crash <kind>`: starts this program again as a child that installs the crash reporter and
// fails in the way asked, then shows the dump and the report the child left.
#include <windows.h>

#include <json/json.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pal/crashreport.h"
#include "pal/diagnostics.h"
#include "pal/string.h"
#include "crash_faults.h"
#include "palinfo.h"

namespace palinfo {

namespace {

namespace CrashReport = Tessmark::Meridox::PAL::CrashReport;

// Each kind here needs a branch in child; without one the child would return kFailed without
// crashing.
constexpr const wchar_t* kKinds[] = {L"read", L"write", L"divide", L"stack", L"terminate", L"purecall"};

using namespace crashfaults;

// Runs in the second process. The reporter has to be installed before the fault, and the field
// with the kind is set beforehand because nothing after the fault can add it.
int child(const std::wstring& kind, const std::wstring& folder) {
  CrashReport::Options options;
  options.folder = folder;
  options.fields = {{L"palinfo", L"crash " + kind}};
  if (!CrashReport::install(options)) {
    error(L"could not install the crash reporter for " + palinfo::quoted(folder));
    return kFailed;
  }
  Tessmark::Meridox::PAL::Diagnostics::setCurrentThreadName("palinfo crash");
  if (kind == L"read") return readFault();
  if (kind == L"write") writeFault();
  if (kind == L"divide") return divideFault();
  if (kind == L"stack") return overflow(0);
  if (kind == L"terminate") std::terminate();
  // Base's constructor runs first, and until it ends the object's dynamic type is Base, so the
  // step call made there reaches the pure function and not Derived's override.
  if (kind == L"purecall") Derived derived;
  return kFailed;
}

// A file that cannot be opened gives an empty string, which crashCommand then reports as a report
// that does not parse.
std::string fileBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::wstring widened(const std::string& text) {
  std::wstring wide;
  Tessmark::Meridox::PAL::UnicodeConvert::utf8ToWideChar(text.c_str(), wide);
  return wide;
}

int crashCommand(std::span<const std::wstring> args) {
  // The child enters through the same command: the command line built below comes back here as
  // three arguments.
  if (args.size() == 3 && args[0] == L"--child") return child(args[1], args[2]);
  bool known = false;
  for (const wchar_t* kind : kKinds) known = known || (args.size() == 1 && args[0] == kind);
  if (!known) {
    error(L"usage: palinfo crash <read|write|divide|stack|terminate|purecall>");
    return kUsage;
  }
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (!length || length > MAX_PATH) {
    error(L"no temporary folder");
    return kFailed;
  }
  // GetTempPathW's result ends in a backslash, so none is added. Process id and kind keep
  // simultaneous runs apart: process 1234 asked for read uses MxPal-crash-1234-read.
  const std::wstring folder = std::wstring(temp, length) + L"MxPal-crash-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + args[0];
  wchar_t self[MAX_PATH + 1];
  const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  // Both paths are quoted because they may hold spaces. The kind needs no quotes, as it has
  // matched kKinds. The string must stay writable, since CreateProcessW may modify its
  // command-line buffer.
  std::wstring command = L"\"" + std::wstring(self, selfLength) + L"\" crash --child " + args[0] +
                         L" \"" + folder + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    error(L"could not start the child: " + win32Message(GetLastError()));
    return kFailed;
  }
  // Waits three minutes at most, then looks for a report whatever the wait returned. The exit code
  // matters just for the message about a missing report.
  WaitForSingleObject(process.hProcess, 180000);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // The report the child left: the one finished report in its folder.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\crash-*.json").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lx", exitCode);
    error(L"the child (exit code " + std::wstring(code) + L") left no report in " + palinfo::quoted(folder));
    return kFailed;
  }
  FindClose(find);
  const std::wstring report = folder + L"\\" + found.cFileName;
  const std::string text = fileBytes(report);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    error(L"the report does not parse: " + widened(errors));
    return kFailed;
  }
  // A report without this member yields a null value, which is not a string and prints as (none).
  const Json::Value& dump = root["dump"];
  line(L"dump: " + (dump.isString() ? widened(dump.asString()) : std::wstring(L"(none)")));
  line(L"report: " + report);
  // Passed on line by line, so that with --json each line of the report becomes its own entry in
  // the "lines" array.
  std::wistringstream lines(widened(text));
  for (std::wstring each; std::getline(lines, each);) line(each);
  return kOk;
}

// The initialiser is there for its side effect: it registers the command before wmain runs.
const bool registered = addCommand({L"crash", L"<read|write|divide|stack|terminate|purecall>",
                                    L"fail in a child under the crash reporter; show its dump and report",
                                    &crashCommand});

}  // namespace
}  // namespace palinfo
