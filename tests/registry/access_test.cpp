// MxRegistryAccess, MxRegistryWriteAccess and MxRegistryDeleteAccess on the Wine registry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/test_keys.h"
#include "pal/registry.h"

namespace {

using mxpal::test::createKey;
using mxpal::test::DeniedKey;
using mxpal::test::keyExists;
using mxpal::test::setRawValue;
using mxpal::test::TestKeyPath;

class RegistryAccessTest : public ::testing::Test {
protected:
  // Creates the key in the user hive only, so a test that opens the same path under the machine
  // hive succeeds only through the fall-back.
  void SetUp() override { ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path())); }
  // The size is in bytes and need not match the data, which is how the tests store cut-off,
  // odd-sized and unterminated values. A failed assertion here leaves only this helper, not the
  // calling test.
  void store(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), name, type, data, size));
  }
  TestKeyPath path;
};

TEST_F(RegistryAccessTest, OpensThroughTheMachineToUserFallBack) {
  MxRegistryAccess access(HKEY_LOCAL_MACHINE, path.c_str());
  EXPECT_TRUE(access.IsOpen());
  // A null sub-key changes nothing and succeeds.
  EXPECT_EQ(access.Open(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(access.IsOpen());
  // A failed open also gives up the key held before: the object is closed and converts to a null
  // handle. Close then still reports success with nothing to close.
  EXPECT_EQ(access.Open(HKEY_CURRENT_USER, (path / L"missing").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(access.IsOpen());
  EXPECT_EQ(static_cast<HKEY>(access), nullptr);
  EXPECT_EQ(access.Close(), ERROR_SUCCESS);
}

TEST_F(RegistryAccessTest, DetachedKeyOutlivesTheObject) {
  HKEY detached = nullptr;
  {
    MxRegistryAccess access(HKEY_CURRENT_USER, path.c_str());
    ASSERT_TRUE(access.IsOpen());
    // Ownership moves to the caller. The object's destructor must leave the handle alone, and the
    // test has to close it, which it does after showing that the handle still answers queries.
    detached = access.Detach();
    EXPECT_FALSE(access.IsOpen());
  }
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyW(detached, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(detached), ERROR_SUCCESS);
}

TEST_F(RegistryAccessTest, DWordValues) {
  const DWORD four = 0x01020304;
  store(L"dword", REG_DWORD, &four, 4);
  // Stores just the first three bytes of the number under the type REG_DWORD.
  store(L"short", REG_DWORD, &four, 3);
  store(L"text", REG_SZ, L"1", sizeof L"1");
  store(L"long-text", REG_SZ, L"12345", sizeof L"12345");
  const unsigned long long eight = 0x0102030405060708ull;
  store(L"long", REG_DWORD, &eight, 8);
  MxRegistryAccess access(HKEY_CURRENT_USER, path.c_str());
  // A recognisable value that must survive each failed read below.
  DWORD value = 0xAAAAAAAA;
  EXPECT_EQ(access.QueryDWORDValue(L"dword", value), ERROR_SUCCESS);
  EXPECT_EQ(value, four);
  // A wrong type, or a REG_DWORD that is not four bytes, leaves the caller's value alone.
  value = 0xAAAAAAAA;
  // L"1" with its terminator is two units, exactly four bytes, so it fits the DWORD and fails on
  // its type alone. L"12345" takes twelve bytes and already fails on size.
  EXPECT_EQ(access.QueryDWORDValue(L"text", value), ERROR_INVALID_DATA);
  EXPECT_EQ(access.QueryDWORDValue(L"short", value), ERROR_INVALID_DATA);
  // Longer data of another type does not fit the four bytes: the read's own status.
  EXPECT_EQ(access.QueryDWORDValue(L"long-text", value), ERROR_MORE_DATA);
  EXPECT_EQ(access.QueryDWORDValue(L"long", value), ERROR_MORE_DATA);
  EXPECT_EQ(value, 0xAAAAAAAAu);
  EXPECT_EQ(access.QueryDWORDValue(L"missing", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryAccessTest, StringValues) {
  store(L"sz", REG_SZ, L"hello", sizeof L"hello");
  store(L"binary", REG_BINARY, "abc", 3);
  // Only the first four bytes, "ab", are stored. The X behind them keeps a NUL from following the
  // counted data, where the registry could pick it up as a terminator.
  const wchar_t unterminated[] = {L'a', L'b', L'X'};
  store(L"expand-unterminated", REG_EXPAND_SZ, unterminated, 4);
  store(L"expand", REG_EXPAND_SZ, L"%TEMP%", sizeof L"%TEMP%");
  MxRegistryAccess access(HKEY_CURRENT_USER, path.c_str());

  wchar_t buffer[16];
  // The length counts characters, not bytes, and works both ways: capacity going in, characters
  // read coming out. It has to be set again before each call, and a failed read leaves it at 0
  // rather than at the size needed.
  DWORD length = 16;
  EXPECT_EQ(access.QueryStringValue(L"sz", buffer, &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 6u);  // terminator included
  EXPECT_STREQ(buffer, L"hello");

  length = 3;
  EXPECT_EQ(access.QueryStringValue(L"sz", buffer, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 0u);

  length = 16;
  EXPECT_EQ(access.QueryStringValue(L"expand", buffer, &length), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"%TEMP%");  // stored text, not expanded
  length = 16;
  EXPECT_EQ(access.QueryStringValue(L"expand-unterminated", buffer, &length), ERROR_INVALID_DATA);
  EXPECT_EQ(length, 0u);
  length = 16;
  EXPECT_EQ(access.QueryStringValue(L"binary", buffer, &length), ERROR_INVALID_DATA);
  EXPECT_EQ(length, 0u);
}

TEST_F(RegistryAccessTest, GetStringAllocatesEnoughForEverySize) {
  store(L"sz", REG_SZ, L"hello", sizeof L"hello");
  const wchar_t x[] = {L'X', L'Y'};
  // Stores zero bytes, not even a terminator. The read still has to yield a proper empty string.
  store(L"empty", REG_SZ, x, 0);
  const wchar_t unterminated[] = {L'a', L'b', L'X'};
  store(L"unterminated", REG_SZ, unterminated, 4);
  store(L"odd", REG_SZ, unterminated, 3);
  store(L"binary", REG_BINARY, "abc", 3);
  MxRegistryAccess access(HKEY_CURRENT_USER, path.c_str());

  // A non-null start value that is never dereferenced. It shows that the pointer was really
  // written, above all in the failing cases, where it has to become null.
  wchar_t* text = reinterpret_cast<wchar_t*>(1);
  ASSERT_TRUE(access.GetString(L"sz", text));
  // The text is an array the caller owns and releases with delete[]. The later successful read
  // overwrites text while this owner still holds the first array, which reset then frees.
  std::unique_ptr<wchar_t[]> owned(text);
  EXPECT_STREQ(text, L"hello");

  ASSERT_TRUE(access.GetString(L"empty", text));
  owned.reset(text);
  EXPECT_STREQ(text, L"");

  for (const wchar_t* name : {L"unterminated", L"odd", L"binary", L"missing"}) {
    text = reinterpret_cast<wchar_t*>(1);
    EXPECT_FALSE(access.GetString(name, text)) << name;
    EXPECT_EQ(text, nullptr) << name;
  }
  EXPECT_FALSE(access.GetString(nullptr, text));
}

TEST_F(RegistryAccessTest, TypesEnumerationAndBinary) {
  store(L"a", REG_BINARY, "\x01\x02\x03", 3);
  store(L"b", REG_SZ, L"x", sizeof L"x");
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path / L"child"));
  MxRegistryAccess access(HKEY_CURRENT_USER, path.c_str());

  DWORD size = 0;
  EXPECT_EQ(access.ValueType(L"a", &size), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 3u);
  // A value that does not exist and a null name both report REG_NONE. The size pointer may be
  // null.
  EXPECT_EQ(access.ValueType(L"missing", &size), static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(access.ValueType(nullptr, nullptr), static_cast<DWORD>(REG_NONE));

  BYTE bytes[8] = {};
  size = sizeof bytes;
  EXPECT_EQ(access.QueryBinaryValue(L"a", bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(bytes[2], 3);
  size = sizeof bytes;
  EXPECT_EQ(access.QueryBinaryValue(L"b", bytes, &size), ERROR_INVALID_DATA);

  wchar_t name[32];
  EXPECT_EQ(access.EnumKeyNames(0, name, 32), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"child");
  EXPECT_EQ(access.EnumKeyNames(1, name, 32), ERROR_NO_MORE_ITEMS);
  DWORD type = 0;
  // Value enumeration answers with a bool, key enumeration above with a status. Index 5 lies past
  // the two stored values and gives false.
  EXPECT_TRUE(access.EnumValueNames(0, name, 32, &type));
  EXPECT_FALSE(access.EnumValueNames(5, name, 32, &type));
}

TEST_F(RegistryAccessTest, CreateOpensOrMakesAKey) {
  MxRegistryAccess access;
  DWORD disposition = 0;
  EXPECT_EQ(access.Create(HKEY_CURRENT_USER, (path / L"made").c_str(), nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(access.IsOpen());
  // Called on an object that already holds this key. The disposition tells that the key was found
  // this time, and not made.
  EXPECT_EQ(access.Create(HKEY_CURRENT_USER, (path / L"made").c_str(), nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
}

TEST_F(RegistryAccessTest, WriteAccessCreatesAndWrites) {
  MxRegistryWriteAccess writer(HKEY_CURRENT_USER, (path / L"w").c_str());
  ASSERT_TRUE(writer.IsOpen());
  EXPECT_EQ(writer.SetStringValue(L"s", L"text"), ERROR_SUCCESS);
  EXPECT_EQ(writer.SetStringValue(L"e", L"%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
  // A null string is stored as an empty one: a REG_SZ of two bytes, just the terminator.
  EXPECT_EQ(writer.SetStringValue(L"null", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(writer.SetDWORDValue(L"d", 7), ERROR_SUCCESS);
  EXPECT_EQ(writer.SetBinaryValue(L"b", "\x00\x01", 2), ERROR_SUCCESS);

  // Opened while the writer still holds its key, so the values must be visible without closing the
  // writer first.
  MxRegistryAccess reader(HKEY_CURRENT_USER, (path / L"w").c_str());
  wchar_t buffer[16];
  DWORD length = 16;
  EXPECT_EQ(reader.QueryStringValue(L"s", buffer, &length), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"text");
  DWORD size = 0;
  EXPECT_EQ(reader.ValueType(L"e", &size), static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(reader.ValueType(L"null", &size), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof(wchar_t));  // the empty string, terminated
  DWORD d = 0;
  EXPECT_EQ(reader.QueryDWORDValue(L"d", d), ERROR_SUCCESS);
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(reader.ValueType(L"b", &size), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 2u);
}

TEST_F(RegistryAccessTest, WriteAccessFallsBackToUserWhenTheMachineKeyIsDenied) {
  const std::wstring child = path / L"locked";
  // Makes the machine key refuse access, so the writer has to end up with the key of the same path
  // in the user hive.
  DeniedKey denied(HKEY_LOCAL_MACHINE, child);
  ASSERT_TRUE(denied.ok());
  MxRegistryWriteAccess writer(HKEY_LOCAL_MACHINE, child.c_str());
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, child));

  // A denied user key gets no second chance.
  DeniedKey deniedUser(HKEY_CURRENT_USER, path / L"user-locked");
  ASSERT_TRUE(deniedUser.ok());
  // The writer holds an open key at this point. The refused open must report the refusal and leave
  // the writer closed.
  EXPECT_EQ(writer.Open(HKEY_CURRENT_USER, (path / L"user-locked").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(writer.IsOpen());
}

TEST_F(RegistryAccessTest, DeleteKeyAndSubkeysRemovesATree) {
  // The branches have different depths, from "t\b" to "t\a\x\deep", so the deletion has to empty
  // each child before it can remove the parent.
  for (const wchar_t* key : {L"t\\a\\x\\deep", L"t\\a\\y", L"t\\b", L"t\\c\\z"})
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path / key));
  store(nullptr, REG_SZ, L"v", sizeof L"v");
  MxRegistryDeleteAccess deleter;
  ASSERT_EQ(deleter.Open(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(deleter.DeleteKeyAndSubkeys(L"t"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path / L"t"));
  // The key the deleter was opened on must survive; only the named sub-key goes.
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, path.path()));

  // A missing key is created, found empty and deleted: still true, and nothing is left.
  EXPECT_TRUE(deleter.DeleteKeyAndSubkeys(L"never-there"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path / L"never-there"));
  EXPECT_FALSE(deleter.DeleteKeyAndSubkeys(nullptr));
}

}  // namespace
