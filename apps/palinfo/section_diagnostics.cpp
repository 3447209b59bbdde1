// [diagnostics]: the event provider as registered and carried by the library, which of its
// events a trace has enabled, and the assertion switches. `seh <fault>` causes one fault under
// the library's exception guard and shows what the guard reports.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <float.h>
#include <functional>
#include <stdexcept>
#include <string>

#include "pal/diagnostics.h"
#include "pal/perflog.h"
#include "pal/settings.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace Diagnostics = Tessmark::Meridox::PAL::Diagnostics;
namespace SEH = Tessmark::Meridox::PAL::SEH;
namespace Settings = Tessmark::Meridox::PAL::Settings;

const wchar_t* yesNo(bool value) { return value ? L"yes" : L"no"; }

std::wstring hex(std::uint64_t value) {
  // The longest result is 0x, sixteen digits and the terminator, 19 characters in all.
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The provider's GUID and the number of events, from the binary manifest the library carries.
void manifestFields() {
  // GetModuleHandleW finds the library only if it is already loaded and adds no reference, so
  // there is nothing to release. A null handle, a missing resource and a wrong signature all end
  // in the same "(missing)" field.
  HMODULE library = GetModuleHandleW(L"MxPal.dll");
  HRSRC found = library ? FindResourceW(library, MAKEINTRESOURCEW(1), L"WEVT_TEMPLATE") : nullptr;
  const DWORD size = found ? SizeofResource(library, found) : 0;
  const auto* data = found ? static_cast<const unsigned char*>(LockResource(LoadResource(library, found))) : nullptr;
  // 36 bytes is the least the fixed reads below need: the GUID takes bytes 16 to 31 and the
  // provider offset bytes 32 to 35.
  if (!data || size < 36 || std::memcmp(data, "CRIM", 4) != 0) {
    field(L"manifest", L"(missing)");
    return;
  }
  GUID guid;
  std::memcpy(&guid, data + 16, sizeof guid);
  wchar_t text[64];
  std::swprintf(text, 64, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  field(L"provider GUID", text);
  std::uint32_t provider = 0, elements = 0, events = 0, count = 0;
  // Offsets in the manifest count from its start. The provider block has a 20-byte header with the
  // element count at byte 12, followed by one 8-byte entry per element. If the header does not
  // fit, elements stays 0, the loop is skipped and the count prints as 0.
  std::memcpy(&provider, data + 32, 4);
  if (provider + 20 <= size) std::memcpy(&elements, data + provider + 12, 4);
  // An entry's first four bytes hold the element's offset, and entry i ends at provider + 28 + 8 *
  // i: with provider at 100, the first ends at 128 and the second at 136.
  for (std::uint32_t i = 0; i < elements && provider + 28 + 8 * i <= size; ++i) {
    std::uint32_t at = 0;
    std::memcpy(&at, data + provider + 20 + 8 * i, 4);
    // Zero can stand for "no event table" because offset 0 holds the CRIM signature. The 12 bytes
    // required cover the EVNT mark and the event count at byte 8, which is read after the loop.
    if (at + 12 <= size && std::memcmp(data + at, "EVNT", 4) == 0) events = at;
  }
  if (events) std::memcpy(&count, data + events + 8, 4);
  field(L"manifest events", std::to_wstring(count));
}

int diagnosticsSection() {
  field(L"event provider", L"Tessmark-Meridox");
  field(L"registered", yesNo(PerfLog_IsProviderRegistered()));
  manifestFields();
  std::wstring enabled;
  // The table holds function pointers rather than results, so each event is asked about when the
  // section runs and the answer reflects the traces active at that moment.
  const struct {
    const wchar_t* name;
    bool (*test)();
  } tests[] = {{L"InvokeCommand", &PerfLog_IsInvokeCommandEventEnabled},
               {L"InvokeLisp", &PerfLog_IsInvokeLispEventEnabled},
               {L"SysvarList", &PerfLog_IsSysvarListEventEnabled},
               {L"QrsMainThread", &PerfLog_IsQrsMainThreadEventEnabled},
               {L"StuffCommandThroat", &PerfLog_IsStuffCommandThroatEventEnabled},
               {L"PointCloud", &PerfLog_IsPointCloudEventEnabled},
               {L"Generic", &PerfLog_IsGenericEventEnabled},
               {L"DMDriverFPS", &PerfLog_IsDMDriverFPSEventEnabled},
               {L"SelectionSet", &PerfLog_IsSelectionSetEventEnabled},
               {L"MouseHasMoved", &PerfLog_IsMouseHasMovedEventEnabled}};
  for (const auto& t : tests)
    if (t.test()) enabled += (enabled.empty() ? L"" : L", ") + std::wstring(t.name);
  field(L"enabled by a trace", enabled.empty() ? L"(none)" : enabled);
  field(L"assertion box", mxutGetAssertDia() ? L"on" : L"off (SABLEX_LOG_ASSERT was set at load)");
  field(L"SABLEX_LOG_ASSERT", Settings::envVars().exists(L"SABLEX_LOG_ASSERT") ? L"set" : L"not set");
  field(L"PAL_LOG_ASSERTS", Settings::envVars().exists(L"PAL_LOG_ASSERTS")
                                ? L"set (assertions append to <executable>.err)"
                                : L"not set (no assertion log)");
  field(L"process id", std::to_wstring(Diagnostics::getProcessID()));
  field(L"private bytes", std::to_wstring(Diagnostics::getMemoryUsage()));
  return kOk;
}

// These stay zero for the whole run. They are volatile so that the compiler has to read them and
// cannot work out the fault in advance and drop or replace it.
volatile ULONG_PTR gNullBase = 0;
volatile int gZero = 0;
volatile double gZeroDouble = 0.0;

// Uses up the stack, over 4096 bytes per call. The addition after the recursive call keeps it from
// becoming a loop through tail-call optimisation, and the volatile gZero test gives the compiler
// an exit it cannot rule out.
int deepen(int depth) {
  volatile char block[4096];
  block[0] = static_cast<char>(depth);
  if (gZero != 0) return block[0];
  return deepen(depth + 1) + block[0];
}

void floatDivide() {
  unsigned previous = 0, ignored = 0;
  // A zero mask only reads the control word. Floating-point exceptions are normally masked, and
  // the division would then quietly give infinity; clearing _EM_ZERODIVIDE makes it trap.
  _controlfp_s(&previous, 0, 0);
  _controlfp_s(&ignored, previous & ~_EM_ZERODIVIDE, _MCW_EM);
  // Restores the saved exception mask when the scope is left, so later floating-point code does
  // not trap. The sticky status flags are cleared first, so that no flag from this division is
  // pending when the mask changes.
  struct Restore {
    unsigned cw;
    ~Restore() {
      _clearfp();
      unsigned ignored = 0;
      _controlfp_s(&ignored, cw, _MCW_EM);
    }
  } restore{previous};
  volatile double result = 1.0 / gZeroDouble;
  (void)result;
}

const struct Fault {
  const wchar_t* name;
  void (*cause)();
} kFaults[] = {
    {L"read", [] { (void)*reinterpret_cast<volatile int*>(gNullBase + 0x10); }},
    {L"write", [] { *reinterpret_cast<volatile int*>(gNullBase + 0x20) = 1; }},
    {L"divide", [] { volatile int r = 7 / gZero; (void)r; }},  // not 1: GCC turns 1 / x into a compare
    {L"float", &floatDivide},
    {L"breakpoint", [] { DebugBreak(); }},
    {L"illegal", [] { asm volatile("ud2"); }},
    {L"stack", [] { deepen(0); }},
    {L"cpp", [] { throw std::runtime_error("palinfo"); }},
};

// The list follows kFaults, so a new fault shows up in the error messages by itself. The usage
// text in the registration below is written out by hand and has to be extended separately.
std::wstring faultNames() {
  std::wstring names;
  for (const Fault& f : kFaults) names += std::wstring(names.empty() ? L"" : L"|") + f.name;
  return names + L"|0x<code>";
}

int sehCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"usage: seh <" + faultNames() + L">");
    return kUsage;
  }
  // An empty function means that no named fault matched, and the argument is then tried as a
  // hexadecimal exception code.
  std::function<void()> body;
  for (const Fault& f : kFaults)
    if (args[0] == f.name) body = f.cause;
  if (!body) {
    wchar_t* end = nullptr;
    const unsigned long code = std::wcstoul(args[0].c_str(), &end, 16);
    // wcstoul would also take digits without a prefix, so 0x is demanded here. The length test
    // refuses a bare "0x" and the end test refuses trailing text: "0xE0000001" passes, "E0000001"
    // and "0x12zz" do not.
    if (args[0].rfind(L"0x", 0) != 0 || args[0].size() < 3 || !end || *end != L'\0') {
      error(L"unknown fault " + quoted(args[0]) + L" (one of " + faultNames() + L")");
      return kUsage;
    }
    body = [code] { RaiseException(static_cast<DWORD>(code), 0, 0, nullptr); };
  }
  SEH::ExceptionInformation info;
  // A true result means the body ran to its end. That counts as failure, since the command exists
  // to provoke a fault and show what was caught.
  if (SEH::callWithSEH(body, info)) {
    field(L"caught", L"nothing");
    return kFailed;
  }
  field(L"caught", info.name);
  field(L"code", hex(info.code));
  field(L"message", SEH::getExceptionMessage(info));
  return kOk;
}

const bool registered =
    addSection({L"diagnostics", L"the event provider, its enabled events and the assertion switches",
                diagnosticsSection}) &&
    addCommand({L"seh", L"<read|write|divide|float|breakpoint|illegal|stack|cpp|0x<code>>",
                L"causes one fault under the library's exception guard and names what it caught",
                sehCommand});

}  // namespace
}  // namespace palinfo
