// Settings containers over registry keys (reached through the roaming root, under a unique
// key) and over the process environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/test_keys.h"
#include "pal/settings.h"

namespace {

namespace Settings = Tessmark::Meridox::PAL::Settings;
using mxpal::test::createKey;
using mxpal::test::keyExists;
using mxpal::test::setRawValue;
using mxpal::test::TestKeyPath;
using Settings::Container;

DWORD typeOf(const std::wstring& path, const wchar_t* name) {
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                   nullptr, nullptr) != ERROR_SUCCESS)
    return REG_NONE;
  return type;
}

std::vector<BYTE> rawData(const std::wstring& path, const wchar_t* name) {
  std::vector<BYTE> data(1024);
  DWORD size = 1024;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                   data.data(), &size) != ERROR_SUCCESS)
    return {};
  data.resize(size);
  return data;
}

// Rewrites one home folder to a variable reference and back. The variable is one no process
// defines, so the registry's own expansion leaves it alone.
class HomeExpander : public Settings::IUserProfileVariableExpander {
public:
  bool collapse(std::wstring& text) override {
    return replace(text, L"C:\\Users\\me", L"%MXPAL_TEST_HOME%");
  }
  bool expand(std::wstring& text) override {
    ++expandCalls;
    return replace(text, L"%MXPAL_TEST_HOME%", L"C:\\Users\\me");
  }
  int expandCalls = 0;

private:
  static bool replace(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    const size_t at = text.find(from);
    if (at == std::wstring::npos) return false;
    text.replace(at, from.size(), to);
    return true;
  }
};

class RegistryContainer : public ::testing::Test {
protected:
  void SetUp() override {
    Settings::Roots::initializeFromRoots(sandbox.c_str(), (sandbox / L"Product").c_str(),
                                         MxLocale(L"en", L"US"));
  }
  void TearDown() override { Settings::unregUserProfileVariableExpander(&expander); }
  // A read-write container HKCU sandbox\name, created.
  Container open(const wchar_t* name = L"c") { return Settings::write().roaming(name); }
  std::wstring path(const wchar_t* name = L"c") const { return sandbox / name; }

  TestKeyPath sandbox;
  HomeExpander expander;
};

TEST_F(RegistryContainer, TypedValuesRoundTrip) {
  Container c = open();
  ASSERT_TRUE(c.good());
  EXPECT_EQ(c.name(), L"c");
  EXPECT_TRUE(c.setString(L"s", L"text"));
  EXPECT_TRUE(c.setUInt32(L"u", 0xFEEDBEEF));
  EXPECT_TRUE(c.setDouble(L"d", -1.25e300));
  EXPECT_EQ(c.getString(L"s", L"x"), L"text");
  EXPECT_EQ(c.getUInt32(L"u", 7), 0xFEEDBEEFu);
  EXPECT_EQ(c.getDouble(L"d", 0.0), -1.25e300);
  EXPECT_EQ(typeOf(path(), L"s"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(typeOf(path(), L"u"), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(typeOf(path(), L"d"), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(rawData(path(), L"d").size(), 8u);
  // Strings are stored with their terminator.
  EXPECT_EQ(rawData(path(), L"s").size(), 10u);
  const BYTE blob[] = {1, 0, 2, 0xFF};
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"b", REG_BINARY, blob, sizeof blob));
  EXPECT_EQ(c.getBinary(L"b", {}), std::vector<unsigned char>(blob, blob + 4));
  // A null value stores a single space.
  EXPECT_TRUE(c.setString(L"null", nullptr));
  EXPECT_EQ(c.getString(L"null", L"x"), L" ");
}

TEST_F(RegistryContainer, ReadsOfMissingOrMistypedValuesGiveTheDefault) {
  Container c = open();
  const DWORD four = 4;
  const BYTE three[] = {1, 2, 3};
  const BYTE nine[9] = {1};
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"dword", REG_DWORD, &four, 4));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"bin4", REG_BINARY, &four, 4));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"bin3", REG_BINARY, three, 3));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"bin9", REG_BINARY, nine, 9));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"empty", REG_BINARY, three, 0));
  EXPECT_EQ(c.getString(L"missing", L"def"), L"def");
  EXPECT_EQ(c.getString(L"dword", L"def"), L"def");
  EXPECT_EQ(c.getUInt32(L"missing", 9), 9u);
  EXPECT_EQ(c.getUInt32(L"bin4", 9), 4u);  // a 4-byte binary counts as a DWORD
  EXPECT_EQ(c.getUInt32(L"bin3", 9), 9u);
  // Only an 8-byte binary is a double: shorter and longer ones give the default.
  EXPECT_EQ(c.getDouble(L"bin4", 2.5), 2.5);
  EXPECT_EQ(c.getDouble(L"bin9", 2.5), 2.5);
  EXPECT_EQ(c.getDouble(L"dword", 2.5), 2.5);
  EXPECT_EQ(c.getBinary(L"missing", {7}), std::vector<unsigned char>{7});
  EXPECT_EQ(c.getBinary(L"empty", {7}), std::vector<unsigned char>{7});
  // Present values count only with data.
  EXPECT_TRUE(c.exists(L"bin3"));
  EXPECT_FALSE(c.exists(L"empty"));
  EXPECT_FALSE(c.exists(L"missing"));
}

