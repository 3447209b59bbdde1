// Structured-exception names and the guard, against faults the processor really raises.
#include <gtest/gtest.h>

#include <windows.h>

#include <float.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "pal/diagnostics.h"

namespace {

namespace SEH = Tessmark::Meridox::PAL::SEH;

volatile int gZero = 0;
// Addresses made at run time, so that the compiler neither warns about nor removes the access.
volatile ULONG_PTR gBase = 0;
volatile int* at(ULONG_PTR offset) { return reinterpret_cast<volatile int*>(gBase + offset); }
volatile double gZeroDouble = 0.0;

// Recurses until the stack runs out (gZero is never set).
// Page-sized frames: each is probed before use, so the overflow is met in this code with the
// system's reserve still whole (smaller frames under Wine can meet it inside the system).
int recurse(int depth) {
  volatile char block[4096];
  block[0] = static_cast<char>(depth);
  if (gZero != 0) return block[0];
  return recurse(depth + 1) + block[0];
}

void floatDivide() {
  unsigned previous = 0;
  _controlfp_s(&previous, 0, 0);
  unsigned ignored = 0;
  _controlfp_s(&ignored, previous & ~_EM_ZERODIVIDE, _MCW_EM);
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

extern "C" void mxpalTestKeepsRegisters(void (*run)(), const std::uint64_t* in, std::uint64_t* out);
extern "C" void mxpalTestClobberRegisters();

// mxpalTestKeepsRegisters(run, in, out): loads every non-volatile register from in (rbx, rbp,
// rdi, rsi, r12 to r15, then xmm6 to xmm15), calls run, and stores what they hold afterwards
// into out. mxpalTestClobberRegisters overwrites all of them but rbp (the unwinder may need it
// as a frame pointer) and returns, as no compiled function would.
asm(R"(
    .text
    .p2align 4
    .globl mxpalTestKeepsRegisters
    .def mxpalTestKeepsRegisters; .scl 2; .type 32; .endef
    .seh_proc mxpalTestKeepsRegisters
mxpalTestKeepsRegisters:
    .irp r, rbx, rbp, rdi, rsi, r12, r13, r14, r15
    pushq %\r
    .seh_pushreg %\r
    .endr
    subq $216, %rsp
    .seh_stackalloc 216
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movaps %xmm\n, 48+16*(\n-6)(%rsp)
    .seh_savexmm %xmm\n, 48+16*(\n-6)
    .endr
    .seh_endprologue
    movq %r8, 32(%rsp)
    .set mxpalOffset, 0
    .irp r, rbx, rbp, rdi, rsi, r12, r13, r14, r15
    movq mxpalOffset(%rdx), %\r
    .set mxpalOffset, mxpalOffset+8
    .endr
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movups 64+16*(\n-6)(%rdx), %xmm\n
    .endr
    callq *%rcx
    movq 32(%rsp), %rax
    .set mxpalOffset, 0
    .irp r, rbx, rbp, rdi, rsi, r12, r13, r14, r15
    movq %\r, mxpalOffset(%rax)
    .set mxpalOffset, mxpalOffset+8
    .endr
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movups %xmm\n, 64+16*(\n-6)(%rax)
    movaps 48+16*(\n-6)(%rsp), %xmm\n
    .endr
    addq $216, %rsp
    .irp r, r15, r14, r13, r12, rsi, rdi, rbp, rbx
    popq %\r
    .endr
    ret
    .seh_endproc

    .p2align 4
    .globl mxpalTestClobberRegisters
    .def mxpalTestClobberRegisters; .scl 2; .type 32; .endef
    .seh_proc mxpalTestClobberRegisters
mxpalTestClobberRegisters:
    .seh_endprologue
    .irp r, rbx, rdi, rsi, r12, r13, r14, r15
    movq $-1, %\r
    .endr
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    pcmpeqd %xmm\n, %xmm\n
    .endr
    ret
    .seh_endproc
)");

struct DelayInfo {
  DWORD cb;
  const void* descriptor;
  void* importAddress;
  const char* dllName;
  ULONG_PTR rest[4];
};

TEST(CallWithSEH, NamesEachInducedFault) {
  static const DelayInfo delayInfo{sizeof(DelayInfo), nullptr, nullptr, "missing.dll", {}};
  static const DelayInfo noName{sizeof(DelayInfo), nullptr, nullptr, nullptr, {}};
  const ULONG_PTR withInfo[] = {reinterpret_cast<ULONG_PTR>(&delayInfo)};
  const ULONG_PTR withoutName[] = {reinterpret_cast<ULONG_PTR>(&noName)};
  const ULONG_PTR nullInfo[] = {0};
  const ULONG_PTR twoParameters[] = {1, 0xABCD1234};
  const struct {
    const char* what;
    std::function<void()> body;
    DWORD code;
    std::wstring name;
  } cases[] = {
      {"read", [] { (void)*at(0x10); }, 0xC0000005, L"Access Violation Reading 0x0010"},
      {"write", [] { *at(0x12345) = 1; }, 0xC0000005, L"Access Violation Writing 0x12345"},
      {"divide", [] { volatile int r = 7 / gZero; (void)r; }, 0xC0000094, L"Integer Divide By Zero"},
      {"breakpoint", [] { DebugBreak(); }, 0x80000003, L"BreakPoint"},
      {"illegal", [] { asm volatile("ud2"); }, 0xC000001D, L"Illegal Instruction"},
      {"float divide", &floatDivide, 0xC000008E, L"Float Divide by Zero"},
      {"stack overflow", [] { recurse(0); }, 0xC00000FD, L"Stack Overflow"},
      {"stack overflow again", [] { recurse(0); }, 0xC00000FD, L"Stack Overflow"},
      {"raised, no parameters", [] { RaiseException(0xE0000001, 0, 0, nullptr); }, 0xE0000001, L"e0000001h"},
      {"raised table code", [] { RaiseException(0xC0000091, 0, 0, nullptr); }, 0xC0000091, L"Float Overflow"},
      {"raised language code", [] { RaiseException(0xE06D7363, 0, 0, nullptr); }, 0xE06D7363, L"e06d7363h"},
      {"raised access violation", [=] { RaiseException(0xC0000005, 0, 2, twoParameters); }, 0xC0000005,
       L"Access Violation Writing 0xabcd1234"},
      {"access violation without parameters", [] { RaiseException(0xC0000005, 0, 0, nullptr); }, 0xC0000005,
       L"c0000005h"},
      {"delay-load module", [=] { RaiseException(0xC06D007E, 0, 1, withInfo); }, 0xC06D007E,
       L"Delayload \"missing.dll\" Module Not Found"},
      {"delay-load procedure", [=] { RaiseException(0xC06D007F, 0, 1, withInfo); }, 0xC06D007F,
       L"Delayload \"missing.dll\" Procedure Not Found"},
      // Raised by hand without the helper's record: never read through what is not there.
      {"delay-load, no parameters", [] { RaiseException(0xC06D007E, 0, 0, nullptr); }, 0xC06D007E, L"c06d007eh"},
      {"delay-load, null record", [=] { RaiseException(0xC06D007E, 0, 1, nullInfo); }, 0xC06D007E, L"c06d007eh"},
      {"delay-load, no name", [=] { RaiseException(0xC06D007F, 0, 1, withoutName); }, 0xC06D007F, L"c06d007fh"},
      {"C++ exception", [] { throw std::runtime_error("thrown"); }, 0xE06D7363, L"e06d7363h"},
      {"C++ int", [] { throw 5; }, 0xE06D7363, L"e06d7363h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SEH::ExceptionInformation info;
    EXPECT_FALSE(SEH::callWithSEH(c.body, info));
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.name, c.name);
    // Every structured exception has its address; a C++ one caught inside the guard has none.
    if (c.code != 0xE06D7363 || std::strcmp(c.what, "raised language code") == 0) {
      EXPECT_NE(info.address, nullptr);
    }
  }
}

bool gGuardResult = true;

// The guard's caller finds every non-volatile register as it left it, whether the exception was
// unwound to the guard or (a stack overflow) resumed on its frame, although the body wrecked
// them all first.
TEST(CallWithSEH, KeepsTheCallersNonVolatileRegisters) {
  const struct {
    const char* what;
    void (*run)();
  } cases[] = {
      {"access violation",
       [] { gGuardResult = SEH::callWithSEH([] { mxpalTestClobberRegisters(); (void)*at(0x40); }); }},
      {"stack overflow", [] { gGuardResult = SEH::callWithSEH([] { mxpalTestClobberRegisters(); recurse(0); }); }},
  };
  std::uint64_t in[28];
  for (int i = 0; i < 28; ++i) in[i] = 0x5EC0DE0000000000ULL + 0x0101010101ULL * (i + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t out[28] = {};
    gGuardResult = true;
    mxpalTestKeepsRegisters(c.run, in, out);
    EXPECT_FALSE(gGuardResult);
    const char* names[] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]) << names[i];
    for (int i = 8; i < 28; ++i) EXPECT_EQ(out[i], in[i]) << "xmm" << 6 + (i - 8) / 2 << (i % 2 ? " high" : " low");
  }
}

