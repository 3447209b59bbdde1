// `palinfo crash <kind>`: the child's dump and report, named on one line each, then the report.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "common/child_process.h"

namespace fs = std::filesystem;

namespace {

// Going through char8_t makes the path read the bytes as UTF-8; plain chars would be taken in the
// system's code page.
std::wstring widen(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

TEST(PalinfoCrash, NamesTheDumpAndReportAndShowsTheReport) {
  // The dump takes seconds under Wine, many more on a loaded machine.
  const auto run = mxpal::test::runChild(L"palinfo.exe", L"crash write", L"", nullptr, 240000);
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  std::string dump, report;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // Windows line ends leave a carriage return after getline, which would otherwise become part
    // of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // 6 and 8 are the lengths of the two prefixes, so what is left is the bare path.
    if (line.rfind("dump: ", 0) == 0) dump = line.substr(6);
    if (line.rfind("report: ", 0) == 0) report = line.substr(8);
  }
  ASSERT_FALSE(dump.empty()) << run.output;
  ASSERT_FALSE(report.empty()) << run.output;
  EXPECT_TRUE(fs::is_regular_file(widen(dump)));
  EXPECT_TRUE(fs::is_regular_file(widen(report)));
  EXPECT_EQ(fs::path(widen(dump)).stem(), fs::path(widen(report)).stem());
  EXPECT_NE(run.output.find("\"name\": \"Access Violation Writing 0x0020\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"palinfo\": \"crash write\""), std::string::npos);
  std::error_code ec;
  // The command chose the folder itself, so it is found from the report's path. Errors in removing
  // it are ignored.
  fs::remove_all(fs::path(widen(report)).parent_path(), ec);

  // An unknown kind and a missing one both end with 2, unlike the 0 of a run that made its report.
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"crash sideways").exitCode, 2u);
  EXPECT_EQ(mxpal::test::runChild(L"palinfo.exe", L"crash").exitCode, 2u);
}

}  // namespace
