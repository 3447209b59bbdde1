// The performance event provider: registration at load, the writers, the enabled tests and the
// host callbacks tied to the trace.
#include <windows.h>
#include <evntprov.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "diagnostics/perf_events.h"
#include "diagnostics/perf_log_internal.h"
#include "pal/perflog.h"

namespace Tessmark::Meridox::PAL::PerfLog {
namespace {

namespace E = Events;

const EtwCalls kSystemCalls{&EventRegister, &EventUnregister, &EventEnabled, &EventWrite};

// Set before any writer can run (load time, or a test before it starts threads); read freely.
const EtwCalls* gCalls = nullptr;
REGHANDLE gHandle = 0;
bool gRegistered = false;

std::atomic<PerfLogCallback> gRegisteredClassList{nullptr};
std::atomic<PerfLogCallback> gArmedClassList{nullptr};
std::atomic<bool> gDocumentOpened{false};
std::atomic<PerfLogCallback> gRegenStart{nullptr};
std::atomic<PerfLogCallback> gRegenEnd{nullptr};

const EtwCalls& calls() { return gCalls ? *gCalls : kSystemCalls; }

// Every control notification but disable arms the class-list callback again, so each trace
// that starts gets the mapping from class pointers to names.
void NTAPI enableCallback(LPCGUID, ULONG isEnabled, UCHAR, ULONGLONG, ULONGLONG,
                          PEVENT_FILTER_DESCRIPTOR, PVOID) {
  constexpr ULONG kDisableProvider = 0;  // EVENT_CONTROL_CODE_DISABLE_PROVIDER
  if (isEnabled != kDisableProvider)
    gArmedClassList.store(gRegisteredClassList.load());
}

void registerProvider() {
  gHandle = 0;
  gRegistered = calls().eventRegister(&E::kProviderGuid, &enableCallback, nullptr, &gHandle) ==
                ERROR_SUCCESS;
  if (!gRegistered) gHandle = 0;
}

void unregisterProvider() {
  if (gRegistered) calls().eventUnregister(gHandle);
  gRegistered = false;
  gHandle = 0;
}

// Registered at load; unregistered at exit so that the system never calls back into a module
// that is gone.
struct Registration {
  Registration() { registerProvider(); }
  ~Registration() { unregisterProvider(); }
} gRegistration;

// Payload fields: each describes memory that lives until the write returns.
struct Str {
  const wchar_t* text;
};
struct Ptr {
  const void* value;
};
struct I32 {
  INT32 value;
};
struct U32 {
  UINT32 value;
};
struct U8 {
  UINT8 value;
};

void describe(EVENT_DATA_DESCRIPTOR& d, const Str& s) {
  // A null string is a caller's fault; it is written as an empty one rather than read.
  const wchar_t* text = s.text ? s.text : L"";
  EventDataDescCreate(&d, text, static_cast<ULONG>((std::wcslen(text) + 1) * sizeof(wchar_t)));
}
void describe(EVENT_DATA_DESCRIPTOR& d, const Ptr& p) { EventDataDescCreate(&d, &p.value, sizeof p.value); }
void describe(EVENT_DATA_DESCRIPTOR& d, const I32& v) { EventDataDescCreate(&d, &v.value, sizeof v.value); }
void describe(EVENT_DATA_DESCRIPTOR& d, const U32& v) { EventDataDescCreate(&d, &v.value, sizeof v.value); }
void describe(EVENT_DATA_DESCRIPTOR& d, const U8& v) { EventDataDescCreate(&d, &v.value, sizeof v.value); }

bool enabled(const EVENT_DESCRIPTOR& event) { return calls().eventEnabled(gHandle, &event) != FALSE; }

template <class... Field>
void writeNow(const EVENT_DESCRIPTOR& event, const Field&... fields) {
  constexpr ULONG count = sizeof...(Field);
  EVENT_DATA_DESCRIPTOR data[count ? count : 1];
  ULONG i = 0;
  (describe(data[i++], fields), ...);
  calls().eventWrite(gHandle, &event, count, count ? data : nullptr);
}

// The enabled test comes first, so that an event nobody listens to builds no payload.
template <class... Field>
void write(const EVENT_DESCRIPTOR& event, const Field&... fields) {
  if (enabled(event)) writeNow(event, fields...);
}

const EVENT_DESCRIPTOR& pick(bool start, const EVENT_DESCRIPTOR& onStart,
                             const EVENT_DESCRIPTOR& onEnd) {
  return start ? onStart : onEnd;
}

// The class events: only while the gate event is enabled; the armed class-list callback is
// disarmed before it runs, so it runs once per arming and cannot recurse into itself.
template <class... Field>
void writeClassEvent(const EVENT_DESCRIPTOR& gate, const EVENT_DESCRIPTOR& event,
                     const Field&... fields) {
  if (!enabled(gate)) return;
  if (PerfLogCallback armed = gArmedClassList.exchange(nullptr)) armed();
  writeNow(event, fields...);
}

}  // namespace

const EtwCalls& systemEtwCalls() { return kSystemCalls; }

void useEtwCalls(const EtwCalls& replacement) {
  unregisterProvider();
  gCalls = &replacement;
  registerProvider();
}

void writeAssert(const wchar_t* message) { write(E::kEvent45, Str{message}); }

}  // namespace Tessmark::Meridox::PAL::PerfLog

