// The exported loader classes: registered plug-ins, the file judgement without loading, and
// the host kinds, which the process reads once and so are tried in child processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "modules/recording_host.h"
#include "pal/plugins.h"

namespace {

using namespace Tessmark::Meridox::PAL;
using mxpal::test::RecordingHost;

std::wstring plugin(const std::wstring& file) { return mxpal::test::fixtureFolder(L"modules\\plugins") + L"\\" + file; }

// The base class as a caller of the exported interface sees it.
struct BaseLoader : PluginLoaderImp {};

int entryA() { return 1; }
int entryB() { return 2; }
void* address(int (*f)()) { return reinterpret_cast<void*>(f); }

TEST(RegisteredPlugins, NamesIgnoreCaseSymbolsDoNot) {
  BaseLoader loader;
  loader.registerPlugin(L"Foo", address(entryA));
  char outcome = 'x';
  void* handle = loader.loadPlugin(L"FOO", false, &outcome);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(loader.getPluginSymbol(handle, "mxrxEntryPoint"), address(entryA));
  EXPECT_EQ(loader.getPluginSymbol(handle, "MXRXENTRYPOINT"), nullptr);
  EXPECT_EQ(loader.getPluginSymbol(nullptr, "mxrxEntryPoint"), nullptr);
  EXPECT_TRUE(loader.isPluginLoaded(L"foo"));
  EXPECT_EQ(loader.loadPlugin(L"bar", false, nullptr), nullptr);
  outcome = 'x';
  EXPECT_EQ(loader.loadPlugin(L"bar", false, &outcome), nullptr);
  EXPECT_EQ(outcome, 'x');

  loader.registerPluginSymbol(L"fOO", "extra", address(entryB));
  loader.registerPluginSymbol(L"foo", "ignored", nullptr);
  loader.registerPluginSymbol(L"unregistered", "extra", address(entryB));  // nothing to add it to
  EXPECT_EQ(loader.getPluginSymbol(handle, "extra"), address(entryB));
  EXPECT_EQ(loader.getPluginSymbol(handle, "ignored"), nullptr);
  EXPECT_EQ(loader.loadPlugin(L"unregistered", false, nullptr), nullptr);
}

TEST(RegisteredPlugins, LoadedTableOutlivesItsRegistration) {
  BaseLoader loader;
  loader.registerPlugin(L"Foo", address(entryA));
  void* handle = loader.loadPlugin(L"foo", false, nullptr);
  EXPECT_EQ(loader.loadPlugin(L"foo", false, nullptr), handle);  // no reference count
  loader.unregisterPlugin(L"FOO");
  EXPECT_EQ(loader.loadPlugin(L"foo", false, nullptr), nullptr);
  EXPECT_TRUE(loader.isPluginLoaded(L"foo"));
  EXPECT_EQ(loader.getPluginSymbol(handle, "mxrxEntryPoint"), address(entryA));
  // A new registration is a new table; the loaded one is untouched.
  loader.registerPlugin(L"foo", address(entryB));
  loader.registerPluginSymbol(L"foo", "late", address(entryB));
  EXPECT_EQ(loader.getPluginSymbol(handle, "mxrxEntryPoint"), address(entryA));
  EXPECT_EQ(loader.getPluginSymbol(handle, "late"), nullptr);
  EXPECT_TRUE(loader.unloadPlugin(handle));
  EXPECT_FALSE(loader.isPluginLoaded(L"foo"));
  EXPECT_FALSE(loader.unloadPlugin(handle));
  // Without an entry point the table starts empty.
  loader.registerPlugin(L"bare", nullptr);
  EXPECT_EQ(loader.getPluginSymbol(loader.loadPlugin(L"bare", false, nullptr), "mxrxEntryPoint"), nullptr);
}

TEST(RegisteredPlugins, WindowsLoaderIgnoresRegistrations) {
  PluginLoaderImp* windows = PluginLoaderImp::create();
  windows->registerPlugin(L"foo", address(entryA));
  RecordingHost host;
  PluginLoader::setHost(&host);
  char outcome = 'x';
  EXPECT_EQ(windows->loadPlugin(L"foo", false, &outcome), nullptr);
  EXPECT_FALSE(windows->isPluginLoaded(L"foo"));
  EXPECT_EQ(windows->mainModuleId(), GetModuleHandleW(nullptr));
  EXPECT_EQ(PluginLoader::mainModuleId(), GetModuleHandleW(nullptr));
  EXPECT_EQ(BaseLoader().mainModuleId(), reinterpret_cast<void*>(~std::uintptr_t{0}));
  EXPECT_TRUE(BaseLoader().isBuiltWithCompatibleSDKVersion(plugin(L"offset4.dll").c_str()));
  EXPECT_STREQ(PluginLoader::entryPointSymbolName(), "mxrxEntryPoint");
  delete windows;
  PluginLoader::setHost(nullptr);
}

TEST(PluginLoaderApi, LoadGetSymbolUnload) {
  RecordingHost host;
  PluginLoader::setHost(&host);
  PluginLoader loader;
  char outcome = 'x';
  void* module = loader.load(plugin(L"good.dll").c_str(), true, &outcome);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(outcome, 0);
  using Entry = int (*)();
  const auto entry = reinterpret_cast<Entry>(loader.getSymbol(module, PluginLoader::entryPointSymbolName()));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 42);
  EXPECT_TRUE(loader.unload(module));
  EXPECT_EQ(GetModuleHandleW(plugin(L"good.dll").c_str()), nullptr);
  EXPECT_FALSE(loader.unload(nullptr));
  PluginLoader::setHost(nullptr);
}

