// Pointer, pen, touch and gesture records built from crafted system records: Wine's pointer
// functions fail and its gestures cannot be registered, so these paths are fed through the
// function table the library calls them by.
#include <gtest/gtest.h>

#include <cstring>

#include "windowing/input_logic.h"

namespace {

using namespace Tessmark::Meridox::PAL::Input::detail;
using Tessmark::Meridox::AsyncApi::Input::GestureEventData;
using Tessmark::Meridox::AsyncApi::Input::PointerEventData;

// Checks how raw pointer, gesture and Escape state becomes the library's records and answers, with
// the system calls replaced by fakes. The fakes are plain functions and captureless lambdas, so
// what they answer lives in two globals, fake and breakFake. A test changes a few fields, passes
// the matching function table to fillPointerRecord, fillGestureRecord or userBreak, and compares
// the outcome. The fixtures put the defaults back into fake before a test starts. Gesture tests
// also carry a GestureState from call to call, because a zoom is measured against an earlier one.
const HWND kTarget = reinterpret_cast<HWND>(0x1234);

// What the fake system answers.
struct Fake {
  bool pointerOk = true;
  POINTER_INFO info{};
  BOOL penResult = TRUE;
  POINTER_PEN_INFO pen{};
  // Counts the pen queries, so a test can show that none was made, not merely that its answer was
  // ignored.
  int penCalls = 0;
  LPARAM extra = 0;
  SHORT keys[256] = {};
  POINT cursor{0, 0};
  HWND foreground = kTarget;
  // The window last handed to screenToClient. It tells whether the pointer's own target or the
  // foreground window was used for the conversion.
  HWND convertedFor = nullptr;

  bool gestureOk = true;
  GESTUREINFO gesture{};
  int gestureReads = 0;
  int gestureCloses = 0;
  // The cbSize the caller had filled in before the call, which the real GetGestureInfo requires.
  UINT seenSize = 0;
  int width = 1000;
};
Fake fake;

BOOL WINAPI getPointerInfo(UINT32 id, POINTER_INFO* out) {
  if (!fake.pointerOk) return FALSE;
  *out = fake.info;
  // The id comes from the request, not from fake.info, so a record with the right id proves that
  // the id was passed through.
  out->pointerId = id;
  return TRUE;
}
BOOL WINAPI getPointerPenInfo(UINT32, POINTER_PEN_INFO* out) {
  // The details are written even when the result is FALSE. A caller that ignored the result would
  // then copy plausible pen values, and the test for unreadable details would catch it.
  ++fake.penCalls;
  *out = fake.pen;
  return fake.penResult;
}
// Client coordinates of the fake target are the screen ones less (100, 200).
BOOL screenToClient(HWND window, POINT* p) {
  fake.convertedFor = window;
  p->x -= 100;
  p->y -= 200;
  return TRUE;
}
// The entries are positional and must keep the order of the members of PointerSystem. The mask on
// the key keeps the index within the 256 entries of fake.keys.
const PointerSystem kPointerFunctions{
    getPointerInfo, getPointerPenInfo, [] { return fake.extra; },
    [](int key) { return fake.keys[key & 0xFF]; },
    [](POINT* p) { *p = fake.cursor; return TRUE; }, [] { return fake.foreground; },
    screenToClient};
// A null getPointerInfo is how the table says that the system has no pointer functions;
// fillPointerRecord then works from the message extra info, the cursor and the key states.
PointerSystem olderSystem() {
  PointerSystem s = kPointerFunctions;
  s.getPointerInfo = nullptr;
  s.getPointerPenInfo = nullptr;
  return s;
}

class PointerRecord : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake is shared by the whole file, so without this reset the values and counters of an
    // earlier test would leak in.
    fake = Fake{};
    fake.info.pointerType = PT_PEN;
    fake.info.hwndTarget = kTarget;
    // With the fake offset of (100, 200) this screen point becomes (30, 50) in the client area.
    fake.info.ptPixelLocation = {130, 250};
    std::memset(&record, 0x5A, sizeof record);  // stale content must not survive
  }
  PointerEventData record;
};

