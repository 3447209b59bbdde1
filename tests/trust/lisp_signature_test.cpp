// The Lisp signature check through the stand-in component, registered under this prefix's
// machine classes for the test (Wine reads no per-user classes).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "pal/codetrust.h"

namespace {

namespace CodeTrust = Tessmark::Meridox::PAL::CodeTrust;
using mxpal::test::fixtureFolder;

// The path is relative to HKEY_LOCAL_MACHINE. SetUp and TearDown delete the whole tree below it,
// so it must name nothing but the component under test.
const wchar_t* const kClassKey = L"Software\\Classes\\CLSID\\{2551F748-CF65-47E3-A482-D527FD1BAC15}";

// RegSetValueExW takes the size in bytes, terminating null included: "Both" gives (4 + 1) * 2 =
// 10. A null name writes the key's default value.
bool setText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

class LispSignature : public ::testing::Test {
protected:
  // Each test starts with the component unregistered and gets it only by calling
  // registerComponent(). A key left by an interrupted run would otherwise let the test without the
  // component find one.
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The process id keeps the files of test runs going on at the same time apart.
    folder_ = fixtureFolder(L"trust-lisp") + L"\\" + std::to_wstring(GetCurrentProcessId());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // Pairs with the CoInitializeEx of SetUp, so a test that uninitializes COM itself must
    // initialize it again before it ends.
    CoUninitialize();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // A failed ASSERT in here leaves only this helper; the calling test goes on.
  void registerComponent() {
    HKEY server = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kClassKey) + L"\\InprocServer32").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &server, nullptr),
              ERROR_SUCCESS);
    EXPECT_TRUE(setText(server, nullptr, fixtureFolder(L"trust") + L"\\FakeLispSignature.dll"));
    // "Both" lets COM create the object directly in the single-threaded apartment that SetUp
    // enters.
    EXPECT_TRUE(setText(server, L"ThreadingModel", L"Both"));
    RegCloseKey(server);
  }

  // The name is widened character by character, which is right for ASCII names only; the test with
  // non-ASCII text builds its path itself.
  std::wstring lispFile(const std::string& name, const std::string& text) {
    const std::wstring path = folder_ + L"\\" + std::wstring(name.begin(), name.end());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
    return path;
  }

  // A counter of the component (loaded once it was created); -1 when it is not there.
  static LONG counter(const char* name) {
    // GetModuleHandleW neither loads the DLL nor adds a reference, so asking for a counter cannot
    // itself bring the component in.
    HMODULE module = GetModuleHandleW(L"FakeLispSignature.dll");
    if (!module) return -1;
    auto read = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return read ? read() : -1;
  }
  // An expected 0 also proves that the DLL is loaded, since an absent module would give -1.
  static LONG liveObjects() { return counter("FakeLispSignature_liveObjects"); }

  std::wstring folder_;
};

TEST_F(LispSignature, AnswersOfTheComponentMapToResults) {
  registerComponent();
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"signed valid", CodeTrust::SignatureValid},
      {"signed", CodeTrust::SignatureNotTrusted},
      {"signed fail-valid", CodeTrust::SignatureNotTrusted},
      {"", CodeTrust::SignatureMissing},
      {"valid", CodeTrust::SignatureMissing},  // validity is not asked for unsigned files
      {"fail-signed valid", CodeTrust::SignatureMissing},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::wstring path = lispFile("case" + std::to_string(index++) + ".lsp", c.text);
    EXPECT_EQ(CodeTrust::verifyLispFileSignature(path.c_str()), c.expected) << c.text;
    // Released after every check, whatever it answered.
    EXPECT_EQ(liveObjects(), 0) << c.text;
  }
  EXPECT_EQ(counter("FakeLispSignature_slot4Calls"), 0);
}

TEST_F(LispSignature, PathsWithSpacesAndNonAsciiTextReachTheComponent) {
  registerComponent();
  const std::wstring path = folder_ + L"\\r\u00e9sum\u00e9 \u6587.lsp";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << "signed valid";
  EXPECT_EQ(CodeTrust::verifyLispFileSignature(path.c_str()), CodeTrust::SignatureValid);
}

TEST_F(LispSignature, WithoutTheComponentOrComTheFileIsNotSigned) {
  // The text would give SignatureValid with the component at work, so SignatureMissing can only
  // come from the lack of the component or of COM.
  const std::wstring path = lispFile("x.lsp", "signed valid");
  EXPECT_EQ(CodeTrust::verifyLispFileSignature(path.c_str()), CodeTrust::SignatureMissing);

  registerComponent();
  CoUninitialize();
  EXPECT_EQ(CodeTrust::verifyLispFileSignature(path.c_str()), CodeTrust::SignatureMissing);
  // Restores the initialization that TearDown will undo, and shows that the same file is valid
  // once both COM and the component are there.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  EXPECT_EQ(CodeTrust::verifyLispFileSignature(path.c_str()), CodeTrust::SignatureValid);
}

}  // namespace