TEST(PluginLoaderApi, CompatibilityIsJudgedWithoutLoading) {
  struct Case {
    const wchar_t* file;
    bool compatible;
  } cases[] = {
      {L"good.dll", true},       {L"thunk.dll", true},   {L"offset4.dll", false}, {L"othermarker.dll", false},
      {L"noversion.dll", true},  {L"forwarder.dll", true}, {L"text.dll", true},  {L"empty.dll", true},
      {L"truncated.dll", true},  {L"absent.dll", true},  {L"exportsout.dll", true},
  };
  RecordingHost host;
  PluginLoader::setHost(&host);
  for (const auto& c : cases) {
    host.messages.clear();
    const std::wstring path = plugin(c.file);
    EXPECT_EQ(PluginLoader::isBuiltWithCompatibleSDKVersion(path.c_str()), c.compatible) << c.file;
    const std::vector<std::wstring> expected =
        c.compatible ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"7637 " + path + L" 21 " + host.identity};
    EXPECT_EQ(host.messageTexts(), expected) << c.file;
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << c.file;
  }
  EXPECT_TRUE(host.calls.empty());  // nothing but the report
  PluginLoader::setHost(nullptr);
}

// The environment of this process with the build's bin folder first on PATH, so that hosts
// started from the fixture folder find the library.
std::wstring environmentWithBinOnPath() {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  bool pathSeen = false;
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    if (_wcsnicmp(p, L"PATH=", 5) == 0) {
      entry = L"PATH=" + mxpal::test::binFolder() + L";" + entry.substr(5);
      pathSeen = true;
    }
    block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  if (!pathSeen) block += L"PATH=" + mxpal::test::binFolder() + L'\0';
  return block + L'\0';
}

TEST(HostKinds, EachHostLoadsWhatItMay) {
  const std::wstring hosts = mxpal::test::fixtureFolder(L"modules\\hosts");
  const std::wstring environment = environmentWithBinOnPath();
  const std::wstring q = L"\"";
  struct Case {
    std::wstring program;
    std::wstring arguments;
    std::vector<std::string> lines;
  } cases[] = {
      // The main product executable: its own imports resolve against itself.
      {hosts + L"\\mrdx.exe", L"1 " + q + plugin(L"formrdx.dll") + q + L" " + q + plugin(L"forzoem.dll") + q,
       {"loaded formrdx.dll 0", "message 7637 forzoem.dll 21 TestHostIdentity-012", "refused forzoem.dll 0",
        "hostKind read 1"}},
      {hosts + L"\\zoem.exe", L"3 " + q + plugin(L"forzoem.dll") + q + L" " + q + plugin(L"formrdx.dll") + q,
       {"loaded forzoem.dll 0", "message 7637 formrdx.dll 21 TestHostIdentity-012", "refused formrdx.dll 0",
        "hostKind read 1"}},
      // The kind is read at the first load and kept.
      {L"modules_child.exe", L"4 " + q + plugin(L"good.dll") + q + L" --kind 0 " + q + plugin(L"good.dll") + q,
       {"loaded good.dll 1", "loaded good.dll 1", "hostKind read 1"}},
      // Without a host nothing is approved.
      {L"modules_child.exe", L"0 --no-host " + q + plugin(L"good.dll") + q, {"refused good.dll 2", "hostKind read 0"}},
  };
  for (const auto& c : cases) {
    const auto result = mxpal::test::runChild(c.program, c.arguments, L"", environment.c_str());
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    std::string expected;
    for (const auto& l : c.lines) expected += l + "\n";
    std::string output = result.output;
    std::erase(output, '\r');
    EXPECT_EQ(output, expected);
  }
}

TEST(HostKinds, FatalVerdictEndsTheProcessAfterItsMessage) {
  const std::wstring path = plugin(L"good.dll");
  const auto result = mxpal::test::runChild(L"modules_child.exe", L"0 --fatal \"" + path + L"\"");
  EXPECT_NE(result.exitCode, 0u);
  EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
  std::string output = result.output;
  std::erase(output, '\r');
  std::string utf8Path(path.begin(), path.end());  // the fixture path is ASCII
  EXPECT_NE(output.find("message 7647 " + utf8Path + "\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("hostKind read"), std::string::npos) << output;
}

}  // namespace
