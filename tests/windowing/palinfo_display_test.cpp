// palinfo's display section and dispatch command as a user runs them.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"

namespace {

using mxpal::test::runChild;

bool has(const std::string& output, const char* text) { return output.find(text) != std::string::npos; }

TEST(PalinfoDisplay, ReportsTheScreenDirect3DAndFlipModelOnAChildView) {
  auto out = runChild(L"palinfo.exe", L"display");
  ASSERT_EQ(out.exitCode, 0u) << out.output;
  EXPECT_TRUE(has(out.output, "[display]")) << out.output;
  EXPECT_TRUE(has(out.output, "resolution: 1280 x 1024")) << out.output;  // the test display
  EXPECT_TRUE(has(out.output, "window text colour: #")) << out.output;
  EXPECT_TRUE(has(out.output, "Direct3D 11 feature level: 11_0")) << out.output;
  EXPECT_TRUE(has(out.output, "flip model on a child view: yes")) << out.output;
}

TEST(PalinfoDisplay, DispatchRunsEveryTaskWithFewWakeUps) {
  auto out = runChild(L"palinfo.exe", L"dispatch 5000");
  ASSERT_EQ(out.exitCode, 0u) << out.output;
  EXPECT_TRUE(has(out.output, "tasks run: 5200")) << out.output;
  const size_t at = out.output.find("wake-ups taken: ");
  ASSERT_NE(at, std::string::npos) << out.output;
  // One per synchronous call, and far fewer than one per queued task.
  EXPECT_LT(std::stol(out.output.substr(at + 16)), 1200) << out.output;

  for (const wchar_t* bad : {L"dispatch 0", L"dispatch many", L"dispatch 5 6"})
    EXPECT_EQ(runChild(L"palinfo.exe", bad).exitCode, 2u) << bad;
}

}  // namespace
