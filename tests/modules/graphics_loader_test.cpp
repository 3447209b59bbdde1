// The graphics-system loader on fixture modules: the retry with dependencies beside the
// module, the "ModuleType" judgement and the module search.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/child_process.h"
#include "modules/load_procedure.h"
#include "modules/loader_rules.h"
#include "pal/plugins.h"

namespace {

using Tessmark::Meridox::PAL::PixoroPluginLoader;
namespace Plugins = Tessmark::Meridox::PAL::Plugins;

std::wstring gfx(const std::wstring& folder, const std::wstring& file) {
  return mxpal::test::fixtureFolder(L"modules\\" + folder) + L"\\" + file;
}

// The API returns 0 both for an empty value and for a missing one, so the last error decides which
// it was. The tests rely on the difference: nullopt means Path is not set, an empty string means
// it is set to nothing. 32768 characters hold the longest value Windows allows, with its
// terminator.
std::optional<std::wstring> pathValue() {
  wchar_t buffer[32768];
  // A successful call need not reset the last error, so a leftover ERROR_ENVVAR_NOT_FOUND would
  // make an empty value look missing.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(L"Path", buffer, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer, n);
}

// Sets "Path" for one test and puts the old value back.
class PathScope {
public:
  // saved_ is filled before the body runs, so it holds the value from before the change. A null
  // value removes the variable.
  explicit PathScope(const wchar_t* value) : saved_(pathValue()) { SetEnvironmentVariableW(L"Path", value); }
  // Null removes the variable again; an empty string would leave behind a Path that was not there
  // before.
  ~PathScope() { SetEnvironmentVariableW(L"Path", saved_ ? saved_->c_str() : nullptr); }

private:
  std::optional<std::wstring> saved_;
};

// The arguments are evaluated first, so name is filled by the time the constructor reads it. On
// failure the length is 0 and the result is an empty string, which matches no path.
std::wstring fileOf(HMODULE module) {
  wchar_t name[MAX_PATH];
  return std::wstring(name, GetModuleFileNameW(module, name, MAX_PATH));
}

TEST(GraphicsLoader, DependencyBesideTheModuleIsFoundOnTheRetry) {
  const std::wstring driver = gfx(L"gfx", L"gfxdriver.dll");
  // Shows that a plain load fails here, so a later success has to come from what the loader does
  // beyond it.
  ASSERT_EQ(LoadLibraryExW(driver.c_str(), nullptr, 0), nullptr) << "the dependency must not be on the search path";
  // A same-named module in the current folder is earlier on a plain name's search order.
  wchar_t previousFolder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previousFolder);
  SetCurrentDirectoryW(mxpal::test::fixtureFolder(L"modules\\gfx-impostor").c_str());
  // The second round runs with no Path at all, since the loader has to leave a missing variable
  // missing; comparing optionals below tells that from an empty one.
  for (const std::optional<std::wstring>& before : {std::optional<std::wstring>(L"C:\\windows\\system32;C:\\windows"),
                                                   std::optional<std::wstring>()}) {
    PathScope path(before ? before->c_str() : nullptr);
    auto& loader = PixoroPluginLoader::instance();
    void* module = loader.loadPlugin(L"gfxdriver.dll", driver.c_str(), nullptr);
    EXPECT_EQ(pathValue(), before);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(_wcsicmp(fileOf(static_cast<HMODULE>(module)).c_str(), driver.c_str()), 0) << fileOf(static_cast<HMODULE>(module));
    // Together with the path check, this rules out the same-named module in the current folder.
    EXPECT_EQ(loader.getSymbol(module, "graphicsImpostor"), nullptr);
    using Function = int (*)();
    const auto f = reinterpret_cast<Function>(loader.getSymbol(module, "graphicsDriverFunction"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 7);  // through the dependency
    EXPECT_TRUE(loader.unload(module));
    // A gfxdep.dll still in memory would satisfy the driver's import by name, and the next round's
    // first attempt could then succeed without a retry. If it is already gone, the handle is null
    // and the failed call is ignored.
    FreeLibrary(GetModuleHandleW(gfx(L"gfx", L"gfxdep.dll").c_str()));
  }
  SetCurrentDirectoryW(previousFolder);
}

// Wine's loader takes any path form on the retry; Windows defines LOAD_WITH_ALTERED_SEARCH_PATH
// only for an absolute path with backslashes, so what the retry passes is recorded.
TEST(GraphicsLoader, RetryNamesTheModuleByItsFullPath) {
  // Stands between the loader rules and the system: it notes each load, refuses one with flags 0
  // so that a retry has to follow, and passes the retry on to Windows so that a real module comes
  // back.
  struct RecordingCalls : Plugins::ModuleCalls {
    std::vector<std::pair<std::wstring, DWORD>> loads;
    std::optional<std::wstring> pathDuringRetry;
    HMODULE loadLibrary(const wchar_t* name, DWORD flags) override {
      loads.emplace_back(name, flags);
      if (flags == 0) return nullptr;  // the first attempt fails, as with a dependency missing
      // Read inside the call, because Path has to hold its earlier value again by the time
      // loadGraphicsModule returns.
      pathDuringRetry = pathValue();
      return LoadLibraryExW(name, nullptr, flags);
    }
  };
  const std::wstring folder = mxpal::test::fixtureFolder(L"modules\\gfx");
  const std::wstring driver = folder + L"\\gfxdriver.dll";
  std::wstring forward = driver;
  for (wchar_t& c : forward)
    if (c == L'\\') c = L'/';
  wchar_t previousFolder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previousFolder);
  SetCurrentDirectoryW(mxpal::test::fixtureFolder(L"modules\\gfx-impostor").c_str());
  PathScope path(L"C:\\windows\\system32");
  // Two relative forms and an absolute one with forward slashes. The relative ones count from
  // gfx-impostor, so they climb out of it into gfx, and all three name the same file.
  for (const std::wstring& given : {std::wstring(L"..\\gfx\\gfxdriver.dll"), std::wstring(L"../gfx/gfxdriver.dll"), forward}) {
    RecordingCalls calls;
    const HMODULE module = Plugins::loadGraphicsModule(given.c_str(), calls);
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(calls.loads.size(), 2u) << given;
    EXPECT_EQ(calls.loads[0].first, given);
    EXPECT_EQ(_wcsicmp(calls.loads[1].first.c_str(), driver.c_str()), 0) << calls.loads[1].first;
    EXPECT_EQ(calls.loads[1].second, DWORD{LOAD_WITH_ALTERED_SEARCH_PATH});
    ASSERT_TRUE(calls.pathDuringRetry) << given;
    // The whole value is compared: for the retry Path is the module's folder alone, without the
    // old entries after it.
    EXPECT_EQ(_wcsicmp(calls.pathDuringRetry->c_str(), folder.c_str()), 0) << *calls.pathDuringRetry;
    EXPECT_EQ(pathValue(), L"C:\\windows\\system32") << given;
    ASSERT_NE(module, nullptr) << given;
    EXPECT_EQ(_wcsicmp(fileOf(module).c_str(), driver.c_str()), 0) << given;
    FreeLibrary(module);
    FreeLibrary(GetModuleHandleW((folder + L"\\gfxdep.dll").c_str()));
  }
  SetCurrentDirectoryW(previousFolder);
}

