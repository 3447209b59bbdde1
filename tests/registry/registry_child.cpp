// Scenarios of the back-end selection, each run in a fresh process by selection_test.cpp with a
// chosen command line and working folder (which decides what "MxWinRegistryRedirect.dll"
// resolves to). Each suite expects one outcome of the selection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_keys.h"
#include "pal/registry.h"
#include "redirect/fake_registry_control.h"
#include "pal/testing.h"
#include "registry/owned_key.h"

namespace {

using Tessmark::Meridox::PAL::Registry::BackEndKind;
using Tessmark::Meridox::PAL::Registry::backEndKind;
using Slot = FakeRegistryControl::Slot;
using Tessmark::Meridox::PAL::Registry::OwnedKey;

HMODULE redirectModule() { return GetModuleHandleW(L"MxWinRegistryRedirect.dll"); }

FakeRegistryControl* control() { return fakeRegistryControl(); }

// The first registry call comes from the test body, so that nothing else selects first.
TEST(ChildOperatingSystem, NoVirtualRegistryIsLoaded) {
  EXPECT_FALSE(mxRegIsVirtual());
  EXPECT_EQ(backEndKind(), BackEndKind::OperatingSystem);
  EXPECT_EQ(redirectModule(), nullptr);
  // Current and direct are the same object: a key made one way is seen the other way.
  mxpal::test::TestKeyPath path;
  HKEY key = nullptr;
  ASSERT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr, true),
            ERROR_SUCCESS);
  EXPECT_EQ(mxRegCloseKeyDirectReg(key, true), ERROR_SUCCESS);
  ASSERT_EQ(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key, true),
            ERROR_SUCCESS);
  EXPECT_EQ(mxRegCloseKey(key), ERROR_SUCCESS);
}