TEST_F(RegistryContainer, ExpanderRewritesReadsAndChoosesExpandableStorage) {
  Settings::regUserProfileVariableExpander(&expander);
  Container c = open();
  // The default of a missing value comes back expanded too.
  EXPECT_EQ(c.getString(L"missing", L"%MXPAL_TEST_HOME%\\a"), L"C:\\Users\\me\\a");
  EXPECT_TRUE(c.setString(L"home", L"C:\\Users\\me\\docs"));
  EXPECT_EQ(typeOf(path(), L"home"), static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(c.getString(L"home", L""), L"C:\\Users\\me\\docs");
  // Text the expander leaves alone stays a plain string; explicit expandable skips collapse.
  EXPECT_TRUE(c.setString(L"plain", L"D:\\data"));
  EXPECT_EQ(typeOf(path(), L"plain"), static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(c.setString(L"exp", L"C:\\Users\\me", true));
  EXPECT_EQ(typeOf(path(), L"exp"), static_cast<DWORD>(REG_EXPAND_SZ));
  const std::vector<BYTE> stored = rawData(path(), L"exp");
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(stored.data())), L"C:\\Users\\me");

  // Unregistering someone else changes nothing; unregistering ours ends the rewriting.
  HomeExpander other;
  Settings::unregUserProfileVariableExpander(&other);
  EXPECT_EQ(c.getString(L"missing", L"%MXPAL_TEST_HOME%"), L"C:\\Users\\me");
  Settings::unregUserProfileVariableExpander(&expander);
  EXPECT_EQ(c.getString(L"missing", L"%MXPAL_TEST_HOME%"), L"%MXPAL_TEST_HOME%");
}

TEST_F(RegistryContainer, AllStringValuesAreThePlainStringsOnly) {
  Container c = open();
  const DWORD one = 1;
  ASSERT_TRUE(c.setString(L"s", L"a longer first value"));
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"n", REG_DWORD, &one, 4));
  ASSERT_TRUE(c.setString(L"e", L"%PATH%", true));
  // Unterminated: the stored units are "ab" followed by data that is not NUL.
  ASSERT_TRUE(setRawValue(HKEY_CURRENT_USER, path(), L"t", REG_SZ, L"abXY", 4));
  const std::map<std::wstring, std::wstring> expected = {{L"s", L"a longer first value"},
                                                         {L"t", L"ab"}};
  EXPECT_EQ(c.getAllStringValues({{L"default", L"x"}}), expected);
  // Only a key that cannot be queried at all gives the defaults.
  Settings::ReadOnlyContainer missing = Settings::read().roaming(L"no-such-key");
  EXPECT_FALSE(missing.good());
  EXPECT_EQ(missing.getAllStringValues({{L"default", L"x"}}),
            (std::map<std::wstring, std::wstring>{{L"default", L"x"}}));
}

