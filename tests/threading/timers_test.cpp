// Window timers calling back with the View, on a window of the test's thread.
#include <gtest/gtest.h>

#include <vector>

#include "pal/threading.h"
#include "pal/windowing.h"
#include "threading/message_loop.h"

namespace {

namespace Timer = Tessmark::Meridox::PAL::Timer;
using Tessmark::Meridox::PAL::View;
using Tessmark::Meridox::PAL::WindowingSystem::WindowHandle;
using mxpal::test::MessageWindow;
using mxpal::test::pumpUntil;

struct Call {
  View* view;
  unsigned message;
  unsigned long long id;
};
std::vector<Call> g_calls;

void record(View* view, unsigned message, unsigned long long id, unsigned) {
  g_calls.push_back({view, message, id});
}

class Timers : public ::testing::Test {
protected:
  void SetUp() override { g_calls.clear(); }
  bool waitForCalls(size_t n) { return pumpUntil([n] { return g_calls.size() >= n; }); }
};

TEST_F(Timers, AThreadTimerGetsTheSystemsIdAndANullView) {
  const unsigned long long id = Timer::SetTimer(nullptr, 5, 10, record, Timer::TimerHint::Default);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(nullptr, id);
  EXPECT_EQ(g_calls[0].view, nullptr);
  EXPECT_EQ(g_calls[0].id, id);
  EXPECT_EQ(g_calls[0].message, static_cast<unsigned>(WM_TIMER));
}

// A view without a window makes a thread timer: the system picks its id, as for no view.
TEST_F(Timers, AViewWithoutAWindowGetsAThreadTimerThatCallsBack) {
  View windowless{WindowHandle(nullptr)};
  const unsigned long long id = Timer::SetTimer(&windowless, 6, 10, record, Timer::TimerHint::Default);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForCalls(1)) << "the callback never ran";
  Timer::KillTimer(&windowless, id);
  EXPECT_EQ(g_calls[0].view, &windowless);
  EXPECT_EQ(g_calls[0].id, id);

  // Killed by the id the system gave: nothing more arrives, and the next timer of a
  // window-less view records its own view again.
  g_calls.clear();
  View other{WindowHandle(nullptr)};
  const unsigned long long next = Timer::SetTimer(&other, 6, 10, record, Timer::TimerHint::Default);
  ASSERT_NE(next, 0u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(&other, next);
  for (const Call& c : g_calls) EXPECT_EQ(c.view, &other);
}

TEST_F(Timers, CallbacksGetTheFirstViewOfTheWindowUntilItsLastTimerIsKilled) {
  MessageWindow window;
  View first{WindowHandle(window.get())};
  View second{WindowHandle(window.get())};

  ASSERT_EQ(Timer::SetTimer(&first, 7, 10, record, Timer::TimerHint::Default), 7u);
  ASSERT_EQ(Timer::SetTimer(&second, 8, 10, record, Timer::TimerHint::Default), 8u);
  ASSERT_TRUE(pumpUntil([] {
    bool seven = false, eight = false;
    for (const Call& c : g_calls) (c.id == 7 ? seven : eight) = true;
    return seven && eight;
  }));
  for (const Call& c : g_calls) EXPECT_EQ(c.view, &first) << "timer " << c.id;

  // Killing every timer of the window forgets the recorded view; the next one records anew.
  Timer::KillTimer(&first, 7);
  Timer::KillTimer(&second, 8);
  g_calls.clear();
  ASSERT_EQ(Timer::SetTimer(&second, 7, 10, record, Timer::TimerHint::Default), 7u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(&second, 7);
  EXPECT_EQ(g_calls[0].view, &second);
  EXPECT_EQ(g_calls[0].id, 7u);
}

TEST_F(Timers, AKilledTimerStopsAndCanBeSetAgain) {
  MessageWindow window;
  View view{WindowHandle(window.get())};
  ASSERT_EQ(Timer::SetTimer(&view, 3, 1, record, Timer::TimerHint::Default), 3u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(&view, 3);
  g_calls.clear();
  // A slower timer of its own gives the killed one time to fire if it still ran.
  ASSERT_EQ(Timer::SetTimer(&view, 4, 40, record, Timer::TimerHint::Default), 4u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(&view, 4);
  for (const Call& c : g_calls) EXPECT_EQ(c.id, 4u);

  g_calls.clear();
  ASSERT_EQ(Timer::SetTimer(&view, 3, 1, record, Timer::TimerHint::Default), 3u);
  ASSERT_TRUE(waitForCalls(1));
  Timer::KillTimer(&view, 3);
  EXPECT_EQ(g_calls[0].id, 3u);
}

TEST_F(Timers, WithoutACallbackTheWindowReceivesWmTimer) {
  MessageWindow window;
  View view{WindowHandle(window.get())};
  ASSERT_EQ(Timer::SetTimer(&view, 9, 10, nullptr, Timer::TimerHint::Default), 9u);
  bool got = false;
  ASSERT_TRUE(pumpUntil([&] { return got; }, [&](MSG& msg) {
    if (msg.message == WM_TIMER && msg.hwnd == window.get() && msg.wParam == 9) got = true;
    return msg.message == WM_TIMER;
  }));
  Timer::KillTimer(&view, 9);
}

TEST_F(Timers, ATimerTheSystemRefusesGivesZero) {
  HWND gone;
  {
    MessageWindow window;
    gone = window.get();
  }
  View view{WindowHandle(gone)};
  EXPECT_EQ(Timer::SetTimer(&view, 2, 10, record, Timer::TimerHint::Default), 0u);
  Timer::KillTimer(&view, 2);  // nothing to kill: no effect
}

}  // namespace
