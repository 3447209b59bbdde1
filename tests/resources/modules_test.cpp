// Resource modules built by windres, loaded through the library from language folders that
// each test lays out for itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "pal/locale.h"
#include "pal/resources.h"
#include "pal/settings.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
using mxpal::test::fixtureFolder;
using PAL::MxRxResourceInstanceImp;
using PAL::MxRxSharedObjImp;

// Full path of a prebuilt module in the shared "resources" fixture folder, which place() copies
// from.
std::wstring built(const wchar_t* name) { return fixtureFolder(L"resources") + L"\\" + name; }

// A module's mapping is gone from the address space.
bool unmapped(HINSTANCE module) {
  // Windows marks modules loaded as data in the low two bits of the handle, so those bits are
  // masked off to get the real mapping address: a handle ending in 1 becomes one ending in 0.
  MEMORY_BASIC_INFORMATION region{};
  const auto* base = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(module) & ~std::uintptr_t{3});
  // A failed query counts as unmapped, and so does an address that now lies inside some other
  // allocation, because its allocation base then differs from the module's.
  if (!VirtualQuery(base, &region, sizeof region)) return true;
  return region.State == MEM_FREE || region.AllocationBase != base;
}

// Gives each test its own folder below "resource-tests". The library's tracked modules, added
// folders and current resource handle live in the process, not in the fixture, so tests running in
// one process share them.
class ResourceModules : public ::testing::Test {
protected:
  void SetUp() override {
    // The product's language, as start-up would set it.
    PAL::Settings::Roots::initializeFromRoots(L"", L"", PAL::Locale::getLocaleFromLocaleString(L"de-DE"));
    ASSERT_STREQ(PAL::Settings::Roots::currentLanguageName(), L"de-DE");
    // The process id keeps parallel test processes apart, and the counter keeps the tests of one
    // process apart: process 1234 uses "1234-0", then "1234-1".
    static std::atomic<int> counter{0};
    root_ = fixtureFolder(L"resource-tests") + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // Process ids are reused and TearDown may leave files behind, so an old folder of the same
    // name is cleared before the test lays out its own.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // With an error_code the removal reports failure instead of throwing, so a file that is still
    // mapped does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);  // best effort: modules may still be mapped
  }

  // Copies a built module to root\relative.
  std::wstring place(const wchar_t* builtName, const std::wstring& relative) {
    const std::filesystem::path target = root_ + L"\\" + relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built(builtName), target, std::filesystem::copy_options::overwrite_existing);
    // The returned path is what the tests hand to loadDll or compare with the path the library
    // reports.
    return target.wstring();
  }

  // Yields the string with the given id, or an empty string when the lookup fails. The text is cut
  // by the returned length, because entries in a string table carry no terminating zero.
  static std::wstring text(const MxRxResourceInstanceImp& instance, int id) {
    const wchar_t* found = nullptr;
    std::wstring ignored;
    const int length = instance.tryLoadString(id, found, ignored);
    return length > 0 && found ? std::wstring(found, length) : std::wstring();
  }

  // Has no trailing separator, so every use appends its own backslash.
  std::wstring root_;
};

