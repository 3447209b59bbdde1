// Structured exceptions: readable names and a guard that catches any exception thrown below it.
//
// GCC has no __try/__except. The guard is a small assembly function whose unwind information
// names a language-specific handler (mxpalSehHandler). In the search phase the handler copies
// the exception and its context into the caller's record and unwinds the stack to the guard's
// own frame with RtlUnwindEx, resuming at the guard's landing label with a result of 1 (a
// stack overflow resumes there directly: see the handler). GCC's own C++ exceptions are
// declined so that its unwinder keeps working; a C++ exception thrown by the body is caught by
// a try/catch inside the guard instead.
#include <windows.h>

#include <float.h>
#include <malloc.h>

#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <span>
#include <string>

#include "diagnostics/seh_names.h"
#include "pal/diagnostics.h"

namespace {

// What the handler fills in for the guard's caller.
struct GuardRecord {
  EXCEPTION_RECORD record;
  CONTEXT context;
};

struct BodyCall {
  const std::function<void()>* body;
  bool threwCpp;
};

}  // namespace

extern "C" {
// rcx: function, rdx: its argument, r8: GuardRecord*. Returns 0, or 1 after an exception.
int mxpalSehGuard(void (*function)(void*), void* argument, GuardRecord* record);
extern char mxpalSehLanding[];
EXCEPTION_DISPOSITION mxpalSehHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                      CONTEXT* context, DISPATCHER_CONTEXT* dispatcher);
}

// The guard's frame keeps every non-volatile register (eight pushed, xmm6 to xmm15 at 48), so
// that its landing label can restore them all whichever way it is reached. Below them: 32
// bytes of shadow space for the callee and the record pointer at 32. The establisher frame is
// rsp after the prologue.
asm(R"(
    .text
    .p2align 4
    .globl mxpalSehGuard
    .def mxpalSehGuard; .scl 2; .type 32; .endef
    .seh_proc mxpalSehGuard
mxpalSehGuard:
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $216, %rsp
    .seh_stackalloc 216
    movaps %xmm6, 48(%rsp)
    .seh_savexmm %xmm6, 48
    movaps %xmm7, 64(%rsp)
    .seh_savexmm %xmm7, 64
    movaps %xmm8, 80(%rsp)
    .seh_savexmm %xmm8, 80
    movaps %xmm9, 96(%rsp)
    .seh_savexmm %xmm9, 96
    movaps %xmm10, 112(%rsp)
    .seh_savexmm %xmm10, 112
    movaps %xmm11, 128(%rsp)
    .seh_savexmm %xmm11, 128
    movaps %xmm12, 144(%rsp)
    .seh_savexmm %xmm12, 144
    movaps %xmm13, 160(%rsp)
    .seh_savexmm %xmm13, 160
    movaps %xmm14, 176(%rsp)
    .seh_savexmm %xmm14, 176
    movaps %xmm15, 192(%rsp)
    .seh_savexmm %xmm15, 192
    .seh_endprologue
    .seh_handler mxpalSehHandler, @except
    movq %r8, 32(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    .globl mxpalSehLanding
mxpalSehLanding:
    movaps 48(%rsp), %xmm6
    movaps 64(%rsp), %xmm7
    movaps 80(%rsp), %xmm8
    movaps 96(%rsp), %xmm9
    movaps 112(%rsp), %xmm10
    movaps 128(%rsp), %xmm11
    movaps 144(%rsp), %xmm12
    movaps 160(%rsp), %xmm13
    movaps 176(%rsp), %xmm14
    movaps 192(%rsp), %xmm15
    addq $216, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    ret
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION mxpalSehHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                                 CONTEXT* context,
                                                 DISPATCHER_CONTEXT* dispatcher) {
  // Unwinding (ours or someone else's) passes through: nothing to do.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  // GCC's C++ throw, unwind and forced-unwind codes belong to its own unwinder.
  switch (record->ExceptionCode) {
    case 0x20474343:
    case 0x21474343:
    case 0x22474343:
      return ExceptionContinueSearch;
  }
  auto* guard = *reinterpret_cast<GuardRecord**>(static_cast<char*>(establisherFrame) + 32);
  // Copied now: both live in frames that the unwind below gives up.
  std::memcpy(&guard->record, record, sizeof *record);
  if (context)
    std::memcpy(&guard->context, context, sizeof *context);
  else
    std::memset(&guard->context, 0, sizeof guard->context);
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW && context) {
    // What is left of the stack cannot carry an unwind: resume straight at the landing label
    // on the guard's frame, which restores the registers the guard saved. The frames in
    // between are abandoned without their cleanups.
    context->Rsp = reinterpret_cast<DWORD64>(establisherFrame);
    context->Rip = reinterpret_cast<DWORD64>(mxpalSehLanding);
    context->Rax = 1;
    return ExceptionContinueExecution;
  }
  RtlUnwindEx(establisherFrame, mxpalSehLanding, record, reinterpret_cast<PVOID>(1), context,
              dispatcher->HistoryTable);
  return ExceptionContinueSearch;  // not reached
}

