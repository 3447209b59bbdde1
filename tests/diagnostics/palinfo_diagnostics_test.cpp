// palinfo's diagnostics section and its seh command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/child_process.h"

namespace {

using mxpal::test::runChild;

bool holds(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(PalinfoDiagnostics, SectionShowsTheRegisteredProviderAndTheSwitches) {
  const auto run = runChild(L"palinfo.exe", L"diagnostics");
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(holds(run.output, "registered: yes")) << run.output;
  EXPECT_TRUE(holds(run.output, "provider GUID: {8CE87A1F-4D77-472C-A16B-DE13C76302B3}")) << run.output;
  EXPECT_TRUE(holds(run.output, "manifest events: 83")) << run.output;
  EXPECT_TRUE(holds(run.output, "enabled by a trace: (none)")) << run.output;
  const std::size_t bytes = run.output.find("private bytes: ");
  ASSERT_NE(bytes, std::string::npos) << run.output;
  EXPECT_GT(std::atoll(run.output.c_str() + bytes + 15), 0) << run.output;
}

TEST(PalinfoDiagnostics, SehNamesTheCaughtFault) {
  const struct {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* text;
  } cases[] = {
      {L"seh write", 0, "caught: Access Violation Writing 0x0020"},
      {L"seh stack", 0, "caught: Stack Overflow"},
      {L"seh 0xC0000094", 0, "message: Unhandled Exception c0000094 (Integer Divide By Zero) at address "},
      {L"seh cpp", 0, "caught: e06d7363h"},
      {L"seh bogus", 2, "unknown fault \"bogus\""},
      {L"seh 0x", 2, "unknown fault"},
      {L"seh", 2, "usage: seh <"},
  };
  for (const auto& c : cases) {
    const auto run = runChild(L"palinfo.exe", c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(holds(run.output, c.text)) << run.output;
  }
}

}  // namespace
