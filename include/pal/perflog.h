/// \file
/// The performance event log: one writer per event of the "Tessmark-Meridox" event provider
/// (registered when the library loads), tests for events whose payload is costly to build, and
/// the host callbacks tied to the trace.
///
/// Writers never fail and never block; an event that no trace has enabled costs one enabled
/// test and builds no payload. String arguments must not be null unless said otherwise.
#pragma once

#include "pal/export.h"

class MxRxClass;
class MxDbImpLock;

typedef void (*PerfLogCallback)();

/// Whether the provider's registration succeeded when the library loaded.
MXPAL_EXTERN_C bool PerfLog_IsProviderRegistered();

MXPAL_EXTERN_C void PerfLog_WriteReadDrawingEvent(const wchar_t* data, bool start);
MXPAL_EXTERN_C void PerfLog_WriteMxApAppInitEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteMrdxAppInitInstanceEvent(bool start);
/// The class events run the armed class-list callback first (see
/// PerfLog_RegisterMxRxClassListCallback).
MXPAL_EXTERN_C void PerfLog_WriteObjectRecordInEvent(const MxRxClass* cls, bool start);
MXPAL_EXTERN_C void PerfLog_WriteMxGiDrawableViewportDrawEvent(const MxRxClass* cls, bool start);
MXPAL_EXTERN_C void PerfLog_WriteLoadModuleEvent(const wchar_t* data, bool start);
/// A start with a non-empty data (null allowed) hands the next complete regeneration to the
/// regen reporters.
MXPAL_EXTERN_C void PerfLog_WriteOpenDocumentEvent(const wchar_t* data, bool start);
MXPAL_EXTERN_C void PerfLog_WriteStartCommandEvent(const wchar_t* command);
MXPAL_EXTERN_C void PerfLog_WriteEndCommandEvent(const wchar_t* command);
MXPAL_EXTERN_C void PerfLog_WriteBindToCLREvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteInitFontCacheEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteTmApplicationFrameInitializeEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteTmApplicationFrameCreateInstanceEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteLoadResourceEvent(const wchar_t* data, bool start);
MXPAL_EXTERN_C void PerfLog_WriteMxRxClassLifetimeEvent(const MxRxClass* cls, const wchar_t* name,
                                                        bool start);
MXPAL_EXTERN_C void PerfLog_WriteSysvarListEntryEvent(const wchar_t* data1, const wchar_t* data2);
MXPAL_EXTERN_C void PerfLog_WriteDocLockEvent(const MxDbImpLock* lock, int mode,
                                              const wchar_t* command, bool force);