TEST_F(ResourceModules, BareNamesAreFoundInTheLanguageFolderOfTheFirstAddedFolderHoldingThem) {
  place(L"strings_fr.dll", L"first\\strings.dll");  // no language folder: not a candidate
  const std::wstring expected = place(L"strings_de.dll", L"second\\de-DE\\strings.dll");
  place(L"strings_fr.dll", L"third\\de-DE\\strings.dll");
  // The result counts the folders newly taken, here three. Their order matters: "second" must win
  // over "third", although both hold a matching file.
  ASSERT_EQ(MxUtResource::addPath((root_ + L"\\first;" + root_ + L"\\second;" + root_ + L"\\third").c_str()), 3);

  const HINSTANCE module = MxUtResource::loadDll(L"strings", 0, 0);
  ASSERT_NE(module, nullptr);
  const wchar_t* path = nullptr;
  ASSERT_TRUE(MxUtResource::getFileNameFromHandle(module, path));
  EXPECT_EQ(std::wstring(path), expected);
  EXPECT_EQ(text(MxRxResourceInstanceImp(static_cast<void*>(module)), 101), L"Guten Tag");
  // kFreeReleaseNow unloads at once. Without it the module would stay mapped among the kept ones,
  // and the unmapped() check below would fail.
  EXPECT_TRUE(MxUtResource::freeDll(module, MxUtResource::kFreeReleaseNow));
  EXPECT_TRUE(unmapped(module));

  // With folders in the name, no language folder is inserted.
  const HINSTANCE french = MxUtResource::loadDll(L"fr\\strings_fr", 0, 0);
  // No added folder has an "fr" subfolder yet, so this fails. The same call succeeds once the file
  // is placed, which shows that a failed search does not block a later one.
  EXPECT_EQ(french, nullptr);
  place(L"strings_fr.dll", L"third\\fr\\strings_fr.dll");
  const HINSTANCE found = MxUtResource::loadDll(L"fr\\strings_fr", 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(text(MxRxResourceInstanceImp(static_cast<void*>(found)), 101), L"Bonjour");
}

TEST_F(ResourceModules, TheModuleFolderIsSearchedFirst) {
  // An installation of its own: the host, the library and its runtime, and language folders
  // beside the library.
  for (const wchar_t* file : {L"MxPal.dll", L"libstdc++-6.dll", L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll",
                              L"libfreetype.dll", L"resources_child.exe"})
    std::filesystem::copy_file(mxpal::test::binFolder() + L"\\" + file, root_ + L"\\" + file);
  const std::wstring added = root_ + L"\\added";
  place(L"strings_fr.dll", L"added\\de-DE\\strings.dll");
  const auto run = [&] {
    const auto result = mxpal::test::runChild(root_ + L"\\resources_child.exe", L"\"" + added + L"\"", root_);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    return result.output;
  };
  // Only the added folder holds it.
  std::string output = run();
  EXPECT_NE(output.find("text=Bonjour"), std::string::npos) << output;
  EXPECT_NE(output.find("added\\de-DE\\strings.dll"), std::string::npos) << output;

  place(L"strings_de.dll", L"de-DE\\strings.dll");
  output = run();
  EXPECT_NE(output.find("text=Guten Tag"), std::string::npos) << output;
  EXPECT_NE(output.find("resource-tests"), std::string::npos) << output;
  EXPECT_EQ(output.find("added"), std::string::npos) << output;
}

TEST_F(ResourceModules, ModulesLoadAsDataAndTheirCodeNeverRuns) {
  // Passing null deletes the variable, so a value inherited from the parent process cannot be
  // mistaken for the module's code having run.
  SetEnvironmentVariableW(L"MXPAL_DATAFILE_CODE_RAN", nullptr);
  const std::wstring guard = place(L"datafile_guard.dll", L"guard\\datafile_guard.dll");
  const HINSTANCE module = MxUtResource::loadDll(guard.c_str(), 0, 0);
  ASSERT_NE(module, nullptr);
  // With no buffer the call returns the size needed including the terminator, and 0 when the
  // variable does not exist. Any value the guard sets therefore gives a result above 0.
  EXPECT_EQ(GetEnvironmentVariableW(L"MXPAL_DATAFILE_CODE_RAN", nullptr, 0), 0u);
  EXPECT_EQ(text(MxRxResourceInstanceImp(static_cast<void*>(module)), 101), L"data only");
  EXPECT_TRUE(MxUtResource::freeDll(module, MxUtResource::kFreeReleaseNow));
  // The guard does fire when the module is loaded as code, so its silence above means something.
  EXPECT_EQ(LoadLibraryW(guard.c_str()), nullptr);
  EXPECT_GT(GetEnvironmentVariableW(L"MXPAL_DATAFILE_CODE_RAN", nullptr, 0), 0u);
}

// Follows the reference count of one module, then the list of kept modules up to its limit of 32,
// and last what remains known of the module pushed out.
TEST_F(ResourceModules, SharedCountedAndThe33rdReleaseUnloadsTheFirst) {
  std::vector<HINSTANCE> modules;
  for (int i = 0; i < 33; ++i) {
    // Modules are tracked by bare file name, so one built file is copied under 33 names, res0.dll
    // to res32.dll, to get 33 separate entries.
    const std::wstring path = place(L"strings_de.dll", L"many\\res" + std::to_wstring(i) + L".dll");
    modules.push_back(MxUtResource::loadDll(path.c_str(), 0, 0));
    ASSERT_NE(modules.back(), nullptr) << i;
  }
  // A second request by bare name shares the module; two releases leave it loaded.
  EXPECT_EQ(MxUtResource::loadDll(L"RES0", 0, 0), modules[0]);
  EXPECT_TRUE(MxUtResource::freeDll(modules[0], 0));
  EXPECT_TRUE(MxUtResource::freeDll(modules[0], 0));
  EXPECT_FALSE(unmapped(modules[0]));
  // The two releases above used up both references. Being kept loaded does not count as a user, so
  // a third release is refused.
  EXPECT_FALSE(MxUtResource::freeDll(modules[0], 0));  // no user left

  // res0 is already kept, and these 31 releases bring the list to 32, which is exactly full.
  // Nothing has been pushed out yet.
  for (int i = 1; i < 32; ++i) EXPECT_TRUE(MxUtResource::freeDll(modules[i], 0));
  EXPECT_FALSE(unmapped(modules[0]));
  // The 33rd kept module pushes out the one released longest ago, res0, while res1 stays mapped.
  EXPECT_TRUE(MxUtResource::freeDll(modules[32], 0));
  EXPECT_TRUE(unmapped(modules[0]));
  EXPECT_FALSE(unmapped(modules[1]));
  const wchar_t* path = nullptr;
  EXPECT_FALSE(MxUtResource::getFileNameFromHandle(modules[0], path));

  // The entry for res0 outlives its module, with a null handle. The flag makes the test fail if
  // the entry is gone, since the loop would then check nothing.
  bool recorded = false;
  for (const MxUtResource::TrackedModule& tracked : MxUtResource::trackedModules())
    if (tracked.fileName == L"res0.dll") {
      recorded = true;
      EXPECT_EQ(tracked.module, nullptr);
      EXPECT_FALSE(tracked.recentlyReleased);
    }
  EXPECT_TRUE(recorded);

  // Requested again: loaded afresh and readable; a kept one is revived as it was.
  const HINSTANCE again = MxUtResource::loadDll(L"res0", MxUtResource::kLoadLookUpOnly, 0);
  EXPECT_EQ(again, nullptr);
  const HINSTANCE reloaded = MxUtResource::loadDll((root_ + L"\\many\\res0.dll").c_str(), 0, 0);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(text(MxRxResourceInstanceImp(static_cast<void*>(reloaded)), 101), L"Guten Tag");
  // res1 was still among the kept modules, so the same handle comes back without a new load.
  EXPECT_EQ(MxUtResource::loadDll(L"res1", 0, 0), modules[1]);
}

TEST_F(ResourceModules, BesideAModuleLoadedAsCode) {
  const std::wstring anchor = place(L"anchor.dll", L"plugin\\anchor.dll");
  place(L"strings_de.dll", L"plugin\\de-DE\\strings.dll");
  HMODULE base = LoadLibraryW(anchor.c_str());
  ASSERT_NE(base, nullptr);
  // With kLoadBesideModule the third argument carries the handle of the module to look beside. The
  // bare name still gets the language folder, here below "plugin".
  const HINSTANCE module =
      MxUtResource::loadDll(L"strings", MxUtResource::kLoadBesideModule, reinterpret_cast<std::int64_t>(base));
  ASSERT_NE(module, nullptr);
  const wchar_t* path = nullptr;
  ASSERT_TRUE(MxUtResource::getFileNameFromHandle(module, path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(root_ + L"\\plugin\\de-DE\\strings.dll"));
  // A zero handle names no module to look beside, and the result must be null.
  EXPECT_EQ(MxUtResource::loadDll(L"other", MxUtResource::kLoadBesideModule, 0), nullptr);
  FreeLibrary(base);
}

TEST_F(ResourceModules, InstancesReadStringsDataBitmapsAndCursors) {
  place(L"strings_de.dll", L"res\\de-DE\\strings.dll");
  ASSERT_EQ(MxUtResource::addPath((root_ + L"\\res").c_str()), 1);
  HINSTANCE module = nullptr;
  {
    const MxRxResourceInstanceImp byLocale(PAL::Locale::getLocaleFromLocaleString(L"de-DE"), L"strings");
    ASSERT_TRUE(byLocale.isLoaded());
    module = byLocale.handle();
    EXPECT_EQ(text(byLocale, 101), L"Guten Tag");

    unsigned long size = 0;
    const void* data = nullptr;
    ASSERT_TRUE(byLocale.loadDataResource(7, size, data));
    ASSERT_EQ(size, 6u);
    EXPECT_EQ(std::memcmp(data, "data\x01\x02", 6), 0);
    EXPECT_TRUE(byLocale.loadDataResource(7 + 0x10000, size, data));  // only the low 16 bits name it
    EXPECT_FALSE(byLocale.loadDataResource(8, size, data));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);

    void* bitmap = byLocale.loadBitmap(1);
    ASSERT_NE(bitmap, nullptr);
    BITMAP facts{};
    ASSERT_NE(GetObjectW(static_cast<HGDIOBJ>(bitmap), sizeof facts, &facts), 0);
    EXPECT_EQ(facts.bmWidth, 2);
    byLocale.freeBitmap(bitmap);
    EXPECT_NE(byLocale.loadCursor(2), nullptr);

    // A copy shares the module: the tracked count stays at one.
    const MxRxResourceInstanceImp copy = byLocale;
    EXPECT_EQ(copy.handle(), module);
    for (const auto& tracked : MxUtResource::trackedModules()) {
      if (tracked.module == module) {
        EXPECT_EQ(tracked.references, 1);
      }
    }
  }
  // The last owner released it into the kept modules.
  bool kept = false;
  for (const auto& tracked : MxUtResource::trackedModules())
    if (tracked.module == module) kept = tracked.recentlyReleased && tracked.references == 0;
  EXPECT_TRUE(kept);
}

TEST_F(ResourceModules, AnInstanceWithoutAModuleFindsNothing) {
  const MxRxResourceInstanceImp missing(L"no_such_module");
  EXPECT_FALSE(missing.isLoaded());
  // Starts with a real value to show that a failed string lookup leaves the pointer alone, whereas
  // loadDataResource below resets its outputs.
  const wchar_t* found = L"untouched";
  std::wstring ignored;
  EXPECT_EQ(missing.tryLoadString(101, found, ignored), 0);
  EXPECT_STREQ(found, L"untouched");
  unsigned long size = 99;
  const void* data = &size;
  EXPECT_FALSE(missing.loadDataResource(1, size, data));  // not the host executable's resources
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data, nullptr);
  // Never the system's own cursor or bitmap for a module that is not there.
  EXPECT_EQ(missing.loadCursor(32512), nullptr);
  EXPECT_EQ(missing.loadBitmap(32754), nullptr);
  const MxRxResourceInstanceImp allOnes(reinterpret_cast<void*>(-1));
  EXPECT_EQ(allOnes.tryLoadString(101, found, ignored), 0);
}

