// The kit's side of the virtual registry: scripted failures and counters over the module's
// control block.
#include "pal/registry.h"
#include "pal/testing.h"
#include "testing/virtual_registry_control.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

static_assert(static_cast<int>(VirtualCall::OpenKey) == FakeRegistryControl::OpenKeyEx);
static_assert(static_cast<int>(VirtualCall::EncodePath) == FakeRegistryControl::EncodePath);
static_assert(static_cast<int>(VirtualCall::EncodePath) + 1 == FakeRegistryControl::SlotCount);

// The module is loaded when the back-end is chosen, at the first registry call: choose it now.
FakeRegistryControl* control() {
  Registry::backEndKind();
  return fakeRegistryControl();
}

int slotOf(VirtualCall kind) {
  const int slot = static_cast<int>(kind);
  return slot > 0 && slot < FakeRegistryControl::SlotCount ? slot : 0;
}

}  // namespace

bool virtualRegistryLoaded() { return control() != nullptr; }

bool failVirtualCall(VirtualCall kind, LSTATUS status, unsigned nth, unsigned times) {
  FakeRegistryControl* block = control();
  const int slot = slotOf(kind);
  if (!block || slot == 0 || nth == 0) return false;
  // Off while it is rewritten; the count last, since the module looks at it first.
  InterlockedExchange(&block->forcedCalls[slot], 0);
  block->forced[slot] = status;
  InterlockedExchange(&block->forcedAfter[slot], static_cast<LONG>(nth - 1));
  InterlockedExchange(&block->forcedCalls[slot], static_cast<LONG>(times));
  return true;
}

void clearVirtualFailures() {
  if (FakeRegistryControl* block = control())
    for (int slot = 1; slot < FakeRegistryControl::SlotCount; ++slot) {
      InterlockedExchange(&block->forcedCalls[slot], 0);
      InterlockedExchange(&block->forcedAfter[slot], 0);
    }
}

long virtualCallCount(VirtualCall kind) {
  FakeRegistryControl* block = control();
  const int slot = slotOf(kind);
  return block && slot ? block->calls[slot] : -1;
}

long virtualOpenKeys() {
  FakeRegistryControl* block = control();
  return block ? block->openHandles : -1;
}

std::pair<std::wstring, std::wstring> virtualRegistrySeed(const std::vector<std::wstring>& keys) {
  std::wstring list;
  for (const std::wstring& key : keys) list += key + L";";
  return {L"MXPAL_FAKE_REGISTRY_SEED", list};
}

}  // namespace Tessmark::Meridox::PAL::Testing
