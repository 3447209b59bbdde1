// The mxReg* family on the operating-system (Wine) registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_keys.h"
#include "registry/expand.h"
#include "pal/registry.h"

namespace {

using mxpal::test::createKey;
using mxpal::test::DeniedKey;
using mxpal::test::keyExists;
using mxpal::test::setRawValue;
using mxpal::test::TestKeyPath;

// A closing owner for keys the tests open through the family.
struct Key {
  HKEY h = nullptr;
  // Closes only what was opened: h stays null after a failed open. A test that closes the key
  // itself must set h back to null, or it would be closed twice.
  ~Key() {
    if (h) mxRegCloseKey(h);
  }
};

TEST(RegistryExports, EveryFunctionIsExportedUndecorated) {
  // Finds the library only if it is already loaded in this process, and adds no reference that
  // would have to be released.
  HMODULE pal = GetModuleHandleW(L"MxPal.dll");
  ASSERT_NE(pal, nullptr);
  const char* names[] = {
      "mxRegOpenKeyEx", "mxRegOpenKeyExDirectReg", "mxRegCreateKeyEx", "mxRegCloseKey",
      "mxRegCloseKeyDirectReg", "mxRegGetValue", "mxRegGetValue2", "mxRegGetValue2DirectReg",
      "mxRegSetValueEx", "mxRegQueryValueEx", "mxRegQueryInfoKey", "mxRegEnumValue",
      "mxRegEnumValueDirectReg", "mxRegEnumValue_expanded", "mxRegEnumKeyEx", "mxRegDeleteValue",
      "mxRegDeleteKey", "mxRegDeleteEmptyKey", "mxRegFlushKey", "mxRegNotifyChangeKeyValue",
      "mxRegTerminateRegistry", "mxRegGetRegistryFilePath", "mxRegIsVirtual",
      "mxRegDecodePathForRegistryRedirect", "mxRegEncodePathForRegistryRedirect"};
  // Looks up the plain names, which fails for a function exported under a decorated C++ name.
  for (const char* name : names)
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(pal, name)), nullptr) << name;
}

TEST(RegistryRouting, OperatingSystemBackEndWithoutSwitch) {
  // Comes before the other checks because they hold for this back end: no virtual registry,
  // nothing to terminate and no registry file to name.
  EXPECT_EQ(Tessmark::Meridox::PAL::Registry::backEndKind(),
            Tessmark::Meridox::PAL::Registry::BackEndKind::OperatingSystem);
  EXPECT_FALSE(mxRegIsVirtual());
  EXPECT_FALSE(mxRegTerminateRegistry(nullptr));
  EXPECT_EQ(mxRegGetRegistryFilePath(nullptr, nullptr), ERROR_NOT_SUPPORTED);
}

TEST(RegistryOpen, MachineToUserFallBack) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  // A key of the same path in the machine hive would be opened directly, and the test would then
  // say nothing about the fall-back.
  ASSERT_FALSE(keyExists(HKEY_LOCAL_MACHINE, path.path()));

  Key withFallBack, without, directTrue, directFalse;
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &withFallBack.h, true),
            ERROR_SUCCESS);
  EXPECT_NE(withFallBack.h, nullptr);
  // The same call with the fall-back switched off reports what the machine hive itself answered.
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &without.h, false),
            ERROR_FILE_NOT_FOUND);
  // The DirectReg open falls back whatever its flag.
  EXPECT_EQ(mxRegOpenKeyExDirectReg(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &directTrue.h,
                                    true),
            ERROR_SUCCESS);
  EXPECT_EQ(mxRegOpenKeyExDirectReg(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &directFalse.h,
                                    false),
            ERROR_SUCCESS);
  if (directTrue.h) {
    EXPECT_EQ(mxRegCloseKeyDirectReg(directTrue.h, true), ERROR_SUCCESS);
  }
  // The handle was closed by hand above, so it is cleared to keep the destructor from closing it
  // again.
  directTrue.h = nullptr;

  // Only the machine hive falls back, and only on "not found".
  Key user;
  EXPECT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, (path / L"missing").c_str(), 0, KEY_READ, &user.h,
                           true),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryCreate, FallsBackToUserOnlyOnMachineAccessDenied) {
  TestKeyPath path;
  // Opening a key whose DACL is empty for writing is refused (Wine checks the key itself, not
  // the parents of a path).
  const std::wstring child = path / L"locked";
  DeniedKey denied(HKEY_LOCAL_MACHINE, child);
  ASSERT_TRUE(denied.ok());

  Key without;
  // Without the fall-back the refusal is passed on and nothing may appear in the user hive. That
  // absence is also what lets the next call report a newly created key.
  EXPECT_EQ(mxRegCreateKeyEx(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &without.h, nullptr, false),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, child));

  Key with;
  DWORD disposition = 0;
  EXPECT_EQ(mxRegCreateKeyEx(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &with.h, &disposition, true),
            ERROR_SUCCESS);
  // Describes the key that was finally made, the one in the user hive. The machine key existed
  // already and would have been reported as opened.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, child));
}

