// The provider reads go through the process's current registry back-end: shown in a child
// process that runs with the fake virtual registry.
#include <gtest/gtest.h>

#include "common/child_process.h"

namespace {

TEST(CloudBackEnd, ProvidersReadTheVirtualRegistry) {
  const auto result = mxpal::test::runChild(L"cloud_child.exe", L"--gtest_filter=CloudVirtual.* -isKestraDoc",
                                            mxpal::test::fixtureFolder(L"redirect"));
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