TEST_F(ResourceModules, TheCurrentResourceHandle) {
  const std::wstring path = place(L"strings_de.dll", L"global\\strings.dll");
  const MxRxResourceInstanceImp instance(path.c_str());
  ASSERT_TRUE(instance.isLoaded());
  // Has to come before the first setAsGlobalResource: until then the current handle is that of the
  // host executable.
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), GetModuleHandleW(nullptr));
  // The result is no success flag: the first call makes the change and returns false, the second
  // finds the instance already current and returns true.
  EXPECT_FALSE(instance.setAsGlobalResource());
  EXPECT_TRUE(instance.setAsGlobalResource());
  {
    const PAL::ManageMFCAppState guard;
    const MxRxResourceInstanceImp global = MxRxResourceInstanceImp::globalResource();
    EXPECT_EQ(global.handle(), instance.handle());
    EXPECT_EQ(text(global, 101), L"Guten Tag");
  }
  // A wrapper of the current handle never releases it, and a null instance changes nothing.
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), instance.handle());
  EXPECT_FALSE(MxRxResourceInstanceImp(static_cast<void*>(nullptr)).setAsGlobalResource());
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), instance.handle());
  EXPECT_EQ(text(instance, 101), L"Guten Tag");
}

TEST_F(ResourceModules, NamedResourcesByPrefixAndSuffix) {
  const std::wstring path = place(L"strings_de.dll", L"named\\strings.dll");
  const MxRxResourceInstanceImp instance(path.c_str());
  ASSERT_TRUE(instance.isLoaded());
  unsigned int size = 0;
  const char* bytes = PAL::LoadResource(L"PANEL_", L"TEXTDATA", L"MAIN", size, instance.handle());
  ASSERT_NE(bytes, nullptr);
  // "panel bytes" has 11 characters, so the size includes no terminator and the string below must
  // be built from pointer and size.
  ASSERT_EQ(size, 11u);
  EXPECT_EQ(std::string(bytes, size), "panel bytes");
}