TEST(RegistryCreate, UserHiveNeverFallsBack) {
  TestKeyPath path;
  DeniedKey denied(HKEY_CURRENT_USER, path / L"locked");
  ASSERT_TRUE(denied.ok());
  Key key;
  // The fall-back is switched on here and must still not hide the refusal.
  EXPECT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, (path / L"locked").c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key.h, nullptr, true),
            ERROR_ACCESS_DENIED);
}

// String validation of mxRegQueryValueEx, one stored value per row.
struct StoredValue {
  const char* label;
  DWORD type;
  // May hold one unit more than storedBytes covers. That extra X stands where a terminator would
  // be, so the stored value stays unterminated.
  std::vector<wchar_t> units;  // what is passed to RegSetValueExW
  DWORD storedBytes;           // how many bytes of it are stored
  LSTATUS expected;
};

// googletest calls this to show a parameter in its messages. Without it, the row would be printed
// as raw bytes.
void PrintTo(const StoredValue& v, std::ostream* os) { *os << v.label; }

class RegistryQueryValidation : public ::testing::TestWithParam<StoredValue> {};

TEST_P(RegistryQueryValidation, StatusTypeAndSize) {
  const StoredValue& row = GetParam();
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), L"v", row.type, row.units.data(),
                          row.storedBytes));
  Key key;
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.h, true), 0);

  // The fixture must really store what the row describes (Wine adds terminators in some cases).
  DWORD rawSize = 0;
  // Reads the size through the system's own function, so a value that was altered while being
  // stored is caught here and not blamed on the function under test.
  ASSERT_EQ(RegQueryValueExW(key.h, L"v", nullptr, nullptr, nullptr, &rawSize), 0);
  ASSERT_EQ(rawSize, row.storedBytes) << row.label;

  BYTE buffer[64];
  // The filler is not zero, so text without a terminator does not look terminated by chance.
  std::memset(buffer, 0x55, sizeof buffer);
  DWORD type = 0xDEAD, size = sizeof buffer;
  EXPECT_EQ(mxRegQueryValueEx(key.h, L"v", nullptr, &type, buffer, &size), row.expected)
      << row.label;
  // Type and size are reported whatever the verdict.
  EXPECT_EQ(type, row.type) << row.label;
  EXPECT_EQ(size, row.storedBytes) << row.label;
}

