// The pure rules of roots and product configuration, run directly on chosen inputs.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "settings/environment_rules.h"
#include "settings/product_rules.h"
#include "settings/roots_rules.h"
#include "settings/text_bounds.h"

namespace {

using namespace Tessmark::Meridox::PAL::Settings::detail;

// Registry reads return unterminated data as stored, and under Wine only when the buffer is
// full, which the registry scenarios cannot arrange reliably: the bound is checked here.
TEST(TextBounds, TextStopsAtTheReturnedSize) {
  const wchar_t reused[] = {L'i', L't', L'D', L'X', L'\0'};  // "it" over an older "MRDX"
  EXPECT_EQ(boundedText(reused, 2), L"it");
  const wchar_t full[] = {L'a', L'b', L'c'};  // no terminator anywhere in the buffer
  EXPECT_EQ(boundedText(full, 3), L"abc");
  const wchar_t embedded[] = {L'a', L'\0', L'b', L'c'};
  EXPECT_EQ(boundedText(embedded, 4), L"a");
  EXPECT_EQ(boundedText(full, 0), L"");
}

// A variable that changes between the size query and the read, which a real environment
// shows only by chance: the calls are scripted.
TEST(EnvironmentRules, VariableReadAcrossChanges) {
  struct Answer {
    DWORD result;
    DWORD error;
    const wchar_t* text;  // written into the buffer when it fits
  };
  auto scripted = [](std::vector<Answer> answers) {
    return [answers, call = size_t{0}](wchar_t* buffer, DWORD size) mutable -> DWORD {
      const Answer a = answers.at(call++);
      if (buffer && a.text && a.result < size) std::wcscpy(buffer, a.text);
      SetLastError(a.error);
      return a.result;
    };
  };
  // Gone after the size query: missing, so the caller's default applies.
  EXPECT_EQ(readVariable(scripted({{6, 0, nullptr}, {0, ERROR_ENVVAR_NOT_FOUND, nullptr}})), std::nullopt);
  // Grew in between: sized again.
  EXPECT_EQ(readVariable(scripted({{3, 0, nullptr}, {10, 0, nullptr}, {9, 0, L"123456789"}})), L"123456789");
  // Set but empty: the empty text, not the default.
  EXPECT_EQ(readVariable(scripted({{1, 0, nullptr}, {0, 0, L""}})), L"");
  EXPECT_EQ(readVariable(scripted({{0, ERROR_ENVVAR_NOT_FOUND, nullptr}})), std::nullopt);
}

TEST(RootsRules, GlobalRootOfAProductRoot) {
  EXPECT_EQ(globalRootOf(L"Software\\P:409"), L"Software\\P");
  EXPECT_EQ(globalRootOf(L"Software\\P"), L"Software\\P");
  EXPECT_EQ(globalRootOf(L":409"), L":409");
  EXPECT_EQ(globalRootOf(L"A:b:c"), L"A");
  EXPECT_EQ(globalRootOf(L""), L"");
}

TEST(RootsRules, BaseProductValueNamesSiblings) {
  struct Case {
    const wchar_t* lookup;
    const wchar_t* value;
    std::vector<std::wstring> keys;
  } cases[] = {
      {L"Q\\P", L"A;B", {L"Q\\A", L"Q\\B"}},
      {L"Q\\P", L"A;B;", {L"Q\\A", L"Q\\B"}},   // nothing after the last ";"
      {L"Q\\P", L"A;;B", {L"Q\\A", L"Q\\", L"Q\\B"}},  // empty texts before a ";" count
      {L"R\\Q\\P", L"A", {L"R\\Q\\A"}},
      {L"P", L"A", {L"A"}},                      // no parent
      {L"Q\\P", L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::wstring> keys;
    appendBaseProductKeys(c.lookup, c.value, keys);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(ProductRules, FolderNamesThatWouldAddressAnotherFolder) {
  for (const wchar_t* good : {L"MRDX", L"en-US", L"ARCH 2", L"a.b"}) EXPECT_TRUE(isSafeFolderName(good)) << good;
  for (const wchar_t* bad : {L"..", L"..\\x", L"a/b", L"a\\b", L"C:", L"x..y", L"\\\\srv"})
    EXPECT_FALSE(isSafeFolderName(bad)) << bad;
}

TEST(ProductRules, ProductChoice) {
  const InstalledProducts installed = {{L"MRDX", {L"en-US"}}, {L"ARCH", {L"de-DE"}},
                                       {L"arch", {}}};
  EXPECT_EQ(chooseProduct(L"MRDX", installed, L"ARCH"), L"MRDX");
  EXPECT_EQ(chooseProduct(L"NOPE", installed, L"arch"), L"arch");
  EXPECT_EQ(chooseProduct(L"", installed, L"ARCH"), L"ARCH");
  EXPECT_EQ(chooseProduct(L"mrdx", installed, L"NOPE"), L"ARCH");  // exact comparison, map order
  EXPECT_EQ(chooseProduct(L"MRDX", {}, L""), L"MRDX");  // nothing installed: the request stands
  EXPECT_EQ(chooseProduct(L"", {}, L"MRDX"), L"");
}

TEST(ProductRules, LanguageChoice) {
  const std::vector<std::wstring> offered = {L"fr-FR", L"en-US", L"de-DE"};
  EXPECT_EQ(chooseLanguage(L"de-DE", offered, L"fr-FR"), L"de-DE");
  EXPECT_EQ(chooseLanguage(L"it-IT", offered, L"fr-FR"), L"fr-FR");
  EXPECT_EQ(chooseLanguage(L"it-IT", offered, L"ja-JP"), L"en-US");
  EXPECT_EQ(chooseLanguage(L"EN-us", {L"fr-FR", L"de-DE"}, L""), L"fr-FR");
  EXPECT_EQ(chooseLanguage(L"en-US", {}, L"en-US"), L"");  // nothing offered: no choice
}

TEST(ProductRules, AbsoluteVerticalFolders) {
  for (const wchar_t* absolute : {L"C:\\v", L"C:/v", L"\\\\srv\\share", L"C:\\"})
    EXPECT_TRUE(isAbsoluteFolder(absolute)) << absolute;
  for (const wchar_t* relative : {L"rel\\v", L"C:v", L"\\v", L"/v", L"C:", L"x", L"CC:\\v"})
    EXPECT_FALSE(isAbsoluteFolder(relative)) << relative;
}

TEST(ProductRules, VerticalPathEdit) {
  const VerticalPathEdit edit = verticalPathEdit(L"C:\\a;rel;\\\\s\\h;", L"en-US");
  EXPECT_EQ(edit.pathFront, L"C:\\a;rel;\\\\s\\h;;C:\\a\\en-US;rel\\en-US;\\\\s\\h\\en-US");
  EXPECT_EQ(edit.folders, (std::vector<std::wstring>{L"C:\\a", L"\\\\s\\h"}));
  EXPECT_EQ(verticalPathEdit(L"", L"en-US").pathFront, L"");
}

TEST(ProductRules, FolderOfModule) {
  EXPECT_EQ(folderOfModule(L"D:\\App\\MxPal.dll"), L"D:\\App\\");
  EXPECT_EQ(folderOfModule(L"D:/App//MxPal.dll"), L"D:/App\\");
  EXPECT_EQ(folderOfModule(L"\\\\srv\\share\\bin\\MxPal.dll"), L"\\\\srv\\share\\bin\\");
}

// GetModuleFileNameW cuts a long name to the buffer and returns the buffer size: the name must
// be asked for again with more room, not taken as cut.
TEST(ProductRules, ModuleFileNameGrowsForLongPaths) {
  const std::wstring longName = L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\MxPal.dll";
  int calls = 0;
  auto get = [&](wchar_t* buffer, DWORD size) -> DWORD {
    ++calls;
    const size_t copied = std::min<size_t>(size - 1, longName.size());
    longName.copy(buffer, copied);
    buffer[copied] = L'\0';
    return copied < longName.size() ? size : static_cast<DWORD>(copied);
  };
  EXPECT_EQ(moduleFileName(get), longName);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(folderOfModule(moduleFileName(get)), L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\");
  EXPECT_EQ(moduleFileName([](wchar_t*, DWORD) -> DWORD { return 0; }), L"");
}

}  // namespace
