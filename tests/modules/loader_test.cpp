// The Windows plug-in load on fixture modules, with a recording host. The load procedure is
// compiled into the test, so that every host kind can be tried in one process and the module
// lookups can be replaced where Wine cannot arrange the case.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "modules/load_procedure.h"
#include "modules/loader_rules.h"
#include "modules/recording_host.h"

namespace {

namespace Plugins = Tessmark::Meridox::PAL::Plugins;
using mxpal::test::RecordingHost;
using Strings = std::vector<std::wstring>;

std::wstring plugin(const std::wstring& file) { return mxpal::test::fixtureFolder(L"modules\\plugins") + L"\\" + file; }

bool isLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

struct Result {
  HMODULE module = nullptr;
  char outcome = 'x';
};

Result load(RecordingHost& host, const std::wstring& name, bool reportErrors = true, int kind = 0,
            Plugins::ModuleCalls* calls = nullptr) {
  Plugins::LoadContext context;
  context.host = &host;
  context.hostKind = kind;
  if (calls) context.calls = calls;
  Result r;
  r.module = Plugins::loadPlugin(context, name.c_str(), reportErrors, &r.outcome);
  return r;
}

const std::wstring kIdentityCopy = L"TestHostIdentity-012";  // the host's identity cut to 20

TEST(PluginLoad, ModulesThatPassEveryCheckLoad) {
  struct Case {
    const wchar_t* file;
    bool asksToolset;
  } cases[] = {
      {L"good.dll", true},       // GNU ld writes linker version 2
      {L"thunk.dll", true},      // version function behind an E9 jump
      {L"offset3.dll", true},    // marker three bytes in
      {L"linker14.dll", false},  // the expected toolset
  };
  for (const auto& c : cases) {
    RecordingHost host;
    const Result r = load(host, plugin(c.file));
    ASSERT_NE(r.module, nullptr) << c.file;
    EXPECT_EQ(r.outcome, 0) << c.file;
    EXPECT_EQ(host.messageTexts(), Strings{}) << c.file;
    std::vector<std::string> expected = {"approveLoad", "acceptToolsetMismatch", "checkBeforeLoad", "decideLoad",
                                         "notifyLoading"};
    if (!c.asksToolset) expected.erase(expected.begin() + 1);
    EXPECT_EQ(host.calls, expected) << c.file;
    EXPECT_NE(host.checkView, nullptr) << c.file;
    EXPECT_EQ(host.identityCopy, kIdentityCopy) << c.file;
    EXPECT_EQ(host.refuseCode, 0x2000000A);
    EXPECT_EQ(host.fatalCode, 0x20000002);
    EXPECT_NE(GetProcAddress(r.module, "mxrxEntryPoint"), nullptr) << c.file;
    FreeLibrary(r.module);
    EXPECT_FALSE(isLoaded(plugin(c.file))) << c.file << " holds one reference per load";
  }
}

// Every refusal: its message with reports asked for, and the messages that come regardless.
TEST(PluginLoad, RefusalsAreReportedByNumber) {
  struct Case {
    const wchar_t* file;
    int kind;
    Strings reported;  // with reportErrors
    Strings always;    // without
  };
  const auto p = [](const wchar_t* f) { return plugin(f); };
  const std::wstring id = kIdentityCopy;
  const Case cases[] = {
      {L"noentry.dll", 0, {L"7638 mxrxEntryPoint noentry.dll"}, {}},
      {L"noversion.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"noversion.dll")}, {}},
      {L"forwarder.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"forwarder.dll")}, {}},
      {L"offset4.dll", 0, {L"7637 offset4.dll 21 " + id}, {}},
      {L"othermarker.dll", 0, {L"7637 othermarker.dll 21 " + id}, {}},
      {L"otherreturn.dll", 0, {L"7637 otherreturn.dll 21 " + id}, {}},  // loaded, asked, released
      {L"formrdx.dll", 0, {L"7637 formrdx.dll 21 " + id}, {}},
      {L"forzoem.dll", 1, {L"7637 forzoem.dll 21 " + id}, {}},
      {L"delayed.dll", 3, {L"7637 delayed.dll 21 " + id}, {}},  // a delay-loaded mrdx.exe import
      {L"text.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"text.dll")}, {}},
      {L"empty.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"empty.dll")}, {}},
      {L"truncated.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"truncated.dll")}, {}},
      {L"lfanew.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"lfanew.dll")}, {}},
      {L"sections.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"sections.dll")}, {}},
      {L"exportsout.dll", 0, {L"7644 mxrxGetApiVersion " + p(L"exportsout.dll")}, {}},
      // A missing dependency is always reported, after the module said which version it is.
      {L"missingdep.dll", 0, {L"7641 " + p(L"missingdep.dll")}, {L"7641 " + p(L"missingdep.dll")}},
      // Loaded again without its references resolved, it answers another version: that wins.
      // A host of the OEM product makes no such retry.
      {L"missingdepother.dll", 0, {L"7637 missingdepother.dll 21 " + id}, {}},
      {L"missingdepother.dll", 3, {L"7641 " + p(L"missingdepother.dll")}, {L"7641 " + p(L"missingdepother.dll")}},
      {L"tool.exe", 4, {L"7639 " + p(L"tool.exe")}, {L"7639 " + p(L"tool.exe")}},
      // Runtime-library imports: reported always; fatal to the load only in a kind-3 host.
      {L"both.dll", 3, {L"7642 " + p(L"both.dll") + L" MSVCR140.DLL MSVCR140D.DLL"},
       {L"7642 " + p(L"both.dll") + L" MSVCR140.DLL MSVCR140D.DLL"}},
      {L"debug.dll", 3, {L"7643 " + p(L"debug.dll") + L" MSVCR140D.DLL " + id + L" MSVCR140.DLL"},
       {L"7643 " + p(L"debug.dll") + L" MSVCR140D.DLL " + id + L" MSVCR140.DLL"}},
      {L"debug.dll", 0,
       {L"7643 " + p(L"debug.dll") + L" MSVCR140D.DLL " + id + L" MSVCR140.DLL", L"7641 " + p(L"debug.dll")},
       {L"7643 " + p(L"debug.dll") + L" MSVCR140D.DLL " + id + L" MSVCR140.DLL", L"7641 " + p(L"debug.dll")}},
      // An unreadable file in a kind-3 host keeps the mapping's error (1006 for an empty file).
      {L"empty.dll", 3, {L"7639 " + p(L"empty.dll")}, {L"7639 " + p(L"empty.dll")}},
      {L"text.dll", 3, {L"7639 " + p(L"text.dll")}, {}},
  };
  for (const auto& c : cases) {
    for (const bool reportErrors : {true, false}) {
      RecordingHost host;
      const Result r = load(host, plugin(c.file), reportErrors, c.kind);
      EXPECT_EQ(r.module, nullptr) << c.file << " kind " << c.kind;
      EXPECT_EQ(host.messageTexts(), reportErrors ? c.reported : c.always) << c.file << " kind " << c.kind;
      EXPECT_FALSE(isLoaded(plugin(c.file))) << c.file << " kind " << c.kind;
      EXPECT_EQ(r.outcome, 0) << c.file;
    }
  }
}

TEST(PluginLoad, VersionFunctionOfTheLoadedModuleIsCalled) {
  // The file passes; the function returns another version: loaded, asked, released.
  RecordingHost host;
  const Result r = load(host, plugin(L"otherreturn.dll"));
  EXPECT_EQ(r.module, nullptr);
  EXPECT_EQ(host.calls.back(), "notifyLoading");
  EXPECT_FALSE(isLoaded(plugin(L"otherreturn.dll")));
}

TEST(PluginLoad, QmzModulesAndTheHostsDecision) {
  struct Case {
    const wchar_t* file;
    int kind;
    bool favoured;
    int decision;
    bool loads;
    char outcome;
    int kindPassed;
    Strings messages;
  };
  const Case cases[] = {
      {L"a.qmz", 0, false, 1, true, 1, 1, {}},
      {L"b.QMZ", 0, true, 1, true, 1, 3, {}},
      {L"good.dll", 4, false, 1, true, 1, 1, {}},  // a host that loads only qmz modules
      {L"c.pjr", 4, false, 1, true, 1, 1, {}},
      {L"c.pjr", 0, false, 1, true, 0, 0, {}},
      {L"a.qmz", 0, false, 0, false, 1, 1, {L"7637 a.qmz 21 " + kIdentityCopy}},
      {L"a.qmz", 0, true, 0, false, 1, 3, {L"7645 " + plugin(L"a.qmz")}},
      {L"good.dll", 0, false, 0, false, 0, 0, {L"7639 " + plugin(L"good.dll")}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.favoured = c.favoured;
    host.decision = c.decision;
    const Result r = load(host, plugin(c.file), true, c.kind);
    EXPECT_EQ(r.module != nullptr, c.loads) << c.file << " kind " << c.kind;
    EXPECT_EQ(r.outcome, c.outcome) << c.file << " kind " << c.kind;
    EXPECT_EQ(host.kindPassed, c.kindPassed) << c.file << " kind " << c.kind;
    EXPECT_EQ(host.checkQmz, c.outcome == 1) << c.file;
    EXPECT_EQ(host.messageTexts(), c.messages) << c.file << " kind " << c.kind;
    if (r.module) FreeLibrary(r.module);
  }
  // A refusal is quiet unless reports are asked for; 2 loads without notification.
  RecordingHost quiet;
  quiet.decision = 0;
  EXPECT_EQ(load(quiet, plugin(L"good.dll"), false).module, nullptr);
  EXPECT_EQ(quiet.messageTexts(), Strings{});
  RecordingHost unnotified;
  unnotified.decision = 2;
  const Result r = load(unnotified, plugin(L"good.dll"));
  ASSERT_NE(r.module, nullptr);
  EXPECT_EQ(unnotified.calls.back(), "decideLoad");
  FreeLibrary(r.module);
}

TEST(PluginLoad, HostVetoesAndPolicyAnswers) {
  RecordingHost veto;
  veto.approve = false;
  const Result vetoed = load(veto, plugin(L"good.dll"));
  EXPECT_EQ(vetoed.module, nullptr);
  EXPECT_EQ(vetoed.outcome, 2);
  EXPECT_EQ(veto.calls, std::vector<std::string>{"approveLoad"});
  EXPECT_EQ(veto.messageTexts(), Strings{});

  RecordingHost toolset;
  toolset.acceptToolset = false;
  EXPECT_EQ(load(toolset, plugin(L"good.dll")).module, nullptr);
  EXPECT_EQ(toolset.messageTexts(), Strings{});  // the host was asked; nothing more to say
  EXPECT_EQ(toolset.calls.back(), "checkBeforeLoad");

  // Statuses the host writes through checkBeforeLoad; 127 is reachable only this way, as
  // Wine loads a module with a missing import anyway.
  struct Case {
    int status;
    Strings reported;
    Strings always;
  } cases[] = {
      {127, {L"7640 " + plugin(L"good.dll")}, {L"7640 " + plugin(L"good.dll")}},
      {126, {L"7641 " + plugin(L"good.dll")}, {L"7641 " + plugin(L"good.dll")}},
      {0x20000005, {L"7645 " + plugin(L"good.dll")}, {}},
      {0x2000000A, {L"7637 good.dll 21 " + kIdentityCopy}, {}},
      {0x20000003, {}, {}},
      {5, {L"7639 " + plugin(L"good.dll")}, {L"7639 " + plugin(L"good.dll")}},
  };
  for (const auto& c : cases) {
    for (const bool reportErrors : {true, false}) {
      RecordingHost host;
      host.statusToSet = c.status;
      EXPECT_EQ(load(host, plugin(L"good.dll"), reportErrors).module, nullptr) << c.status;
      EXPECT_EQ(host.messageTexts(), reportErrors ? c.reported : c.always) << c.status;
      EXPECT_EQ(host.calls.back(), "checkBeforeLoad") << c.status;
    }
  }
}

TEST(PluginLoad, NamesAreResolvedBeforeTheHostSeesThem) {
  // No extension: ".DLL" is appended.
  RecordingHost host;
  const Result r = load(host, plugin(L"good"));
  ASSERT_NE(r.module, nullptr);
  EXPECT_TRUE(isLoaded(plugin(L"good.dll")));
  FreeLibrary(r.module);

  for (const wchar_t* missing : {L"absent.dll", L"absent"}) {
    RecordingHost h;
    const Result m = load(h, plugin(missing));
    EXPECT_EQ(m.module, nullptr) << missing;
    EXPECT_EQ(m.outcome, 0) << missing;
    EXPECT_EQ(h.calls, std::vector<std::string>{}) << missing;
    ASSERT_EQ(h.messageTexts().size(), 1u) << missing;
    EXPECT_EQ(h.messageTexts()[0].rfind(L"7635 2 ", 0), 0u) << missing;
  }
  RecordingHost quiet;
  EXPECT_EQ(load(quiet, plugin(L"absent.dll"), false).module, nullptr);
  EXPECT_EQ(quiet.messageTexts(), Strings{});

  // A path longer than the buffer is refused before the host is asked.
  RecordingHost longHost;
  const std::wstring longName = plugin(std::wstring(300, L'x') + L".dll");
  EXPECT_EQ(load(longHost, longName).module, nullptr);
  EXPECT_EQ(longHost.calls, std::vector<std::string>{});
}

// OS error texts carry their inserts from an array: Wine's text of 193 names %1.
TEST(PluginLoad, OsErrorTextTakesTheFileNameAsInsert) {
  wchar_t* text = nullptr;
  ASSERT_TRUE(Plugins::osErrorText(ERROR_BAD_EXE_FORMAT, L"module.dll", &text));
  EXPECT_NE(std::wstring(text).find(L"module.dll"), std::wstring::npos) << text;
  LocalFree(text);
  EXPECT_FALSE(Plugins::osErrorText(0x2000FFFF, L"module.dll", &text));
  EXPECT_EQ(text, nullptr);
}

// Module calls that forward to Win32 except where a test says otherwise.
struct ScriptedCalls : Plugins::ModuleCalls {
  std::wstring nameLookupAnswer;  // a module path the by-name lookup answers instead
  bool hideByName = false;        // the by-name lookup finds nothing
  bool failAddedReference = false;
  // Loading this exact path gives a second copy (the module at secondCopy) instead.
  std::wstring secondCopyOf, secondCopy;
  bool upperCaseFileNames = false;
  std::vector<std::wstring> loads;
  int frees = 0;

  HMODULE moduleHandle(const wchar_t* name) override {
    const bool byName = !std::wcschr(name, L'\\');
    if (byName && hideByName) return nullptr;
    if (byName && !nameLookupAnswer.empty()) return GetModuleHandleW(nameLookupAnswer.c_str());
    return GetModuleHandleW(name);
  }
  DWORD moduleFileName(HMODULE module, wchar_t* buffer, DWORD size) override {
    const DWORD n = GetModuleFileNameW(module, buffer, size);
    // Another spelling of the same file, as the short form of a name would be.
    if (upperCaseFileNames) CharUpperBuffW(buffer, n);
    return n;
  }
  HMODULE loadLibrary(const wchar_t* name, DWORD flags) override {
    loads.push_back(name);
    if (!secondCopyOf.empty() && secondCopyOf == name) return LoadLibraryExW(secondCopy.c_str(), nullptr, flags);
    if (failAddedReference && GetModuleHandleW(name)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return LoadLibraryExW(name, nullptr, flags);
  }
  BOOL freeLibrary(HMODULE module) override {
    ++frees;
    return FreeLibrary(module);
  }
};

TEST(PluginLoad, AlreadyLoadedModuleGainsAReference) {
  const std::wstring path = plugin(L"good.dll");
  const HMODULE mine = LoadLibraryW(path.c_str());
  ASSERT_NE(mine, nullptr);
  RecordingHost host;
  const Result r = load(host, path);
  EXPECT_EQ(r.module, mine);
  EXPECT_EQ(host.checkAlreadyLoaded, mine);
  FreeLibrary(r.module);
  EXPECT_TRUE(isLoaded(path));  // our own reference is still there
  // A refusal of an already-loaded module keeps the host's verdict.
  RecordingHost refusing;
  refusing.decision = 0;
  EXPECT_EQ(load(refusing, path).module, nullptr);
  EXPECT_EQ(refusing.messageTexts(), Strings{L"7639 " + path});
  FreeLibrary(mine);
  EXPECT_FALSE(isLoaded(path));
}

TEST(PluginLoad, SameNameLoadedFromElsewhereIsReleasedOnce) {
  const std::wstring path = plugin(L"good.dll");
  const std::wstring other = mxpal::test::fixtureFolder(L"modules\\plugins-other") + L"\\good.dll";
  const HMODULE mine = LoadLibraryW(path.c_str());
  const HMODULE theirs = LoadLibraryW(other.c_str());
  ASSERT_TRUE(mine && theirs && mine != theirs);
  RecordingHost host;
  ScriptedCalls calls;
  calls.nameLookupAnswer = other;  // which of two same-named modules a bare name finds is not ours to choose
  EXPECT_EQ(load(host, path, true, 0, &calls).module, nullptr);
  EXPECT_EQ(host.messageTexts(), Strings{L"7639 " + other});  // the message names the file in use
  EXPECT_EQ(calls.frees, 1);
  EXPECT_TRUE(isLoaded(other)) << "the reference the test holds was released as well";
  FreeLibrary(theirs);
  FreeLibrary(mine);
}

// A module of the same name in use from another file is handed over only after the host has
// approved that file and it has passed the checks the asked-for file passed.
TEST(PluginLoad, ModuleInUseFromAnotherFileIsVettedItself) {
  const std::wstring path = plugin(L"good.dll");
  const std::wstring other = mxpal::test::fixtureFolder(L"modules\\plugins-other") + L"\\good.dll";
  const HMODULE theirs = LoadLibraryW(other.c_str());
  ASSERT_NE(theirs, nullptr);
  ASSERT_FALSE(isLoaded(path));
  RecordingHost host;
  const Result r = load(host, path);
  EXPECT_EQ(r.module, theirs);
  EXPECT_EQ(host.approvePaths, (Strings{path, other}));
  EXPECT_EQ(host.toolsetPaths, (Strings{path, other}));  // GNU ld's linker version, both files
  EXPECT_EQ(host.messageTexts(), Strings{});
  if (r.module) FreeLibrary(r.module);

  // The host may refuse the file in use as it may any other: quietly, before any notification.
  RecordingHost refusing;
  refusing.refusePath = other;
  const Result refused = load(refusing, path);
  EXPECT_EQ(refused.module, nullptr);
  EXPECT_EQ(refused.outcome, 2);
  EXPECT_EQ(refusing.messageTexts(), Strings{});
  EXPECT_EQ(refusing.calls.back(), "approveLoad");
  RecordingHost toolset;
  toolset.acceptToolset = false;
  toolset.statusToSet = 0;  // the asked-for file's own toolset refusal is overruled by the host
  EXPECT_EQ(load(toolset, path).module, nullptr);
  EXPECT_EQ(toolset.toolsetPaths.back(), other);
  FreeLibrary(theirs);
  EXPECT_FALSE(isLoaded(other)) << "a refused module in use keeps only its own references";
}

TEST(PluginLoad, DependencyOfAnotherPluginIsNotHandedOverUnchecked) {
  // carrier.dll brings in the shared.dll beside it, which has no entry point; the shared.dll
  // asked for passes every check.
  const std::wstring folder = mxpal::test::fixtureFolder(L"modules\\plugins-dep");
  const HMODULE carrier = LoadLibraryExW((folder + L"\\carrier.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(carrier, nullptr);
  const std::wstring dependency = folder + L"\\shared.dll";
  ASSERT_TRUE(isLoaded(dependency));
  for (const bool reportErrors : {true, false}) {
    RecordingHost host;
    const Result r = load(host, plugin(L"shared.dll"), reportErrors);
    EXPECT_EQ(r.module, nullptr);
    EXPECT_EQ(r.outcome, 0);
    EXPECT_EQ(host.approvePaths, (Strings{plugin(L"shared.dll"), dependency}));
    EXPECT_EQ(host.messageTexts(), reportErrors ? Strings{L"7638 mxrxEntryPoint shared.dll"} : Strings{});
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "notifyLoading"), 0);
  }
  // The asked-for file itself loads once the other is gone.
  FreeLibrary(carrier);
  ASSERT_FALSE(isLoaded(dependency));
  RecordingHost host;
  const Result r = load(host, plugin(L"shared.dll"));
  EXPECT_NE(r.module, nullptr);
  if (r.module) FreeLibrary(r.module);
}

TEST(PluginLoad, ModuleKnownOnlyByItsPathIsUsed) {
  // Loaded under its short name, a module is found by its path but not by its long name part,
  // and loading the long path would map a second copy: the module in use gains the reference.
  const std::wstring path = plugin(L"good.dll");
  const std::wstring other = mxpal::test::fixtureFolder(L"modules\\plugins-other") + L"\\good.dll";
  const HMODULE mine = LoadLibraryW(path.c_str());
  ASSERT_NE(mine, nullptr);
  RecordingHost host;
  ScriptedCalls calls;
  calls.hideByName = true;
  calls.secondCopyOf = path;
  calls.secondCopy = other;
  calls.upperCaseFileNames = true;
  const Result r = load(host, path, true, 0, &calls);
  EXPECT_EQ(r.module, mine);
  EXPECT_EQ(host.messageTexts(), Strings{});
  EXPECT_FALSE(isLoaded(other));
  FreeLibrary(r.module);
  EXPECT_TRUE(isLoaded(path));
  FreeLibrary(mine);
}

TEST(PluginLoad, FailedReferenceIsAFailure) {
  const std::wstring path = plugin(L"good.dll");
  const HMODULE mine = LoadLibraryW(path.c_str());
  ASSERT_NE(mine, nullptr);
  RecordingHost host;
  ScriptedCalls calls;
  calls.failAddedReference = true;
  EXPECT_EQ(load(host, path, true, 0, &calls).module, nullptr);
  ASSERT_EQ(host.messageTexts().size(), 1u);
  EXPECT_EQ(host.messageTexts()[0].rfind(L"7635 8 ", 0), 0u) << host.messageTexts()[0];
  EXPECT_EQ(calls.frees, 0);
  FreeLibrary(mine);
  EXPECT_FALSE(isLoaded(path)) << "a reference the load did not take was released";
}

TEST(PluginLoad, LoadFailureKeepsItsOsError) {
  // DllMain refuses: a kind-3 host reports the OS error itself; elsewhere the module is loaded
  // once more without running it, answers its version, and the failure is a general one.
  const std::wstring path = plugin(L"initfails.dll");
  RecordingHost generic;
  EXPECT_EQ(load(generic, path, false).module, nullptr);
  EXPECT_EQ(generic.messageTexts(), Strings{L"7639 " + path});
  RecordingHost oem;
  EXPECT_EQ(load(oem, path, true, 3).module, nullptr);
  ASSERT_EQ(oem.messageTexts().size(), 1u);
  EXPECT_EQ(oem.messageTexts()[0].rfind(L"7635 1114 ", 0), 0u) << oem.messageTexts()[0];
  RecordingHost quiet;
  EXPECT_EQ(load(quiet, path, false, 3).module, nullptr);
  EXPECT_EQ(quiet.messageTexts(), Strings{});
  EXPECT_FALSE(isLoaded(path));
}

}  // namespace