// A REG_SZ needs an even size and a closing NUL. A REG_MULTI_SZ needs two NULs at its end: "a",
// "b" and the final NUL make 10 bytes and pass, while "a" with one NUL, 4 bytes, fails. The
// exception is a single NUL of 2 bytes, which passes as an empty list, but 0 bytes do not.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryQueryValidation,
    ::testing::Values(
        StoredValue{"terminated REG_SZ", REG_SZ, {L'a', L'b', 0}, 6, ERROR_SUCCESS},
        // The unit after the counted data is not NUL, so nothing adds a terminator.
        StoredValue{"unterminated REG_SZ", REG_SZ, {L'a', L'b', L'c', L'X'}, 6, ERROR_INVALID_DATA},
        StoredValue{"odd-sized REG_SZ", REG_SZ, {L'a', L'b', L'X'}, 3, ERROR_INVALID_DATA},
        StoredValue{"terminated REG_MULTI_SZ", REG_MULTI_SZ, {L'a', 0, L'b', 0, 0}, 10,
                    ERROR_SUCCESS},
        StoredValue{"REG_MULTI_SZ with one terminator", REG_MULTI_SZ, {L'a', 0, L'X'}, 4,
                    ERROR_INVALID_DATA},
        StoredValue{"REG_MULTI_SZ of one NUL", REG_MULTI_SZ, {0, L'X'}, 2, ERROR_SUCCESS},
        StoredValue{"empty REG_MULTI_SZ", REG_MULTI_SZ, {L'X'}, 0, ERROR_INVALID_DATA},
        StoredValue{"odd-sized REG_MULTI_SZ", REG_MULTI_SZ, {L'a', 0, 0, L'X'}, 5,
                    ERROR_INVALID_DATA},
        // REG_EXPAND_SZ and other types are passed through unchecked.
        StoredValue{"unterminated REG_EXPAND_SZ", REG_EXPAND_SZ, {L'a', L'b', L'X'}, 4,
                    ERROR_SUCCESS},
        StoredValue{"REG_BINARY", REG_BINARY, {L'a', L'b'}, 3, ERROR_SUCCESS}),
    [](const ::testing::TestParamInfo<StoredValue>& info) {
      // googletest allows only letters, digits and underscores in these names, so "odd-sized
      // REG_SZ" becomes "odd_sized_REG_SZ". Labels must still differ after this change, because
      // test names have to be unique.
      std::string name;
      for (const char* c = info.param.label; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(RegistryQuery, EmptyStringClearsTheWholeFirstUnitThatFits) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  const wchar_t notEmpty[] = {L'X', L'Y'};
  // Stores a REG_SZ of zero bytes, so the value has no terminator of its own to copy into the
  // caller's buffer.
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), L"empty", REG_SZ, notEmpty, 0));
  Key key;
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.h, true), 0);
  DWORD rawSize = 99;
  ASSERT_EQ(RegQueryValueExW(key.h, L"empty", nullptr, nullptr, nullptr, &rawSize), 0);
  ASSERT_EQ(rawSize, 0u);

  // The reported size is 0 each time, yet the start of the buffer has to be cleared so that old
  // text does not read as the value. At most one unit is cleared and never more than the capacity:
  // 0 bytes for capacity 0, one for 1, two for 2 and also two for 8.
  for (DWORD capacity : {0u, 1u, 2u, 8u}) {
    BYTE buffer[8];
    std::memset(buffer, 0x41, sizeof buffer);  // old text: "AAAA"
    DWORD size = capacity;
    EXPECT_EQ(mxRegQueryValueEx(key.h, L"empty", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer[0], capacity >= 1 ? 0 : 0x41) << capacity;
    EXPECT_EQ(buffer[1], capacity >= 2 ? 0 : 0x41) << capacity;
    EXPECT_EQ(buffer[2], 0x41) << capacity;
  }
}

TEST(RegistryQuery, ArgumentChecksAndSizeQuery) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  const wchar_t text[] = L"abc";
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), L"s", REG_SZ, text, sizeof text));
  Key key;
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.h, true), 0);

  BYTE buffer[16];
  DWORD type = 0;
  // A buffer without a size has no known capacity and is refused before anything is read. The
  // reverse, a size without a buffer, is the normal way to ask how much room is needed.
  EXPECT_EQ(mxRegQueryValueEx(key.h, L"s", nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD size = 0;
  EXPECT_EQ(mxRegQueryValueEx(key.h, L"s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof text);
  size = 4;  // too small: the status passes through with the needed size
  EXPECT_EQ(mxRegQueryValueEx(key.h, L"s", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(mxRegQueryValueEx(key.h, L"missing", nullptr, &type, buffer, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryGetValue, ExpandsAndIgnoresTheThirdArgument) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  SetEnvironmentVariableW(L"MXPAL_TEST_GETVALUE", L"expanded");
  const wchar_t text[] = L"%MXPAL_TEST_GETVALUE%!";
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), L"e", REG_EXPAND_SZ, text, sizeof text));
  Key key;
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key.h, true), 0);

  wchar_t buffer[64] = {};
  DWORD type = 0, size = sizeof buffer;
  // The third argument is a reserved one in the registry API. Here it points at a value with all
  // bits set, which must neither be used as flags nor cause a failure.
  DWORD junk = 0xFFFFFFFF;
  EXPECT_EQ(mxRegGetValue(key.h, L"e", &junk, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"expanded!");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));  // RegGetValueW reports expanded text as REG_SZ

  // Clears the earlier answer so the next comparison cannot pass on old text. The size is both
  // capacity and result, so it is also set anew before each call.
  std::memset(buffer, 0, sizeof buffer);
  size = sizeof buffer;
  // The filter admits only REG_SZ although the stored type is REG_EXPAND_SZ. It matches because
  // the value is expanded first and then counts as REG_SZ.
  EXPECT_EQ(mxRegGetValue2(HKEY_CURRENT_USER, path.c_str(), L"e", RRF_RT_REG_SZ, &type, buffer,
                           &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"expanded!");
  size = sizeof buffer;
  EXPECT_EQ(mxRegGetValue2DirectReg(HKEY_CURRENT_USER, path.c_str(), L"e", RRF_RT_REG_SZ, &type,
                                    buffer, &size, true),
            ERROR_SUCCESS);
}

class RegistryEnumExpanded : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
    // Ten characters, which the expected sizes below rely on. Tests that need another length set
    // the variable again themselves, and this resets it for the next test.
    SetEnvironmentVariableW(L"MXPAL_TEST_EXPAND", L"0123456789");
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
  }
  void TearDown() override { RegCloseKey(key); }
  void store(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), 0);
  }
  TestKeyPath path;
  HKEY key = nullptr;
};