MXPAL_EXTERN_C void PerfLog_WriteDocUnlockEvent(const MxDbImpLock* lock);
MXPAL_EXTERN_C void PerfLog_WriteDocLockErrorEvent(const MxDbImpLock* lock, int errorStatus);
MXPAL_EXTERN_C void PerfLog_WriteAssertEvent(const wchar_t* message);
MXPAL_EXTERN_C void PerfLog_WriteBolLifetimeEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteBolNotifyEvent(bool start);
/// Also calls the regen reporters for the first regeneration after a document opened.
MXPAL_EXTERN_C void PerfLog_WriteTRegenAllEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteQrsMainThreadParameteredEvent(const wchar_t* data);
MXPAL_EXTERN_C void PerfLog_WriteMxGiDrawableWorldDrawEvent(const MxRxClass* cls, bool start);
MXPAL_EXTERN_C void PerfLog_WriteInvokeCommandEvent(const wchar_t* parameters, int ilk);
MXPAL_EXTERN_C void PerfLog_WriteRetrieveCommandTokenEvent(int restype, const wchar_t* token);
MXPAL_EXTERN_C void PerfLog_WriteCommandCancelledEvent(const wchar_t* command);
MXPAL_EXTERN_C void PerfLog_WriteCommandFailedEvent(const wchar_t* command);
MXPAL_EXTERN_C void PerfLog_WriteSetLispContextStateEvent(void* context, unsigned state);
MXPAL_EXTERN_C void PerfLog_WriteInvokeLispEvent(const wchar_t* name, const wchar_t* expression);
MXPAL_EXTERN_C void PerfLog_WriteStartDocEvent(const void* doc);
MXPAL_EXTERN_C void PerfLog_WriteEndDocEvent(const void* doc);
MXPAL_EXTERN_C void PerfLog_WriteDocActivatedEvent(const void* doc);
MXPAL_EXTERN_C void PerfLog_WriteActivateDoc(const void* doc, int flags, const wchar_t* result);
MXPAL_EXTERN_C void PerfLog_WriteSetCurrentDocEvent(const void* doc);
MXPAL_EXTERN_C void PerfLog_WriteOnActivateDocEvent(const void* doc);
MXPAL_EXTERN_C void PerfLog_WriteCommandThroatEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WriteStuffCommandThroatEvent(const wchar_t* token);
MXPAL_EXTERN_C void PerfLog_WriteCommandThroatSelectDeviceEvent(const wchar_t* result);
MXPAL_EXTERN_C void PerfLog_WriteMessageLoopEvent(bool start);
MXPAL_EXTERN_C void PerfLog_WritePointCloudLoadingStartEvent(void* query);
MXPAL_EXTERN_C void PerfLog_WritePointCloudLoadingCompletedEvent(void* query);
MXPAL_EXTERN_C void PerfLog_WritePointCloudThreadStartEvent(void* query);
MXPAL_EXTERN_C void PerfLog_WritePointCloudThreadStopEvent(void* query);
MXPAL_EXTERN_C void PerfLog_WriteLispContextStateEvent(void* context, bool create);
MXPAL_EXTERN_C void PerfLog_WriteDMDriverFPSEvent(const wchar_t* data1, const wchar_t* data2);
/// The payload's control characters are written as "\x<hex>,"; at most 1024 characters of
/// payload are read and 2047 written.
MXPAL_EXTERN_C void PerfLog_WriteGenericEvent(const wchar_t* kind, const wchar_t* payload);
MXPAL_EXTERN_C void PerfLog_WriteAllocateSelectionSetEvent(int data);
MXPAL_EXTERN_C void PerfLog_WriteReleaseSelectionSetEvent(int data);
MXPAL_EXTERN_C void PerfLog_WriteMouseHasMovedEvent(bool data1, int data2);
MXPAL_EXTERN_C void PerfLog_WriteMDIGetActiveEvent(void* data);
MXPAL_EXTERN_C void PerfLog_WriteMDIActivateEvent(void* data);
MXPAL_EXTERN_C void PerfLog_WriteMDIClientActivateEvent(void* activate, void* deactivate);
MXPAL_EXTERN_C void PerfLog_WriteMDIChildActivateEvent(bool isActivate, void* target,
                                                       bool isFloating);

/// True when a running trace has enabled the event(s) named.
MXPAL_EXTERN_C bool PerfLog_IsInvokeCommandEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsInvokeLispEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsSysvarListEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsQrsMainThreadEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsStuffCommandThroatEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsPointCloudEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsGenericEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsDMDriverFPSEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsSelectionSetEventEnabled();
MXPAL_EXTERN_C bool PerfLog_IsMouseHasMovedEventEnabled();

/// The class-list callback emits a class-lifetime event for every class known so far. It runs
/// once after each enable notification, before the next class event is written. Stored only
/// while the class-lifetime event is not enabled; null clears it.
MXPAL_EXTERN_C void PerfLog_RegisterMxRxClassListCallback(PerfLogCallback callback);
/// Called at the start and the end of the first regeneration after each document open.
MXPAL_EXTERN_C void PerfLogHelper_SetTelemetryRegenStartReporterCallback(PerfLogCallback callback);
MXPAL_EXTERN_C void PerfLogHelper_SetTelemetryRegenEndReporterCallback(PerfLogCallback callback);
