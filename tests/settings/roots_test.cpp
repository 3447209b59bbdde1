// Settings roots from explicit root keys: the search order, product settings across roots,
// profiles. Each test case runs in a process of its own, so the process-wide roots start empty.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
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
using Settings::Roots;
using Entry = std::pair<HKEY, std::wstring>;

const std::wstring kSdk = L"SOFTWARE\\Tessmark\\Dornix\\R24.1";

bool setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  return createKey(root, path) &&
         setRawValue(root, path, name, REG_SZ, text.c_str(),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A unique sub-key below the fixed SDK root, in both hives, removed afterwards (the SDK root
// itself too when the test made it).
class SdkFixture {
public:
  SdkFixture() : name_(L"MxPalTests-" + std::to_wstring(GetCurrentProcessId())) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) made_.push_back(!keyExists(root, kSdk));
  }
  ~SdkFixture() {
    int i = 0;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeW(root, (kSdk + L"\\" + name_).c_str());
      RegDeleteKeyW(root, (kSdk + L"\\" + name_).c_str());
      if (made_[i++]) RegDeleteKeyW(root, kSdk.c_str());  // fails harmlessly when not empty
    }
  }
  const std::wstring& name() const { return name_; }

private:
  std::wstring name_;
  std::vector<bool> made_;
};

TEST(Roots, BeforeInitialisationNothingIsSearched) {
  EXPECT_TRUE(Settings::rootsList().empty());
  int visits = 0;
  Settings::read().getProductSettings(L"Software", [&](const Container&) { return ++visits, true; },
                                      true);
  EXPECT_EQ(visits, 0);
  EXPECT_STREQ(Roots::currentProfileName(), L"Current");
  EXPECT_STREQ(Roots::roamingRootName(), L"");
  EXPECT_FALSE(Settings::isOem());
}

TEST(Roots, SdkRootName) {
  EXPECT_EQ(Roots::sdkRootName(), kSdk);
  EXPECT_EQ(Roots::sdkRootName(), Roots::sdkRootName());  // the same buffer every time
}

// Hosts may ask for the name from several threads before anything else did: no caller may
// see the buffer while the first one is still filling it.
TEST(Roots, SdkRootNameOnConcurrentFirstCalls) {
  std::atomic<bool> go{false};
  std::vector<std::wstring> seen(14);
  std::vector<std::thread> threads;
  for (std::wstring& text : seen)
    threads.emplace_back([&go, &text] {
      while (!go) {
      }
      text = Roots::sdkRootName();
    });
  go = true;
  for (std::thread& t : threads) t.join();
  for (const std::wstring& text : seen) EXPECT_EQ(text, kSdk);
}

TEST(Roots, SearchOrderFromExplicitRoots) {
  TestKeyPath keys;
  const std::wstring global = keys / L"Products\\P";
  const std::wstring product = global + L":en";
  // The product is based on two siblings of its global root.
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, global, L"BaseProduct", L"A;B"));
  Roots::initializeFromRoots(keys.c_str(), product.c_str(), MxLocale(L"fr", L"CA"));
  EXPECT_EQ(Roots::productCultureSpecificRootName(), product);
  EXPECT_EQ(Roots::productGlobalRootName(), global);
  EXPECT_EQ(Roots::roamingRootName(), keys.path());
  EXPECT_STREQ(Roots::currentLanguageName(), L"fr-CA");
  const std::vector<Entry> expected = {
      {HKEY_CURRENT_USER, keys.path()},
      {HKEY_CURRENT_USER, global},
      {HKEY_LOCAL_MACHINE, product},
      {HKEY_LOCAL_MACHINE, global},
      {HKEY_LOCAL_MACHINE, keys / L"Products\\A"},
      {HKEY_LOCAL_MACHINE, keys / L"Products\\B"},
      {HKEY_CURRENT_USER, kSdk},
      {HKEY_LOCAL_MACHINE, kSdk},
  };
  EXPECT_EQ(Settings::rootsList(), expected);
  std::vector<std::wstring> bases{L"kept"};
  getHKLMBaseProductGlobalRootKeys(bases);  // appends
  EXPECT_EQ(bases, (std::vector<std::wstring>{L"kept", keys / L"Products\\A",
                                              keys / L"Products\\B"}));
}