TEST_F(RegistryEnumExpanded, ExpandsIntoTheCallersBuffer) {
  const wchar_t text[] = L"[%MXPAL_TEST_EXPAND%]";
  store(L"e", REG_EXPAND_SZ, text, sizeof text);
  wchar_t name[16];
  // The name's length is counted in characters, while the data size below is counted in bytes.
  DWORD nameLength = 16, type = 0;
  wchar_t data[64];
  DWORD size = sizeof data;
  ASSERT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, L"e");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(data, L"[0123456789]");
  // Thirteen units: two brackets, ten digits and the terminator, so 26 bytes. The size describes
  // the expanded text, not the longer stored one.
  EXPECT_EQ(size, sizeof L"[0123456789]");
}

// Wine expands any length and never fails, so the failures go through the expansion step with
// a scripted call.
TEST(RegistryExpansionStep, AFailedExpansionIsTheResultAndTheBufferKeepsTheStoredText) {
  using Tessmark::Meridox::PAL::Registry::expandInto;
  struct Answer {
    // In units, terminator included, as ExpandEnvironmentStringsW reports it; 0 means failure.
    DWORD result;
    DWORD error;
  };
  auto scripted = [](std::vector<Answer> answers) {
    // Each call takes the next answer, and the counter is kept in the lambda, hence mutable. A
    // call beyond the script makes at() throw, so the table also limits how often the expansion
    // may be called.
    return [answers, call = size_t{0}](const wchar_t*, wchar_t* out, DWORD size) mutable -> DWORD {
      const Answer a = answers.at(call++);
      // Writes only when there is a buffer and the answer fits it, like the real function. A
      // sizing call or a buffer that is too small leaves the output untouched.
      if (out && a.result && a.result <= size) std::wcsncpy(out, L"0123456789abcdef", a.result);
      // Set even when it is 0, so an error left over from an earlier call cannot be taken for this
      // one's.
      SetLastError(a.error);
      return a.result;
    };
  };
  wchar_t data[32] = L"stored";
  DWORD size = 0;
  // The system's own error, or ERROR_INVALID_DATA for a failure that names none.
  EXPECT_EQ(expandInto(L"%X%", scripted({{6, 0}, {0, ERROR_ENVVAR_NOT_FOUND}}), reinterpret_cast<BYTE*>(data),
                       sizeof data, &size),
            LSTATUS{ERROR_ENVVAR_NOT_FOUND});
  // The sizing call said 6 and succeeded, and the expansion itself then failed. The caller's
  // buffer must not have been touched by then, which is why the stored text is still there.
  EXPECT_STREQ(data, L"stored");
  EXPECT_EQ(expandInto(L"%X%", scripted({{0, 0}}), reinterpret_cast<BYTE*>(data), sizeof data, &size),
            LSTATUS{ERROR_INVALID_DATA});
  EXPECT_STREQ(data, L"stored");
  // An environment that grows between sizing and expanding is sized again.
  EXPECT_EQ(expandInto(L"%X%", scripted({{4, 0}, {9, 0}, {9, 0}}), reinterpret_cast<BYTE*>(data), sizeof data,
                       &size),
            LSTATUS{ERROR_SUCCESS});
  // The text was sized at 4 units, the expansion then asked for 9, and the third call had room for
  // them. The reported size follows the last answer, 18 bytes, and not the first.
  EXPECT_EQ(size, 9 * sizeof(wchar_t));
  // Eight characters are compared because the script fills the ninth unit, the place of the
  // terminator, with a digit.
  EXPECT_EQ(std::wstring(data, 8), L"01234567");
}

