// The control block of the kit's virtual registry module, shared by the module, the kit and the
// project's own tests (which reach more of it than the kit offers hosts). Reached with
// GetProcAddress(module, "FakeRegistry_control"). The layout is private to this build.
#pragma once

#include <windows.h>

struct FakeRegistryControl {
  enum Slot {
    OpenKeyEx = 1, GetValue, GetValueAlt, CreateKeyEx, SetValueEx, QueryValueEx, QueryInfoKey,
    EnumValue, EnumKeyEx, DeleteValue, DeleteKey, CloseKey, TerminateRegistry,
    GetRegistryFilePath, IsVirtual, DecodePath, EncodePath, SlotCount
  };
  volatile LONG createCalls;          // calls of CreateVirtualRegistry
  volatile LONG calls[SlotCount];     // calls per slot
  LSTATUS forced[SlotCount];          // status to answer ...
  volatile LONG forcedCalls[SlotCount];  // ... for this many more calls of the slot
  void* lastArgument[SlotCount];      // first pass-through argument of slots 13, 14, 16, 17
  void* lastSecondArgument;           // second argument of slot 14
  HKEY lastKey[SlotCount];            // key argument of the last call of each slot
  wchar_t undeletable[64];            // a key name whose deletion is refused (5); "" for none
  volatile LONG throwAt[SlotCount];   // n > 0: the n-th next call of the slot throws
                                      // std::bad_alloc, as an allocation failure inside would
  volatile LONG forcedAfter[SlotCount];  // calls of the slot that still succeed before the
                                         // forced status applies
  volatile LONG openHandles;          // keys handed out and not yet closed
};

// Set before the process starts (read when the virtual registry is made):
//   MXPAL_FAKE_REGISTRY_SEED   "HKLM\path;HKCU\path": operating-system keys copied into it,
//                              values as raw bytes (so unterminated text stays unterminated)
//   MXPAL_FAKE_REGISTRY_THROW  "slot:n": throwAt[slot] = n

using FakeRegistryControlFn = FakeRegistryControl* (*)();

// The control block of the virtual registry loaded in this process; null when it is not loaded
// (or is another module of that name).
inline FakeRegistryControl* fakeRegistryControl() {
  HMODULE module = GetModuleHandleW(L"MxWinRegistryRedirect.dll");
  if (!module) return nullptr;
  auto get = reinterpret_cast<FakeRegistryControlFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "FakeRegistry_control")));
  return get ? get() : nullptr;
}