TEST_F(ResourceModules, SharedLibrariesUnloadWithTheirLastOwnerWhenAsked) {
  const std::wstring anchor = place(L"anchor.dll", L"code\\anchor.dll");
  using Answer = int (*)();
  {
    // True asks for unloading with the last owner. The module must be gone after this block, so
    // every owner has to be destroyed inside it.
    std::unique_ptr<MxRxSharedObjImp> library(MxRxSharedObjImp::tryLoad(anchor.c_str(), true));
    ASSERT_TRUE(library->isLoaded());
    auto answer = reinterpret_cast<Answer>(library->getSymbol("anchorAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library->getSymbol("noSuchSymbol"), nullptr);

    MxRxSharedObjImp copy = *library;
    library.reset();
    EXPECT_NE(GetModuleHandleW(anchor.c_str()), nullptr);  // the copy still owns it

    std::unique_ptr<MxRxSharedObjImp> empty(MxRxSharedObjImp::getNullObject());
    *empty = std::move(copy);
    EXPECT_TRUE(empty->isLoaded());
    // Moving hands the library over and leaves the source empty but usable: it reports not loaded
    // and finds no symbol.
    EXPECT_FALSE(copy.isLoaded());
    EXPECT_EQ(copy.getSymbol("anchorAnswer"), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(anchor.c_str()), nullptr);

  {
    // With false the library stays loaded after its owner is gone, so one load reference is left
    // over. FreeLibrary further down gives it back.
    std::unique_ptr<MxRxSharedObjImp> kept(MxRxSharedObjImp::tryLoad(anchor.c_str(), false));
    ASSERT_TRUE(kept->isLoaded());
  }
  HMODULE still = GetModuleHandleW(anchor.c_str());
  EXPECT_NE(still, nullptr);
  {
    // Wrapping an existing handle takes no ownership: destroying the wrapper must leave the module
    // loaded.
    std::unique_ptr<MxRxSharedObjImp> native(MxRxSharedObjImp::getFromNative(still));
    EXPECT_NE(native->getSymbol("anchorAnswer"), nullptr);
  }
  EXPECT_NE(GetModuleHandleW(anchor.c_str()), nullptr);
  FreeLibrary(still);

  std::unique_ptr<MxRxSharedObjImp> failed(MxRxSharedObjImp::tryLoad((root_ + L"\\none.dll").c_str(), true));
  // A failed load still returns an object, so callers test isLoaded() and not the pointer.
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->isLoaded());
}

}  // namespace

namespace {

TEST(PalinfoResources, ShowsTrackedAndKeptModules) {
  const std::wstring module = fixtureFolder(L"resources") + L"\\strings_de.dll";
  const auto result = mxpal::test::runChild(L"palinfo.exe", L"resources \"" + module + L"\" no_such_module");
  EXPECT_EQ(result.exitCode, 1u) << result.output;  // one of the two is missing
  EXPECT_NE(result.output.find("loaded \"no_such_module\": (not found)"), std::string::npos) << result.output;
  // A name that was not found is tracked too, under its completed form with ".dll".
  EXPECT_NE(result.output.find("tracked \"no_such_module.dll\": not found"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("strings_de.dll\" at 0x"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(", kept loaded with no users"), std::string::npos) << result.output;
  // Only the module that was found ends up in the kept list; 32 is the same limit that the
  // 33-module test above runs into.
  EXPECT_NE(result.output.find("kept after release: 1 of 32"), std::string::npos) << result.output;

  // A new process that is given no module names, so nothing from the first run shows up.
  const auto section = mxpal::test::runChild(L"palinfo.exe", L"resources");
  EXPECT_EQ(section.exitCode, 0u) << section.output;
  EXPECT_NE(section.output.find("tracked modules: (none)"), std::string::npos) << section.output;
}

}  // namespace