TEST_F(RegistryEnumExpanded, TooSmallForTheExpansionKeepsTheStoredText) {
  const wchar_t text[] = L"%MXPAL_TEST_EXPAND%";
  store(L"e", REG_EXPAND_SZ, text, sizeof text);
  // Replaces the ten digits by 40 characters. The stored text is 20 units with its terminator and
  // just fits the buffer below, while the expansion needs 41.
  SetEnvironmentVariableW(L"MXPAL_TEST_EXPAND", std::wstring(40, L'x').c_str());
  wchar_t name[16];
  DWORD nameLength = 16, type = 0;
  wchar_t data[sizeof text / sizeof(wchar_t)];  // room for the stored text only
  DWORD size = sizeof data;
  ASSERT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The size tells what the caller has to provide, 82 bytes. The type is already that of the
  // expanded text even though the buffer still holds the stored one.
  EXPECT_EQ(size, 41u * sizeof(wchar_t));
  EXPECT_STREQ(data, text);
}

TEST_F(RegistryEnumExpanded, UnterminatedStoredTextExpandsWithoutItsNeighbours) {
  // Stored without terminator: the caller's buffer holds "QQQ..." after the data.
  const wchar_t text[] = {L'<', L'%', L'M', L'X', L'P', L'A', L'L', L'_', L'T', L'E', L'S',
                          L'T', L'_', L'E', L'X', L'P', L'A', L'N', L'D', L'%', L'Q'};
  // Twenty units reach exactly to the closing percent sign. The Q behind it is not stored and
  // keeps a terminator from being added.
  store(L"e", REG_EXPAND_SZ, text, 20 * sizeof(wchar_t));
  wchar_t name[16];
  DWORD nameLength = 16;
  wchar_t data[64];
  // The stored text is read into this buffer and ends without a NUL, so the function has to cut it
  // at the reported size. Otherwise the expansion would carry a tail of Q characters.
  for (wchar_t& c : data) c = L'Q';
  DWORD size = sizeof data;
  ASSERT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(data, L"<0123456789");
  EXPECT_EQ(size, sizeof L"<0123456789");
}