TEST(ChildVirtual, EveryRoutedCallReachesTheVirtualRegistry) {
  EXPECT_TRUE(mxRegIsVirtual());
  EXPECT_EQ(backEndKind(), BackEndKind::Virtual);
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->createCalls, 1);

  // A key that exists only in the virtual registry.
  const wchar_t* path = L"Software\\MxPalVirtualOnly";
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition, true),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const wchar_t text[] = L"virtual";
  ASSERT_EQ(mxRegSetValueEx(key, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
  wchar_t buffer[32] = {};
  DWORD type = 0, size = sizeof buffer;
  EXPECT_EQ(mxRegQueryValueEx(key, L"s", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), 0);
  EXPECT_STREQ(buffer, L"virtual");
  size = sizeof buffer;
  EXPECT_EQ(mxRegGetValue(key, L"s", nullptr, &type, buffer, &size), 0);
  EXPECT_EQ(fake->calls[Slot::GetValue], 1);
  EXPECT_EQ(fake->lastKey[Slot::GetValue], key);
  EXPECT_EQ(mxRegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(fake->calls[Slot::CloseKey], 1);

  // Fall-back from the machine to the user hive, on the virtual registry.
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key, false),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key, true), ERROR_SUCCESS);
  EXPECT_EQ(fake->lastKey[Slot::OpenKeyEx], HKEY_CURRENT_USER);
  mxRegCloseKey(key);

  // Direct routing bypasses it: the operating-system registry has no such key.
  EXPECT_EQ(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, path, 0, KEY_READ, &key, true),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, path, 0, KEY_READ, &key, false),
            ERROR_SUCCESS);
  EXPECT_EQ(mxRegCloseKeyDirectReg(key, false), ERROR_SUCCESS);
  HKEY software = nullptr;
  const LONG closesBefore = fake->calls[Slot::CloseKey];
  ASSERT_EQ(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software, true),
            ERROR_SUCCESS);
  size = sizeof buffer;
  EXPECT_EQ(mxRegGetValue2DirectReg(HKEY_CURRENT_USER, path, L"s", RRF_RT_ANY, &type, buffer,
                                    &size, true),
            ERROR_FILE_NOT_FOUND);
  wchar_t name[64];
  DWORD nameLength = 64;
  mxRegEnumValueDirectReg(software, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(fake->calls[Slot::EnumValue], 0);
  EXPECT_EQ(mxRegCloseKeyDirectReg(software, true), ERROR_SUCCESS);
  EXPECT_EQ(fake->calls[Slot::CloseKey], closesBefore);

  // Flush, notification and expanded enumeration always go to the operating system.
  EXPECT_EQ(mxRegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

  // The pass-through operations carry their arguments unchanged.
  int marker = 0, second = 0;
  EXPECT_TRUE(mxRegTerminateRegistry(&marker));
  EXPECT_EQ(fake->lastArgument[Slot::TerminateRegistry], &marker);
  EXPECT_EQ(mxRegGetRegistryFilePath(&marker, &second), ERROR_SUCCESS);
  EXPECT_EQ(fake->lastArgument[Slot::GetRegistryFilePath], &marker);
  EXPECT_EQ(fake->lastSecondArgument, &second);
  mxRegDecodePathForRegistryRedirect(&second);
  EXPECT_EQ(fake->lastArgument[Slot::DecodePath], &second);
  mxRegEncodePathForRegistryRedirect(&marker);
  EXPECT_EQ(fake->lastArgument[Slot::EncodePath], &marker);
}

// Each routed function reaches its own slot of the virtual registry exactly once.
TEST(ChildVirtual, EachRoutedFunctionReachesItsSlot) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, L"Routing", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr, true),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(mxRegSetValueEx(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  HKEY child = nullptr;
  ASSERT_EQ(mxRegCreateKeyEx(key, L"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                             nullptr, true),
            ERROR_SUCCESS);
  ASSERT_EQ(mxRegCloseKey(child), ERROR_SUCCESS);

  wchar_t name[32];
  DWORD nameLength = 32, type = 0, size = 4, count = 0, data = 0;
  struct Row {
    const char* label;
    Slot slot;
    std::function<LSTATUS()> call;
  };
  const Row rows[] = {
      {"mxRegGetValue2", Slot::GetValue,
       [&] { size = 4; return mxRegGetValue2(key, nullptr, L"v", RRF_RT_ANY, &type, &data, &size); }},
      {"mxRegGetValue2DirectReg false", Slot::GetValue,
       [&] {
         size = 4;
         return mxRegGetValue2DirectReg(key, nullptr, L"v", RRF_RT_ANY, &type, &data, &size, false);
       }},
      {"mxRegQueryInfoKey", Slot::QueryInfoKey,
       [&] {
         return mxRegQueryInfoKey(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"mxRegEnumValue", Slot::EnumValue,
       [&] {
         nameLength = 32;
         return mxRegEnumValue(key, 0, name, &nameLength, nullptr, &type, nullptr, nullptr);
       }},
      {"mxRegEnumValueDirectReg false", Slot::EnumValue,
       [&] {
         nameLength = 32;
         return mxRegEnumValueDirectReg(key, 0, name, &nameLength, nullptr, &type, nullptr,
                                        nullptr, false);
       }},
      {"mxRegEnumKeyEx", Slot::EnumKeyEx,
       [&] {
         nameLength = 32;
         return mxRegEnumKeyEx(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
       }},
      {"mxRegDeleteValue", Slot::DeleteValue, [&] { return mxRegDeleteValue(key, L"v"); }},
      {"mxRegDeleteKey", Slot::DeleteKey, [&] { return mxRegDeleteKey(key, L"child", false); }},
      {"mxRegCloseKeyDirectReg false", Slot::CloseKey,
       [&] { return mxRegCloseKeyDirectReg(key, false); }},
  };
  for (const Row& row : rows) {
    const LONG before = fake->calls[row.slot];
    EXPECT_EQ(row.call(), ERROR_SUCCESS) << row.label;
    EXPECT_EQ(fake->calls[row.slot], before + 1) << row.label;
  }
}

TEST(ChildVirtual, CreateFallsBackOnAccessDenied) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  HKEY key = nullptr;
  Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::CreateKey, ERROR_ACCESS_DENIED);
  ASSERT_EQ(mxRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Denied", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr, true),
            ERROR_SUCCESS);
  EXPECT_EQ(fake->lastKey[Slot::CreateKeyEx], HKEY_CURRENT_USER);
  mxRegCloseKey(key);
  // Any other status is returned as it is, without a second attempt.
  const LONG before = fake->calls[Slot::CreateKeyEx];
  Tessmark::Meridox::PAL::Testing::failVirtualCall(Tessmark::Meridox::PAL::Testing::VirtualCall::CreateKey, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(mxRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Denied", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr, true),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fake->calls[Slot::CreateKeyEx], before + 1);
}

TEST(ChildVirtual, DeletionAndAccessClassesGoThroughTheVirtualRegistry) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  for (const wchar_t* p : {L"T\\a\\b\\c", L"T\\a\\d", L"T\\e"}) {
    MxRegistryWriteAccess writer(HKEY_CURRENT_USER, p);
    ASSERT_TRUE(writer.IsOpen()) << p;
    EXPECT_EQ(writer.SetDWORDValue(L"v", 1), ERROR_SUCCESS);
  }
  MxRegistryAccess reader(HKEY_LOCAL_MACHINE, L"T\\a\\b\\c");  // machine-to-user fall-back
  ASSERT_TRUE(reader.IsOpen());
  DWORD value = 0;
  EXPECT_EQ(reader.QueryDWORDValue(L"v", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  reader.Close();

  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, L"T\\e"), ERROR_DIR_NOT_EMPTY);
  const LONG deletesBefore = fake->calls[Slot::DeleteKey];
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, L"T\\a", true), ERROR_SUCCESS);
  EXPECT_GT(fake->calls[Slot::DeleteKey], deletesBefore + 3);
  HKEY key = nullptr;
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, L"T\\a", 0, KEY_READ, &key, true),
            ERROR_FILE_NOT_FOUND);

  MxRegistryDeleteAccess deleter;
  ASSERT_EQ(deleter.Open(HKEY_CURRENT_USER, L"Software"), ERROR_SUCCESS);
  { MxRegistryWriteAccess made(HKEY_CURRENT_USER, L"Software\\X\\Y\\Z"); }
  EXPECT_TRUE(deleter.DeleteKeyAndSubkeys(L"X"));
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\X", 0, KEY_READ, &key, true),
            ERROR_FILE_NOT_FOUND);
}

