// A host started by product_test.cpp inside a fixture installation (a folder holding a copy of
// MxPal.dll and its identity files). It runs one scenario and prints what the library reports
// as "name=value" lines. Built twice: plain, and exporting "iAmKestraDoc".
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pal/filesystem.h"
#include "pal/product.h"
#include "pal/settings.h"
#include "redirect/fake_registry_control.h"

namespace Settings = Tessmark::Meridox::PAL::Settings;

#if defined(HOST_IS_KESTRA_DOC)
// Slow on purpose: a second caller arrives while the first is still asking.
extern "C" __declspec(dllexport) bool iAmKestraDoc() {
  Sleep(300);
  return true;
}
#endif

namespace {

void print(const char* name, const std::wstring& value) {
  std::string text;
  if (!value.empty()) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()),
                                      nullptr, 0, nullptr, nullptr);
    text.resize(n);
    WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), n,
                        nullptr, nullptr);
  }
  std::printf("%s=%s\n", name, text.c_str());
}

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
  value.resize(n);
  return value;
}

void report() {
  print("product", Settings::getCurrentProduct());
  print("language", Settings::Roots::currentLanguageName());
  print("identity", Settings::getCurrentProductIdentityIniPath());
  print("global", Settings::Roots::productGlobalRootName());
  print("culture", Settings::Roots::productCultureSpecificRootName());
  print("roaming", Settings::Roots::roamingRootName());
  print("oem", Settings::isOem() ? L"1" : L"0");
  print("vertical", Settings::getVerticalPath());
  std::wstring folders;
  for (const std::wstring& f : Settings::verticalModuleFolders()) folders += L"<" + f + L">";
  print("folders", folders);
  print("MXVERTICALPATH", variable(L"MXVERTICALPATH"));
  print("PATH", variable(L"PATH"));
  print("resdir", Tessmark::Meridox::PAL::PackageUtils::resDir().wstring());
}

// The fake virtual registry's counters when the process runs on it (started with the switch
// beside a copy of the fake).
FakeRegistryControl* fakeRegistry() { return fakeRegistryControl(); }

const wchar_t* argument(const std::vector<std::wstring>& args, size_t i) {
  if (i >= args.size() || args[i] == L"-") return nullptr;
  return args[i].c_str();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  if (args.empty()) return 2;
  const std::wstring scenario = args[0];

  // init PRODUCT LANGUAGE [oem|getter]: the host's start-up, then a second attempt.
  if (scenario == L"init") {
    const bool oem = args.size() > 3 && args[3] == L"oem";
    if (args.size() > 3 && args[3] == L"getter") print("getter", Settings::getCurrentProduct());
    bool ok = false;
    try {
      ok = Settings::Roots::initializeByConvention(argument(args, 1), argument(args, 2), nullptr, oem);
    } catch (const std::bad_alloc&) {
      print("threw", L"bad_alloc");
    }
    print("result", ok ? L"1" : L"0");
    if (FakeRegistryControl* fake = fakeRegistry()) print("open-keys", std::to_wstring(fake->openHandles));
    report();
    // The configuration stays; the OEM flag, the roaming root and the list are set again.
    const bool again =
        Settings::Roots::initializeByConvention(L"OTHER", L"xx-XX", L"Software\\Again", !oem);
    print("again", again ? L"1" : L"0");
    print("product-after", Settings::getCurrentProduct());
    print("language-after", Settings::Roots::currentLanguageName());
    print("oem-after", Settings::isOem() ? L"1" : L"0");
    print("roaming-after", Settings::Roots::roamingRootName());
    const auto roots = Settings::rootsList();
    print("first-root-after", roots.empty() ? L"" : roots.front().second);
    return 0;
  }
  // temp: the environment container's set-up in a process started without TEMP and TMP.
  if (scenario == L"temp") {
    print("before", variable(L"TEMP"));
    std::error_code ec;
    const std::wstring system = Tessmark::Meridox::PAL::FileSystem::temp_directory_path(ec);
    print("system", ec ? L"<error>" : system);
    Settings::envVars();
    print("after", variable(L"TEMP"));
    print("container", Settings::envVars().getString(L"TEMP", L"<default>"));
    return 0;
  }
  // kestra: two first callers, the second arriving while the first is computing.
  if (scenario == L"kestra") {
    bool first = false, second = false;
    std::thread a([&] { first = mxIsKestraDoc(); });
    Sleep(100);
    std::thread b([&] { second = mxIsKestraDoc(); });
    a.join();
    b.join();
    print("first", first ? L"1" : L"0");
    print("second", second ? L"1" : L"0");
    print("later", mxIsKestraDoc() ? L"1" : L"0");
    return 0;
  }
  return 2;
}