TEST(GraphicsLoader, FailuresLeavePathAlone) {
  PathScope path(L"C:\\windows\\system32");
  auto& loader = PixoroPluginLoader::instance();
  EXPECT_EQ(loader.loadPlugin(L"gfxdriver.dll", L"gfxdriver.dll", nullptr), nullptr);  // no folder part
  EXPECT_EQ(loader.loadPlugin(L"absent.dll", gfx(L"gfx", L"absent.dll").c_str(), nullptr), nullptr);
  // 3 + 280 + 6 = 289 characters, more than MAX_PATH (260).
  const std::wstring longFolder = L"C:\\" + std::wstring(280, L'x') + L"\\m.dll";
  EXPECT_EQ(loader.loadPlugin(L"m.dll", longFolder.c_str(), nullptr), nullptr);
  EXPECT_EQ(pathValue(), L"C:\\windows\\system32");
}

// The result and the out parameter answer different questions. The call returns true even when
// ModuleType is absent or not a number, but writes compatible only when it could read one:
// 80000001 has bit 31 set and gives false, 1 gives true.
TEST(GraphicsLoader, ModuleTypeBit31MarksIncompatibleModules) {
  struct Case {
    const wchar_t* file;
    bool result;
    std::optional<bool> compatible;  // none: the caller's value is left as it was
  } cases[] = {
      {L"type0.dll", true, std::nullopt},     // version resource without ModuleType
      {L"type1.dll", true, false},            // 80000001
      {L"type2.dll", true, true},             // 1
      {L"type3.dll", true, std::nullopt},     // not a number
      {L"type4.dll", true, false},            // 80000000h
  };
  for (const auto& c : cases) {
    // With a single starting value, a flag left alone could not be told from one written with that
    // same value.
    for (const bool initial : {true, false}) {
      bool compatible = initial;
      EXPECT_EQ(PixoroPluginLoader::instance().isCompatiblePixoroVersion(gfx(L"gfx-types", c.file).c_str(), false, compatible),
                c.result)
          << c.file;
      EXPECT_EQ(compatible, c.compatible.value_or(initial)) << c.file;
    }
  }
  bool untouched = true;
  EXPECT_FALSE(PixoroPluginLoader::instance().isCompatiblePixoroVersion(gfx(L"gfx", L"gfxdep.dll").c_str(), false, untouched));
  EXPECT_FALSE(PixoroPluginLoader::instance().isCompatiblePixoroVersion(gfx(L"gfx", L"absent.dll").c_str(), false, untouched));
  EXPECT_TRUE(untouched);
}

