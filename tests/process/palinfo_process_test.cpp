// palinfo's process and memory sections as a user runs them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/child_process.h"

namespace {

TEST(PalinfoProcess, SectionsReportWhatTheLibrarySees) {
  auto run = mxpal::test::runChild(L"palinfo.exe", L"process memory");
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  std::erase(run.output, '\r');
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  for (const std::string& expected :
       {std::string("[process]\n  image path: \""), std::string("palinfo.exe\"\n"),
        "  cpu cores: " + std::to_string(info.dwNumberOfProcessors) + "\n",
        std::string("  target: Win64 Intel64\n"), std::string("% (over the last second)\n"),
        std::string("[memory]\n"), std::string("  private heap: 1 MiB block of 1048576 bytes, valid: yes\n"),
        std::string("  aligned block: 4096-aligned: yes, size 100\n"),
        std::string("  default reserve (10 x 6 MiB): made, available: yes\n"),
        std::string("  reserve after release: no\n")})
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
}

}  // namespace
