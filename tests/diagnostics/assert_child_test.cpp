// The default assertion handler in child processes: the switches read at load and at the first
// assertion, and the log file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "diagnostics/assert_child_run.h"

namespace {

using namespace mxpal::test;

TEST(AssertSwitches, DialogFlagFollowsSablexLogAssertAtLoad) {
  const struct {
    std::vector<std::wstring> env;
    std::string atLoad;
  } cases[] = {{{}, "dia=1"}, {{L"SABLEX_LOG_ASSERT=1"}, "dia=0"}, {{L"SABLEX_LOG_ASSERT="}, "dia=0"}};
  for (const auto& c : cases) {
    const auto child = runAssertChild(L"flags", c.env);
    ASSERT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_TRUE(hasLine(child.output, c.atLoad)) << child.output;
    EXPECT_TRUE(hasLine(child.output, c.atLoad == "dia=0" ? "previous=0" : "previous=1")) << child.output;
  }
}

std::string readAndRemove(const std::wstring& path) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
    CloseHandle(file);
  }
  DeleteFileW(path.c_str());
  return text;
}

TEST(AssertSwitches, LogFileBesideTheExecutableOnlyWithPalLogAsserts) {
  const std::wstring log = binFolder() + L"\\assert_child.err";
  DeleteFileW(log.c_str());
  auto child = runAssertChild(L"log");
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);

  child = runAssertChild(L"log", {L"PAL_LOG_ASSERTS="});
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  const std::string text = readAndRemove(log);
  // Two entries, appended; text mode writes each line feed as CR LF.
  const std::string first = "Failed:  first.\r\n\r\nFile: \"C:\\src\\a.cpp\".  Line: 10.\r\n-------------\r\n";
  const std::string second =
      "Failed:  second \xC3\xA9.\r\nStatus:  eFail.\r\n\r\nFile: \"C:\\src\\b.cpp\".  Line: 11.\r\n-------------\r\n";
  const size_t at1 = text.find(first), at2 = text.find(second);
  ASSERT_NE(at1, std::string::npos) << text;
  ASSERT_NE(at2, std::string::npos) << text;
  EXPECT_LT(at1, at2);
  EXPECT_EQ(text.rfind("Assert failure at ", 0), 0u) << text;
  EXPECT_NE(text.find(" on ", 0), std::string::npos);

  // When the file beside the executable cannot be opened (here a folder holds its name), the
  // entry goes to the bare file name in the current folder.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring current = std::wstring(temp) + L"mxpal_assert_cwd";
  CreateDirectoryW(current.c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(log.c_str(), nullptr));
  const std::vector<wchar_t> env = environmentWith({L"PAL_LOG_ASSERTS=1"});
  child = runChild(L"assert_child.exe", L"log", current, env.data());
  RemoveDirectoryW(log.c_str());
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  const std::string moved = readAndRemove(current + L"\\assert_child.err");
  RemoveDirectoryW(current.c_str());
  EXPECT_NE(moved.find(first), std::string::npos) << moved;
}

}  // namespace
