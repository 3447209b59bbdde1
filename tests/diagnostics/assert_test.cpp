// The assertion path inside this process, with a capturing handler (the default handler's box
// and log are tested in child processes).
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "pal/diagnostics.h"

namespace {

struct Call {
  std::wstring condition, file, message;
  int line;
  bool statusNull;
  bool activeInside;
};
std::vector<Call> gCalls;
bool gNestInside = false;
bool gThrowInside = false;

int capture(const wchar_t* condition, const wchar_t* file, int line, const wchar_t* status,
            const wchar_t* message) {
  gCalls.push_back({condition, file, message, line, status == nullptr, mxutAssertActive()});
  if (gNestInside) mxutAssertMessage(L"nested", L"n.cpp", 1, nullptr);
  if (gThrowInside) throw std::runtime_error("handler failed");
  return 0;
}

class AssertPath : public ::testing::Test {
protected:
  void SetUp() override {
    gCalls.clear();
    gNestInside = gThrowInside = false;
    mxutSetAssertHandler(&capture);
  }
  void TearDown() override { mxutSetAssertHandler(nullptr); }
};

TEST_F(AssertPath, HandlerGetsSubstitutedArgumentsAndTheMessage) {
  mxutAssertMessage(nullptr, nullptr, 42, nullptr);
  mxutAssertMessage(L"x > 0", L"C:\\src\\a.cpp", 43, L"eInvalid");
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].condition, L"(null)");
  EXPECT_EQ(gCalls[0].file, L"(null)");
  EXPECT_TRUE(gCalls[0].statusNull);
  EXPECT_EQ(gCalls[0].message, L"Failed:  (null).\n\nFile: \"(null)\".  Line: 42.");
  EXPECT_TRUE(gCalls[0].activeInside);
  EXPECT_EQ(gCalls[1].message, L"Failed:  x > 0.\nStatus:  eInvalid.\n\nFile: \"C:\\src\\a.cpp\".  Line: 43.");
  EXPECT_FALSE(gCalls[1].statusNull);
  EXPECT_FALSE(mxutAssertActive());
}

TEST_F(AssertPath, NestedAssertionIsDroppedAndAThrowingHandlerClearsTheFlag) {
  gNestInside = true;
  mxutAssertMessage(L"outer", L"o.cpp", 5, nullptr);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].condition, L"outer");

  gNestInside = false;
  gThrowInside = true;
  EXPECT_THROW(mxutAssertMessage(L"throws", L"t.cpp", 6, nullptr), std::runtime_error);
  EXPECT_FALSE(mxutAssertActive());
  gThrowInside = false;
  mxutAssertMessage(L"after", L"t.cpp", 7, nullptr);
  EXPECT_EQ(gCalls.size(), 3u);
}

TEST_F(AssertPath, AnAssertionOnAnotherThreadMeanwhileIsDropped) {
  static HANDLE inHandler, release;
  inHandler = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  mxutSetAssertHandler([](const wchar_t* condition, const wchar_t* file, int line, const wchar_t* status,
                          const wchar_t* message) {
    capture(condition, file, line, status, message);
    SetEvent(inHandler);
    WaitForSingleObject(release, 10000);
    return 0;
  });
  std::thread first([] { mxutAssertMessage(L"first", L"a.cpp", 1, nullptr); });
  ASSERT_EQ(WaitForSingleObject(inHandler, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(mxutAssertActive());
  std::thread second([] { mxutAssertMessage(L"second", L"b.cpp", 2, nullptr); });
  second.join();  // returns at once, dropped
  SetEvent(release);
  first.join();
  CloseHandle(inHandler);
  CloseHandle(release);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].condition, L"first");
  EXPECT_FALSE(mxutAssertActive());
}

TEST(AssertDialogFlag, LowByteCountsAndThePreviousFlagIsReturned) {
  const int original = mxutGetAssertDia();
  EXPECT_EQ(mxutSetAssertDia(1), original);
  EXPECT_EQ(mxutSetAssertDia(0x100), 1);  // only the low byte: off
  EXPECT_EQ(mxutGetAssertDia(), 0);
  EXPECT_EQ(mxutSetAssertDia(0x1FF), 0);
  EXPECT_EQ(mxutGetAssertDia(), 1);
  mxutSetAssertDia(original);
}

}  // namespace