TEST_F(PointerRecord, APenReportsOnlyTheFieldsItsMaskNames) {
  // Pressure and tiltX are filled in as well, but their mask bits are missing, so they must come
  // out as 0. Only tiltY may pass, with its bit 8 in penMask.
  fake.pen.penMask = PEN_MASK_TILT_Y;
  fake.pen.pressure = 512;
  fake.pen.tiltX = 11;
  fake.pen.tiltY = -17;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 9, record));
  EXPECT_EQ(record.pointerId, 9);
  EXPECT_EQ(record.pointerType, 3);
  EXPECT_EQ(record.tiltY, -17);
  EXPECT_EQ(record.penMask, 8);
  EXPECT_EQ(record.pressure, 0u);
  EXPECT_EQ(record.tiltX, 0);
  EXPECT_EQ(record.x, 30.0f);
  EXPECT_EQ(record.y, 50.0f);
  EXPECT_EQ(fake.convertedFor, kTarget);

  // The four bits are 1, 2, 4 and 8, which add up to the 15 expected below. Pressure and tiltX
  // still hold the values set above and now come through.
  fake.pen.penMask = PEN_MASK_PRESSURE | PEN_MASK_ROTATION | PEN_MASK_TILT_X | PEN_MASK_TILT_Y;
  fake.pen.rotation = 90;
  fake.pen.penFlags = PEN_FLAG_INVERTED;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 9, record));
  EXPECT_EQ(record.penMask, 15);
  EXPECT_EQ(record.pressure, 512u);
  EXPECT_EQ(record.rotation, 90u);
  EXPECT_EQ(record.tiltX, 11);
  EXPECT_EQ(record.inverted, 1);
}

TEST_F(PointerRecord, PenDetailsOnlyForAPenWhoseDetailsCanBeRead) {
  fake.pen.penMask = PEN_MASK_PRESSURE;
  fake.pen.pressure = 300;
  fake.pen.penFlags = PEN_FLAG_INVERTED;
  // A failed pen query does not fail the whole record: the call still returns true, and only the
  // pen fields stay 0, including the inverted flag.
  fake.penResult = FALSE;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
  EXPECT_EQ(record.penMask, 0);
  EXPECT_EQ(record.pressure, 0u);
  EXPECT_EQ(record.inverted, 0);

  fake.penResult = TRUE;
  fake.penCalls = 0;
  // The pen query would succeed now, so the zero mask can only come from the pointer type.
  fake.info.pointerType = PT_TOUCH;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
  EXPECT_EQ(fake.penCalls, 0);
  EXPECT_EQ(record.penMask, 0);
  EXPECT_EQ(record.pointerType, 2);
}

