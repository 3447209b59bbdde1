// Input and message services against the live desktop: keys and mouse come from SendInput,
// so every case here runs under the desktop input lock.
#include <gtest/gtest.h>

#include <vector>

#include "pal/input.h"
#include "windowing/test_windows.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Operation = Tessmark::Meridox::PAL::Operation;
using mxpal::test::pumpPending;
using mxpal::test::shownParent;

// Sends real input to a shown window and checks what the library reports about keys, pointers,
// pending messages and focus. The order inside the input tests matters: key or mouse injects an
// event, take removes the resulting message, and only then is the library asked, because the
// thread's key state and extra info follow the messages it has taken. The fixture brings the
// window to the front first, since injected keys go wherever the focus is. Other tests post
// messages directly and look at the queue without injecting anything.
void key(WORD vk, bool up, ULONG_PTR extra = 0) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  in.ki.dwExtraInfo = extra;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

// The event carries no position, so it happens where the cursor is; callers place the cursor
// first. A failed assertion here leaves only this helper, not the calling test.
void mouse(DWORD flags, ULONG_PTR extra) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.dwExtraInfo = extra;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

// Takes the next message of the given kind, as a loop would (GetMessage sets the thread's
// current message, its time and extra info).
bool take(UINT first, UINT last, MSG& msg) {
  // Injected input arrives asynchronously, so the queue is polled for up to five seconds before
  // the caller's assertion fails.
  const ULONGLONG end = GetTickCount64() + 5000;
  while (GetTickCount64() < end) {
    if (PeekMessageW(&msg, nullptr, first, last, PM_REMOVE)) return true;
    // MWMO_INPUTAVAILABLE also wakes for input that an earlier peek has already seen but left in
    // the queue; without it such input would not end the wait.
    MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return false;
}

class Input : public ::testing::Test {
protected:
  void SetUp() override {
    window = shownParent();
    // Windows of tests running beside this one open at the same place: stay above them so
    // that the mouse lands here.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Keyboard input needs the focus, and userBreak refuses while another process is in front.
    // Pumping afterwards keeps the activation messages out of the test.
    SetForegroundWindow(window);
    SetFocus(window);
    pumpPending();
  }
  void TearDown() override {
    // A test that stops at a failed assertion may leave one of these keys down for the entire
    // desktop, where it would disturb later tests. The cast gives both list elements the type int,
    // which the loop needs.
    for (int vk : {VK_ESCAPE, static_cast<int>('A')}) key(static_cast<WORD>(vk), true);
    pumpPending();
  }
  HWND window = nullptr;
};

TEST_F(Input, KeyStateFollowsTheKeyAndCapsLockItsToggle) {
  key('A', false);
  MSG msg;
  ASSERT_TRUE(take(WM_KEYDOWN, WM_KEYDOWN, msg));
  EXPECT_TRUE(Operation::isKeyPressed('A'));
  EXPECT_TRUE(Operation::isKeyPressedAsync('A'));
  key('A', true);
  // The release must be taken as well: until then the thread's own key state still shows the key
  // as down.
  ASSERT_TRUE(take(WM_KEYUP, WM_KEYUP, msg));
  EXPECT_FALSE(Operation::isKeyPressed('A'));
  EXPECT_FALSE(Operation::isKeyPressedAsync('A'));

  const bool wasOn = (GetKeyState(VK_CAPITAL) & 1) != 0;
  // Two presses bring Caps Lock back to where it was, so the test leaves the desktop unchanged.
  // The first round expects the opposite of the starting state, the second the starting state.
  for (int round = 0; round < 2; ++round) {
    key(VK_CAPITAL, false);
    key(VK_CAPITAL, true);
    ASSERT_TRUE(take(WM_KEYDOWN, WM_KEYDOWN, msg));
    ASSERT_TRUE(take(WM_KEYUP, WM_KEYUP, msg));
    // Released, yet reported by its toggle.
    EXPECT_EQ(Operation::isKeyPressed(VK_CAPITAL), round == 0 ? !wasOn : wasOn);
  }
}

TEST_F(Input, EscapeBreaksUnlessAMessageWasJustTaken) {
  EXPECT_FALSE(Operation::userBreak(false, 0));
  key(VK_ESCAPE, false);
  MSG msg;
  ASSERT_TRUE(take(WM_KEYDOWN, WM_KEYDOWN, msg));
  // Without the window in front the next check would fail for a reason that has nothing to do with
  // Escape.
  ASSERT_EQ(GetForegroundWindow(), window);
  // With false as the first argument the age of the last message does not count, so the key alone
  // decides.
  EXPECT_TRUE(Operation::userBreak(false, 0));
  // The thread just took a message: not busy, no break, Escape or not.
  EXPECT_FALSE(Operation::userBreak(true, 500));
  key(VK_ESCAPE, true);
  ASSERT_TRUE(take(WM_KEYUP, WM_KEYUP, msg));
  EXPECT_FALSE(Operation::userBreak(false, 0));
}

// Wine has GetPointerInfo (failing) but no GetPointerPenInfo, so the pointer is rebuilt from
// the current message: its extra info names the pointer and the kind of device.
TEST_F(Input, PointerFromTheCurrentMessagesExtraInfo) {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // Client position (30, 40), which the records below must report; the pump then removes the mouse
  // move this causes.
  SetCursorPos(origin.x + 30, origin.y + 40);
  pumpPending();
  // The low byte without bit 0x80 names the pointer: 0x85 is pointer 5, and 0x03 is pointer 3.
  const struct { ULONG_PTR extra; unsigned id; int type; } cases[] = {
      {0xFF515785, 5, 2}, {0xFF515703, 3, 3}, {0, 0, 4}};
  for (const auto& c : cases) {
    mouse(MOUSEEVENTF_LEFTDOWN, c.extra);
    MSG msg;
    // Makes the button message the current one, from which the extra info and the pointer are then
    // read.
    ASSERT_TRUE(take(WM_LBUTTONDOWN, WM_LBUTTONDOWN, msg));
    EXPECT_EQ(PAL::MessageUtilities::getMessageExtraInfo(), static_cast<std::int64_t>(c.extra));
    const PAL::Input::PointerEventData* data = nullptr;
    ASSERT_TRUE(PAL::Input::getPointerEventData(c.id, data)) << std::hex << c.extra;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pointerId, static_cast<int>(c.id));
    EXPECT_EQ(data->pointerType, c.type);
    // The left button is still held, because its release is injected only at the end of the round.
    EXPECT_EQ(data->buttons, 1);
    EXPECT_EQ(data->x, 30.0f);
    EXPECT_EQ(data->y, 40.0f);
    const PAL::Input::PointerEventData* other = nullptr;
    // The current message belongs to another id, so the call fails and leaves the output null.
    EXPECT_FALSE(PAL::Input::getPointerEventData(c.id + 1, other));
    EXPECT_EQ(other, nullptr);
    // Released and taken inside the round, so the next one starts with no button down and no
    // leftover message.
    mouse(MOUSEEVENTF_LEFTUP, c.extra);
    ASSERT_TRUE(take(WM_LBUTTONUP, WM_LBUTTONUP, msg));
  }
}

