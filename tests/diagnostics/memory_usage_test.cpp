// The process's private bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "pal/diagnostics.h"

namespace {

namespace Diag = Tessmark::Meridox::PAL::Diagnostics;

// Memory committed and written counts until it is released: the figure is the process's own
// memory, not its address space or an empty field. (Wine's figure follows written pages.)
TEST(MemoryUsage, FollowsCommittedMemory) {
  constexpr std::int64_t kBlock = 64 << 20;
  const std::int64_t before = Diag::getMemoryUsage();
  EXPECT_GT(before, 0);
  void* block = VirtualAlloc(nullptr, kBlock, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  memset(block, 1, kBlock);
  const std::int64_t committed = Diag::getMemoryUsage();
  ASSERT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  const std::int64_t after = Diag::getMemoryUsage();
  EXPECT_GE(committed - before, kBlock * 9 / 10) << before << " -> " << committed;
  EXPECT_GE(committed - after, kBlock * 9 / 10) << committed << " -> " << after;
}

}  // namespace