TEST_F(PointerRecord, TypesButtonsChangesAndModifiers) {
  // The last two rows are values outside the named types, just below and just above them. They
  // must give 0 instead of being passed on as they are.
  const struct { POINTER_INPUT_TYPE type; int expected; } types[] = {
      {PT_POINTER, 1}, {PT_TOUCH, 2}, {PT_PEN, 3}, {PT_MOUSE, 4}, {PT_TOUCHPAD, 5},
      {static_cast<POINTER_INPUT_TYPE>(0), 0}, {static_cast<POINTER_INPUT_TYPE>(6), 0}};
  for (const auto& c : types) {
    fake.info.pointerType = c.type;
    ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
    EXPECT_EQ(record.pointerType, c.expected) << c.type;
  }
  fake.info.pointerType = PT_MOUSE;

  // The result bits do not rise with the button number: the fourth button gives 0x10 and the fifth
  // gives 8.
  const struct { POINTER_FLAGS flag; int bit; } buttons[] = {
      {POINTER_FLAG_FIRSTBUTTON, 1}, {POINTER_FLAG_SECONDBUTTON, 2}, {POINTER_FLAG_THIRDBUTTON, 4},
      {POINTER_FLAG_FOURTHBUTTON, 0x10}, {POINTER_FLAG_FIFTHBUTTON, 8}};
  for (const auto& c : buttons) {
    fake.info.pointerFlags = c.flag;
    ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
    EXPECT_EQ(record.buttons, c.bit) << std::hex << c.flag;
    // A pressed button alone does not mean contact; that follows from POINTER_FLAG_INCONTACT,
    // which is added in the next case.
    EXPECT_EQ(record.inContact, 0);
  }
  fake.info.pointerFlags = POINTER_FLAG_FIRSTBUTTON | POINTER_FLAG_FIFTHBUTTON | POINTER_FLAG_INCONTACT;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
  // First button 1 plus fifth button 8; the contact flag adds nothing to the button bits.
  EXPECT_EQ(record.buttons, 9);
  EXPECT_EQ(record.inContact, 1);

  // Down and up of one button give the same bit: the field says which button changed, not in which
  // direction.
  const struct { POINTER_BUTTON_CHANGE_TYPE change; int bit; } changes[] = {
      {POINTER_CHANGE_NONE, 0},
      {POINTER_CHANGE_FIRSTBUTTON_DOWN, 1},  {POINTER_CHANGE_FIRSTBUTTON_UP, 1},
      {POINTER_CHANGE_SECONDBUTTON_DOWN, 2}, {POINTER_CHANGE_SECONDBUTTON_UP, 2},
      {POINTER_CHANGE_THIRDBUTTON_DOWN, 4},  {POINTER_CHANGE_THIRDBUTTON_UP, 4},
      {POINTER_CHANGE_FOURTHBUTTON_DOWN, 0x10}, {POINTER_CHANGE_FOURTHBUTTON_UP, 0x10},
      {POINTER_CHANGE_FIFTHBUTTON_DOWN, 8},  {POINTER_CHANGE_FIFTHBUTTON_UP, 8}};
  for (const auto& c : changes) {
    fake.info.ButtonChangeType = c.change;
    ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
    EXPECT_EQ(record.changedButtons, c.bit) << c.change;
  }

  fake.info.dwKeyStates = POINTER_MOD_SHIFT | POINTER_MOD_CTRL;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
  // The system's modifier bits are renumbered: Shift stays 4, but Ctrl goes from 8 to 2, which
  // gives 6 for both.
  EXPECT_EQ(record.modifiers, 6);
  fake.info.dwKeyStates = POINTER_MOD_CTRL;
  ASSERT_TRUE(fillPointerRecord(kPointerFunctions, 1, record));
  EXPECT_EQ(record.modifiers, 2);
}

TEST_F(PointerRecord, AnUnknownPointerGivesFalseAndAZeroedRecord) {
  fake.pointerOk = false;
  EXPECT_FALSE(fillPointerRecord(kPointerFunctions, 42, record));
  const PointerEventData zero{};
  // Compares whole bytes, padding included. SetUp filled the record with 0x5A, so a field left
  // unwritten on the failing path shows up here.
  EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
}

TEST_F(PointerRecord, OlderSystemsReadTheCurrentMessage) {
  const PointerSystem older = olderSystem();
  fake.cursor = {160, 230};
  // The expected id is the low byte without bit 0x80: 0x85 gives pointer 5 and 0x83 gives pointer
  // 3. The last row asks for pointer 4 while the message names 3, so the call must fail.
  const struct { LPARAM extra; unsigned id; bool ok; int type; } cases[] = {
      {0xFF515785, 5, true, 2},        // touch: bit 0x80 with the signature
      {0x00000083, 3, true, 2},        // bit 0x80 alone also counts as touch
      {0xFF515703, 3, true, 3},        // pen: the signature without 0x80
      {0x00000000, 0, true, 4},        // anything else: the mouse
      {0x12345602, 2, true, 4},
      {0xFF515703, 4, false, 0},       // another pointer's message
  };
  for (const auto& c : cases) {
    fake.extra = c.extra;
    EXPECT_EQ(fillPointerRecord(older, c.id, record), c.ok) << std::hex << c.extra;
    // After a refusal there is no pointer whose fields could be compared.
    if (!c.ok) continue;
    EXPECT_EQ(record.pointerId, static_cast<int>(c.id));
    EXPECT_EQ(record.pointerType, c.type) << std::hex << c.extra;
    // The cursor at (160, 230) less the fake offset of (100, 200). This path has no target window,
    // so the point is converted for the foreground window.
    EXPECT_EQ(record.x, 60.0f);
    EXPECT_EQ(record.y, 30.0f);
    EXPECT_EQ(fake.convertedFor, fake.foreground);
    EXPECT_EQ(record.changedButtons | record.inContact | record.penMask, 0);
  }

  // Zero extra info is the mouse with id 0, so from here on only the key states decide the result.
  fake.extra = 0;
  const struct { int key; int buttons; int modifiers; } keys[] = {
      {VK_LBUTTON, 1, 0}, {VK_RBUTTON, 2, 0}, {VK_MBUTTON, 4, 0}, {VK_XBUTTON1, 8, 0},
      {VK_XBUTTON2, 0x10, 0}, {VK_MENU, 0, 1}, {VK_CONTROL, 0, 2}, {VK_SHIFT, 0, 4}};
  for (const auto& k : keys) {
    // The top bit of a key state means down, the lowest bit means toggled.
    fake.keys[k.key] = static_cast<SHORT>(0x8000);
    fake.keys[VK_CAPITAL] = 1;  // toggled, not down: no effect
    ASSERT_TRUE(fillPointerRecord(older, 0, record));
    EXPECT_EQ(record.buttons, k.buttons) << k.key;
    EXPECT_EQ(record.modifiers, k.modifiers) << k.key;
    fake.keys[k.key] = 1;  // toggled only: not down
    ASSERT_TRUE(fillPointerRecord(older, 0, record));
    EXPECT_EQ(record.buttons | record.modifiers, 0) << k.key;
    // Released before the next row; otherwise its bit would add to the following key's result.
    fake.keys[k.key] = 0;
  }
}

