// The writers, enabled tests and callbacks of the event provider, compiled into this test and
// registered through a capturing fake of the system's calls (Wine's event tracing never
// enables a provider nor calls it back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/assert_state.h"
#include "diagnostics/etw_fake.h"
#include "diagnostics/perf_events.h"
#include "diagnostics/perf_log_internal.h"
#include "pal/diagnostics.h"
#include "pal/perflog.h"

namespace {

using mxpal::test::CapturedEvent;
using mxpal::test::FakeEtw;
using mxpal::test::fieldText;
using mxpal::test::fieldValue;
namespace Events = Tessmark::Meridox::PAL::PerfLog::Events;
using Events::FieldType;

// A string field as written: its units and the terminator.
std::wstring z(const std::wstring& text) { return text + L'\0'; }

const Events::EventInfo* tableRow(USHORT id) {
  for (const auto& row : Events::kEvents)
    if (row.descriptor.Id == id) return &row;
  return nullptr;
}

std::size_t sizeOf(FieldType type) {
  switch (type) {
    case FieldType::Pointer: return 8;
    case FieldType::Int32:
    case FieldType::UInt32: return 4;
    case FieldType::UInt8: return 1;
    case FieldType::String: return 0;
  }
  return 0;
}

bool sameDescriptor(const EVENT_DESCRIPTOR& a, const EVENT_DESCRIPTOR& b) {
  return a.Id == b.Id && a.Version == b.Version && a.Channel == b.Channel && a.Level == b.Level &&
         a.Opcode == b.Opcode && a.Task == b.Task && a.Keyword == b.Keyword;
}

class PerfLog : public ::testing::Test {
protected:
  void SetUp() override { FakeEtw::install(); }
  void TearDown() override {
    PerfLog_RegisterMxRxClassListCallback(nullptr);
    PerfLogHelper_SetTelemetryRegenStartReporterCallback(nullptr);
    PerfLogHelper_SetTelemetryRegenEndReporterCallback(nullptr);
  }
  static void only(std::set<USHORT> ids) {
    FakeEtw::enabled = [ids](const EVENT_DESCRIPTOR& d) { return ids.count(d.Id) != 0; };
  }
};

TEST_F(PerfLog, RegistersTheProviderWithItsCallback) {
  // The provider's GUID as the manifest and the table give it.
  const GUID expected = {0x8ce87a1f, 0x4d77, 0x472c, {0xa1, 0x6b, 0xde, 0x13, 0xc7, 0x63, 0x02, 0xb3}};
  EXPECT_TRUE(IsEqualGUID(FakeEtw::registeredGuid, expected));
  EXPECT_NE(FakeEtw::callback, nullptr);
  EXPECT_TRUE(PerfLog_IsProviderRegistered());
}

TEST_F(PerfLog, AFailedRegistrationLeavesEveryWriterSilent) {
  FakeEtw::registerResult = ERROR_ACCESS_DENIED;
  FakeEtw::install();
  FakeEtw::registerResult = ERROR_SUCCESS;
  EXPECT_FALSE(PerfLog_IsProviderRegistered());
  PerfLog_WriteAssertEvent(L"lost");
  PerfLog_WriteGenericEvent(L"k", L"p");
  EXPECT_FALSE(PerfLog_IsGenericEventEnabled());
  EXPECT_TRUE(FakeEtw::writes.empty());
}

const int kClass = 0, kLock = 0;
const auto* const kCls = reinterpret_cast<const MxRxClass*>(&kClass);
const auto* const kLk = reinterpret_cast<const MxDbImpLock*>(&kLock);
void* const kP = reinterpret_cast<void*>(0x1122334455667788ULL);

struct WriterCase {
  const char* what;
  std::function<void()> call;
  USHORT id;
  // The fields as written: text (with its terminator) or the value's bytes.
  std::vector<std::vector<std::uint8_t>> fields;
};

std::vector<std::uint8_t> bytesOf(const std::wstring& text) {
  const std::wstring t = z(text);
  const auto* p = reinterpret_cast<const std::uint8_t*>(t.data());
  return std::vector<std::uint8_t>(p, p + t.size() * 2);
}
template <class T>
std::vector<std::uint8_t> bytesOf(T value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  return std::vector<std::uint8_t>(p, p + sizeof value);
}
auto S(const wchar_t* text) { return bytesOf(std::wstring(text)); }
auto P(const void* p) { return bytesOf(reinterpret_cast<std::uint64_t>(p)); }
auto I(std::int32_t v) { return bytesOf(v); }
auto U(std::uint32_t v) { return bytesOf(v); }
auto B(std::uint8_t v) { return bytesOf(v); }

std::vector<WriterCase> writerCases() {
  return {
      {"ReadDrawing start", [] { PerfLog_WriteReadDrawingEvent(L"a.dwg", true); }, 1, {S(L"a.dwg")}},
      {"ReadDrawing end", [] { PerfLog_WriteReadDrawingEvent(L"", false); }, 2, {S(L"")}},
      {"AppInit start", [] { PerfLog_WriteMxApAppInitEvent(true); }, 3, {}},
      {"AppInit end", [] { PerfLog_WriteMxApAppInitEvent(false); }, 4, {}},
      {"InitInstance start", [] { PerfLog_WriteMrdxAppInitInstanceEvent(true); }, 5, {}},
      {"InitInstance end", [] { PerfLog_WriteMrdxAppInitInstanceEvent(false); }, 6, {}},
      {"ObjectRecordIn start", [] { PerfLog_WriteObjectRecordInEvent(kCls, true); }, 7, {P(kCls)}},
      {"ObjectRecordIn end", [] { PerfLog_WriteObjectRecordInEvent(kCls, false); }, 8, {P(kCls)}},
      {"ViewportDraw start", [] { PerfLog_WriteMxGiDrawableViewportDrawEvent(kCls, true); }, 9, {P(kCls)}},
      {"ViewportDraw end", [] { PerfLog_WriteMxGiDrawableViewportDrawEvent(nullptr, false); }, 10, {P(nullptr)}},
      {"LoadModule start", [] { PerfLog_WriteLoadModuleEvent(L"m.dll", true); }, 11, {S(L"m.dll")}},
      {"LoadModule end", [] { PerfLog_WriteLoadModuleEvent(L"m.dll", false); }, 12, {S(L"m.dll")}},
      {"OpenDocument start", [] { PerfLog_WriteOpenDocumentEvent(L"d.dwg", true); }, 13, {S(L"d.dwg")}},
      {"OpenDocument end", [] { PerfLog_WriteOpenDocumentEvent(L"d.dwg", false); }, 14, {S(L"d.dwg")}},
      {"StartCommand", [] { PerfLog_WriteStartCommandEvent(L"LINE"); }, 15, {S(L"LINE")}},
      {"EndCommand", [] { PerfLog_WriteEndCommandEvent(L"LINE"); }, 16, {S(L"LINE")}},
      {"BindToCLR start", [] { PerfLog_WriteBindToCLREvent(true); }, 17, {}},
      {"BindToCLR end", [] { PerfLog_WriteBindToCLREvent(false); }, 18, {}},
      {"InitFontCache start", [] { PerfLog_WriteInitFontCacheEvent(true); }, 19, {}},
      {"InitFontCache end", [] { PerfLog_WriteInitFontCacheEvent(false); }, 20, {}},
      {"FrameInitialize start", [] { PerfLog_WriteTmApplicationFrameInitializeEvent(true); }, 21, {}},
      {"FrameInitialize end", [] { PerfLog_WriteTmApplicationFrameInitializeEvent(false); }, 22, {}},
      {"FrameCreate start", [] { PerfLog_WriteTmApplicationFrameCreateInstanceEvent(true); }, 23, {}},
      {"FrameCreate end", [] { PerfLog_WriteTmApplicationFrameCreateInstanceEvent(false); }, 24, {}},
      {"LoadResource start", [] { PerfLog_WriteLoadResourceEvent(L"r", true); }, 33, {S(L"r")}},
      {"LoadResource end", [] { PerfLog_WriteLoadResourceEvent(L"r", false); }, 34, {S(L"r")}},
      {"ClassLifetime start", [] { PerfLog_WriteMxRxClassLifetimeEvent(kCls, L"MxDbLine", true); }, 37,
       {P(kCls), S(L"MxDbLine")}},
      {"ClassLifetime end", [] { PerfLog_WriteMxRxClassLifetimeEvent(kCls, L"MxDbLine", false); }, 38,
       {P(kCls), S(L"MxDbLine")}},
      {"SysvarListEntry", [] { PerfLog_WriteSysvarListEntryEvent(L"OSMODE", L"35"); }, 39, {S(L"OSMODE"), S(L"35")}},
      {"DocLock", [] { PerfLog_WriteDocLockEvent(kLk, 4, L"ERASE", true); }, 42, {P(kLk), U(4), S(L"ERASE"), B(1)}},
      {"DocLock not forced", [] { PerfLog_WriteDocLockEvent(kLk, -1, L"", false); }, 42,
       {P(kLk), U(0xFFFFFFFF), S(L""), B(0)}},
      {"DocUnlock", [] { PerfLog_WriteDocUnlockEvent(kLk); }, 43, {P(kLk)}},
      {"DocLockError", [] { PerfLog_WriteDocLockErrorEvent(kLk, 5); }, 44, {P(kLk), U(5)}},
      {"Assert", [] { PerfLog_WriteAssertEvent(L"Failed"); }, 45, {S(L"Failed")}},
      {"BolLifetime start", [] { PerfLog_WriteBolLifetimeEvent(true); }, 46, {}},
      {"BolLifetime end", [] { PerfLog_WriteBolLifetimeEvent(false); }, 47, {}},
      {"BolNotify start", [] { PerfLog_WriteBolNotifyEvent(true); }, 48, {}},
      {"BolNotify end", [] { PerfLog_WriteBolNotifyEvent(false); }, 49, {}},
      {"QrsMainThread", [] { PerfLog_WriteQrsMainThreadParameteredEvent(L"q"); }, 86, {S(L"q")}},
      {"WorldDraw start", [] { PerfLog_WriteMxGiDrawableWorldDrawEvent(kCls, true); }, 90, {P(kCls)}},
      {"WorldDraw end", [] { PerfLog_WriteMxGiDrawableWorldDrawEvent(kCls, false); }, 91, {P(kCls)}},
      {"TRegenAll start", [] { PerfLog_WriteTRegenAllEvent(true); }, 101, {}},
      {"TRegenAll end", [] { PerfLog_WriteTRegenAllEvent(false); }, 102, {}},
      {"InvokeCommand", [] { PerfLog_WriteInvokeCommandEvent(L"p", 2); }, 200, {S(L"p"), U(2)}},
      {"RetrieveCommandToken", [] { PerfLog_WriteRetrieveCommandTokenEvent(0x1388, L"tok"); }, 201,
       {U(0x1388), S(L"tok")}},
      {"CommandCancelled", [] { PerfLog_WriteCommandCancelledEvent(L"c"); }, 202, {S(L"c")}},
      {"CommandFailed", [] { PerfLog_WriteCommandFailedEvent(L"f"); }, 203, {S(L"f")}},
      {"SetLispContextState", [] { PerfLog_WriteSetLispContextStateEvent(kP, 8); }, 204, {P(kP), U(8)}},
      {"InvokeLisp", [] { PerfLog_WriteInvokeLispEvent(L"n", L"(+ 1 2)"); }, 205, {S(L"n"), S(L"(+ 1 2)")}},
      {"StartDoc", [] { PerfLog_WriteStartDocEvent(kP); }, 206, {P(kP)}},
      {"EndDoc", [] { PerfLog_WriteEndDocEvent(kP); }, 207, {P(kP)}},
      {"DocActivated", [] { PerfLog_WriteDocActivatedEvent(kP); }, 208, {P(kP)}},
      {"ActivateDoc", [] { PerfLog_WriteActivateDoc(kP, -7, L"ok"); }, 209, {P(kP), I(-7), S(L"ok")}},
      {"SetCurrentDoc", [] { PerfLog_WriteSetCurrentDocEvent(kP); }, 210, {P(kP)}},
      {"OnActivateDoc", [] { PerfLog_WriteOnActivateDocEvent(kP); }, 211, {P(kP)}},
      {"CommandThroat start", [] { PerfLog_WriteCommandThroatEvent(true); }, 212, {}},
      {"StuffCommandThroat", [] { PerfLog_WriteStuffCommandThroatEvent(L"t"); }, 213, {S(L"t")}},
      {"SelectDevice", [] { PerfLog_WriteCommandThroatSelectDeviceEvent(L"r"); }, 214, {S(L"r")}},
      {"CommandThroat end", [] { PerfLog_WriteCommandThroatEvent(false); }, 215, {}},
      {"MessageLoop start", [] { PerfLog_WriteMessageLoopEvent(true); }, 216, {}},
      {"MessageLoop end", [] { PerfLog_WriteMessageLoopEvent(false); }, 217, {}},
      {"PointCloudLoadingStart", [] { PerfLog_WritePointCloudLoadingStartEvent(kP); }, 218, {P(kP)}},
      {"PointCloudLoadingCompleted", [] { PerfLog_WritePointCloudLoadingCompletedEvent(kP); }, 219, {P(kP)}},
      {"PointCloudThreadStart", [] { PerfLog_WritePointCloudThreadStartEvent(kP); }, 220, {P(kP)}},
      {"PointCloudThreadStop", [] { PerfLog_WritePointCloudThreadStopEvent(kP); }, 221, {P(kP)}},
      {"LispContext create", [] { PerfLog_WriteLispContextStateEvent(kP, true); }, 222, {P(kP)}},
      {"LispContext destroy", [] { PerfLog_WriteLispContextStateEvent(kP, false); }, 223, {P(kP)}},
      {"DMDriverFPS", [] { PerfLog_WriteDMDriverFPSEvent(L"60", L"fps"); }, 224, {S(L"60"), S(L"fps")}},
      {"Generic", [] { PerfLog_WriteGenericEvent(L"kind", L"a\tb"); }, 225, {S(L"kind"), S(L"a\\x9,b")}},
      {"AllocateSelectionSet", [] { PerfLog_WriteAllocateSelectionSetEvent(-3); }, 226, {I(-3)}},
      {"ReleaseSelectionSet", [] { PerfLog_WriteReleaseSelectionSetEvent(3); }, 227, {I(3)}},
      {"MouseHasMoved", [] { PerfLog_WriteMouseHasMovedEvent(true, 9); }, 228, {I(1), I(9)}},
      {"MDIGetActive", [] { PerfLog_WriteMDIGetActiveEvent(kP); }, 229, {P(kP)}},
      {"MDIActivate", [] { PerfLog_WriteMDIActivateEvent(kP); }, 230, {P(kP)}},
      {"MDIClientActivate", [] { PerfLog_WriteMDIClientActivateEvent(kP, nullptr); }, 231, {P(kP), P(nullptr)}},
      {"MDIChildActivate", [] { PerfLog_WriteMDIChildActivateEvent(true, kP, false); }, 232, {B(1), P(kP), B(0)}},
  };
}

TEST_F(PerfLog, EveryWriterWritesItsTableEventWithExactFields) {
  std::set<USHORT> written;
  for (const WriterCase& c : writerCases()) {
    SCOPED_TRACE(c.what);
    FakeEtw::writes.clear();
    c.call();
    ASSERT_EQ(FakeEtw::writes.size(), 1u);
    const CapturedEvent& event = FakeEtw::writes[0];
    const Events::EventInfo* row = tableRow(c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(sameDescriptor(event.descriptor, row->descriptor)) << "wrote event " << event.descriptor.Id;
    ASSERT_EQ(event.fields.size(), row->fieldCount);
    for (std::size_t i = 0; i < event.fields.size(); ++i) {
      if (row->fields[i] == FieldType::String) {
        // (length + 1) x 2 bytes, terminated
        ASSERT_GE(event.fields[i].size(), 2u);
        EXPECT_EQ(event.fields[i].size() % 2, 0u);
        EXPECT_EQ(fieldText(event.fields[i]).find(L'\0'), event.fields[i].size() / 2 - 1);
      } else {
        EXPECT_EQ(event.fields[i].size(), sizeOf(row->fields[i])) << "field " << i;
      }
      EXPECT_EQ(event.fields[i], c.fields[i]) << "field " << i;
    }
    written.insert(c.id);
  }
  // Every event of the table has its writer, but those other modules write (25 to 32).
  for (const auto& row : Events::kEvents) {
    const USHORT id = row.descriptor.Id;
    EXPECT_EQ(written.count(id), (id >= 25 && id <= 32) ? 0u : 1u) << "event " << id;
  }
}

TEST_F(PerfLog, ADisabledEventIsNeitherWrittenNorBuilt) {
  only({});
  for (const WriterCase& c : writerCases()) c.call();
  EXPECT_TRUE(FakeEtw::writes.empty());
}

TEST_F(PerfLog, DescriptorsCarryTheChannelKeywordButEvent16) {
  for (const auto& row : Events::kEvents) {
    const bool inChannel = row.descriptor.Id != 16;
    EXPECT_EQ(row.descriptor.Channel, inChannel ? 16 : 0) << row.descriptor.Id;
    EXPECT_EQ((row.descriptor.Keyword & Events::kChannelKeyword) != 0, inChannel) << row.descriptor.Id;
    EXPECT_EQ(row.descriptor.Version, 0);
  }
  // A few rows by hand: the assertion event, the end of a command, the lock event.
  EXPECT_TRUE(sameDescriptor(Events::kEvent45, {45, 0, 16, 2, 12, 23, 0x8000000000000003ULL}));
  EXPECT_TRUE(sameDescriptor(Events::kEvent16, {16, 0, 0, 16, 11, 8, 0x3ULL}));
  EXPECT_TRUE(sameDescriptor(Events::kEvent42, {42, 0, 16, 17, 15, 22, 0x8000000000000082ULL}));
  EXPECT_TRUE(sameDescriptor(Events::kEvent221, {221, 0, 16, 19, 11, 63, 0x8000000000000400ULL}));
}

TEST_F(PerfLog, EnabledTestsAskForTheirEvents) {
  const struct {
    const char* what;
    bool (*test)();
    std::set<USHORT> ids;
  } cases[] = {
      {"InvokeCommand", &PerfLog_IsInvokeCommandEventEnabled, {200}},
      {"InvokeLisp", &PerfLog_IsInvokeLispEventEnabled, {205}},
      {"SysvarList", &PerfLog_IsSysvarListEventEnabled, {39}},
      {"QrsMainThread", &PerfLog_IsQrsMainThreadEventEnabled, {86}},
      {"StuffCommandThroat", &PerfLog_IsStuffCommandThroatEventEnabled, {213}},
      {"PointCloud", &PerfLog_IsPointCloudEventEnabled, {218, 219, 220, 221}},
      {"Generic", &PerfLog_IsGenericEventEnabled, {225}},
      {"DMDriverFPS", &PerfLog_IsDMDriverFPSEventEnabled, {224}},
      {"SelectionSet", &PerfLog_IsSelectionSetEventEnabled, {226}},
      {"MouseHasMoved", &PerfLog_IsMouseHasMovedEventEnabled, {228}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& row : Events::kEvents) {
      only({row.descriptor.Id});
      EXPECT_EQ(c.test(), c.ids.count(row.descriptor.Id) == 1) << "only event " << row.descriptor.Id;
    }
  }
}

int gClassListCalls = 0;
void classList() {
  ++gClassListCalls;
  // What a host's callback does: name every class, which must not run the callback again.
  PerfLog_WriteMxRxClassLifetimeEvent(kCls, L"MxDbLine", true);
}

TEST_F(PerfLog, ClassListRunsOncePerEnableNotificationBeforeTheEvent) {
  gClassListCalls = 0;
  only({});
  PerfLog_RegisterMxRxClassListCallback(&classList);  // armed at once
  only({7, 8, 37});
  PerfLog_WriteObjectRecordInEvent(kCls, true);
  EXPECT_EQ(gClassListCalls, 1);
  ASSERT_EQ(FakeEtw::writes.size(), 2u);
  EXPECT_EQ(FakeEtw::writes[0].descriptor.Id, 37);  // the class names come first
  EXPECT_EQ(FakeEtw::writes[1].descriptor.Id, 7);
  PerfLog_WriteObjectRecordInEvent(kCls, false);
  EXPECT_EQ(gClassListCalls, 1);

  FakeEtw::notify(0);  // disable: nothing armed
  PerfLog_WriteObjectRecordInEvent(kCls, true);
  EXPECT_EQ(gClassListCalls, 1);
  FakeEtw::notify(1);  // a trace enables the provider
  FakeEtw::notify(2);  // and asks for its state: still one arming
  PerfLog_WriteObjectRecordInEvent(kCls, true);
  PerfLog_WriteObjectRecordInEvent(kCls, true);
  EXPECT_EQ(gClassListCalls, 2);

  // While the gate event is off the callback neither runs nor loses its arming.
  FakeEtw::notify(1);
  only({8, 37});
  PerfLog_WriteObjectRecordInEvent(kCls, false);
  EXPECT_EQ(gClassListCalls, 2);
  only({90, 37});
  PerfLog_WriteMxGiDrawableWorldDrawEvent(kCls, true);
  EXPECT_EQ(gClassListCalls, 3);
}

TEST_F(PerfLog, ClassListIsStoredOnlyWhileClassEventsAreOff) {
  gClassListCalls = 0;
  only({37});
  PerfLog_RegisterMxRxClassListCallback(&classList);  // ignored: a trace already has them
  FakeEtw::notify(1);
  PerfLog_WriteMxRxClassLifetimeEvent(kCls, L"x", true);
  EXPECT_EQ(gClassListCalls, 0);
  only({});
  PerfLog_RegisterMxRxClassListCallback(&classList);
  PerfLog_RegisterMxRxClassListCallback(nullptr);  // cleared again
  only({37});
  FakeEtw::notify(1);
  PerfLog_WriteMxRxClassLifetimeEvent(kCls, L"x", true);
  EXPECT_EQ(gClassListCalls, 0);
}

int gRegenStarts = 0, gRegenEnds = 0;

TEST_F(PerfLog, OnlyTheFirstRegenerationAfterADocumentOpenIsReported) {
  gRegenStarts = gRegenEnds = 0;
  PerfLogHelper_SetTelemetryRegenStartReporterCallback([] { ++gRegenStarts; });
  PerfLogHelper_SetTelemetryRegenEndReporterCallback([] { ++gRegenEnds; });
  PerfLog_WriteTRegenAllEvent(true);  // no document opened yet
  PerfLog_WriteTRegenAllEvent(false);
  EXPECT_EQ(gRegenStarts + gRegenEnds, 0);

  PerfLog_WriteOpenDocumentEvent(L"a.dwg", true);
  for (int i = 0; i < 2; ++i) {
    PerfLog_WriteTRegenAllEvent(true);
    PerfLog_WriteTRegenAllEvent(false);
  }
  EXPECT_EQ(gRegenStarts, 1);
  EXPECT_EQ(gRegenEnds, 1);

  // An open without a name, or an end, opens nothing; reporters run even with tracing off.
  PerfLog_WriteOpenDocumentEvent(nullptr, true);
  PerfLog_WriteOpenDocumentEvent(L"", true);
  PerfLog_WriteOpenDocumentEvent(L"b.dwg", false);
  PerfLog_WriteTRegenAllEvent(true);
  PerfLog_WriteTRegenAllEvent(false);
  EXPECT_EQ(gRegenStarts, 1);
  only({});
  PerfLog_WriteOpenDocumentEvent(L"c.dwg", true);
  PerfLog_WriteTRegenAllEvent(true);
  PerfLog_WriteTRegenAllEvent(false);
  EXPECT_EQ(gRegenStarts, 2);
  EXPECT_EQ(gRegenEnds, 2);
}

TEST(GenericPayload, Escaping) {
  using Tessmark::Meridox::PAL::PerfLog::escapeGenericPayload;
  std::wstring ones;
  for (int i = 0; i < 512; ++i) ones += L"\\x1,";
  const struct {
    const char* what;
    std::wstring payload, written;
  } cases[] = {
      {"printable, read up to 1024", std::wstring(3000, L'p'), std::wstring(1024, L'p')},
      {"CR LF", L"a\r\nb", L"a\\xd,\\xa,b"},
      {"lower-case hex without zeros", std::wstring(L"\x1f\x01 \x7f"), L"\\x1f,\\x1, \x7f"},
      {"1000 control characters cut to 2047", std::wstring(1000, L'\x01'), ones.substr(0, 2047)},
      {"an escape that no longer fits ends it",
       std::wstring(511, L'\x01') + L"\x1f" + L"zz", ones.substr(0, 511 * 4)},
      {"a NUL ends the payload", std::wstring(L"ab\0cd", 5), L"ab"},
      {"empty", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeGenericPayload(c.payload), c.written) << c.what;
}

TEST_F(PerfLog, GenericEventWritesTheEscapedPayloadOnlyWhenEnabled) {
  only({});
  PerfLog_WriteGenericEvent(L"k", L"x");
  EXPECT_TRUE(FakeEtw::writes.empty());
  only({225});
  const std::wstring controls(1000, L'\x02');
  PerfLog_WriteGenericEvent(L"k\n", controls.c_str());
  ASSERT_EQ(FakeEtw::writes.size(), 1u);
  EXPECT_EQ(fieldText(FakeEtw::writes[0].fields[0]), z(L"k\n"));  // the kind is not escaped
  const std::wstring payload = fieldText(FakeEtw::writes[0].fields[1]);
  ASSERT_EQ(payload.size(), 2048u);
  EXPECT_EQ(payload.substr(0, 8), L"\\x2,\\x2,");
  EXPECT_EQ(payload.back(), L'\0');
}

TEST_F(PerfLog, GenericEventReadsNoFurtherThanItsFirst1024Characters) {
  // 1024 characters that end where readable memory ends, with no terminator: the writer
  // must not look past them.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const SIZE_T page = system.dwPageSize;
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
  auto* payload = reinterpret_cast<wchar_t*>(base + page) - 1024;
  std::fill(payload, payload + 1024, L'p');
  only({225});
  EXPECT_TRUE(Tessmark::Meridox::PAL::SEH::callWithSEH([&] { PerfLog_WriteGenericEvent(L"k", payload); }));
  VirtualFree(base, 0, MEM_RELEASE);
  ASSERT_EQ(FakeEtw::writes.size(), 1u);
  EXPECT_EQ(fieldText(FakeEtw::writes[0].fields[1]), z(std::wstring(1024, L'p')));
}

int gSilencedHandlerCalls = 0;

TEST_F(PerfLog, EveryAssertionPastTheNestingCheckIsTraced) {
  gSilencedHandlerCalls = 0;
  mxutSetAssertHandler([](const wchar_t*, const wchar_t*, int, const wchar_t*, const wchar_t*) {
    ++gSilencedHandlerCalls;
    mxutAssertMessage(L"nested", L"n.cpp", 1, nullptr);  // dropped: no event
    return 0;
  });
  Tessmark::Meridox::PAL::Diagnostics::suppressedAssertLines().add(120);
  mxutAssertMessage(L"a", L"one.cpp", 120, nullptr);  // silenced: traced, not handled
  mxutAssertMessage(L"b", L"two.cpp", 121, L"st");
  mxutSetAssertHandler(nullptr);
  EXPECT_EQ(gSilencedHandlerCalls, 1);
  ASSERT_EQ(FakeEtw::writes.size(), 2u);
  EXPECT_TRUE(sameDescriptor(FakeEtw::writes[0].descriptor, Events::kEvent45));
  EXPECT_EQ(fieldText(FakeEtw::writes[0].fields[0]), z(L"Failed:  a.\n\nFile: \"one.cpp\".  Line: 120."));
  EXPECT_EQ(fieldText(FakeEtw::writes[1].fields[0]),
            z(L"Failed:  b.\nStatus:  st.\n\nFile: \"two.cpp\".  Line: 121."));
}

namespace Diag = Tessmark::Meridox::PAL::Diagnostics;

// The default handler over a box that answers Ignore and a Shift key that the test holds.
class DefaultHandler : public ::testing::Test {
protected:
  static inline std::vector<std::wstring> boxTexts;
  static inline std::vector<std::wstring> boxCaptions;
  static inline std::vector<UINT> boxStyles;
  static inline int answer = IDIGNORE;
  static inline bool shift = true;

  void SetUp() override {
    FakeEtw::install();
    boxTexts.clear();
    boxCaptions.clear();
    boxStyles.clear();
    answer = IDIGNORE;
    shift = true;
    saved_ = Diag::dialogCalls();
    Diag::dialogCalls() = {[](HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
                             boxTexts.push_back(text);
                             boxCaptions.push_back(caption);
                             boxStyles.push_back(style);
                             return answer;
                           },
                           [](int key) -> SHORT { return key == VK_SHIFT && shift ? SHORT(0x8000) : SHORT(0); }};
    previousDialog_ = mxutSetAssertDia(1);
    mxutSetAssertHandler(nullptr);
  }
  void TearDown() override {
    Diag::dialogCalls() = saved_;
    mxutSetAssertDia(previousDialog_);
  }

private:
  Diag::DialogCalls saved_{};
  int previousDialog_ = 0;
};

TEST_F(DefaultHandler, ShiftIgnoreSilencesTheLineInEveryFileButStillTracesIt) {
  mxutAssertMessage(L"first", L"a.cpp", 7120, nullptr);
  ASSERT_EQ(boxTexts.size(), 1u);
  EXPECT_EQ(boxTexts[0], L"Failed:  first.\n\nFile: \"a.cpp\".  Line: 7120.");
  EXPECT_EQ(boxCaptions[0], L"ASSERT Error.  Shift-Ignore to suppress");
  EXPECT_EQ(boxStyles[0], UINT(MB_TASKMODAL | MB_ICONHAND | MB_ABORTRETRYIGNORE));
  mxutAssertMessage(L"again", L"other.cpp", 7120, nullptr);
  EXPECT_EQ(boxTexts.size(), 1u);
  EXPECT_EQ(FakeEtw::writes.size(), 2u);  // both traced

  // Ignore without Shift, and a box that failed to show, silence nothing.
  shift = false;
  mxutAssertMessage(L"plain", L"a.cpp", 7121, nullptr);
  answer = -1;
  shift = true;
  mxutAssertMessage(L"plain", L"a.cpp", 7121, nullptr);
  answer = IDIGNORE;
  mxutAssertMessage(L"plain", L"a.cpp", 7121, nullptr);
  mxutAssertMessage(L"plain", L"a.cpp", 7121, nullptr);
  EXPECT_EQ(boxTexts.size(), 4u);
}

TEST_F(DefaultHandler, AtMostFiftyLinesAreSilenced) {
  // Fill what is left of the list; one line more still shows its box every time.
  auto& lines = Diag::suppressedAssertLines();
  for (int line = 8000; lines.size() < lines.kCapacity; ++line)
    mxutAssertMessage(L"fill", L"f.cpp", line, nullptr);
  const std::size_t shown = boxTexts.size();
  mxutAssertMessage(L"over", L"f.cpp", 9999, nullptr);
  mxutAssertMessage(L"over", L"f.cpp", 9999, nullptr);
  EXPECT_EQ(boxTexts.size(), shown + 2);
}

TEST_F(DefaultHandler, WithTheDialogOffNoBoxIsShown) {
  mxutSetAssertDia(0);
  mxutAssertMessage(L"quiet", L"q.cpp", 6001, nullptr);
  EXPECT_TRUE(boxTexts.empty());
  EXPECT_EQ(FakeEtw::writes.size(), 1u);
}

// A pending WM_QUIT would close the box at once (on Windows; Wine's box ignores it): it is held
// back while the box is shown and pending again, with its exit code, once the box has closed.
TEST_F(DefaultHandler, APendingQuitIsHeldBackWhileTheBoxIsShown) {
  static int quitsSeenByTheBox;
  quitsSeenByTheBox = -1;
  Diag::dialogCalls().messageBox = [](HWND, LPCWSTR, LPCWSTR, UINT) {
    MSG pending;
    quitsSeenByTheBox = PeekMessageW(&pending, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) ? 1 : 0;
    return IDIGNORE;
  };
  shift = false;
  PostQuitMessage(7);
  EXPECT_EQ(Diag::assertMessage(L"with quit", Diag::kAssertShowDialog), Diag::kAssertContinue);
  EXPECT_EQ(quitsSeenByTheBox, 0) << "the box saw the quit message";
  MSG quit;
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit message was lost";
  EXPECT_EQ(quit.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "posted twice";
}

}  // namespace
