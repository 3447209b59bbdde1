// The slow-path memory and the network-aware decisions, over a fake clock and fake system
// calls: Wine fails unreachable shares at once, so slow failures exist only here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/network_logic.h"

using namespace Tessmark::Meridox::PAL::FileSystem::Network;

namespace {

// One clock for both the tick count (ms) and the seconds the table writes.
struct FakeSystem {
  std::uint64_t ms = 1000000;
  std::uint64_t callCost = 0;  // how long each slow-able call takes
  bool callFails = true;
  int calls = 0;
  std::wstring cwd = L"C:\\stay";
  std::vector<std::wstring> changes;
  UINT driveType = DRIVE_FIXED;
  bool volumeOk = true;

  std::int64_t seconds() const { return static_cast<std::int64_t>(ms / 1000); }
  void advanceSeconds(int s) { ms += static_cast<std::uint64_t>(s) * 1000; }

  SystemCalls make() {
    SystemCalls c;
    c.tickCount = [this] { return ms; };
    c.seconds = [this] { return seconds(); };
    c.changeDirectory = [this](const wchar_t* p) {
      changes.push_back(p);
      if (p == cwd) return true;
      ++calls;
      ms += callCost;
      return !callFails;
    };
    c.currentDirectory = [this](std::wstring& out) { out = cwd; return true; };
    c.findFirstFile = [this](const wchar_t*, WIN32_FIND_DATAW* d) {
      ++calls;
      ms += callCost;
      if (callFails) return INVALID_HANDLE_VALUE;
      d->ftLastWriteTime = FILETIME{0x1234, 0x5678};
      return reinterpret_cast<HANDLE>(0x42);
    };
    c.fileAttributes = [this](const wchar_t*) -> DWORD {
      ++calls;
      ms += callCost;
      return callFails ? INVALID_FILE_ATTRIBUTES : (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    };
    c.driveType = [this](const wchar_t*) { ++calls; ms += callCost; return driveType; };
    c.volumeInformation = [this](const wchar_t*, DWORD* max, DWORD* flags) {
      if (!volumeOk) return false;
      *max = 12;
      *flags = 0x8;
      return true;
    };
    return c;
  }
};

struct SlowPaths : ::testing::Test {
  FakeSystem sys;
  SlowPathTable table{[this] { return sys.seconds(); }};
  SystemCalls calls = sys.make();
};

}  // namespace

TEST(SlowPathTableRules, LifetimeKeysAndExpiry) {
  std::int64_t now = 100;
  SlowPathTable table([&] { return now; });
  table.mark(L"_tchdir", L"\\\\Server\\Share");
  EXPECT_TRUE(table.isLive(L"_tchdir", L"\\\\Server\\Share"));
  EXPECT_FALSE(table.isLive(L"_tchdir", L"\\\\server\\share"));  // exact text, case counts
  EXPECT_FALSE(table.isLive(L"FindFirstFile", L"\\\\Server\\Share"));
  now = 130;  // exactly 30 s: still live
  EXPECT_TRUE(table.isLive(L"_tchdir", L"\\\\Server\\Share"));
  now = 131;
  EXPECT_FALSE(table.isLive(L"_tchdir", L"\\\\Server\\Share"));
  now = 100;  // the expired entry was erased, not merely skipped
  EXPECT_FALSE(table.isLive(L"_tchdir", L"\\\\Server\\Share"));
  // A new mark replaces the time of an old one.
  table.mark(L"op", L"p");
  now = 125;
  table.mark(L"op", L"p");
  now = 150;
  EXPECT_TRUE(table.isLive(L"op", L"p"));
}

TEST(SlowPathTableRules, ConcurrentMarksAndLookups) {
  std::int64_t now = 0;
  SlowPathTable table([&] { return now; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::wstring path = L"\\\\s\\" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        table.mark(L"GetFileAttributes", path);
        EXPECT_TRUE(table.isLive(L"GetFileAttributes", path));
      }
    });
  for (auto& th : threads) th.join();
}

TEST(SlowPathTableRules, UncTest) {
  EXPECT_TRUE(isUncPath(L"\\\\s"));
  EXPECT_FALSE(isUncPath(L"\\\\"));
  EXPECT_FALSE(isUncPath(L"\\s\\x"));
  EXPECT_FALSE(isUncPath(L"C:\\x"));
  EXPECT_FALSE(isUncPath(L"//s/x"));
  EXPECT_FALSE(isUncPath(nullptr));
}

