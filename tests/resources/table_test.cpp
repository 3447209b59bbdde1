// The module table's sharing, counting, keeping and reporting over fake loads and frees, so
// that every load, free and report is seen (and no message box is ever shown).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/resource_table.h"
#include "pal/resources.h"

namespace {

namespace detail = Tessmark::Meridox::PAL::Resources::detail;

class Table : public ::testing::Test {
protected:
  // Files that "exist": path -> nothing; each load hands out a fresh fake handle.
  std::set<std::wstring> files;
  std::vector<std::wstring> loads;
  std::vector<HINSTANCE> frees;
  std::vector<std::pair<std::wstring, unsigned>> reports;
  std::map<HINSTANCE, std::wstring> moduleNames;
  std::vector<std::wstring> verticals;
  std::wstring language = L"de-DE";
  std::uintptr_t nextHandle = 0x10000;
  // Run inside a report or a free, as an assertion box's message loop or a module's detach
  // code would.
  std::function<void()> onReport, onFree;

  detail::ResourceTable table{detail::TableCalls{
      [this](const std::wstring& path) -> HINSTANCE {
        loads.push_back(path);
        if (!files.count(path)) return nullptr;
        nextHandle += 0x10000;
        return reinterpret_cast<HINSTANCE>(nextHandle + 2);  // as data: low bits set
      },
      [this](HINSTANCE module) {
        frees.push_back(module);
        if (onFree) onFree();
        return true;
      },
      [this](HINSTANCE module) { return moduleNames.count(module) ? moduleNames[module] : std::wstring(); },
      [](HINSTANCE) { return std::wstring(L"\\Device\\HarddiskVolume1\\elsewhere\\other.dll"); },
      [this](const std::wstring& text, unsigned flags) {
        reports.emplace_back(text, flags);
        if (onReport) onReport();
      },
      [] { return std::wstring(L"C:\\app\\"); },
      [this] { return verticals; },
      [this] { return language; }}};