TEST_F(Input, CursorPositionAndPendingMouseMoves) {
  HWND child = mxpal::test::childWindow(20, 30, 100, 80);
  PAL::View view{PAL::WindowingSystem::WindowHandle(child)};
  POINT origin{0, 0};
  ClientToScreen(child, &origin);
  // The view takes client coordinates, so the cursor must land at the child's screen origin plus
  // (7, 9).
  EXPECT_TRUE(view.setSystemCursorPos({7, 9}));
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, origin.x + 7);
  EXPECT_EQ(at.y, origin.y + 9);
  // Removes the moves caused by placing the cursor; the first check below needs a queue without
  // any.
  pumpPending();

  // Posted messages carry the cursor position of their posting.
  PAL::MxPoint<int> next{-1, -1};
  EXPECT_FALSE(view.mouseMoveEventPending(false, {0, 0}, next));
  // The lParam is 0, yet (7, 9) is expected below, so the position comes from the message's own
  // point and not from its parameters.
  PostMessageW(child, WM_MOUSEMOVE, 0, 0);
  EXPECT_FALSE(view.mouseMoveEventPending(false, {7, 9}, next)) << "a move to where it was";
  // The same message is still queued: the query only looks, so it can be asked again with another
  // last position.
  EXPECT_TRUE(view.mouseMoveEventPending(false, {1, 1}, next));
  EXPECT_EQ(next, (PAL::MxPoint<int>{7, 9}));
  EXPECT_FALSE(view.mouseMoveEventPending(true, {1, 1}, next)) << "only the private message";
  pumpPending();

  PostMessageW(child, WM_LBUTTONDOWN, 0, 0);  // a button counts at any position
  // Reset so that the expected (7, 9) must have been written by this call and not be left from the
  // one before.
  next = {-1, -1};
  EXPECT_TRUE(view.mouseMoveEventPending(false, {7, 9}, next));
  EXPECT_EQ(next, (PAL::MxPoint<int>{7, 9}));
  pumpPending();

  // Treated like a mouse move: ignored at the last known position, reported at another.
  PostMessageW(child, WM_POINTERUPDATE, 0, 0);
  EXPECT_FALSE(view.mouseMoveEventPending(false, {7, 9}, next));
  EXPECT_TRUE(view.mouseMoveEventPending(false, {0, 0}, next));
  EXPECT_EQ(next, (PAL::MxPoint<int>{7, 9}));
  pumpPending();

  // The private message that the query looks for when its first argument is true.
  PostMessageW(child, 0x7FF0, 0, 0);
  next = {-1, -1};
  EXPECT_TRUE(view.mouseMoveEventPending(true, {0, 0}, next));
  EXPECT_EQ(next, (PAL::MxPoint<int>{origin.x + 7, origin.y + 9})) << "screen, unconverted";
  EXPECT_TRUE(PAL::MessageUtilities::hasPendingMessage(0x7FF0));  // nothing was removed
  pumpPending();
  DestroyWindow(child);
}