TEST_F(SlowPaths, ChangeDirMarksASlowFailureFor30Seconds) {
  const wchar_t* share = L"\\\\server\\share\\dir";
  sys.callCost = 3500;
  EXPECT_EQ(changeDir(calls, table, share, false), L"C:\\stay");
  EXPECT_EQ(sys.calls, 1);
  EXPECT_EQ(sys.changes.back(), L"C:\\stay");  // the current directory is set again
  // Within 30 s: answered at once, the share is not touched.
  sys.advanceSeconds(20);
  EXPECT_EQ(changeDir(calls, table, share, false), L"C:\\stay");
  EXPECT_EQ(sys.calls, 1);
  // keepDirectory does not hide the mark.
  EXPECT_EQ(changeDir(calls, table, share, true), L"C:\\stay");
  EXPECT_EQ(sys.calls, 1);
  // After 30 s the change is tried again, and succeeds now.
  sys.advanceSeconds(15);
  sys.callFails = false;
  EXPECT_EQ(changeDir(calls, table, share, false), L"");
  EXPECT_EQ(sys.calls, 2);
}

TEST_F(SlowPaths, OnlySlowFailuresOnUncPathsAreMarked) {
  struct Case { const wchar_t* path; std::uint64_t cost; bool fails; bool marked; };
  const Case cases[] = {
      {L"\\\\srv\\a", 2000, true, false},   // fast failure
      {L"\\\\srv\\b", 3001, true, true},
      {L"\\\\srv\\c", 3000, true, false},   // not longer than the threshold
      {L"\\\\srv\\d", 5000, false, false},  // slow success
      {L"C:\\local", 5000, true, false},    // not UNC
  };
  for (const Case& c : cases) {
    sys.callCost = c.cost;
    sys.callFails = c.fails;
    changeDir(calls, table, c.path, false);
    EXPECT_EQ(table.isLive(L"_tchdir", c.path), c.marked) << c.path;
  }
  // keepDirectory without a mark: nothing is called or changed.
  sys.changes.clear();
  EXPECT_EQ(changeDir(calls, table, L"\\\\srv\\a", true), L"");
  EXPECT_TRUE(sys.changes.empty());
}