  const detail::Record* record(const std::wstring& fileName) {
    const auto found = table.records().find(fileName);
    return found == table.records().end() ? nullptr : &found->second;
  }
};

TEST_F(Table, SharedByBareFileNameAndKeptAfterTheLastRelease) {
  files = {L"C:\\app\\de-DE\\res.dll"};
  const HINSTANCE first = table.loadDll(L"res", 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(table.loadDll(L"RES.DLL", 0, 0), first);
  // Another folder, same bare file name: the module already loaded.
  EXPECT_EQ(table.loadDll(L"D:\\other\\Res.dll", 0, 0), first);
  EXPECT_EQ(loads, std::vector<std::wstring>{L"C:\\app\\de-DE\\res.dll"});
  EXPECT_EQ(record(L"res.dll")->references, 3);

  EXPECT_TRUE(table.freeDll(first, 0));
  EXPECT_TRUE(table.freeDll(first, 0));
  EXPECT_TRUE(table.freeDll(first, 0));
  EXPECT_TRUE(frees.empty());
  EXPECT_TRUE(table.isReleased(*record(L"res.dll")));
  // Not in use any more: a further release is refused.
  EXPECT_FALSE(table.freeDll(first, 0));

  EXPECT_EQ(table.loadDll(L"res", 0, 0), first);
  EXPECT_EQ(loads.size(), 1u);
  EXPECT_FALSE(table.isReleased(*record(L"res.dll")));
  EXPECT_EQ(record(L"res.dll")->references, 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Table, TheOldestOfThirtyThreeReleasedIsUnloadedAndLoadsAfresh) {
  std::vector<HINSTANCE> handles;
  for (int i = 0; i < 33; ++i) {
    const std::wstring path = L"D:\\res\\m" + std::to_wstring(i) + L".dll";
    files.insert(path);
    handles.push_back(table.loadDll(path.c_str(), 0, 0));
    ASSERT_NE(handles.back(), nullptr);
  }
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(table.freeDll(handles[i], 0));
  EXPECT_TRUE(frees.empty());
  EXPECT_TRUE(table.freeDll(handles[32], 0));
  EXPECT_EQ(frees, std::vector<HINSTANCE>{handles[0]});
  EXPECT_EQ(record(L"m0.dll")->module, nullptr);
  EXPECT_EQ(record(L"m0.dll")->path, L"D:\\res\\m0.dll");
  EXPECT_EQ(record(L"m1.dll")->module, handles[1]);

  // Looking up only never loads it again; a request does.
  EXPECT_EQ(table.loadDll(L"m0", MxUtResource::kLoadLookUpOnly, 0), nullptr);
  const size_t loadsBefore = loads.size();
  const HINSTANCE again = table.loadDll(L"D:\\res\\m0.dll", 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, handles[0]);
  EXPECT_EQ(loads.size(), loadsBefore + 1);
  // Revived from the released ones: no load.
  EXPECT_EQ(table.loadDll(L"m1", 0, 0), handles[1]);
  EXPECT_EQ(loads.size(), loadsBefore + 1);
}

TEST_F(Table, ReleaseNowUnloadsAndTheNextRequestLoadsAgain) {
  files = {L"D:\\r\\now.dll"};
  const HINSTANCE module = table.loadDll(L"D:\\r\\now.dll", 0, 0);
  EXPECT_TRUE(table.freeDll(module, MxUtResource::kFreeReleaseNow));
  EXPECT_EQ(frees, std::vector<HINSTANCE>{module});
  EXPECT_EQ(record(L"now.dll")->module, nullptr);
  EXPECT_FALSE(table.isReleased(*record(L"now.dll")));
  EXPECT_NE(table.loadDll(L"D:\\r\\now.dll", 0, 0), nullptr);
  EXPECT_EQ(loads.size(), 2u);
}

TEST_F(Table, LookUpOnlyAnswersModulesInUse) {
  files = {L"D:\\r\\a.dll"};
  EXPECT_EQ(table.loadDll(L"a", MxUtResource::kLoadLookUpOnly, 0), nullptr);
  EXPECT_TRUE(loads.empty());
  EXPECT_EQ(record(L"a.dll"), nullptr);  // no record for a look-up

  const HINSTANCE module = table.loadDll(L"D:\\r\\a.dll", 0, 0);
  EXPECT_EQ(table.loadDll(L"a", MxUtResource::kLoadLookUpOnly, 0), module);
  EXPECT_EQ(record(L"a.dll")->references, 2);
  table.freeDll(module, 0);
  table.freeDll(module, 0);
  EXPECT_EQ(table.loadDll(L"a", MxUtResource::kLoadLookUpOnly, 0), nullptr);
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(Table, UntrackedLoadsAreNeitherSharedNorCounted) {
  files = {L"D:\\r\\u.dll"};
  const HINSTANCE first = table.loadDll(L"D:\\r\\u.dll", MxUtResource::kLoadUntracked, 0);
  const HINSTANCE second = table.loadDll(L"D:\\r\\u.dll", MxUtResource::kLoadUntracked, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(table.records().empty());
  EXPECT_TRUE(table.freeDll(first, MxUtResource::kFreeUntracked));
  EXPECT_EQ(frees, std::vector<HINSTANCE>{first});
  EXPECT_TRUE(reports.empty());
}

TEST_F(Table, HandlesItCannotAccountForAreReportedWithTheirPaths) {
  files = {L"D:\\r\\tracked.dll"};
  const HINSTANCE tracked = table.loadDll(L"D:\\r\\tracked.dll", 0, 0);
  // A tracked module released as untracked: refused, not freed.
  EXPECT_FALSE(table.freeDll(tracked, MxUtResource::kFreeUntracked));
  EXPECT_TRUE(frees.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, 3u);
  EXPECT_EQ(reports[0].first.rfind(L"freeDll(), UnTracked hInst ", 0), 0u) << reports[0].first;
  // The whole wide path, not its first character read as narrow text.
  EXPECT_NE(reports[0].first.find(L" (D:\\r\\tracked.dll) found in map!"), std::wstring::npos) << reports[0].first;

  // An unknown handle released as tracked: reported with its mapped file, then freed.
  const HINSTANCE stranger = reinterpret_cast<HINSTANCE>(0x7000002);
  EXPECT_TRUE(table.freeDll(stranger, 0));
  EXPECT_EQ(frees, std::vector<HINSTANCE>{stranger});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].second, 3u);
  EXPECT_NE(reports[1].first.find(L" (\\Device\\HarddiskVolume1\\elsewhere\\other.dll) not found in map!"),
            std::wstring::npos)
      << reports[1].first;
  EXPECT_EQ(reports[1].first.rfind(L"freeDll(), hInst ", 0), 0u) << reports[1].first;

  EXPECT_FALSE(table.freeDll(nullptr, 0));
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(Table, FailedLoadsLeaveAnEmptyRecordUntilAFileAppears) {
  const HINSTANCE missing = table.loadDll(L"later", 0, 0);
  EXPECT_EQ(missing, nullptr);
  ASSERT_NE(record(L"later.dll"), nullptr);
  EXPECT_EQ(record(L"later.dll")->path, L"");
  EXPECT_EQ(table.loadDll(L"later", MxUtResource::kLoadLookUpOnly, 0), nullptr);

  table.addPath(L"E:\\extra");
  files = {L"E:\\extra\\de-DE\\later.dll"};
  const HINSTANCE found = table.loadDll(L"later", 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(record(L"later.dll")->path, L"E:\\extra\\de-DE\\later.dll");
}

TEST_F(Table, SearchesModuleVerticalAndAddedFoldersInOrder) {
  verticals = {L"D:\\vertical"};
  EXPECT_EQ(table.addPath(L"E:\\one;E:\\two;E:\\one"), 2);
  EXPECT_EQ(table.addPath(L"d:\\VERTICAL;e:\\TWO;three"), 1);
  EXPECT_EQ(table.addedFolders(), (std::vector<std::wstring>{L"E:\\one", L"E:\\two", L"C:\\app\\three"}));
  EXPECT_EQ(table.loadDll(L"strings", 0, 0), nullptr);
  EXPECT_EQ(loads, (std::vector<std::wstring>{L"C:\\app\\de-DE\\strings.dll", L"D:\\vertical\\de-DE\\strings.dll",
                                             L"E:\\one\\de-DE\\strings.dll", L"E:\\two\\de-DE\\strings.dll",
                                             L"C:\\app\\three\\de-DE\\strings.dll"}));
  loads.clear();
  files = {L"E:\\one\\de-DE\\strings.dll", L"E:\\two\\de-DE\\strings.dll"};
  ASSERT_NE(table.loadDll(L"strings", 0, 0), nullptr);
  EXPECT_EQ(loads.back(), L"E:\\one\\de-DE\\strings.dll");
  // Unsupported names never reach the file system.
  loads.clear();
  EXPECT_EQ(table.loadDll(L"\\strings.dll", 0, 0), nullptr);
  EXPECT_EQ(table.loadDll(L"C:strings.dll", 0, 0), nullptr);
  EXPECT_EQ(table.loadDll(L"", 0, 0), nullptr);
  EXPECT_EQ(table.loadDll(nullptr, 0, 0), nullptr);
  EXPECT_TRUE(loads.empty());
}

TEST_F(Table, BesideABaseModuleOnly) {
  const HINSTANCE base = reinterpret_cast<HINSTANCE>(0x5550000);
  moduleNames[base] = L"F:\\plugins\\tool.dll";
  files = {L"F:\\plugins\\de-DE\\strings.dll", L"C:\\app\\de-DE\\strings.dll"};
  EXPECT_EQ(table.loadDll(L"strings", MxUtResource::kLoadBesideModule, 0), nullptr);
  EXPECT_TRUE(loads.empty());
  ASSERT_NE(table.loadDll(L"strings", MxUtResource::kLoadBesideModule, reinterpret_cast<std::int64_t>(base)),
            nullptr);
  EXPECT_EQ(loads, std::vector<std::wstring>{L"F:\\plugins\\de-DE\\strings.dll"});
  // A module whose name has no folder gives nothing.
  moduleNames[base] = L"tool.dll";
  EXPECT_EQ(table.loadDll(L"other", MxUtResource::kLoadBesideModule, reinterpret_cast<std::int64_t>(base)),
            nullptr);
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(Table, FileNameFromHandle) {
  files = {L"D:\\r\\a.dll"};
  const HINSTANCE module = table.loadDll(L"D:\\r\\a.dll", 0, 0);
  table.loadDll(L"missing", 0, 0);  // a record whose handle is null
  const wchar_t* path = L"untouched";
  ASSERT_TRUE(table.fileNameFromHandle(module, path));
  EXPECT_STREQ(path, L"D:\\r\\a.dll");
  // A null handle matches no record, not the first one without a module.
  EXPECT_FALSE(table.fileNameFromHandle(nullptr, path));
  EXPECT_EQ(path, nullptr);
  path = L"untouched";
  EXPECT_FALSE(table.fileNameFromHandle(reinterpret_cast<HINSTANCE>(0x42), path));
  EXPECT_EQ(path, nullptr);
}

// A record's path is rewritten when its module is loaded again from elsewhere, or fails to
// load: text handed out before keeps what it said.
TEST_F(Table, HandedOutFileNamesOutliveAReload) {
  files = {L"C:\\app\\de-DE\\res.dll"};
  const HINSTANCE first = table.loadDll(L"res", 0, 0);
  const wchar_t* before = nullptr;
  ASSERT_TRUE(table.fileNameFromHandle(first, before));
  ASSERT_STREQ(before, L"C:\\app\\de-DE\\res.dll");
  ASSERT_TRUE(table.freeDll(first, MxUtResource::kFreeReleaseNow));

  // Found elsewhere now, under a shorter path (which would fit in the old text's room).
  files = {L"E:\\r\\de-DE\\res.dll"};
  ASSERT_EQ(table.addPath(L"E:\\r"), 1);
  const HINSTANCE second = table.loadDll(L"res", 0, 0);
  ASSERT_NE(second, nullptr);
  const wchar_t* after = nullptr;
  ASSERT_TRUE(table.fileNameFromHandle(second, after));
  EXPECT_STREQ(after, L"E:\\r\\de-DE\\res.dll");
  EXPECT_STREQ(before, L"C:\\app\\de-DE\\res.dll");

  // Not found at all: the record's path is emptied; what was handed out still reads the same.
  ASSERT_TRUE(table.freeDll(second, MxUtResource::kFreeReleaseNow));
  files.clear();
  EXPECT_EQ(table.loadDll(L"res", 0, 0), nullptr);
  EXPECT_STREQ(before, L"C:\\app\\de-DE\\res.dll");
  EXPECT_STREQ(after, L"E:\\r\\de-DE\\res.dll");
  // The same text is handed out once, however often it is asked for.
  files = {L"E:\\r\\de-DE\\res.dll"};
  const HINSTANCE third = table.loadDll(L"res", 0, 0);
  const wchar_t* again = nullptr;
  ASSERT_TRUE(table.fileNameFromHandle(third, again));
  EXPECT_EQ(again, after);
}

TEST_F(Table, ReportsAndUnloadsMayUseTheTableAgain) {
  files = {L"D:\\r\\a.dll", L"D:\\r\\b.dll"};
  const HINSTANCE a = table.loadDll(L"D:\\r\\a.dll", 0, 0);
  const HINSTANCE b = table.loadDll(L"D:\\r\\b.dll", 0, 0);
  onReport = [&] { EXPECT_EQ(table.loadDll(L"a", 0, 0), a); };
  EXPECT_FALSE(table.freeDll(a, MxUtResource::kFreeUntracked));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(record(L"a.dll")->references, 2);

  onFree = [&] {
    const wchar_t* path = nullptr;
    EXPECT_TRUE(table.fileNameFromHandle(b, path));
    EXPECT_TRUE(table.freeDll(b, 0));
  };
  EXPECT_TRUE(table.freeDll(a, 0));
  EXPECT_TRUE(table.freeDll(a, MxUtResource::kFreeReleaseNow));
  EXPECT_EQ(frees, std::vector<HINSTANCE>{a});
  EXPECT_TRUE(table.isReleased(*record(L"b.dll")));
}

// The last copy of a resource instance releases its module on whichever thread drops it.
TEST(TableThreads, CountsAndKeptModulesStayRightUnderThreads) {
  std::atomic<std::uintptr_t> nextHandle{0x10000};
  std::atomic<int> loads{0}, frees{0}, reports{0}, failures{0};
  detail::ResourceTable table{detail::TableCalls{
      [&](const std::wstring&) {
        ++loads;
        return reinterpret_cast<HINSTANCE>((nextHandle += 0x10000) + 2);
      },
      [&](HINSTANCE) {
        ++frees;
        return true;
      },
      [](HINSTANCE) { return std::wstring(); },
      [](HINSTANCE) { return std::wstring(L"???"); },
      [&](const std::wstring&, unsigned) { ++reports; },
      [] { return std::wstring(L"C:\\app\\"); },
      [] { return std::vector<std::wstring>{}; },
      [] { return std::wstring(L"de-DE"); }}};

  constexpr int kThreads = 4, kOwnNames = 20, kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // One module all threads share, and modules of the thread's own, more of them than
        // are kept after release, so that some are unloaded and loaded again.
        const HINSTANCE shared = table.loadDll(L"shared", 0, 0);
        const std::wstring own = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i % kOwnNames);
        const HINSTANCE mine = table.loadDll(own.c_str(), 0, 0);
        if (!shared || !mine || !table.freeDll(mine, 0) || !table.freeDll(shared, 0)) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(reports, 0);
  ASSERT_EQ(table.records().size(), 1u + kThreads * kOwnNames);
  size_t kept = 0;
  for (const auto& [key, record] : table.records()) {
    EXPECT_EQ(record.references, 0) << record.fileName;
    // Loaded exactly while kept among the recently released.
    EXPECT_EQ(record.module != nullptr, table.isReleased(record)) << record.fileName;
    kept += table.isReleased(record);
  }
  EXPECT_EQ(kept, detail::ResourceTable::kReleasedKept);
  EXPECT_EQ(loads - frees, static_cast<int>(detail::ResourceTable::kReleasedKept));
}

TEST(NamedResource, MissingResourceIsReportedOnce) {
  std::vector<std::pair<std::wstring, unsigned>> reports;
  unsigned int size = 1234;
  const auto report = [&](const std::wstring& text, unsigned flags) { reports.emplace_back(text, flags); };
  EXPECT_EQ(detail::loadNamedResource(report, L"NO_", L"TEXTDATA", L"SUCH", size, GetModuleHandleW(nullptr)),
            nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, L"Resource not found.");
  EXPECT_EQ(reports[0].second, 1u);
  EXPECT_EQ(size, 1234u);
}

}  // namespace
