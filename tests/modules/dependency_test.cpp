// The dependency diagnosis on test-built modules, against the real search order and, where Wine
// shows it, against the loader itself: a missing DLL fails the load with 126. A missing function
// cannot be compared: Wine loads a module whose import is missing (it never reports 127).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "modules/image_builder.h"
#include "pal/plugins.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
using PAL::DependencySearch;

std::wstring fixture(const std::wstring& file) {
  return mxpal::test::fixtureFolder(L"modules") + L"\\" + file;
}

std::string narrow(const std::wstring& text) {
  std::string result;
  for (const wchar_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

// Puts the current folder or the DLL folder somewhere for one case, and back afterwards.
class Folders {
public:
  Folders(const std::wstring& current, const std::wstring& dllDirectory) {
    GetCurrentDirectoryW(MAX_PATH, saved_);
    if (!current.empty()) SetCurrentDirectoryW(current.c_str());
    if (!dllDirectory.empty()) SetDllDirectoryW(dllDirectory.c_str());
  }
  ~Folders() {
    SetCurrentDirectoryW(saved_);
    SetDllDirectoryW(nullptr);
  }

private:
  wchar_t saved_[MAX_PATH] = {};
};

const char kBeside[] = "; a file of that name lies beside the module, where its dependencies are not searched";

TEST(DependencyDiagnosis, FixtureModulesAgainstTheLoader) {
  const std::wstring depsFolder = mxpal::test::fixtureFolder(L"modules\\deps");
  enum Load { kFails126, kLoads, kNotCompared };
  struct Case {
    const wchar_t* file;
    DependencySearch search;
    std::wstring current, dllDirectory;
    std::string expected;
    Load load;
  };
  const Case cases[] = {
      {L"plugins\\good.dll", DependencySearch::kPluginLoader, L"", L"", "", kLoads},
      {L"deps\\deppresent.dll", DependencySearch::kModuleFolderFirst, L"", L"", "", kLoads},
      {L"deps\\deptwolevels.dll", DependencySearch::kModuleFolderFirst, L"", L"",
       "missing DLL: MxDepsAbsent.dll (deptwolevels.dll -> MxDepsHelper.dll -> MxDepsAbsent.dll)", kFails126},
      // A module loaded by its full path does not have its dependencies searched beside it.
      {L"deps\\deptwolevels.dll", DependencySearch::kPluginLoader, L"", L"",
       std::string("missing DLL: MxDepsHelper.dll (deptwolevels.dll -> MxDepsHelper.dll)") + kBeside, kFails126},
      {L"deps\\deppresent.dll", DependencySearch::kPluginLoader, L"", L"",
       std::string("missing DLL: MxDepsProvider.dll (deppresent.dll -> MxDepsProvider.dll)") + kBeside, kFails126},
      // The current folder is searched, and a DLL folder takes its place.
      {L"deps\\deptwolevels.dll", DependencySearch::kPluginLoader, depsFolder, L"",
       "missing DLL: MxDepsAbsent.dll (deptwolevels.dll -> MxDepsHelper.dll -> MxDepsAbsent.dll)", kFails126},
      {L"deps\\deppresent.dll", DependencySearch::kPluginLoader, L"", depsFolder, "", kLoads},
      {L"deps\\deppresent.dll", DependencySearch::kPluginLoader, depsFolder, mxpal::test::fixtureFolder(L"empty"),
       std::string("missing DLL: MxDepsProvider.dll (deppresent.dll -> MxDepsProvider.dll)") + kBeside, kFails126},
      {L"deps\\deplacking.dll", DependencySearch::kModuleFolderFirst, L"", L"",
       "missing ordinal: MxDepsProvider.dll #9 (deplacking.dll -> MxDepsProvider.dll)\n"
       "missing function: MxDepsProvider.dll!vanishedFunction (deplacking.dll -> MxDepsProvider.dll)",
       kNotCompared},
      {L"plugins\\missingdep.dll", DependencySearch::kPluginLoader, L"", L"",
       "missing DLL: MxMissingDependency.dll (missingdep.dll -> MxMissingDependency.dll)", kFails126},
      // Only a delay import needs the missing module: the module itself loads.
      {L"plugins\\delayed.dll", DependencySearch::kPluginLoader, L"", L"",
       "missing DLL: mrdx.exe (delayed.dll -> mrdx.exe), delay-loaded: the module loads, the first call into it fails",
       kLoads},
  };
  for (const Case& c : cases) {
    const std::wstring path = fixture(c.file);
    const std::string what = narrow(c.file) + (c.search == DependencySearch::kPluginLoader ? " standard" : " beside") +
                             (c.current.empty() ? "" : " current") + (c.dllDirectory.empty() ? "" : " dll folder");
    const Folders folders(c.current, c.dllDirectory);
    const PAL::DependencyDiagnosis d = PAL::diagnoseModuleDependencies(path.c_str(), c.search);
    EXPECT_EQ(narrow(PAL::describeModuleDependencies(d)), c.expected) << what;
    EXPECT_TRUE(d.complete) << what;
    EXPECT_EQ(d.empty(), c.expected.empty()) << what;
    EXPECT_GE(d.modulesRead, 3u) << what;  // the module, kernel32 and msvcrt at least
    if (c.load == kNotCompared) continue;
    const DWORD flags = c.search == DependencySearch::kModuleFolderFirst ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    SetLastError(0);
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
    const DWORD error = GetLastError();
    EXPECT_EQ(module != nullptr, c.load == kLoads) << what;
    if (c.load == kFails126) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << what;
    }
    if (module) FreeLibrary(module);
  }
}

TEST(DependencyDiagnosis, StructuredFindingsOfAFixture) {
  const std::wstring path = fixture(L"deps\\deplacking.dll");
  const auto d = PAL::diagnoseModuleDependencies(path.c_str(), DependencySearch::kModuleFolderFirst);
  EXPECT_TRUE(d.missingModules.empty());
  ASSERT_EQ(d.missingImports.size(), 2u);
  // In the order of the import table, where the linker put the import by ordinal first.
  const PAL::MissingImport& byOrdinal = d.missingImports[0];
  const PAL::MissingImport& byName = d.missingImports[1];
  EXPECT_TRUE(byOrdinal.byOrdinal);
  EXPECT_EQ(byOrdinal.ordinal, 9u);
  EXPECT_EQ(byOrdinal.dll, L"MxDepsProvider.dll");
  EXPECT_EQ(byOrdinal.chain, (std::vector<std::wstring>{L"deplacking.dll", L"MxDepsProvider.dll"}));
  EXPECT_FALSE(byOrdinal.delayed);
  EXPECT_FALSE(byName.byOrdinal);
  EXPECT_EQ(byName.function, "vanishedFunction");
  EXPECT_EQ(byName.dll, L"MxDepsProvider.dll");
}

// This library's own file needs the C++ runtime and many system modules: every one is found.
TEST(DependencyDiagnosis, TheLibraryItselfNeedsNothingMissing) {
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(GetModuleHandleW(L"MxPal.dll"), path, MAX_PATH), 0u);
  const auto d = PAL::diagnoseModuleDependencies(path);
  EXPECT_TRUE(d.empty()) << narrow(PAL::describeModuleDependencies(d));
  EXPECT_TRUE(d.complete);
  EXPECT_GT(d.modulesRead, 5u);
}