namespace PL = Tessmark::Meridox::PAL::PerfLog;
namespace E = Tessmark::Meridox::PAL::PerfLog::Events;
using PL::I32;
using PL::pick;
using PL::Ptr;
using PL::Str;
using PL::U32;
using PL::U8;
using PL::write;

extern "C" {

bool PerfLog_IsProviderRegistered() { return PL::gRegistered; }

void PerfLog_WriteReadDrawingEvent(const wchar_t* data, bool start) {
  write(pick(start, E::kEvent1, E::kEvent2), Str{data});
}
void PerfLog_WriteMxApAppInitEvent(bool start) { write(pick(start, E::kEvent3, E::kEvent4)); }
void PerfLog_WriteMrdxAppInitInstanceEvent(bool start) {
  write(pick(start, E::kEvent5, E::kEvent6));
}
void PerfLog_WriteObjectRecordInEvent(const MxRxClass* cls, bool start) {
  PL::writeClassEvent(E::kEvent7, pick(start, E::kEvent7, E::kEvent8), Ptr{cls});
}
void PerfLog_WriteMxGiDrawableViewportDrawEvent(const MxRxClass* cls, bool start) {
  PL::writeClassEvent(E::kEvent9, pick(start, E::kEvent9, E::kEvent10), Ptr{cls});
}
void PerfLog_WriteLoadModuleEvent(const wchar_t* data, bool start) {
  write(pick(start, E::kEvent11, E::kEvent12), Str{data});
}
void PerfLog_WriteOpenDocumentEvent(const wchar_t* data, bool start) {
  // A null data is allowed here alone: it writes an empty string and opens no document.
  write(pick(start, E::kEvent13, E::kEvent14), Str{data ? data : L""});
  if (start && data && *data) PL::gDocumentOpened.store(true);
}
void PerfLog_WriteStartCommandEvent(const wchar_t* command) { write(E::kEvent15, Str{command}); }
void PerfLog_WriteEndCommandEvent(const wchar_t* command) { write(E::kEvent16, Str{command}); }
void PerfLog_WriteBindToCLREvent(bool start) { write(pick(start, E::kEvent17, E::kEvent18)); }
void PerfLog_WriteInitFontCacheEvent(bool start) { write(pick(start, E::kEvent19, E::kEvent20)); }
void PerfLog_WriteTmApplicationFrameInitializeEvent(bool start) {
  write(pick(start, E::kEvent21, E::kEvent22));
}
void PerfLog_WriteTmApplicationFrameCreateInstanceEvent(bool start) {
  write(pick(start, E::kEvent23, E::kEvent24));
}
void PerfLog_WriteLoadResourceEvent(const wchar_t* data, bool start) {
  write(pick(start, E::kEvent33, E::kEvent34), Str{data});
}
void PerfLog_WriteMxRxClassLifetimeEvent(const MxRxClass* cls, const wchar_t* name, bool start) {
  PL::writeClassEvent(E::kEvent37, pick(start, E::kEvent37, E::kEvent38), Ptr{cls}, Str{name});
}
void PerfLog_WriteSysvarListEntryEvent(const wchar_t* data1, const wchar_t* data2) {
  write(E::kEvent39, Str{data1}, Str{data2});
}
void PerfLog_WriteDocLockEvent(const MxDbImpLock* lock, int mode, const wchar_t* command,
                               bool force) {
  write(E::kEvent42, Ptr{lock}, U32{static_cast<UINT32>(mode)}, Str{command},
        U8{static_cast<UINT8>(force ? 1 : 0)});
}
void PerfLog_WriteDocUnlockEvent(const MxDbImpLock* lock) { write(E::kEvent43, Ptr{lock}); }
void PerfLog_WriteDocLockErrorEvent(const MxDbImpLock* lock, int errorStatus) {
  write(E::kEvent44, Ptr{lock}, U32{static_cast<UINT32>(errorStatus)});
}
void PerfLog_WriteAssertEvent(const wchar_t* message) { PL::writeAssert(message); }
void PerfLog_WriteBolLifetimeEvent(bool start) { write(pick(start, E::kEvent46, E::kEvent47)); }
void PerfLog_WriteBolNotifyEvent(bool start) { write(pick(start, E::kEvent48, E::kEvent49)); }
void PerfLog_WriteTRegenAllEvent(bool start) {
  write(pick(start, E::kEvent101, E::kEvent102));
  // Only the first complete regeneration after a document opened reaches the reporters.
  if (!PL::gDocumentOpened.load()) return;
  if (start) {
    if (PerfLogCallback cb = PL::gRegenStart.load()) cb();
  } else {
    if (PerfLogCallback cb = PL::gRegenEnd.load()) cb();
    PL::gDocumentOpened.store(false);
  }
}
void PerfLog_WriteQrsMainThreadParameteredEvent(const wchar_t* data) {
  write(E::kEvent86, Str{data});
}
void PerfLog_WriteMxGiDrawableWorldDrawEvent(const MxRxClass* cls, bool start) {
  PL::writeClassEvent(E::kEvent90, pick(start, E::kEvent90, E::kEvent91), Ptr{cls});
}
void PerfLog_WriteInvokeCommandEvent(const wchar_t* parameters, int ilk) {
  write(E::kEvent200, Str{parameters}, U32{static_cast<UINT32>(ilk)});
}
void PerfLog_WriteRetrieveCommandTokenEvent(int restype, const wchar_t* token) {
  write(E::kEvent201, U32{static_cast<UINT32>(restype)}, Str{token});
}
void PerfLog_WriteCommandCancelledEvent(const wchar_t* command) {
  write(E::kEvent202, Str{command});
}
void PerfLog_WriteCommandFailedEvent(const wchar_t* command) { write(E::kEvent203, Str{command}); }
void PerfLog_WriteSetLispContextStateEvent(void* context, unsigned state) {
  write(E::kEvent204, Ptr{context}, U32{state});
}
void PerfLog_WriteInvokeLispEvent(const wchar_t* name, const wchar_t* expression) {
  write(E::kEvent205, Str{name}, Str{expression});
}
void PerfLog_WriteStartDocEvent(const void* doc) { write(E::kEvent206, Ptr{doc}); }
void PerfLog_WriteEndDocEvent(const void* doc) { write(E::kEvent207, Ptr{doc}); }
void PerfLog_WriteDocActivatedEvent(const void* doc) { write(E::kEvent208, Ptr{doc}); }
void PerfLog_WriteActivateDoc(const void* doc, int flags, const wchar_t* result) {
  write(E::kEvent209, Ptr{doc}, I32{flags}, Str{result});
}
void PerfLog_WriteSetCurrentDocEvent(const void* doc) { write(E::kEvent210, Ptr{doc}); }
void PerfLog_WriteOnActivateDocEvent(const void* doc) { write(E::kEvent211, Ptr{doc}); }
void PerfLog_WriteCommandThroatEvent(bool start) {
  write(pick(start, E::kEvent212, E::kEvent215));
}
void PerfLog_WriteStuffCommandThroatEvent(const wchar_t* token) {
  write(E::kEvent213, Str{token});
}
void PerfLog_WriteCommandThroatSelectDeviceEvent(const wchar_t* result) {
  write(E::kEvent214, Str{result});
}
void PerfLog_WriteMessageLoopEvent(bool start) { write(pick(start, E::kEvent216, E::kEvent217)); }
void PerfLog_WritePointCloudLoadingStartEvent(void* query) { write(E::kEvent218, Ptr{query}); }
void PerfLog_WritePointCloudLoadingCompletedEvent(void* query) { write(E::kEvent219, Ptr{query}); }
void PerfLog_WritePointCloudThreadStartEvent(void* query) { write(E::kEvent220, Ptr{query}); }
void PerfLog_WritePointCloudThreadStopEvent(void* query) { write(E::kEvent221, Ptr{query}); }
void PerfLog_WriteLispContextStateEvent(void* context, bool create) {
  write(pick(create, E::kEvent222, E::kEvent223), Ptr{context});
}
void PerfLog_WriteDMDriverFPSEvent(const wchar_t* data1, const wchar_t* data2) {
  write(E::kEvent224, Str{data1}, Str{data2});
}
void PerfLog_WriteGenericEvent(const wchar_t* kind, const wchar_t* payload) {
  if (!PL::enabled(E::kEvent225)) return;
  // Only the first 1024 characters are ever read: a longer payload, or one without its
  // terminator within them, is not scanned to its end.
  const std::wstring escaped = PL::escapeGenericPayload(
      payload ? std::wstring_view(payload, wcsnlen(payload, PL::kGenericPayloadRead)) : std::wstring_view());
  PL::writeNow(E::kEvent225, Str{kind}, Str{escaped.c_str()});
}
void PerfLog_WriteAllocateSelectionSetEvent(int data) { write(E::kEvent226, I32{data}); }
void PerfLog_WriteReleaseSelectionSetEvent(int data) { write(E::kEvent227, I32{data}); }
void PerfLog_WriteMouseHasMovedEvent(bool data1, int data2) {
  // The first field is typed int32: the bool is widened to four bytes.
  write(E::kEvent228, I32{data1 ? 1 : 0}, I32{data2});
}
void PerfLog_WriteMDIGetActiveEvent(void* data) { write(E::kEvent229, Ptr{data}); }
void PerfLog_WriteMDIActivateEvent(void* data) { write(E::kEvent230, Ptr{data}); }
void PerfLog_WriteMDIClientActivateEvent(void* activate, void* deactivate) {
  write(E::kEvent231, Ptr{activate}, Ptr{deactivate});
}
void PerfLog_WriteMDIChildActivateEvent(bool isActivate, void* target, bool isFloating) {
  write(E::kEvent232, U8{static_cast<UINT8>(isActivate ? 1 : 0)}, Ptr{target},
        U8{static_cast<UINT8>(isFloating ? 1 : 0)});
}

bool PerfLog_IsInvokeCommandEventEnabled() { return PL::enabled(E::kEvent200); }
bool PerfLog_IsInvokeLispEventEnabled() { return PL::enabled(E::kEvent205); }
bool PerfLog_IsSysvarListEventEnabled() { return PL::enabled(E::kEvent39); }
bool PerfLog_IsQrsMainThreadEventEnabled() { return PL::enabled(E::kEvent86); }
bool PerfLog_IsStuffCommandThroatEventEnabled() { return PL::enabled(E::kEvent213); }
bool PerfLog_IsPointCloudEventEnabled() {
  return PL::enabled(E::kEvent218) || PL::enabled(E::kEvent219) || PL::enabled(E::kEvent220) ||
         PL::enabled(E::kEvent221);
}
bool PerfLog_IsGenericEventEnabled() { return PL::enabled(E::kEvent225); }
bool PerfLog_IsDMDriverFPSEventEnabled() { return PL::enabled(E::kEvent224); }
bool PerfLog_IsSelectionSetEventEnabled() { return PL::enabled(E::kEvent226); }
bool PerfLog_IsMouseHasMovedEventEnabled() { return PL::enabled(E::kEvent228); }

void PerfLog_RegisterMxRxClassListCallback(PerfLogCallback callback) {
  if (PL::enabled(E::kEvent37)) return;
  PL::gRegisteredClassList.store(callback);
  PL::gArmedClassList.store(callback);
}
void PerfLogHelper_SetTelemetryRegenStartReporterCallback(PerfLogCallback callback) {
  PL::gRegenStart.store(callback);
}
void PerfLogHelper_SetTelemetryRegenEndReporterCallback(PerfLogCallback callback) {
  PL::gRegenEnd.store(callback);
}

}  // extern "C"