TEST_F(RegistryEnumExpanded, ExpansionRacingAnEnvironmentChangeIsNeverTorn) {
  // Another thread switches the variable between a short and a long text. Every successful
  // answer must be one whole expansion, its size matching its text.
  const wchar_t text[] = L"%MXPAL_TEST_RACE%";
  store(L"e", REG_EXPAND_SZ, text, sizeof text);
  // The longer text needs 301 units and fits the buffer of 512, so a "more data" answer is never
  // justified and any failure counts as torn.
  const std::wstring shortText = L"s", longText(300, L'L');
  // Set before the thread starts, so that even the first pass finds the variable defined.
  SetEnvironmentVariableW(L"MXPAL_TEST_RACE", shortText.c_str());
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (bool flip = false; !stop; flip = !flip)
      SetEnvironmentVariableW(L"MXPAL_TEST_RACE", (flip ? longText : shortText).c_str());
  });
  int torn = 0;
  for (int i = 0; i < 4000 && torn == 0; ++i) {
    wchar_t name[8];
    DWORD nameLength = 8;
    wchar_t data[512];
    for (wchar_t& c : data) c = L'Q';
    DWORD size = sizeof data;
    const LSTATUS status = mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, nullptr,
                                                   reinterpret_cast<BYTE*>(data), &size);
    // The test for a size of 0 has to stand before the last one, which looks at the final unit and
    // would otherwise index in front of the buffer. The Q filler makes a terminator that was not
    // written show up there.
    if (status != ERROR_SUCCESS || size % sizeof(wchar_t) != 0 || size == 0 ||
        data[size / sizeof(wchar_t) - 1] != L'\0') {
      ++torn;
      continue;
    }
    const std::wstring got(data);
    // The text must be one of the two values as a whole, and its length must agree with the size:
    // 4 bytes for the short one, 602 for the long one. A size from one value with text from the
    // other fails here.
    if ((got != shortText && got != longText) || (got.size() + 1) * sizeof(wchar_t) != size)
      ++torn;
  }
  // The thread has to be stopped and joined before the result is judged, since destroying a
  // running std::thread ends the program.
  stop = true;
  toggler.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(RegistryEnumExpanded, SizeQueryAndArgumentChecks) {
  const wchar_t text[] = L"%MXPAL_TEST_EXPAND%";
  store(L"e", REG_EXPAND_SZ, text, sizeof text);
  const wchar_t plain[] = L"plain";
  store(L"p", REG_SZ, plain, sizeof plain);
  wchar_t name[16];
  DWORD nameLength = 16, type = 0, size = 0;
  // No data: the stored type and size, nothing expanded.
  EXPECT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  // A size query keeps the stored type. Only a call that also delivers the data turns it into
  // REG_SZ.
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(size, sizeof text);
  // The call before left the length of the name found, 1, in this variable. It has to offer the
  // full capacity again before the next call.
  nameLength = 16;
  BYTE data[64];
  EXPECT_EQ(mxRegEnumValue_expanded(key, 0, name, &nameLength, nullptr, &type, data, nullptr),
            ERROR_INVALID_PARAMETER);
  // Other types come back untouched.
  nameLength = 16;
  size = sizeof data;
  EXPECT_EQ(mxRegEnumValue_expanded(key, 1, name, &nameLength, nullptr, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(reinterpret_cast<wchar_t*>(data), L"plain");
  nameLength = 16;
  // Two values are stored, so index 2 is the first one past the end.
  EXPECT_EQ(mxRegEnumValue_expanded(key, 2, name, &nameLength, nullptr, &type, data, &size),
            ERROR_NO_MORE_ITEMS);
}

// root\path\a\b\c with a value at every level.
void makeTree(const std::wstring& base, int depth, int width) {
  // Builds the tree level by level: level holds the keys made last, and each of them gets width
  // children named by depth and position, such as "k0_1". Depth 3 and width 2 give 2 + 4 + 8 = 14
  // keys below base. The base itself gets no value.
  std::vector<std::wstring> level{base};
  for (int d = 0; d < depth; ++d) {
    std::vector<std::wstring> next;
    for (const std::wstring& parent : level)
      for (int w = 0; w < width; ++w) {
        const std::wstring child = parent + L"\\k" + std::to_wstring(d) + L"_" + std::to_wstring(w);
        // A failure leaves only this function. The calling test goes on with a partly built tree
        // and is still reported as failed.
        ASSERT_TRUE(createKey(HKEY_CURRENT_USER, child));
        const DWORD v = 1;
        ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, child, L"v", REG_DWORD, &v, 4));
        next.push_back(child);
      }
    level = std::move(next);
  }
}

TEST(RegistryDelete, RecursiveRemovesEveryLevel) {
  TestKeyPath path;
  const std::wstring top = path / L"top";
  makeTree(top, 3, 2);
  // Without recursion a key with children stays.
  EXPECT_NE(mxRegDeleteKey(HKEY_CURRENT_USER, top.c_str(), false), ERROR_SUCCESS);
  // Looks at a key on the lowest level, so a refused deletion must not have removed part of the
  // tree.
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, top + L"\\k0_1\\k1_1\\k2_1"));

  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, top.c_str(), true), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, top));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, path.path()));
}

TEST(RegistryDelete, RecursiveWithTrailingSeparatorAndEdgeArguments) {
  TestKeyPath path;
  const std::wstring top = path / L"top";
  makeTree(top, 2, 1);
  // The trailing separator must neither stop the deletion nor add an empty name to the paths of
  // the sub-keys.
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, (top + L"\\").c_str(), true), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, top));
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, nullptr, true), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, (path / L"missing").c_str(), true),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryDelete, RecursiveHandlesPathsLongerThanAFixedBuffer) {
  // Twelve levels of 60-character names: the deepest path is well over 520 characters.
  TestKeyPath path;
  std::wstring deepest = path / L"long";
  // Each level adds a separator, 58 letters and a two-digit number, 61 characters in all, so
  // twelve levels add 732. Counting from 10 keeps the number at two digits throughout. A single
  // name stays well below the registry's limit of 255; only the whole path is long.
  for (int i = 0; i < 12; ++i) deepest += L"\\" + std::wstring(58, L'a' + i) + std::to_wstring(10 + i);
  ASSERT_GT(deepest.size(), 720u);
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, deepest));
  EXPECT_EQ(mxRegDeleteKey(HKEY_CURRENT_USER, (path / L"long").c_str(), true), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path / L"long"));
}