TEST(DependencyDiagnosis, FilesThatAreNoModules) {
  const struct {
    std::wstring path;
    std::uint32_t error;
  } cases[] = {
      {fixture(L"plugins\\absent.dll"), ERROR_FILE_NOT_FOUND},
      {fixture(L"plugins\\text.dll"), ERROR_BAD_EXE_FORMAT},
      {fixture(L"plugins\\empty.dll"), ERROR_FILE_INVALID},  // an empty file cannot be mapped
      {L"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    const auto d = PAL::diagnoseModuleDependencies(c.path.c_str());
    EXPECT_EQ(d.error, c.error) << narrow(c.path);
    EXPECT_FALSE(d.empty()) << narrow(c.path);
    EXPECT_TRUE(d.missingModules.empty() && d.missingImports.empty()) << narrow(c.path);
  }
  EXPECT_EQ(PAL::diagnoseModuleDependencies(nullptr).error, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
}

// Imported names are looked for as files in each folder, as the loader looks for them: a name
// that Win32 paths would take for a device is a file name like any other.
TEST(DependencyDiagnosis, DeviceNamesAreFileNames) {
  mxpal::test::ImageLayout layout;
  layout.imports = {{"NUL.dll", {"f"}}, {"COM1.dll", {"g"}}, {"con", {"h"}}};
  const auto image = mxpal::test::buildImage(layout);
  wchar_t temp[MAX_PATH + 1];
  const std::wstring folder = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"mxpal-deps-devices";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\devices.dll";
  {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    ASSERT_TRUE(out.good());
  }
  const auto d = PAL::diagnoseModuleDependencies(path.c_str(), DependencySearch::kModuleFolderFirst);
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(narrow(PAL::describeModuleDependencies(d)),
            "missing DLL: NUL.dll (devices.dll -> NUL.dll)\n"
            "missing DLL: COM1.dll (devices.dll -> COM1.dll)\n"
            "missing DLL: con (devices.dll -> con)");
}

TEST(DependencyDiagnosis, PalinfoShowsItInAPartOfItsOwn) {
  const std::wstring module = L"module \"" + fixture(L"deps\\deptwolevels.dll") + L"\"";
  const auto text = mxpal::test::runChild(L"palinfo.exe", module);
  ASSERT_EQ(text.exitCode, 0u) << text.output;
  for (const char* expected : {"[dependencies]", "complete: yes", "findings: 1",
                               "    missing DLL: MxDepsHelper.dll (deptwolevels.dll -> MxDepsHelper.dll); a file"})
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  const auto json = mxpal::test::runChild(L"palinfo.exe", L"--json " + module);
  ASSERT_EQ(json.exitCode, 0u) << json.output;
  for (const char* expected : {"\"dependencies\" : ", "\"findings\" : \"1\"", "\"findings items\" : ",
                               "\"missing DLL: MxDepsHelper.dll (deptwolevels.dll -> MxDepsHelper.dll); a file"})
    EXPECT_NE(json.output.find(expected), std::string::npos) << expected << "\n" << json.output;
  const auto good = mxpal::test::runChild(L"palinfo.exe", L"module \"" + fixture(L"plugins\\good.dll") + L"\"");
  EXPECT_NE(good.output.find("[dependencies]"), std::string::npos) << good.output;
  EXPECT_NE(good.output.find("findings: 0"), std::string::npos) << good.output;
}

}  // namespace