// Children that cannot be deleted are provided by the virtual registry: Wine lets the owner
// delete a key whatever its DACL says.
TEST(ChildVirtual, DeletionStopsAtAChildThatCannotBeDeleted) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  wcscpy(fake->undeletable, L"stuck");
  auto exists = [](const wchar_t* p) {
    HKEY key = nullptr;
    if (mxRegOpenKeyEx(HKEY_CURRENT_USER, p, 0, KEY_READ, &key, false) != ERROR_SUCCESS)
      return false;
    mxRegCloseKey(key);
    return true;
  };
  for (const wchar_t* p : {L"U\\top\\free", L"U\\top\\stuck\\inner", L"U\\top\\zz"})
    MxRegistryWriteAccess made(HKEY_CURRENT_USER, p);
  EXPECT_NE(mxRegDeleteKey(HKEY_CURRENT_USER, L"U\\top", true), ERROR_SUCCESS);
  EXPECT_FALSE(exists(L"U\\top\\free"));
  EXPECT_FALSE(exists(L"U\\top\\stuck\\inner"));
  EXPECT_TRUE(exists(L"U\\top\\stuck"));
  EXPECT_TRUE(exists(L"U\\top\\zz"));  // the walk stopped at the stuck child

  for (const wchar_t* p : {L"U2\\t\\a\\deep", L"U2\\t\\stuck", L"U2\\t\\z"})
    MxRegistryWriteAccess made(HKEY_CURRENT_USER, p);
  MxRegistryDeleteAccess deleter;
  ASSERT_EQ(deleter.Open(HKEY_CURRENT_USER, L"U2"), ERROR_SUCCESS);
  EXPECT_FALSE(deleter.DeleteKeyAndSubkeys(L"t"));
  EXPECT_FALSE(exists(L"U2\\t\\a"));
  EXPECT_TRUE(exists(L"U2\\t\\stuck"));
  EXPECT_TRUE(exists(L"U2\\t\\z"));
  fake->undeletable[0] = L'\0';
}

