// A capturing stand-in for the system's event tracing calls: it records the registration and
// every write (descriptor and payload bytes), and answers enabled tests from a predicate.
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/perf_log_internal.h"

namespace mxpal::test {

struct CapturedEvent {
  EVENT_DESCRIPTOR descriptor;
  std::vector<std::vector<std::uint8_t>> fields;
};

struct FakeEtw {
  static constexpr REGHANDLE kHandle = 0x5EED;

  // Registers the library's provider through the fake (and unregisters it from the previous
  // calls); every event is enabled until told otherwise.
  static void install();
  static void reset();
  // The enable callback the provider registered, called as the system would.
  static void notify(ULONG controlCode);

  static inline GUID registeredGuid{};
  static inline PENABLECALLBACK callback = nullptr;
  static inline int registrations = 0;
  static inline ULONG registerResult = ERROR_SUCCESS;
  static inline std::vector<CapturedEvent> writes;
  static inline std::function<bool(const EVENT_DESCRIPTOR&)> enabled;
};

std::wstring fieldText(const std::vector<std::uint8_t>& field);
template <class T>
T fieldValue(const std::vector<std::uint8_t>& field) {
  T value{};
  if (field.size() == sizeof value) std::memcpy(&value, field.data(), sizeof value);
  return value;
}

}  // namespace mxpal::test