TEST(Roots, EqualRootsAreListedOnce) {
  TestKeyPath keys;
  const std::wstring root = keys / L"P";
  // No ":" suffix: global equals culture-specific; roaming equals global.
  Roots::initializeFromRoots(root.c_str(), root.c_str(), MxLocale(L"de", L"DE"));
  EXPECT_EQ(Roots::productGlobalRootName(), root);
  const std::vector<Entry> expected = {
      {HKEY_CURRENT_USER, root}, {HKEY_LOCAL_MACHINE, root},
      {HKEY_CURRENT_USER, kSdk}, {HKEY_LOCAL_MACHINE, kSdk}};
  EXPECT_EQ(Settings::rootsList(), expected);
  // A leading ":" is no suffix; a language already set is kept.
  const std::wstring odd = L":" + root;
  Roots::initializeFromRoots(root.c_str(), odd.c_str(), MxLocale(L"it", L"IT"));
  EXPECT_EQ(Roots::productGlobalRootName(), odd);
  EXPECT_STREQ(Roots::currentLanguageName(), L"de-DE");
}

TEST(Roots, ProductSettingsAreVisitedInSearchOrder) {
  TestKeyPath keys;
  SdkFixture sdk;
  const std::wstring global = keys / L"Products\\P";
  const std::wstring product = global + L":en";
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, global, L"BaseProduct", L"Base"));
  const std::wstring& sub = sdk.name();
  ASSERT_TRUE(setString(HKEY_CURRENT_USER, keys / sub, L"where", L"roaming"));
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, product + L"\\" + sub, L"where", L"product"));
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, keys / L"Products\\Base\\" + sub, L"where", L"base"));
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, kSdk + L"\\" + sub, L"where", L"sdk"));
  // Missing under HKLM, present at the same path under HKCU: read through the fall-back.
  ASSERT_TRUE(setString(HKEY_CURRENT_USER, global + L"\\" + sub, L"where", L"global-user"));
  Roots::initializeFromRoots(keys.c_str(), product.c_str(), MxLocale(L"en", L"US"));

  auto walk = [&](bool includeUser, size_t stopAfter) {
    std::vector<std::wstring> seen;
    Settings::read().getProductSettings(
        sub.c_str(),
        [&](const Container& c) {
          seen.push_back(const_cast<Container&>(c).getString(L"where", L"?"));
          return seen.size() < stopAfter;
        },
        includeUser);
    return seen;
  };
  // HKCU global, HKLM global (fall-back to HKCU) and the SDK roots that exist.
  EXPECT_EQ(walk(true, 100),
            (std::vector<std::wstring>{L"roaming", L"global-user", L"product", L"global-user",
                                       L"base", L"sdk"}));
  EXPECT_EQ(walk(false, 100),
            (std::vector<std::wstring>{L"product", L"global-user", L"base", L"sdk"}));
  EXPECT_EQ(walk(false, 1), (std::vector<std::wstring>{L"product"}));
}

TEST(Roots, ProductSettingsSkipRootsThatDoNotOpen) {
  TestKeyPath keys;
  SdkFixture sdk;
  ASSERT_TRUE(setString(HKEY_LOCAL_MACHINE, kSdk + L"\\" + sdk.name(), L"where", L"sdk"));
  Roots::initializeFromRoots(keys.c_str(), (keys / L"P").c_str(), MxLocale(L"en", L"US"));
  std::vector<std::wstring> seen;
  Settings::read().getProductSettings(
      sdk.name().c_str(),
      [&](const Container& c) {
        EXPECT_TRUE(c.good());
        seen.push_back(const_cast<Container&>(c).getString(L"where", L"?"));
        return true;
      },
      true);
  EXPECT_EQ(seen, std::vector<std::wstring>{L"sdk"});
}

TEST(Roots, ProfilesLiveBelowTheRoamingRoot) {
  TestKeyPath keys;
  Roots::initializeFromRoots(keys.c_str(), (keys / L"P").c_str(), MxLocale(L"en", L"US"));
  EXPECT_EQ(Roots::setCurrentProfileName(L"Drafting"), L"Current");
  EXPECT_STREQ(Roots::currentProfileName(), L"Drafting");
  // The read-only accessor opens only.
  EXPECT_FALSE(Settings::read().currentProfile(L"General").good());
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, keys / L"Profiles\\Drafting\\General"));
  {
    Container profile = Settings::write().currentProfile(L"General");
    ASSERT_TRUE(profile.good());
    EXPECT_TRUE(profile.setUInt32(L"grid", 5));
  }
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, keys / L"Profiles\\Drafting\\General"));
  Settings::ReadOnlyContainer readOnly = Settings::read().currentProfile(L"General");
  EXPECT_EQ(readOnly.getUInt32(L"grid", 0), 5u);
  // Roaming settings directly below the roaming root.
  EXPECT_TRUE(Settings::write().roaming(L"Recent").setString(L"last", L"a.dwg"));
  EXPECT_EQ(Settings::read().roaming(L"Recent").getString(L"last", L""), L"a.dwg");
  EXPECT_EQ(Roots::setCurrentProfileName(L"Other"), L"Drafting");
}

}  // namespace
