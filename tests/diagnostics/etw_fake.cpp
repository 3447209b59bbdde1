#include "diagnostics/etw_fake.h"

#include <cstring>

namespace mxpal::test {
namespace {

ULONG WINAPI fakeRegister(LPCGUID guid, PENABLECALLBACK callback, PVOID, PREGHANDLE handle) {
  FakeEtw::registeredGuid = *guid;
  FakeEtw::callback = callback;
  ++FakeEtw::registrations;
  *handle = FakeEtw::registerResult == ERROR_SUCCESS ? FakeEtw::kHandle : 0;
  return FakeEtw::registerResult;
}
ULONG WINAPI fakeUnregister(REGHANDLE) { return ERROR_SUCCESS; }
BOOLEAN WINAPI fakeEnabled(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor) {
  return handle == FakeEtw::kHandle && FakeEtw::enabled && FakeEtw::enabled(*descriptor);
}
ULONG WINAPI fakeWrite(REGHANDLE handle, PCEVENT_DESCRIPTOR descriptor, ULONG count,
                       PEVENT_DATA_DESCRIPTOR data) {
  if (handle != FakeEtw::kHandle) return ERROR_INVALID_HANDLE;
  CapturedEvent event{*descriptor, {}};
  for (ULONG i = 0; i < count; ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(data[i].Ptr));
    event.fields.emplace_back(bytes, bytes + data[i].Size);
  }
  FakeEtw::writes.push_back(std::move(event));
  return ERROR_SUCCESS;
}

const Tessmark::Meridox::PAL::PerfLog::EtwCalls kFakeCalls{&fakeRegister, &fakeUnregister,
                                                           &fakeEnabled, &fakeWrite};

}  // namespace

void FakeEtw::install() {
  reset();
  Tessmark::Meridox::PAL::PerfLog::useEtwCalls(kFakeCalls);
}

void FakeEtw::reset() {
  writes.clear();
  enabled = [](const EVENT_DESCRIPTOR&) { return true; };
}

void FakeEtw::notify(ULONG controlCode) {
  if (callback) callback(&registeredGuid, controlCode, 0, 0, 0, nullptr, nullptr);
}

std::wstring fieldText(const std::vector<std::uint8_t>& field) {
  std::wstring text(field.size() / 2, L'\0');
  std::memcpy(text.data(), field.data(), text.size() * 2);
  return text;
}

}  // namespace mxpal::test