// Gestures.
BOOL WINAPI getGestureInfo(HGESTUREINFO, GESTUREINFO* out) {
  ++fake.gestureReads;
  // Has to be read before the copy below, which overwrites cbSize with the one in fake.gesture.
  fake.seenSize = out->cbSize;
  if (!fake.gestureOk) return FALSE;
  *out = fake.gesture;
  return TRUE;
}
BOOL WINAPI closeGestureInfoHandle(HGESTUREINFO) {
  // Counted because a gesture handle that was read and handled has to be closed by the receiver.
  ++fake.gestureCloses;
  return TRUE;
}
const GestureSystem kGestureFunctions{getGestureInfo, closeGestureInfoHandle,
                                      [] { return fake.width; }, screenToClient};

class GestureRecord : public ::testing::Test {
protected:
  void SetUp() override {
    // Only the fake needs resetting: the test framework builds a new fixture object for each test,
    // so state starts out zeroed.
    fake = Fake{};
    fake.gesture.hwndTarget = kTarget;
    fake.gesture.ptsLocation = {150, 260};
  }
  // Presents one gesture message. The fake ignores the handle, but fillGestureRecord compares it
  // with the last one, so a test passes a new number whenever it wants a real read. On success
  // data points into state, and the next read changes what it shows.
  bool feed(std::int64_t handle, DWORD id, DWORD flags, ULONGLONG arguments) {
    fake.gesture.dwID = id;
    fake.gesture.dwFlags = flags;
    fake.gesture.ullArguments = arguments;
    return fillGestureRecord(kGestureFunctions, state, handle, data);
  }
  GestureState state{};
  const GestureEventData* data = nullptr;
};

TEST_F(GestureRecord, ABeginSetsTheBaseAndPointsAtTheZeroedRecord) {
  ASSERT_TRUE(feed(1, GID_ZOOM, GF_BEGIN, 200));
  ASSERT_EQ(data, &state.data);
  // A begin reports kind 0 and no scale: it only stores its distance of 200 for the messages that
  // follow.
  EXPECT_EQ(data->kind, 0);
  EXPECT_EQ(data->scale, 0.0f);
  EXPECT_EQ(state.baseDistance, 200.0f);
  // The size of GESTUREINFO in a 64-bit build.
  EXPECT_EQ(fake.seenSize, 56u);
  EXPECT_EQ(fake.gestureCloses, 1);

  ASSERT_TRUE(feed(2, GID_ZOOM, 0, 300));
  EXPECT_EQ(data->kind, 1);
  // 300 against the base of 200.
  EXPECT_FLOAT_EQ(data->scale, 1.5f);
  EXPECT_EQ(data->x, 50.0f);
  EXPECT_EQ(data->y, 60.0f);
  EXPECT_EQ(fake.convertedFor, kTarget);
  EXPECT_EQ(data->flags, 0);

  ASSERT_TRUE(feed(3, GID_ZOOM, GF_INERTIA | GF_END, 100));
  // 100 / 200: the base is still that of the begin, not the 300 of the previous message, which
  // would give a third.
  EXPECT_FLOAT_EQ(data->scale, 0.5f);
  // Inertia is 2 and end is 4.
  EXPECT_EQ(data->flags, 6);

  // A new begin resets the base.
  ASSERT_TRUE(feed(4, GID_ZOOM, GF_BEGIN, 50));
  ASSERT_TRUE(feed(5, GID_ZOOM, 0, 100));
  // 100 / 50; with the old base of 200 it would be 0.5.
  EXPECT_FLOAT_EQ(data->scale, 2.0f);
}

