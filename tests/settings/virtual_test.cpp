// Runs the container tests that need the fake virtual registry in a child process that selects it.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"

namespace {

TEST(SettingsOnTheVirtualRegistry, ChildPasses) {
  const auto result = mxpal::test::runChild(L"settings_virtual_child.exe", L"-isKestraDoc",
                                            mxpal::test::fixtureFolder(L"redirect"));
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 3 tests"), std::string::npos) << result.output;
}

}  // namespace
