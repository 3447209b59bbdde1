// The default handler's box under the test display, answered by a helper thread of the child.
// (Shift at the moment the box closes cannot be shown here: Wine's asynchronous key state
// follows the X keyboard, which injected input never reaches. Shift-Ignore is tested in
// perflog_test.cpp through the dialog calls.)
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "diagnostics/assert_child_run.h"

namespace {

using namespace mxpal::test;

TEST(AssertBox, AnswersOfTheBox) {
  const struct {
    std::wstring arguments;
    DWORD exitCode;
    bool returned;
  } cases[] = {
      {L"box ignore", 0, true},
      {L"box abort", kTerminated, false},
      {L"box retry", EXCEPTION_BREAKPOINT, false},  // breaks into the (absent) debugger
      {L"fatal ignore", kTerminated, false},        // the fatal bit makes Ignore an Abort
      {L"fatal nobox", kTerminated, false},
  };
  for (const auto& c : cases) {
    const auto child = runAssertChild(c.arguments);
    EXPECT_EQ(child.exitCode, c.exitCode) << c.arguments << "\n" << child.output;
    EXPECT_EQ(hasLine(child.output, "returned=1"), c.returned) << c.arguments << "\n" << child.output;
  }
  const auto child = runAssertChild(L"box ignore");
  EXPECT_TRUE(hasLine(child.output, "text=Failed:  p != 0.||File: \"a.cpp\".  Line: 120.")) << child.output;
}

TEST(AssertBox, PendingQuitIsPostedAgainAfterTheBox) {
  const auto child = runAssertChild(L"quit");
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  EXPECT_TRUE(hasLine(child.output, "boxes=1")) << child.output;
  EXPECT_TRUE(hasLine(child.output, "result=0")) << child.output;
  EXPECT_TRUE(hasLine(child.output, "quit=1 wparam=7")) << child.output;
}

}  // namespace