TEST_F(GestureRecord, TheSameHandleIsReadOnce) {
  ASSERT_TRUE(feed(7, GID_TWOFINGERTAP, 0, 0));
  const GestureEventData first = *data;
  EXPECT_EQ(first.kind, 2);
  fake.gesture.dwID = GID_PRESSANDTAP;  // would change the record if read again
  // A fresh pointer shows that the repeated call sets the output too, although it reads nothing.
  const GestureEventData* again = nullptr;
  ASSERT_TRUE(fillGestureRecord(kGestureFunctions, state, 7, again));
  EXPECT_EQ(again, &state.data);
  EXPECT_EQ(again->kind, 2);
  EXPECT_EQ(fake.gestureReads, 1);
  ASSERT_TRUE(feed(8, GID_PRESSANDTAP, 0, 0));
  EXPECT_EQ(data->kind, 3);
}

TEST_F(GestureRecord, UnknownAndUnreadableGestures) {
  // An id outside the list reads as "none"; asked again it is false without a read.
  EXPECT_TRUE(feed(9, 99, 0, 0));
  EXPECT_EQ(data->kind, 0);
  // The repeat is refused because the stored kind is 0; in the test above a stored kind of 2 made
  // it succeed.
  EXPECT_FALSE(feed(9, GID_ZOOM, 0, 0));
  EXPECT_EQ(fake.gestureReads, 1);

  fake.gestureOk = false;
  data = nullptr;
  EXPECT_FALSE(feed(10, GID_ZOOM, 0, 0));
  EXPECT_EQ(data, nullptr);
  // The handle is remembered even though its read failed.
  EXPECT_EQ(state.lastHandle, 10);
  // The one close belongs to handle 9; a handle that could not be read is not closed.
  EXPECT_EQ(fake.gestureCloses, 1);
}

TEST_F(GestureRecord, DistancesFoldIntoTheScreenWidthAndANullBaseScalesByOne) {
  // Without a begin the base is 0: the gesture has not scaled.
  ASSERT_TRUE(feed(1, GID_ZOOM, 0, 300));
  // A base of 0 cannot be divided by, so the scale falls back to 1. The begin with distance 0
  // below leads to the same case.
  EXPECT_EQ(data->scale, 1.0f);
  ASSERT_TRUE(feed(2, GID_ZOOM, GF_BEGIN, 0));
  ASSERT_TRUE(feed(3, GID_ZOOM, 0, 300));
  EXPECT_EQ(data->scale, 1.0f);

  // With a width of 1000, 1200 folds down to 200 and -100 folds up to 900, while exactly 1000
  // stays as it is and does not become 0.
  const struct { std::int32_t raw; float folded; } cases[] = {
      {1200, 200.0f}, {-100, 900.0f}, {1000, 1000.0f}, {0, 0.0f}};
  std::int64_t handle = 100;
  for (const auto& c : cases) {
    // The handle must be new each time, or the read would be skipped and the old base kept. The
    // cast to 32 bits stops -100 from spreading its sign into the upper half of the arguments.
    ASSERT_TRUE(feed(++handle, GID_ZOOM, GF_BEGIN, static_cast<std::uint32_t>(c.raw)));
    EXPECT_EQ(state.baseDistance, c.folded) << c.raw;
  }
  // Only the low 32 bits carry the distance.
  ASSERT_TRUE(feed(++handle, GID_ZOOM, GF_BEGIN, 0x0000000700000064ull));
  // The low half, 0x64, is 100; the 7 in the upper half is ignored.
  EXPECT_EQ(state.baseDistance, 100.0f);
}