TEST_F(Input, DrainingRemovesMouseAndKeyboardMessagesOnly) {
  // The values 0x020E and 0x0109 are the upper ends of the ranges checked after draining, so the
  // limits are covered too. WM_USER + 3 lies outside both and must survive.
  for (int m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, 0x020E, WM_KEYDOWN, WM_CHAR, 0x0109, WM_USER + 3})
    PostMessageW(window, m, 0, 0);
  EXPECT_TRUE(PAL::MessageUtilities::hasPendingMessage(WM_KEYDOWN, WM_KEYLAST));
  EXPECT_TRUE(PAL::MessageUtilities::hasPendingMessage(WM_MOUSEMOVE));
  Operation::drainMsgQueue();
  EXPECT_FALSE(PAL::MessageUtilities::hasPendingMessage(WM_MOUSEFIRST, 0x020E));
  EXPECT_FALSE(PAL::MessageUtilities::hasPendingMessage(WM_KEYDOWN, 0x0109));
  EXPECT_TRUE(PAL::MessageUtilities::hasPendingMessage(WM_USER + 3));
  pumpPending();
  EXPECT_FALSE(PAL::MessageUtilities::hasPendingMessage(WM_USER + 3));
}

TEST_F(Input, ViewFocusAndEnabledStateAreTheWindows) {
  HWND parent = window;
  HWND child = mxpal::test::childWindow(0, 0, 10, 10);
  PAL::View view{PAL::WindowingSystem::WindowHandle(child)};
  // Focus is moved to the child and back to its parent, so both answers are seen for one view.
  SetFocus(child);
  EXPECT_TRUE(view.hasFocus());
  SetFocus(parent);
  EXPECT_FALSE(view.hasFocus());
  EnableWindow(child, FALSE);
  EXPECT_FALSE(view.isEnabled());
  DestroyWindow(child);
}

TEST_F(Input, SmallServices) {
  const std::uint16_t format = PAL::Clipboard::registerClipboardFormat(L"MxPal Test Format");
  // Registered formats lie from 0xC000 to 0xFFFF. The same name gives the same number again, while
  // an empty name cannot be registered and gives 0.
  EXPECT_GE(format, 0xC000);
  EXPECT_EQ(PAL::Clipboard::registerClipboardFormat(L"MxPal Test Format"), format);
  EXPECT_EQ(PAL::Clipboard::registerClipboardFormat(L""), 0);

  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(PAL::OnCanvasUI::getDynamicInputPosition(PAL::WindowingSystem::WindowHandle(window), {3, 4}),
            (PAL::MxPoint<int>{origin.x + 3, origin.y + 4}));
  // A destroyed window has no client origin to add, so the point must come back unchanged as (3,
  // 4).
  HWND gone = mxpal::test::hiddenWindow();
  DestroyWindow(gone);
  EXPECT_EQ(PAL::OnCanvasUI::getDynamicInputPosition(PAL::WindowingSystem::WindowHandle(gone), {3, 4}),
            (PAL::MxPoint<int>{3, 4}));
  EXPECT_EQ(PAL::OnCanvasUI::getDynamicInputOffset(),
            (PAL::MxPoint<int>{GetSystemMetrics(SM_CXCURSOR) / 2, GetSystemMetrics(SM_CYCURSOR) / 2}));

  int width = 0, height = 0;
  // The expected extents are 50 by 30 even with a null first argument.
  EXPECT_TRUE(PAL::NimbraDynamicInput::getWindowExtents(nullptr, "x", 1, 2, 3, width, height));
  EXPECT_EQ(width, 50);
  EXPECT_EQ(height, 30);
  // Both setters are given false, yet the two queries below still report the devices as present.
  Operation::setMouseAvailability(false);
  Operation::setPhysicalKeyboardAvailability(false);
  EXPECT_TRUE(Operation::hasMouse());
  EXPECT_TRUE(Operation::hasKeyboard());
  EXPECT_FALSE(PAL::Input::setCurrentEvent(nullptr));

  // A handle the system does not know cannot be read, now or when asked again.
  const PAL::Input::GestureEventData* gesture = nullptr;
  EXPECT_FALSE(PAL::Input::getGestureEventData(0x4321, gesture));
  // The second call repeats the handle of the failed read. It must fail as well, and leave the
  // pointer null, instead of presenting an old record.
  EXPECT_FALSE(PAL::Input::getGestureEventData(0x4321, gesture));
  EXPECT_EQ(gesture, nullptr);
}

}  // namespace