TEST(CallWithSEH, ReturnsTrueAndLeavesInfoAloneWithoutAnException) {
  int ran = 0;
  SEH::ExceptionInformation info{L"untouched", 7, &ran};
  EXPECT_TRUE(SEH::callWithSEH([&] { ++ran; }, info));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(info.name, L"untouched");
  EXPECT_TRUE(SEH::callWithSEH([&] { ++ran; }));
  int handled = 0;
  EXPECT_TRUE(SEH::callWithSEH([&] { ++ran; }, [&] { ++handled; }));
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(handled, 0);
}

TEST(CallWithSEH, OnExceptionRunsAfterTheUnwindAndEmptyCallablesFail) {
  int handled = 0;
  EXPECT_FALSE(SEH::callWithSEH([] { DebugBreak(); }, [&] { ++handled; }));
  EXPECT_EQ(handled, 1);
  // An empty body throws inside the guard; an empty handler throws to the caller.
  EXPECT_FALSE(SEH::callWithSEH(std::function<void()>()));
  EXPECT_THROW(SEH::callWithSEH([] { DebugBreak(); }, std::function<void()>()), std::bad_function_call);
  EXPECT_TRUE(SEH::callWithSEH([] {}, std::function<void()>()));
}

TEST(CallWithSEH, NestedGuardsEachCatchTheirOwn) {
  SEH::ExceptionInformation inner, outer;
  bool innerResult = true;
  int afterInner = 0;
  EXPECT_FALSE(SEH::callWithSEH(
      [&] {
        innerResult = SEH::callWithSEH([] { (void)*at(0x30); }, inner);
        ++afterInner;
        RaiseException(0xE0000002, 0, 0, nullptr);
      },
      outer));
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(afterInner, 1);
  EXPECT_EQ(inner.name, L"Access Violation Reading 0x0030");
  EXPECT_EQ(outer.code, 0xE0000002u);
  // A C++ exception below a guard that catches it itself never reaches the guard.
  EXPECT_TRUE(SEH::callWithSEH([] {
    try {
      throw std::logic_error("inside");
    } catch (const std::logic_error&) {
    }
  }));
}