TEST_F(GestureRecord, RotationAngleFromTheArguments) {
  ASSERT_TRUE(feed(1, GID_ROTATE, 0, 32767));
  // The range 0 to 65535 maps to -2 pi to 2 pi. The middle value 32767 gives about -0.0001, hence
  // the wider tolerance on the next line.
  EXPECT_NEAR(data->angle, 32767 / 65535.0 * 4.0 * 3.14159265 - 6.2831853, 1e-6);
  EXPECT_NEAR(data->angle, 0.0f, 1e-3);
  // A pan fills in the angle by the same formula: the top value 65535 gives 4 pi - 2 pi = 2 pi.
  ASSERT_TRUE(feed(2, GID_PAN, 0, 65535));
  EXPECT_EQ(data->kind, 1);
  EXPECT_NEAR(data->angle, 6.2831853f, 1e-5);
}

// The busy test over the 32-bit message time.
TEST(UserBreak, MessageAgeSurvivesLongUptimes) {
  constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
  // The age must be the difference of the low 32 bits, taken without sign. In the third row those
  // are 100 and 2^32 - 200, and the subtraction wraps to 300.
  const struct { std::uint64_t now; std::uint64_t at; std::uint32_t age; } cases[] = {
      {5000, 4000, 1000},
      {25 * kDay + 300, 25 * kDay, 300},           // the message time is negative as a LONG
      {(1ull << 32) + 100, (1ull << 32) - 200, 300},  // across the wrap of the 32-bit count
      {60 * kDay, 60 * kDay, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageAge(c.now, static_cast<LONG>(static_cast<std::uint32_t>(c.at))), c.age)
        << c.now;
}

// By default the clock equals the message time, so a message has just been taken, no window is in
// front and Escape is up.
struct BreakFake {
  ULONGLONG now = 100000;
  LONG messageTime = 100000;
  HWND front = nullptr;
  DWORD frontProcess = 0;
  SHORT escape = 0;
};
BreakFake breakFake;
// The fake application's own process id is 77; the cases below compare the front window's process
// with it.
const BreakSystem kBreak{[] { return breakFake.now; }, [] { return breakFake.messageTime; },
                         [] { return breakFake.front; }, [](HWND) { return breakFake.frontProcess; },
                         [] { return DWORD{77}; }, [](int) { return breakFake.escape; }};

TEST(UserBreak, EscapeBreaksOnlyABusyThreadOfTheApplicationInFront) {
  // Another process in front blocks the break, but no front window, or one whose process reads as
  // 0, does not. The busy limit is exclusive: an age of 500 is not yet busy, 501 is.
  const struct {
    const char* what; bool onlyWhenBusy; ULONGLONG age; HWND front; DWORD process; bool escape;
    bool expected;
  } cases[] = {
      {"escape, no window in front", false, 0, nullptr, 0, true, true},
      {"no escape", false, 0, nullptr, 0, false, false},
      {"own window in front", false, 0, kTarget, 77, true, true},
      {"another process in front", false, 0, kTarget, 78, true, false},
      {"front window of no process", false, 0, kTarget, 0, true, true},
      {"took a message just now", true, 100, nullptr, 0, true, false},
      {"at the limit", true, 500, nullptr, 0, true, false},
      {"busy past the limit", true, 501, nullptr, 0, true, true},
  };
  for (const auto& c : cases) {
    breakFake = BreakFake{};
    breakFake.now = breakFake.messageTime + c.age;
    breakFake.front = c.front;
    breakFake.frontProcess = c.process;
    breakFake.escape = c.escape ? static_cast<SHORT>(0x8001) : 0;
    EXPECT_EQ(userBreak(kBreak, c.onlyWhenBusy, 500), c.expected) << c.what;
  }
  // 25 days up: a message taken 100 ms ago still means "not busy".
  breakFake = BreakFake{};
  // As a LONG the message time is -2134967296. Subtracting it in 64 bits would give an age of
  // 4294967396 ms and a false break; in 32 bits the age is 100.
  breakFake.now = 25ull * 24 * 3600 * 1000 + 100;
  breakFake.messageTime = static_cast<LONG>(static_cast<std::uint32_t>(25ull * 24 * 3600 * 1000));
  breakFake.escape = static_cast<SHORT>(0x8000);
  EXPECT_FALSE(userBreak(kBreak, true, 500));
}

}  // namespace
