// The event provider's connection to the system. Every EventRegister, EventUnregister,
// EventEnabled and EventWrite goes through one table of calls, so that the writers can be run
// against a capturing table (the system's event tracing under Wine is stubs).
#pragma once

#include <windows.h>
#include <evntprov.h>

#include <string>
#include <string_view>

namespace Tessmark::Meridox::PAL::PerfLog {

struct EtwCalls {
  ULONG(WINAPI* eventRegister)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
  ULONG(WINAPI* eventUnregister)(REGHANDLE);
  BOOLEAN(WINAPI* eventEnabled)(REGHANDLE, PCEVENT_DESCRIPTOR);
  ULONG(WINAPI* eventWrite)(REGHANDLE, PCEVENT_DESCRIPTOR, ULONG, PEVENT_DATA_DESCRIPTOR);
};

// The system's functions.
const EtwCalls& systemEtwCalls();
// Drops the current registration and registers the provider again through calls, which must
// outlive their use. Not thread-safe: for tests, before any writer runs concurrently.
void useEtwCalls(const EtwCalls& calls);

// The assertion event, written by the assertion path.
void writeAssert(const wchar_t* message);

// The generic event's payload: control characters as "\x<hex>,", at most 1024 characters read,
// nothing past what fits in 2048 characters, cut to 2047.
std::wstring escapeGenericPayload(std::wstring_view payload);
inline constexpr std::size_t kGenericPayloadRead = 1024;

}  // namespace Tessmark::Meridox::PAL::PerfLog