TEST(ExceptionName, FloatStackCheckReadsC1OfTheStatusWord) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xC0000092;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  context.FltSave.ControlWord = 0x037F;  // precision control set, as it always is
  context.FltSave.StatusWord = 0;
  EXPECT_EQ(SEH::getExceptionName(&pointers), L"Floating Point Stack Underflow");
  context.FltSave.StatusWord = 0x200;
  EXPECT_EQ(SEH::getExceptionName(&pointers), L"Floating Point Stack Overflow");
  pointers.ContextRecord = nullptr;
  EXPECT_EQ(SEH::getExceptionName(&pointers), L"Floating Point Stack Underflow");
}

TEST(ExceptionName, TableCodesAndUnknownCodes) {
  const struct {
    DWORD code;
    const wchar_t* name;
  } cases[] = {{0x80000003, L"BreakPoint"},       {0xC000008D, L"Float Denormal"},
               {0xC000008E, L"Float Divide by Zero"}, {0xC0000090, L"Float Invalid Operation"},
               {0xC0000093, L"Float Underflow"},  {0xC0000091, L"Float Overflow"},
               {0xC0000094, L"Integer Divide By Zero"}, {0xC000001D, L"Illegal Instruction"},
               {0xC00000FD, L"Stack Overflow"},   {0xE06D7363, L"e06d7363h"},
               {0x1, L"1h"}};
  for (const auto& c : cases) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = c.code;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXPECT_EQ(SEH::getExceptionName(&pointers), c.name);
  }
}

TEST(ExceptionMessage, CodeNameAndLow32BitsOfTheAddress) {
  const SEH::ExceptionInformation info{L"Integer Divide By Zero", 0xC0000094,
                                       reinterpret_cast<void*>(0x1234567890ULL)};
  EXPECT_EQ(SEH::getExceptionMessage(info),
            L"Unhandled Exception c0000094 (Integer Divide By Zero) at address 34567890h");
}

TEST(ThreadName, DecodedAndCutTo127Units) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(get, nullptr);
  HANDLE self = GetCurrentThread();
  auto current = [&] {
    wchar_t* text = nullptr;
    std::wstring name;
    if (SUCCEEDED(get(self, &text)) && text) name = text;
    LocalFree(text);
    return name;
  };
  Tessmark::Meridox::PAL::Diagnostics::setCurrentThreadName(std::string(200, 'n').c_str());
  EXPECT_EQ(current(), std::wstring(127, L'n'));
  Tessmark::Meridox::PAL::Diagnostics::setCurrentThreadName("R\xC3\xA9gen \xF0\x9F\x98\x80");
  EXPECT_EQ(current(), L"R\u00E9gen \U0001F600");
  // 126 units then a pair: the pair does not fit, and is not cut in half.
  Tessmark::Meridox::PAL::Diagnostics::setCurrentThreadName((std::string(126, 'a') + "\xF0\x9F\x98\x80").c_str());
  EXPECT_EQ(current(), std::wstring(126, L'a'));
}

}  // namespace