// An allocation failure deep in a recursive deletion (the back-end throws while two keys of the
// walk are open) closes every key the walk opened.
TEST(ChildVirtual, DeletionClosesItsKeysWhenAnAllocationFails) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  for (const wchar_t* p : {L"V\\top\\a\\deep", L"V\\top\\b"})
    MxRegistryWriteAccess made(HKEY_CURRENT_USER, p);
  const LONG opens = fake->calls[Slot::OpenKeyEx], closes = fake->calls[Slot::CloseKey];
  fake->throwAt[Slot::EnumKeyEx] = 2;  // top's first child listed, then a's listing fails
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, L"V\\top", true), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(fake->throwAt[Slot::EnumKeyEx], 0);
  EXPECT_EQ(fake->calls[Slot::OpenKeyEx] - opens, 2);
  EXPECT_EQ(fake->calls[Slot::CloseKey] - closes, fake->calls[Slot::OpenKeyEx] - opens);
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, L"V", true), ERROR_SUCCESS);
}

// A key moves with its owner: the source is left without one, the key is closed once, by its
// last owner, and an owner assigned over closes the key it held.
TEST(ChildVirtual, KeyOwnersMoveTheirKey) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  MxRegistryWriteAccess(HKEY_CURRENT_USER, L"V\\move\\a").SetDWORDValue(L"n", 7);
  MxRegistryWriteAccess(HKEY_CURRENT_USER, L"V\\move\\b").SetDWORDValue(L"n", 8);
  const LONG closes = fake->calls[Slot::CloseKey];
  {
    MxRegistryAccess a(HKEY_CURRENT_USER, L"V\\move\\a");
    ASSERT_TRUE(a.IsOpen());
    MxRegistryAccess moved(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(static_cast<HKEY>(a), nullptr);
    DWORD n = 0;
    EXPECT_EQ(moved.QueryDWORDValue(L"n", n), ERROR_SUCCESS);
    EXPECT_EQ(n, 7u);

    MxRegistryAccess b(HKEY_CURRENT_USER, L"V\\move\\b");
    const HKEY heldByB = b;
    ASSERT_NE(heldByB, nullptr);
    b = std::move(moved);
    EXPECT_EQ(fake->calls[Slot::CloseKey] - closes, 1);
    EXPECT_EQ(fake->lastKey[Slot::CloseKey], heldByB);
    EXPECT_FALSE(moved.IsOpen());
    n = 0;
    EXPECT_EQ(b.QueryDWORDValue(L"n", n), ERROR_SUCCESS);
    EXPECT_EQ(n, 7u);
    MxRegistryAccess& same = b;
    b = std::move(same);  // keeps its key
    EXPECT_TRUE(b.IsOpen());
    EXPECT_EQ(fake->calls[Slot::CloseKey] - closes, 1);
  }
  EXPECT_EQ(fake->calls[Slot::CloseKey] - closes, 2);  // b's first key and the moved one
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, L"V\\move", true), ERROR_SUCCESS);

  // A key of the operating system's registry is closed there, never by the virtual back-end,
  // also after it moved.
  const LONG virtualCloses = fake->calls[Slot::CloseKey];
  {
    OwnedKey direct(true);
    ASSERT_EQ(direct.opened(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, L"Software", 0, KEY_READ,
                                                    direct.receive(), true)),
              ERROR_SUCCESS);
    OwnedKey moved(std::move(direct));
    OwnedKey assigned(true);
    assigned = std::move(moved);
    EXPECT_NE(assigned.get(), nullptr);
  }
  EXPECT_EQ(fake->calls[Slot::CloseKey], virtualCloses);
}

TEST(ChildVirtual, ExpandedEnumerationReadsTheOperatingSystem) {
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  const LONG enumsBefore = fake->calls[Slot::EnumValue];
  mxpal::test::TestKeyPath path;
  ASSERT_TRUE(mxpal::test::createKey(HKEY_CURRENT_USER, path.path()));
  ASSERT_TRUE(mxpal::test::setRawValue(HKEY_CURRENT_USER, path.path(), L"e", REG_EXPAND_SZ,
                                       L"%MXPAL_CHILD%", sizeof L"%MXPAL_CHILD%"));
  SetEnvironmentVariableW(L"MXPAL_CHILD", L"os");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), 0);
  wchar_t name[8], data[32];
  DWORD nameLength = 8, type = 0, size = sizeof data;
  EXPECT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(data, L"os");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(mxRegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true),
            ERROR_SUCCESS);
  CloseHandle(event);
  RegCloseKey(key);
  EXPECT_EQ(fake->calls[Slot::EnumValue], enumsBefore);
}