TEST_F(RegistryContainer, EnumerateVisitsChildrenUntilTheVisitorStops) {
  for (const wchar_t* child : {L"c\\one", L"c\\two", L"c\\three"})
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, sandbox / child));
  Container c = open();
  std::vector<std::wstring> seen;
  c.enumerate([&](const Container& child) {
    seen.push_back(const_cast<Container&>(child).name());
    return true;
  });
  EXPECT_EQ(seen.size(), 3u);
  seen.clear();
  c.enumerate([&](const Container& child) {
    seen.push_back(const_cast<Container&>(child).name());
    return seen.size() < 2;
  });
  EXPECT_EQ(seen.size(), 2u);
  // Children are opened with the parent's access: they can be written.
  c.enumerate([&](const Container& child) {
    EXPECT_TRUE(const_cast<Container&>(child).setUInt32(L"mark", 1));
    return true;
  });
  EXPECT_TRUE(open(L"c\\two").exists(L"mark"));
  c.enumerate({});  // an empty visitor is no call
}

TEST_F(RegistryContainer, EnumerateEndsWhenTheKeyIsDeletedDuringTheWalk) {
  for (const wchar_t* child : {L"c\\one", L"c\\two", L"c\\three"})
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, sandbox / child));
  Container c = open();
  int visits = 0;
  // The deleted key answers 1018 at every index: the walk must end, not spin.
  c.enumerate([&](const Container&) {
    ++visits;
    RegDeleteTreeW(HKEY_CURRENT_USER, path().c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path().c_str());
    return true;
  });
  EXPECT_EQ(visits, 1);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path()));
}

TEST_F(RegistryContainer, RemovalsReportWhatHappened) {
  Container c = open();
  ASSERT_TRUE(c.setString(L"s", L"x"));
  EXPECT_TRUE(c.removeValue(L"s"));
  EXPECT_FALSE(c.exists(L"s"));
  EXPECT_TRUE(c.removeValue(L"never-there"));
  ASSERT_TRUE(createKey(HKEY_CURRENT_USER, sandbox / L"c\\child\\grandchild"));
  EXPECT_TRUE(c.remove());
  EXPECT_FALSE(c.good());
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, path()));
  EXPECT_FALSE(c.setString(L"s", L"x"));
  EXPECT_EQ(c.getString(L"s", L"def"), L"def");
  // A moved-from container is empty and answers like a closed one.
  Container moved = std::move(c);
  EXPECT_FALSE(c.good());
  EXPECT_EQ(c.getUInt32(L"u", 3), 3u);
  EXPECT_FALSE(c.remove());
}

TEST_F(RegistryContainer, NullNamesAreEmptyNames) {
  // A null sub-key addresses the roaming root's own key "sandbox\" (empty last element).
  Container c = open(nullptr);
  EXPECT_TRUE(c.good());
  EXPECT_EQ(c.name(), L"");
  Settings::ReadOnlyContainer r = Settings::read().roaming(nullptr);
  EXPECT_TRUE(r.good());
}

// A value that grows between the size query and the read fails the read; the caller then gets
// the default, never an empty or partial text. The race is driven by a writer thread.
TEST_F(RegistryContainer, StringChangingDuringTheReadGivesTheDefaultOrAWholeValue) {
  Container c = open();
  const std::wstring shortText = L"s";
  const std::wstring longText(200, L'L');
  ASSERT_TRUE(c.setString(L"v", shortText.c_str()));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, path().c_str(), 0, KEY_SET_VALUE, &key);
    for (bool longOne = false; !stop; longOne = !longOne) {
      const std::wstring& text = longOne ? longText : shortText;
      RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * 2));
    }
    RegCloseKey(key);
  });
  int defaults = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::wstring got = c.getString(L"v", L"default");
    if (got == L"default") {
      ++defaults;
      continue;
    }
    ASSERT_TRUE(got == shortText || got == longText) << "partial read of " << got.size();
  }
  stop = true;
  writer.join();
  RecordProperty("defaults", defaults);
}

// ---- the environment container ----