TEST(RegistryDelete, EmptyOnly) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path / L"empty"));
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path / L"parent\\child"));
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path / L"valued"));
  const wchar_t text[] = L"x";
  // Stores the key's unnamed default value. It alone is enough to make the key count as not empty.
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path / L"valued", nullptr, REG_SZ, text, sizeof text));

  // One sub-key or one value is each enough for a refusal, and the checks at the end confirm that
  // both refused keys are still there.
  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, (path / L"parent").c_str()), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, (path / L"valued").c_str()), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, (path / L"empty").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, (path / L"missing").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(mxRegDeleteEmptyKey(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path / L"empty"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, path / L"parent"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, path / L"valued"));
}

TEST(RegistryFamily, WriteEnumerateAndDeleteValues) {
  // Declared before the keys, so it is destroyed after them, when their handles are already
  // closed.
  TestKeyPath path;
  Key key;
  DWORD disposition = 0;
  ASSERT_EQ(mxRegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key.h, &disposition, true),
            ERROR_SUCCESS);
  const DWORD number = 42;
  ASSERT_EQ(mxRegSetValueEx(key.h, L"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
  Key child;
  // Created relative to the open key rather than to a hive, so the fall-back flag has no machine
  // hive to act on.
  ASSERT_EQ(mxRegCreateKeyEx(key.h, L"sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child.h,
                             nullptr, true),
            ERROR_SUCCESS);

  DWORD subKeys = 0, values = 0;
  EXPECT_EQ(mxRegQueryInfoKey(key.h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                              &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(values, 1u);

  wchar_t name[32];
  // length counts characters and size counts bytes. The four bytes are exactly the room of the
  // DWORD that receives the data.
  DWORD length = 32, type = 0, value = 0, size = 4;
  EXPECT_EQ(mxRegEnumValue(key.h, 0, name, &length, nullptr, &type,
                           reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, L"n");
  EXPECT_EQ(value, 42u);
  // The previous call left 1 here, the length of "n". That is too little for the same name with
  // its terminator, so the capacity is restored before each enumeration.
  length = 32;
  // Data and size may both be null when only the name and type are wanted.
  EXPECT_EQ(mxRegEnumValueDirectReg(key.h, 0, name, &length, nullptr, &type, nullptr, nullptr,
                                    true),
            ERROR_SUCCESS);
  length = 32;
  EXPECT_EQ(mxRegEnumKeyEx(key.h, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, L"sub");
  EXPECT_EQ(mxRegDeleteValue(key.h, L"n"), ERROR_SUCCESS);
  // The second deletion finds nothing, which proves that the first one removed the value.
  EXPECT_EQ(mxRegDeleteValue(key.h, L"n"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(mxRegFlushKey(key.h), ERROR_SUCCESS);
}

TEST(RegistryFamily, ChangeNotificationReachesTheOperatingSystem) {
  TestKeyPath path;
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path.path()));
  Key key;
  ASSERT_EQ(mxRegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_NOTIFY, &key.h, true), 0);
  // A manual-reset event that starts unsignalled. It stays set once the change is reported, so the
  // wait below sees it even if the report came earlier.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The last argument asks for asynchronous reporting: the call returns at once and the event is
  // set later. A synchronous call would block here, as the change is made further down on the same
  // thread.
  ASSERT_EQ(mxRegNotifyChangeKeyValue(key.h, true, REG_NOTIFY_CHANGE_LAST_SET, event, true),
            ERROR_SUCCESS);
  // Nothing has changed yet, so the event must still be unset. Otherwise the later wait would
  // succeed without any change.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const DWORD v = 1;
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path.path(), L"changed", REG_DWORD, &v, 4));
  // Ten seconds is only an upper limit; the wait returns as soon as the change is reported.
  EXPECT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

}  // namespace