TEST(ChildRace, SelectionRunsOnceForRacingFirstCalls) {
  // Many threads make their first registry call together; the module's factory runs once and
  // every thread sees the virtual registry.
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> sawVirtual{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      bool isVirtual = false;
      if (i % 2) {
        isVirtual = mxRegIsVirtual();
      } else {
        HKEY key = nullptr;
        isVirtual = mxRegOpenKeyEx(HKEY_CURRENT_USER, L"Nothing", 0, KEY_READ, &key, true) ==
                        ERROR_FILE_NOT_FOUND &&
                    mxRegIsVirtual();
      }
      if (isVirtual) ++sawVirtual;
    });
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sawVirtual, kThreads);
  FakeRegistryControl* fake = control();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->createCalls, 1);
}

TEST(ChildFailing, EveryRoutedCallFailsWithNotFound) {
  EXPECT_EQ(backEndKind(), BackEndKind::Failing);
  EXPECT_FALSE(mxRegIsVirtual());
  EXPECT_FALSE(mxRegTerminateRegistry(nullptr));
  EXPECT_EQ(mxRegGetRegistryFilePath(nullptr, nullptr), ERROR_NOT_SUPPORTED);
  mxRegDecodePathForRegistryRedirect(nullptr);
  mxRegEncodePathForRegistryRedirect(nullptr);

  HKEY key = nullptr;
  BYTE data[16];
  DWORD type = 0, size = sizeof data, count = 0;
  wchar_t name[16];
  DWORD nameLength = 16;
  const LSTATUS results[] = {
      mxRegOpenKeyEx(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key, true),
      mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key, false),
      mxRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, KEY_READ, nullptr, &key,
                       nullptr, true),
      mxRegCloseKey(HKEY_CURRENT_USER),
      mxRegCloseKeyDirectReg(HKEY_CURRENT_USER, false),
      mxRegGetValue(HKEY_CURRENT_USER, L"v", nullptr, &type, data, &size),
      mxRegGetValue2(HKEY_CURRENT_USER, L"Software", L"v", RRF_RT_ANY, &type, data, &size),
      mxRegGetValue2DirectReg(HKEY_CURRENT_USER, L"Software", L"v", RRF_RT_ANY, &type, data,
                              &size, false),
      mxRegSetValueEx(HKEY_CURRENT_USER, L"v", 0, REG_BINARY, data, 1),
      mxRegQueryValueEx(HKEY_CURRENT_USER, L"v", nullptr, &type, data, &size),
      mxRegQueryInfoKey(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr),
      mxRegEnumValue(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      mxRegEnumValueDirectReg(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, nullptr, nullptr,
                              nullptr, false),
      mxRegEnumKeyEx(HKEY_CURRENT_USER, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      mxRegDeleteValue(HKEY_CURRENT_USER, L"v"),
      mxRegDeleteKey(HKEY_CURRENT_USER, L"Software\\x", false),
      mxRegDeleteKey(HKEY_CURRENT_USER, L"Software\\x", true),
      mxRegDeleteEmptyKey(HKEY_CURRENT_USER, L"Software\\x"),
  };
  for (size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], ERROR_NOT_FOUND) << "call " << i;

  // The classes see nothing.
  MxRegistryAccess reader(HKEY_CURRENT_USER, L"Software");
  EXPECT_FALSE(reader.IsOpen());
  MxRegistryWriteAccess writer(HKEY_CURRENT_USER, L"Software\\x");
  EXPECT_FALSE(writer.IsOpen());

  // Direct routing still reaches the operating system, and so do the three OS functions.
  ASSERT_EQ(mxRegOpenKeyExDirectReg(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key, true),
            ERROR_SUCCESS);
  nameLength = 16;
  EXPECT_NE(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type, nullptr, &size),
            ERROR_NOT_FOUND);
  EXPECT_EQ(mxRegFlushKey(key), ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(mxRegNotifyChangeKeyValue(key, true, REG_NOTIFY_CHANGE_LAST_SET, event, true),
            ERROR_SUCCESS);
  CloseHandle(event);
  EXPECT_EQ(mxRegCloseKeyDirectReg(key, true), ERROR_SUCCESS);
}

}  // namespace