// The text is read as hexadecimal and limited to 32 bits. Nine digits overflow to 0xFFFFFFFF, and
// a minus sign does not change that; otherwise it negates modulo 2^32, so -1 gives 0xFFFFFFFF and
// -80000000 gives 0x80000000 again. "0x" still yields 0 from its leading digit, while text without
// any digit yields nullopt.
TEST(GraphicsLoader, ModuleTypeText) {
  struct Case {
    const wchar_t* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {L"80000000", 0x80000000u}, {L"1", 1u},           {L"0x7fffffff", 0x7FFFFFFFu}, {L" 1F ", 0x1Fu},
      {L"123456789", 0xFFFFFFFFu}, {L"", std::nullopt}, {L"0x", 0u},                {L"12g", 0x12u},
      // Junk after the digits is ignored and a sign applies, as the C library reads the text:
      // neither may leave an incompatible module looking compatible.
      {L"80000000h", 0x80000000u}, {L"-1", 0xFFFFFFFFu}, {L"+7", 7u},              {L"-80000000", 0x80000000u},
      {L"-", std::nullopt},        {L"x1", std::nullopt}, {L"0xg", 0u},             {L"-123456789", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(Plugins::parseModuleType(c.text), c.value) << c.text;
}

TEST(GraphicsLoader, SearchPrefersTheGivenFolders) {
  const std::wstring types = mxpal::test::fixtureFolder(L"modules\\gfx-types");
  const std::wstring driverFolder = mxpal::test::fixtureFolder(L"modules\\gfx");
  std::wstring full, name;
  EXPECT_TRUE(PixoroPluginLoader::searchPathForPlugin(L"type1.dll", types.c_str(), driverFolder.c_str(), full, name));
  EXPECT_EQ(full, types + L"\\type1.dll");
  EXPECT_EQ(name, L"type1.dll");
  // Not in the preferred folders: the search folders.
  EXPECT_TRUE(PixoroPluginLoader::searchPathForPlugin(L"gfxdep.dll", types.c_str(), driverFolder.c_str(), full, name));
  EXPECT_EQ(full, driverFolder + L"\\gfxdep.dll");
  {
    // Empty preferred folders and no search folders: "Path".
    PathScope path((L"C:\\nowhere;" + driverFolder).c_str());
    EXPECT_TRUE(PixoroPluginLoader::searchPathForPlugin(L"gfxdep.dll", L"", nullptr, full, name));
    EXPECT_EQ(full, driverFolder + L"\\gfxdep.dll");
    // full and name still hold the previous success, so finding them empty shows that a failed
    // search clears both.
    EXPECT_FALSE(PixoroPluginLoader::searchPathForPlugin(L"type1.dll", L"", nullptr, full, name));
    EXPECT_EQ(full, L"");
    EXPECT_EQ(name, L"");
  }
  {
    // No "Path": the executable's folder.
    PathScope path(nullptr);
    EXPECT_TRUE(PixoroPluginLoader::searchPathForPlugin(L"MxPal.dll", nullptr, nullptr, full, name));
    EXPECT_EQ(full, mxpal::test::binFolder() + L"\\MxPal.dll");
    // The same module was found through Path above; with Path gone, its folder is no longer
    // searched.
    EXPECT_FALSE(PixoroPluginLoader::searchPathForPlugin(L"gfxdep.dll", nullptr, nullptr, full, name));
  }
}

}  // namespace