TEST_F(SlowPaths, AttributesUseTheSecondsClock) {
  const wchar_t* f = L"\\\\server\\share\\f";
  sys.callCost = 2000;  // 2 s: nothing marked
  EXPECT_EQ(attributes(calls, table, f), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(table.isLive(L"GetFileAttributes", f));
  sys.callCost = 4000;
  attributes(calls, table, f);
  EXPECT_TRUE(table.isLive(L"GetFileAttributes", f));
  sys.callFails = false;
  const int before = sys.calls;
  EXPECT_EQ(attributes(calls, table, f), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(sys.calls, before);
  EXPECT_EQ(attributes(calls, table, L"\\\\server\\share\\g"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(SlowPaths, LastWriteTimeLeavesOutputsAloneOnFailure) {
  const wchar_t* f = L"\\\\server\\share\\*.dwg";
  unsigned low = 7, high = 9;
  sys.callCost = 3500;
  EXPECT_EQ(lastWriteTime(calls, table, f, low, high), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(table.isLive(L"FindFirstFile", f));
  sys.callFails = false;
  EXPECT_EQ(lastWriteTime(calls, table, f, low, high), INVALID_HANDLE_VALUE);
  EXPECT_EQ(low, 7u);
  EXPECT_EQ(high, 9u);
  EXPECT_EQ(lastWriteTime(calls, table, L"\\\\server\\share\\x", low, high), reinterpret_cast<HANDLE>(0x42));
  EXPECT_EQ(low, 0x1234u);
  EXPECT_EQ(high, 0x5678u);
}

TEST_F(SlowPaths, VolumeFactsFromDriveTypes) {
  struct Case { UINT type; bool removable, remote, readOnly; };
  const Case cases[] = {
      {DRIVE_REMOVABLE, true, false, false}, {DRIVE_REMOTE, false, true, false},
      {DRIVE_CDROM, false, false, true},     {DRIVE_FIXED, false, false, false},
      {DRIVE_RAMDISK, false, false, false},  {DRIVE_UNKNOWN, false, false, false},
  };
  for (const Case& c : cases) {
    sys.driveType = c.type;
    const VolumeFacts f = describeVolume(calls, table, L"X:");
    EXPECT_EQ(f.removable, c.removable) << c.type;
    EXPECT_EQ(f.remote, c.remote) << c.type;
    EXPECT_EQ(f.readOnly, c.readOnly) << c.type;
    EXPECT_EQ(f.maxComponentSize, 12u);
    EXPECT_EQ(f.fileSystemFlags, 0x8u);
  }
  sys.volumeOk = false;
  const VolumeFacts unqueryable = describeVolume(calls, table, L"X:");
  EXPECT_EQ(unqueryable.maxComponentSize, 255u);
  EXPECT_EQ(unqueryable.fileSystemFlags, 2u);
}

TEST_F(SlowPaths, SlowMissingShareIsRemoteAndRemembered) {
  sys.driveType = DRIVE_NO_ROOT_DIR;
  sys.volumeOk = false;
  sys.callCost = 4000;
  VolumeFacts f = describeVolume(calls, table, L"\\\\server\\share");
  EXPECT_TRUE(f.remote);
  EXPECT_TRUE(table.isLive(L"GetDriveType", L"\\\\server\\share\\"));  // keyed with the separator
  const int before = sys.calls;
  sys.volumeOk = true;
  f = describeVolume(calls, table, L"\\\\server\\share");
  EXPECT_EQ(sys.calls, before);
  EXPECT_TRUE(f.remote);
  EXPECT_EQ(f.maxComponentSize, 255u);
  EXPECT_EQ(f.fileSystemFlags, 2u);
  // A missing local drive is not remote.
  EXPECT_FALSE(describeVolume(calls, table, L"Q:").remote);
}

TEST(RealPathLogic, HandleClosedOnEveryExit) {
  int opened = 0, closed = 0, queries = 0;
  std::wstring finalPath;
  std::vector<std::size_t> growths;  // how much the name grows after each query that did not fit
  RealPathCalls calls;
  calls.open = [&](const wchar_t* p) -> HANDLE {
    if (std::wstring(p) == L"missing") return INVALID_HANDLE_VALUE;
    ++opened;
    return reinterpret_cast<HANDLE>(0x10);
  };
  // GetFinalPathNameByHandleW: the length without the terminator when it fits, else the size
  // needed with it.
  calls.finalPathName = [&](HANDLE, wchar_t* buffer, DWORD size) -> DWORD {
    ++queries;
    if (finalPath.size() + 1 > size) {
      const DWORD needed = static_cast<DWORD>(finalPath.size() + 1);
      if (!growths.empty()) {
        finalPath.append(growths.front(), L'g');
        growths.erase(growths.begin());
      }
      return needed;
    }
    std::copy(finalPath.begin(), finalPath.end(), buffer);
    buffer[finalPath.size()] = 0;
    return static_cast<DWORD>(finalPath.size());
  };
  calls.close = [&](HANDLE) { ++closed; };

  EXPECT_EQ(realPath(calls, L"missing"), L"missing");
  EXPECT_EQ(closed, 0);
  // The final-path query fails (reports 0): the input comes back and the handle is still closed.
  EXPECT_EQ(realPath(calls, L"C:\\x"), L"C:\\x");
  EXPECT_EQ(closed, 1);

  const std::wstring longName = L"\\\\?\\D:\\" + std::wstring(400, L'n');
  struct Form {
    std::wstring raw, expected;
    std::vector<std::size_t> growths;
    int queries;
  };
  const Form forms[] = {
      {L"\\\\?\\UNC\\server\\share\\f", L"\\\\server\\share\\f", {}, 1},
      {L"\\\\?\\D:\\Real\\Case.txt", L"D:\\Real\\Case.txt", {}, 1},
      {L"D:\\plain", L"D:\\plain", {}, 1},
      {std::wstring(MAX_PATH, L'p'), std::wstring(MAX_PATH, L'p'), {}, 1},  // just fits
      {longName, longName.substr(4), {}, 2},
      // Longer again when asked with the size it reported: asked once more.
      {longName, longName.substr(4) + std::wstring(7, L'g'), {7}, 3},
      // Still growing at every answer: given up on, the input comes back.
      {longName, L"C:\\x", {500, 500, 500}, 3},
  };
  for (const Form& form : forms) {
    finalPath = form.raw;
    growths = form.growths;
    queries = 0;
    EXPECT_EQ(realPath(calls, L"C:\\x"), form.expected);
    EXPECT_EQ(queries, form.queries) << form.raw.size();
  }
  EXPECT_EQ(opened, closed);
}

namespace {

// A fake machine of drive letters: the device each letter points to (none: no such drive), and
// which paths the shell calls network paths.
struct FakeDrives {
  std::map<wchar_t, std::wstring> devices;
  std::set<std::wstring> network;  // by drive ("Z:") or whole path
  std::vector<std::wstring> asked;
  NetworkTestCalls calls() {
    return {[this](const wchar_t* drive, std::wstring& device) {
              const auto found = devices.find(drive[0]);
              if (drive[1] != L':' || drive[2] != L'\0' || found == devices.end()) return false;
              device = found->second;
              return true;
            },
            [this](const wchar_t* path) {
              asked.push_back(path);
              const std::wstring text = path;
              return network.count(text) > 0 || network.count(text.substr(0, 2)) > 0;
            }};
  }
};

}  // namespace

TEST(NetworkPathVerdictLogic, KeptPerDriveUntilItsDeviceChanges) {
  FakeDrives machine;
  machine.devices = {{L'C', L"\\Device\\HarddiskVolume1"},
                     {L'Z', L"\\Device\\LanmanRedirector\\;Z:0001\\server\\share"}};
  machine.network = {L"Z:", L"\\\\server\\share\\f"};
  NetworkPathVerdicts verdicts;
  const NetworkTestCalls calls = machine.calls();

  // Each step: the path, its answer, and whether the shell was asked for it.
  struct Step {
    const wchar_t* path;
    bool network;
    bool asksTheShell;
    std::function<void()> before;
  };
  const Step steps[] = {
      {L"C:\\a\\plan.drw", false, true, nullptr},
      {L"c:\\other\\file", false, false, nullptr},  // the same drive, whatever the case and path
      {L"Z:\\plan.drw", true, true, nullptr},
      {L"Z:\\x", true, false, nullptr},
      // Z: mapped elsewhere, now to a local volume: asked again.
      {L"Z:\\x", false, true, [&] {
         machine.devices[L'Z'] = L"\\Device\\HarddiskVolume7";
         machine.network.erase(L"Z:");
       }},
      {L"z:\\y", false, false, nullptr},
      // Z: removed: nothing to name, so the shell decides every time.
      {L"Z:\\x", false, true, [&] { machine.devices.erase(L'Z'); }},
      {L"Z:\\x", false, true, nullptr},
      // Mapped to a share again: a new answer, not the one kept for the old device.
      {L"Z:\\x", true, true, [&] {
         machine.devices[L'Z'] = L"\\Device\\LanmanRedirector\\;Z:0002\\server\\other";
         machine.network.insert(L"Z:");
       }},
      {L"Z:\\x", true, false, nullptr},
      // No drive letter: the shell every time.
      {L"\\\\server\\share\\f", true, true, nullptr},
      {L"\\\\server\\share\\f", true, true, nullptr},
      {L"relative\\f", false, true, nullptr},
      {L"1:\\f", false, true, nullptr},
      {L"", false, true, nullptr},
      // C: kept through all of that.
      {L"C:\\b", false, false, nullptr},
  };
  int index = 0;
  for (const Step& step : steps) {
    if (step.before) step.before();
    const std::size_t askedBefore = machine.asked.size();
    EXPECT_EQ(verdicts.isNetworkPath(calls, step.path), step.network) << "step " << index;
    EXPECT_EQ(machine.asked.size() > askedBefore, step.asksTheShell) << "step " << index;
    // The shell is given the path itself.
    if (machine.asked.size() > askedBefore) {
      EXPECT_EQ(machine.asked.back(), step.path) << "step " << index;
    }
    ++index;
  }
}

TEST(UniversalNameLogic, GrowsOnMoreDataAndFailsEmpty) {
  std::vector<DWORD> sizes;
  const std::wstring name = L"\\\\server\\share\\dir\\file.dwg";
  const auto answer = [&](void* buffer, DWORD* size) -> DWORD {
    sizes.push_back(*size);
    const DWORD needed = static_cast<DWORD>(sizeof(UNIVERSAL_NAME_INFOW) + (name.size() + 1) * 2 + 600);
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(buffer);
    auto* text = reinterpret_cast<wchar_t*>(info + 1);
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = 0;
    info->lpUniversalName = text;
    return NO_ERROR;
  };
  EXPECT_EQ(universalName(answer), name);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 520u);
  EXPECT_EQ(sizes[1], 2 * (sizeof(UNIVERSAL_NAME_INFOW) + (name.size() + 1) * 2 + 600));
  EXPECT_EQ(universalName([](void*, DWORD*) -> DWORD { return 2250; }), L"");
}