TEST(EnvironmentContainer, VariablesThroughTheContainer) {
  Container& env = Settings::envVars();
  EXPECT_EQ(&env, &Settings::envVars());
  EXPECT_TRUE(env.good());
  EXPECT_EQ(env.name(), L"Environment");
  EXPECT_TRUE(env.setString(L"MXPAL_SETTINGS_TEST", L"value"));
  EXPECT_TRUE(env.exists(L"MXPAL_SETTINGS_TEST"));
  EXPECT_EQ(env.getString(L"MXPAL_SETTINGS_TEST", L"def"), L"value");
  wchar_t os[16] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"MXPAL_SETTINGS_TEST", os, 16), 5u);  // the OS copy too
  EXPECT_TRUE(env.removeValue(L"MXPAL_SETTINGS_TEST"));
  EXPECT_FALSE(env.exists(L"MXPAL_SETTINGS_TEST"));
  EXPECT_EQ(env.getString(L"MXPAL_SETTINGS_TEST", L"def"), L"def");
  // Long values are read whole.
  const std::wstring longValue(5000, L'v');
  ASSERT_TRUE(env.setString(L"MXPAL_SETTINGS_LONG", longValue.c_str()));
  EXPECT_EQ(env.getString(L"MXPAL_SETTINGS_LONG", L""), longValue);
  // What the environment has no notion of.
  EXPECT_FALSE(env.setUInt32(L"MXPAL_SETTINGS_TEST", 1));
  EXPECT_FALSE(env.setDouble(L"MXPAL_SETTINGS_TEST", 1.0));
  EXPECT_FALSE(env.remove());
  EXPECT_TRUE(env.getAllStringValues({{L"a", L"b"}}).empty());
  EXPECT_EQ(env.getUInt32(L"MXPAL_SETTINGS_LONG", 3), 3u);
  EXPECT_EQ(env.getDouble(L"MXPAL_SETTINGS_LONG", 3.5), 3.5);
  int visits = 0;
  env.enumerate([&](const Container&) { return ++visits, true; });
  EXPECT_EQ(visits, 0);
  // Expandable strings are plain strings here.
  EXPECT_TRUE(env.setString(L"MXPAL_SETTINGS_TEST", L"%PATH%", true));
  EXPECT_EQ(env.getString(L"MXPAL_SETTINGS_TEST", L""), L"%PATH%");
}

TEST(EnvironmentContainer, NullNamesAndValuesAreRefused) {
  Container& env = Settings::envVars();
  EXPECT_FALSE(env.exists(nullptr));
  EXPECT_EQ(env.getString(nullptr, L"def"), L"def");
  EXPECT_FALSE(env.setString(nullptr, L"v"));
  EXPECT_FALSE(env.setString(L"MXPAL_SETTINGS_TEST", nullptr));
  EXPECT_FALSE(env.removeValue(nullptr));
}

TEST(EnvironmentContainer, TempIsKeptWhenSet) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", L"C:\\kept"));
  Settings::envVars();
  EXPECT_EQ(Settings::envVars().getString(L"TEMP", L""), L"C:\\kept");
}

// ---- user and environment functions ----

TEST(EnvironmentFunctions, ExpandEnvVarsGrowsPastItsFirstBuffer) {
  const std::wstring longValue(300, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"MXPAL_SETTINGS_LONG", longValue.c_str()));
  EXPECT_EQ(Settings::expandEnvVars(L"<%MXPAL_SETTINGS_LONG%>"), L"<" + longValue + L">");
  EXPECT_EQ(Settings::expandEnvVars(L"plain"), L"plain");
  EXPECT_EQ(Settings::expandEnvVars(L""), L"");
  EXPECT_EQ(Settings::expandEnvVars(nullptr), L"");
}

TEST(EnvironmentFunctions, UserNames) {
  wchar_t name[512];
  DWORD size = 512;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(Settings::getUserDisplayName(), name);
  // Wine has no display name (1332): the fall-back is the user name, and that is no
  // missing-domain failure.
  bool noSuchDomain = true;
  const std::wstring login = Settings::getUserLoginName(noSuchDomain);
  EXPECT_FALSE(login.empty());
  EXPECT_FALSE(noSuchDomain);
}

}  // namespace
