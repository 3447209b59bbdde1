// An example of a host's tests written with the MxPal test kit (MxPal::Testing), without a test
// framework: each part of the kit once. Two runs may go at once; each names its own barrier
// event and the other's, so that both have set up their fakes before either checks its own.
//   testkit_example.exe <me> <peer>   the tests ("-" as peer: no barrier); 0 when all pass
//   testkit_example.exe host          started in a product installation: prints its identity
//   testkit_example.exe virtual -isKestraDoc   on the virtual registry: scripted failures
#include <windows.h>

#include <cstdio>
#include <string>

#include "pal/filesource.h"
#include "pal/fonts.h"
#include "pal/plugins.h"
#include "pal/product.h"
#include "pal/registry.h"
#include "pal/settings.h"
#include "pal/testing.h"

namespace PAL = Tessmark::Meridox::PAL;
namespace Testing = PAL::Testing;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

std::wstring selfPath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

// Runs program with arguments in folder; its standard output, "" when it failed.
std::string run(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + program + L"\" " + arguments;
  const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, &process);
  CloseHandle(write);
  std::string output;
  char chunk[512];
  DWORD got = 0;
  while (started && ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got) output.append(chunk, got);
  CloseHandle(read);
  if (!started) return {};
  std::erase(output, '\r');  // the child's text-mode output
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0 ? output : std::string();
}

// Both runs reach this point before either goes on (30 s at most).
bool barrier(const std::wstring& me, const std::wstring& peer) {
  if (peer == L"-") return true;
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, (L"MxPalTestKitExample-" + me).c_str());
  HANDLE theirs = CreateEventW(nullptr, TRUE, FALSE, (L"MxPalTestKitExample-" + peer).c_str());
  SetEvent(mine);
  const bool met = WaitForSingleObject(theirs, 30000) == WAIT_OBJECT_0;
  // Kept open until the other has seen it: closed at exit.
  return met;
}

DWORD readOwner() {
  MxRegistryAccess key(HKEY_CURRENT_USER, L"Software\\MxPalExample");
  DWORD owner = 0;
  return key.IsOpen() && key.QueryDWORDValue(L"owner", owner) == ERROR_SUCCESS ? owner : 0;
}

bool realHiveUntouched() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\MxPalExample", 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  RegCloseKey(key);
  return false;
}

int tests(const std::wstring& me, const std::wstring& peer) {
  const DWORD pid = GetCurrentProcessId();
  wchar_t localBefore[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"LocalAppData", localBefore, MAX_PATH);

  // Registry sandbox: the host's settings code writes and reads its own keys.
  {
    Testing::RegistrySandbox sandbox;
    check(sandbox.ok(), "sandbox made");
    check(Testing::setDword(HKEY_CURRENT_USER, L"Software\\MxPalExample", L"owner", pid) == ERROR_SUCCESS,
          "sandbox value written");
    check(readOwner() == pid, "the library reads the sandbox");
  }
  check(realHiveUntouched() && readOwner() == 0, "sandbox gone with its keys");

  // A fake cloud machine with a OneDrive business account, and a fixture font, while another
  // run does the same with the same names.
  {
    Testing::CloudMachine machine;
    check(machine.ok(), "cloud machine made");
    Testing::setDword(HKEY_CURRENT_USER, L"Software\\MxPalExample", L"owner", pid);
    const std::wstring folder = Testing::CloudMachine::makeFolder(machine.root() + L"\\OneDrive - Firm");
    const std::wstring drawing = Testing::CloudMachine::makeFile(folder + L"\\plan.drw");
    check(machine.addOneDriveBusiness(folder, me + L"@firm.com"), "OneDrive business account added");
    Testing::FixtureFont font(L"MxPal Example");
    check(font.ok(), "fixture font added");
    check(barrier(me, peer), "both runs set up");
    check(PAL::FileSystem::getTranslatedPath(drawing.c_str()) == L"OneDrive\\Business\\" + me + L"@firm.com\\plan.drw",
          "the drawing translates to this run's account");
    check(readOwner() == pid, "this run's registry value, not the other's");
    const PAL::FontUtils::FontMetrics metrics = PAL::FontUtils::getFontMetrics(font.information());
    check(metrics.faceName == L"MxPal Example" && metrics.ascent == Testing::kFontAscent &&
              metrics.descent == Testing::kFontDescent,
          "the fixture font's metrics");
  }
  wchar_t localAfter[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"LocalAppData", localAfter, MAX_PATH);
  check(std::wstring(localAfter) == localBefore && realHiveUntouched(), "environment and hive as before");

  // A product installation: this program started in it as the host, and on the virtual registry.
  {
    Testing::ProductInstallation install(L"MRDX", L"en-US");
    check(install.ok() && install.copyLibrary(), "installation laid out");
    const std::wstring host = install.copyIn(selfPath());
    const std::wstring module = install.copyIn(VIRTUAL_REGISTRY_MODULE);
    check(!module.empty(), "virtual registry copied beside the host");
    check(run(host, L"host", install.folder()) == "product MRDX en-US\n", "the host starts as the product");
    check(run(host, L"virtual -isKestraDoc", install.folder()) == "virtual ok\n", "scripted virtual-registry failure");

    // A recording loader host: a file that is no module is refused and reported.
    Testing::RecordingLoaderHost loaderHost;
    PAL::PluginLoader::setHost(&loaderHost);
    const std::wstring notAModule = install.folder() + L"notamodule.dll";
    HANDLE file = CreateFileW(notAModule.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "text", 4, &written, nullptr);
    CloseHandle(file);
    char outcome = 0;
    PAL::PluginLoader loader;
    check(loader.load(notAModule.c_str(), true, &outcome) == nullptr, "a text file is not loaded");
    const bool reported = !loaderHost.messages.empty() && loaderHost.messages.back().id == 7644 &&
                          loaderHost.messages.back().arguments.size() == 2 &&
                          std::get<std::wstring>(loaderHost.messages.back().arguments[1]) == notAModule;
    check(reported, "the refusal reported with its typed arguments");
    PAL::PluginLoader::setHost(nullptr);
  }
  std::printf(failures ? "testkit example: %d failed\n" : "testkit example: every part passed\n", failures);
  return failures ? 1 : 0;
}

int host() {
  const bool ok = PAL::Settings::Roots::initializeByConvention(nullptr, nullptr, nullptr, false);
  std::printf("product %ls %ls\n", ok ? PAL::Settings::getCurrentProduct() : L"<failed>",
              PAL::Settings::Roots::currentLanguageName());
  return 0;
}

int onVirtualRegistry() {
  HKEY key = nullptr;
  if (!Testing::virtualRegistryLoaded() ||
      mxRegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\MxPalExample", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr, false) != ERROR_SUCCESS)
    return 1;
  mxRegCloseKey(key);
  Testing::failVirtualCall(Testing::VirtualCall::OpenKey, ERROR_ACCESS_DENIED);
  MxRegistryAccess refused(HKEY_CURRENT_USER, L"Software\\MxPalExample");
  MxRegistryAccess opened(HKEY_CURRENT_USER, L"Software\\MxPalExample");
  std::printf(!refused.IsOpen() && opened.IsOpen() ? "virtual ok\n" : "virtual wrong\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"host") return host();
  if (command == L"virtual") return onVirtualRegistry();
  if (argc < 3) return 2;
  return tests(argv[1], argv[2]);
}
