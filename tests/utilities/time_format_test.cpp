// The invalid-parameter handler swap of wcsftime through injected runtime calls: Wine's msvcrt
// does not export the handler functions (MinGW keeps a per-module copy) and never calls the
// handler for a bad specifier, so the real runtime cannot show the swap.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "utilities/time_format.h"

namespace detail = Tessmark::Meridox::PAL::detail;

namespace {

std::atomic<_invalid_parameter_handler> g_current{nullptr};
std::atomic<int> g_fatalCalls{0};

void __cdecl fatalHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
  ++g_fatalCalls;  // stands for the default handler, which would end the process
}

_invalid_parameter_handler __cdecl fakeSet(_invalid_parameter_handler handler) {
  return g_current.exchange(handler);
}

// Like the runtime: a bad specifier calls the current handler and returns 0 with the buffer
// left dirty; a good one writes its text without caring what follows.
size_t __cdecl fakeFormat(wchar_t* buffer, size_t size, const wchar_t* format, const tm*) {
  for (size_t i = 0; i < size; ++i) buffer[i] = L'#';
  if (!format || std::wcscmp(format, L"%Q") == 0) {
    if (_invalid_parameter_handler handler = g_current.load()) handler(nullptr, nullptr, nullptr, 0, 0);
    return 0;
  }
  if (std::wcscmp(format, L"long") == 0) return 0;  // did not fit
  buffer[0] = L'2';
  buffer[1] = L'0';
  buffer[2] = L'2';
  buffer[3] = L'4';
  buffer[4] = L'\0';
  return 4;
}

class TimeFormatTest : public testing::Test {
protected:
  void SetUp() override {
    g_current = fatalHandler;
    g_fatalCalls = 0;
  }
  tm time_ = {};
};

TEST_F(TimeFormatTest, InvalidSpecifierNeverReachesTheCallersHandler) {
  EXPECT_EQ(detail::formatTime(L"%Q", time_, fakeSet, fakeFormat), L"");
  EXPECT_EQ(detail::formatTime(nullptr, time_, fakeSet, fakeFormat), L"");
  EXPECT_EQ(g_fatalCalls, 0);
  EXPECT_EQ(g_current.load(), &fatalHandler);
}

TEST_F(TimeFormatTest, ResultIsCutAtTheReturnedCount) {
  EXPECT_EQ(detail::formatTime(L"%Y", time_, fakeSet, fakeFormat), L"2024");
  // A failed call's buffer is not read.
  EXPECT_EQ(detail::formatTime(L"long", time_, fakeSet, fakeFormat), L"");
}

TEST_F(TimeFormatTest, ConcurrentCallersRestoreTheHandler) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        const bool bad = ((i + t) & 1) != 0;
        const std::wstring text = detail::formatTime(bad ? L"%Q" : L"%Y", time_, fakeSet, fakeFormat);
        if (text != (bad ? L"" : L"2024")) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(g_fatalCalls, 0);
  EXPECT_EQ(g_current.load(), &fatalHandler);
}

}  // namespace
