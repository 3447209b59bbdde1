// The temporary name a write puts beside its target, and how the written file takes the
// target's place.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "utilities/replace_rules.h"
#include "utilities/replace_step.h"

namespace {

using Tessmark::Meridox::PAL::PropertyTree::detail::putInPlace;
using Tessmark::Meridox::PAL::PropertyTree::detail::temporaryName;
using Tessmark::Meridox::PAL::PropertyTree::detail::temporaryNameProcess;

TEST(ReplaceRules, TemporaryNameIsNoLongerThanTheTargetsAndDistinctPerCounter) {
  EXPECT_EQ(temporaryName(L"settings.json", 0x1a2b, 7), L"~1a2b-7");
  const std::wstring longest(255, L'x');
  EXPECT_LE(temporaryName(longest, 0xffffffffu, 0xffffffffu).size(), 255u);
  // A short target still gets room for the counter; names stay distinct when cut.
  EXPECT_EQ(temporaryName(L"a", 0x12345678, 0xabc).size(), 8u);
  EXPECT_NE(temporaryName(L"a", 0x12345678, 0xabc), temporaryName(L"a", 0x12345678, 0xabd));
  EXPECT_EQ(temporaryName(L"a", 0x12345678, 0xabc), L"~678-abc");
}

// Which names a later write may take for a dead process's temporary file: only whole ones.
TEST(ReplaceRules, TemporaryNamesAreRecognisedOnlyWhole) {
  const std::pair<const wchar_t*, std::optional<unsigned>> cases[] = {
      {L"~1a-3", 0x1a},       {L"~3a4c-12", 0x3a4c}, {L"~678-abc", 0x678}, {L"~0-1", 0},
      {L"~3a4c-123", {}},     // longer than 8 units: may have been cut
      {L"~01a-3", {}},        // leading zero: not made by temporaryName
      {L"~1A-3", {}},         // upper case
      {L"~1a3", {}},          {L"~1a-", {}}, {L"~-3", {}}, {L"1a-3", {}}, {L"~1a-3.json", {}},
      {L"~1a-3-4", {}},       {L"~", {}},
  };
  for (const auto& [name, process] : cases) EXPECT_EQ(temporaryNameProcess(name), process) << name;
  // Every name temporaryName makes without cutting is recognised.
  EXPECT_EQ(temporaryNameProcess(temporaryName(L"settings.json", 0x3a4c, 0x12)), 0x3a4cu);
}

// The replace call's outcomes, played on a folder of two names: what the target holds after
// the step, and whether the written text survives somewhere. ReplaceFileW without a backup name
// that answers 1176 has already removed the old file; Wine's never does, so the calls are
// scripted after the documented outcomes.
TEST(ReplaceRules, PuttingInPlaceLosesNeitherTheOldTextNorTheNew) {
  struct Case {
    const char* what;
    bool exists;
    DWORD replaceError;  // 0: the replace call succeeds
    bool moveWorks;
    bool result;
    std::optional<std::string> target;  // what the target name holds afterwards
    bool tempKept;
  };
  const Case cases[] = {
      {"replaced", true, 0, true, true, "new", false},
      {"nothing replaced (1175)", true, ERROR_UNABLE_TO_REMOVE_REPLACED, true, false, "old", false},
      {"refused", true, ERROR_ACCESS_DENIED, true, false, "old", false},
      {"old file gone, then moved", true, ERROR_UNABLE_TO_MOVE_REPLACEMENT, true, true, "new", false},
      {"old file gone, move refused", true, ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, false, std::nullopt, true},
      {"renamed away (1177), then moved", true, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, true, "new", false},
      {"cannot replace here, moved", true, ERROR_INVALID_FUNCTION, true, true, "new", false},
      {"cannot replace here, move refused", true, ERROR_NOT_SUPPORTED, false, false, "old", false},
      {"target gone since looked up", true, ERROR_FILE_NOT_FOUND, true, true, "new", false},
      {"new file", false, 0, true, true, "new", false},
      {"new file, move refused", false, 0, false, false, std::nullopt, false},
  };
  const std::wstring target = L"C:\\d\\settings.json", temp = L"C:\\d\\~1-1";
  for (const Case& c : cases) {
    std::map<std::wstring, std::string> files{{temp, "new"}};
    if (c.exists) files[target] = "old";
    auto replace = [&](const wchar_t* replaced, const wchar_t* replacement) {
      if (c.replaceError == 0) {
        files[replaced] = files[replacement];
        files.erase(replacement);
        return true;
      }
      if (c.replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT || c.replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        files.erase(replaced);
      if (c.replaceError == ERROR_FILE_NOT_FOUND) files.erase(replaced);
      SetLastError(c.replaceError);
      return false;
    };
    auto move = [&](const wchar_t* from, const wchar_t* to) {
      if (!c.moveWorks || !files.count(from)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      files[to] = files[from];
      files.erase(from);
      return true;
    };
    auto remove = [&](const wchar_t* file) { files.erase(file); };
    EXPECT_EQ(putInPlace(target, temp, c.exists, replace, move, remove), c.result) << c.what;
    const auto at = files.find(target);
    EXPECT_EQ(at == files.end() ? std::nullopt : std::optional<std::string>(at->second), c.target) << c.what;
    EXPECT_EQ(files.count(temp) == 1, c.tempKept) << c.what;
    if (c.tempKept) {
      EXPECT_EQ(files[temp], "new") << c.what;
    }
  }
}

}  // namespace