namespace Tessmark::Meridox::PAL::SEH {
namespace {

void runBody(void* argument) {
  auto* call = static_cast<BodyCall*>(argument);
  try {
    (*call->body)();  // an empty body throws std::bad_function_call, caught here
  } catch (...) {
    call->threwCpp = true;
  }
}

// The code of a language (C++) exception.
constexpr DWORD kLanguageException = 0xE06D7363;

// false after an exception; record then describes it.
bool guarded(const std::function<void()>& body, GuardRecord& guard) {
  BodyCall call{&body, false};
  if (mxpalSehGuard(&runBody, &call, &guard) != 0) {
    // The stack is unwound to here; an overflow used up the guard page, so set it again for
    // the next one.
    if (guard.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    return false;
  }
  if (call.threwCpp) {
    // Reported as the language exception it is, without an address of its own.
    std::memset(&guard.record, 0, sizeof guard.record);
    guard.record.ExceptionCode = kLanguageException;
    return false;
  }
  return true;
}

struct NamedCode {
  DWORD code;
  bool clearFloat;
  const wchar_t* name;
};
constexpr NamedCode kNames[] = {
    {0x80000003, false, L"BreakPoint"},
    {0xC000008D, true, L"Float Denormal"},
    {0xC000008E, true, L"Float Divide by Zero"},
    {0xC0000090, true, L"Float Invalid Operation"},
    {0xC0000093, true, L"Float Underflow"},
    {0xC0000091, true, L"Float Overflow"},
    {0xC0000094, false, L"Integer Divide By Zero"},
    {0xC000001D, false, L"Illegal Instruction"},
    {0xC00000FD, false, L"Stack Overflow"},
};

// The delay-load helper's record (delayimp.h): the DLL name follows the size, the descriptor
// and the import address.
struct DelayLoadInfoHead {
  DWORD cb;
  const void* descriptor;
  void* importAddress;
  const char* dllName;
};

}  // namespace

std::size_t exceptionNameTo(const EXCEPTION_POINTERS* pointers, std::span<wchar_t> out) {
  if (out.empty()) return 0;
  out[0] = L'\0';
  if (!pointers || !pointers->ExceptionRecord) return 0;
  auto written = [&](int n) { return n < 0 ? std::size_t(0) : std::size_t(n); };
  const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
  switch (r.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
      if (r.NumberParameters < 2) break;
      return written(std::swprintf(out.data(), out.size(), L"Access Violation %ls 0x%04x",
                                   r.ExceptionInformation[0] != 0 ? L"Writing" : L"Reading",
                                   static_cast<unsigned>(r.ExceptionInformation[1] & 0xFFFFFFFFu)));
    }
    case 0xC06D007E:
    case 0xC06D007F: {
      // Raised by anyone, not only the delay-load helper: trust nothing that is missing.
      if (r.NumberParameters < 1 || r.ExceptionInformation[0] == 0) break;
      const auto* info = reinterpret_cast<const DelayLoadInfoHead*>(r.ExceptionInformation[0]);
      if (!info->dllName) break;
      // Widened byte by byte, as the name is ASCII.
      std::size_t n = written(std::swprintf(out.data(), out.size(), L"Delayload \""));
      for (const char* c = info->dllName; *c && n + 1 < out.size(); ++c)
        out[n++] = static_cast<unsigned char>(*c);
      out[n < out.size() ? n : out.size() - 1] = L'\0';
      const int tail = std::swprintf(out.data() + n, out.size() - n, L"\" %ls Not Found",
                                     r.ExceptionCode == 0xC06D007E ? L"Module" : L"Procedure");
      return tail < 0 ? n : n + std::size_t(tail);
    }
    case EXCEPTION_FLT_STACK_CHECK: {
      _clearfp();
      // C1 (bit 9 of the x87 status word) tells overflow from underflow.
      const bool overflow =
          pointers->ContextRecord && (pointers->ContextRecord->FltSave.StatusWord & 0x200) != 0;
      return written(std::swprintf(out.data(), out.size(), L"%ls",
                                   overflow ? L"Floating Point Stack Overflow"
                                            : L"Floating Point Stack Underflow"));
    }
    default:
      for (const NamedCode& n : kNames) {
        if (n.code != r.ExceptionCode) continue;
        if (n.clearFloat) _clearfp();
        return written(std::swprintf(out.data(), out.size(), L"%ls", n.name));
      }
  }
  return written(std::swprintf(out.data(), out.size(), L"%xh", static_cast<unsigned>(r.ExceptionCode)));
}

std::size_t exceptionMessageTo(std::uint32_t code, const wchar_t* name, const void* address,
                               std::span<wchar_t> out) {
  if (out.empty()) return 0;
  const int n = std::swprintf(out.data(), out.size(), L"Unhandled Exception %x (%ls) at address %xh",
                              static_cast<unsigned>(code), name ? name : L"",
                              static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(address) & 0xFFFFFFFFu));
  if (n < 0) {
    out[0] = L'\0';
    return 0;
  }
  return std::size_t(n);
}

std::wstring getExceptionName(const EXCEPTION_POINTERS* pointers) {
  wchar_t text[kExceptionNameUnits];
  const std::size_t n = exceptionNameTo(pointers, text);
  return std::wstring(text, n);
}

std::wstring getExceptionMessage(const ExceptionInformation& info) {
  std::wstring text(info.name.size() + 64, L'\0');
  text.resize(exceptionMessageTo(info.code, info.name.c_str(), info.address, text));
  return text;
}

bool callWithSEH(const std::function<void()>& body) {
  GuardRecord guard;
  return guarded(body, guard);
}

bool callWithSEH(const std::function<void()>& body, ExceptionInformation& info) {
  GuardRecord guard;
  if (guarded(body, guard)) return true;
  // The name is built here, after the unwind, from the copies.
  EXCEPTION_POINTERS pointers{&guard.record, &guard.context};
  info.name = getExceptionName(&pointers);
  info.code = guard.record.ExceptionCode;
  info.address = guard.record.ExceptionAddress;
  return false;
}

bool callWithSEH(const std::function<void()>& body, const std::function<void()>& onException) {
  GuardRecord guard;
  if (guarded(body, guard)) return true;
  onException();  // empty: std::bad_function_call, as documented
  return false;
}

}  // namespace Tessmark::Meridox::PAL::SEH
