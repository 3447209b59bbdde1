#include "windowing/input_logic.h"

#include <cstring>

namespace Tessmark::Meridox::PAL::Input::detail {
namespace {

bool down(SHORT state) { return state < 0; }

std::int32_t buttonsFromFlags(POINTER_FLAGS flags) {
  std::int32_t buttons = 0;
  if (flags & POINTER_FLAG_FIRSTBUTTON) buttons |= 1;
  if (flags & POINTER_FLAG_SECONDBUTTON) buttons |= 2;
  if (flags & POINTER_FLAG_THIRDBUTTON) buttons |= 4;
  if (flags & POINTER_FLAG_FOURTHBUTTON) buttons |= 0x10;
  if (flags & POINTER_FLAG_FIFTHBUTTON) buttons |= 8;
  return buttons;
}

std::int32_t changedButton(POINTER_BUTTON_CHANGE_TYPE change) {
  switch (change) {
    case POINTER_CHANGE_FIRSTBUTTON_DOWN:
    case POINTER_CHANGE_FIRSTBUTTON_UP: return 1;
    case POINTER_CHANGE_SECONDBUTTON_DOWN:
    case POINTER_CHANGE_SECONDBUTTON_UP: return 2;
    case POINTER_CHANGE_THIRDBUTTON_DOWN:
    case POINTER_CHANGE_THIRDBUTTON_UP: return 4;
    case POINTER_CHANGE_FOURTHBUTTON_DOWN:
    case POINTER_CHANGE_FOURTHBUTTON_UP: return 0x10;
    case POINTER_CHANGE_FIFTHBUTTON_DOWN:
    case POINTER_CHANGE_FIFTHBUTTON_UP: return 8;
    default: return 0;
  }
}

bool fromPointerFunctions(const PointerSystem& system, unsigned int pointerId,
                          PointerEventData& record) {
  POINTER_INFO info{};
  if (!system.getPointerInfo(pointerId, &info)) return false;
  record.pointerId = static_cast<std::int32_t>(info.pointerId);
  record.pointerType = info.pointerType >= 1 && info.pointerType <= 5
                           ? static_cast<std::int32_t>(info.pointerType) : 0;
  record.buttons = buttonsFromFlags(info.pointerFlags);
  record.changedButtons = changedButton(info.ButtonChangeType);
  if (info.dwKeyStates & POINTER_MOD_SHIFT) record.modifiers |= 4;
  if (info.dwKeyStates & POINTER_MOD_CTRL) record.modifiers |= 2;
  record.inContact = (info.pointerFlags & POINTER_FLAG_INCONTACT) ? 1 : 0;
  POINT at = info.ptPixelLocation;
  system.screenToClient(info.hwndTarget, &at);
  record.x = static_cast<float>(at.x);
  record.y = static_cast<float>(at.y);
  POINTER_PEN_INFO pen{};
  if (info.pointerType == PT_PEN && system.getPointerPenInfo(pointerId, &pen) == TRUE) {
    if (pen.penMask & PEN_MASK_PRESSURE) { record.pressure = pen.pressure; record.penMask |= 1; }
    if (pen.penMask & PEN_MASK_ROTATION) { record.rotation = pen.rotation; record.penMask |= 2; }
    if (pen.penMask & PEN_MASK_TILT_X) { record.tiltX = pen.tiltX; record.penMask |= 4; }
    if (pen.penMask & PEN_MASK_TILT_Y) { record.tiltY = pen.tiltY; record.penMask |= 8; }
    record.inverted = (pen.penFlags & PEN_FLAG_INVERTED) ? 1 : 0;
  }
  return true;
}

// Older systems: the pointer is the current message's, named by its extra info.
bool fromCurrentMessage(const PointerSystem& system, unsigned int pointerId,
                        PointerEventData& record) {
  const auto extra = static_cast<std::uint64_t>(system.messageExtraInfo());
  if (pointerId != (extra & 0x7F)) return false;
  record.pointerId = static_cast<std::int32_t>(extra & 0x7F);
  if (extra & 0x80) record.pointerType = 2;
  else if ((extra & 0xFFFFFF00u) == 0xFF515700u) record.pointerType = 3;
  else record.pointerType = 4;
  if (down(system.keyState(VK_LBUTTON))) record.buttons |= 1;
  if (down(system.keyState(VK_RBUTTON))) record.buttons |= 2;
  if (down(system.keyState(VK_MBUTTON))) record.buttons |= 4;
  if (down(system.keyState(VK_XBUTTON1))) record.buttons |= 8;
  if (down(system.keyState(VK_XBUTTON2))) record.buttons |= 0x10;
  if (down(system.keyState(VK_MENU))) record.modifiers |= 1;
  if (down(system.keyState(VK_CONTROL))) record.modifiers |= 2;
  if (down(system.keyState(VK_SHIFT))) record.modifiers |= 4;
  POINT at{};
  system.cursorPos(&at);
  system.screenToClient(system.foregroundWindow(), &at);
  record.x = static_cast<float>(at.x);
  record.y = static_cast<float>(at.y);
  return true;
}

}  // namespace

bool fillPointerRecord(const PointerSystem& system, unsigned int pointerId,
                       PointerEventData& record) {
  std::memset(&record, 0, sizeof record);
  if (system.getPointerInfo && system.getPointerPenInfo)
    return fromPointerFunctions(system, pointerId, record);
  return fromCurrentMessage(system, pointerId, record);
}

bool fillGestureRecord(const GestureSystem& system, GestureState& state, std::int64_t handle,
                       const GestureEventData*& data) {
  GestureEventData& record = state.data;
  if (handle == state.lastHandle) {
    if (record.kind == 0) return false;
    data = &record;
    return true;
  }
  state.lastHandle = handle;
  record = GestureEventData{};
  GESTUREINFO gi{};
  gi.cbSize = sizeof gi;
  const auto hgi = reinterpret_cast<HGESTUREINFO>(handle);
  if (!system.getGestureInfo || !system.getGestureInfo(hgi, &gi)) return false;
  if (system.closeGestureInfoHandle) system.closeGestureInfoHandle(hgi);

  // The distance between the fingers, folded into the screen's width.
  int distance = static_cast<int>(static_cast<std::uint32_t>(gi.ullArguments));
  const int width = system.screenWidth();
  if (distance > width) distance -= width;
  else if (distance < 0) distance += width;

  if (gi.dwFlags & GF_BEGIN) {
    state.baseDistance = static_cast<float>(distance);
    data = &record;
    return true;
  }
  switch (gi.dwID) {
    case GID_ZOOM:
    case GID_PAN:
    case GID_ROTATE:
      record.kind = 1;
      record.angle = static_cast<float>(static_cast<double>(gi.ullArguments) / 65535.0 * 4.0 *
                                            3.14159265 - 6.2831853);
      break;
    case GID_TWOFINGERTAP: record.kind = 2; break;
    case GID_PRESSANDTAP: record.kind = 3; break;
    default: break;
  }
  POINT at{gi.ptsLocation.x, gi.ptsLocation.y};
  system.screenToClient(gi.hwndTarget, &at);
  record.x = static_cast<float>(at.x);
  record.y = static_cast<float>(at.y);
  // No begin seen (or a begin at no distance): the gesture has not scaled.
  record.scale = state.baseDistance != 0.0f ? static_cast<float>(distance) / state.baseDistance
                                            : 1.0f;
  if (gi.dwFlags & GF_BEGIN) record.flags |= 1;
  if (gi.dwFlags & GF_INERTIA) record.flags |= 2;
  if (gi.dwFlags & GF_END) record.flags |= 4;
  data = &record;
  return true;
}

std::uint32_t messageAge(std::uint64_t tickCount64, LONG messageTime) {
  return static_cast<std::uint32_t>(tickCount64) - static_cast<std::uint32_t>(messageTime);
}

bool userBreak(const BreakSystem& system, bool onlyWhenBusy, unsigned int busyMilliseconds) {
  if (onlyWhenBusy &&
      messageAge(system.tickCount64(), system.messageTime()) <= busyMilliseconds)
    return false;
  // Keys typed into another application never break.
  if (const HWND front = system.foregroundWindow()) {
    const DWORD process = system.windowProcess(front);
    if (process != 0 && process != system.currentProcess()) return false;
  }
  return down(system.asyncKeyState(VK_ESCAPE));
}

}  // namespace Tessmark::Meridox::PAL::Input::detail
