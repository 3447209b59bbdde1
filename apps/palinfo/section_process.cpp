// [process]: this process and the machine's load as the library reports them.
// [memory]: the library's heaps, aligned blocks and low-memory reserve, tried out here.
#include <windows.h>

#include <cstdint>
#include <string>

#include "pal/memory.h"
#include "pal/process.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PAL = Tessmark::Meridox::PAL;

// Tries out process, load and memory services and prints what each of them returned. The process
// section only reports, but it has to run the CPU sampler for a while to obtain a usage figure.
// The memory section makes real allocations, examines them and gives them back; it notes a failure
// in its result and carries on, so later trials still run.
std::wstring yesNo(bool value) { return value ? L"yes" : L"no"; }
// The shift divides by 1048576 and rounds down, so 1572864 bytes print as 1 MiB.
std::wstring megabytes(std::uint64_t bytes) { return std::to_wstring(bytes >> 20) + L" MiB"; }

int processSection() {
  namespace Process = PAL::Process;
  namespace Platform = PAL::Platform;
  field(L"image path", palinfo::quoted(Process::getImagePath()));
  field(L"process id", std::to_wstring(Process::getCurrentProcessId()));
  long long kernel = 0, user = 0;
  // The call fills both times before either text is built, because the condition of a conditional
  // expression is evaluated first.
  field(L"cpu time", Process::getKernelUserTimes(kernel, user)
                         ? std::to_wstring(kernel) + L" s kernel, " + std::to_wstring(user) + L" s user"
                         : std::wstring(L"(unavailable)"));
  field(L"other sessions of this program", yesNo(Process::getMultipleSessions()));
  // The sampler's first value comes a second after it starts.
  PAL::Performance::Initialize();
  // The extra 100 ms give the sampler some slack beyond its first second. A shorter wait could
  // read the usage before there is a value.
  Sleep(1100);
  field(L"cpu usage", std::to_wstring(PAL::Performance::CpuUsage()) + L"% (over the last second)");
  PAL::Performance::Uninitialize();
  field(L"cpu cores", std::to_wstring(PAL::Performance::CpuCores()));
  PAL::Performance::Uninitialize();
  field(L"memory load", std::to_wstring(PAL::Performance::MemUsage()) + L"%");
  int major = 0, minor = 0;
  Platform::getOsVersion(major, minor);
  field(L"os version", std::to_wstring(major) + L"." + std::to_wstring(minor));
  field(L"target", std::wstring(Platform::getOperatingSystemAsString(Platform::getTargetOS())) +
                       L" " + Platform::getInstructionSetAsString(Platform::getTargetInstructionSet()));
  // The tick count is in milliseconds and the division drops the remainder: 90500 prints as 90 s.
  field(L"uptime", std::to_wstring(PAL::TickCount::getTickCount() / 1000) + L" s");
  return kOk;
}

int memorySection() {
  int result = kOk;
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    field(L"physical memory", megabytes(status.ullAvailPhys) + L" free of " + megabytes(status.ullTotalPhys));
    field(L"address space", megabytes(status.ullAvailVirtual) + L" free of " + megabytes(status.ullTotalVirtual));
  }

  void* heap = mxHeapCreate(0);
  void* block = heap ? mxHeapAlloc(heap, 1 << 20) : nullptr;
  // A null heap and a null block are told apart in the text, but either one makes the section
  // fail. Size and validity are read here, while the block is still allocated.
  field(L"private heap", !heap ? std::wstring(L"cannot be created")
                         : block ? L"1 MiB block of " + std::to_wstring(mxHeapSize(heap, block)) +
                                       L" bytes, valid: " + yesNo(mxHeapValidate(heap, block))
                                 : std::wstring(L"1 MiB block refused"));
  if (!heap || !block) result = kFailed;
  // The block is returned before the heap that holds it is destroyed.
  mxHeapFree(heap, block);
  mxHeapDestroy(heap);

  // 4096 is the alignment on trial. The check takes the address modulo 4096, so 0x12345000 passes
  // and 0x12345010 does not; the size query is given the same alignment.
  void* aligned = mxAllocAligned(4096, 100);
  field(L"aligned block", aligned ? L"4096-aligned: " +
                                        yesNo(reinterpret_cast<std::uintptr_t>(aligned) % 4096 == 0) +
                                        L", size " + std::to_wstring(mxMsizeAligned(aligned, 4096))
                                  : std::wstring(L"refused"));
  mxFreeAligned(aligned);

  // The setting is read by changing it: the call turns the mode off and returns the earlier value,
  // which the next call puts back.
  const bool newMode = PAL::Malloc::mxUseNewHandler(false);
  PAL::Malloc::mxUseNewHandler(newMode);
  field(L"malloc calls the new-handler", yesNo(newMode));

  namespace Reserve = PAL::LowMemoryReserves;
  field(L"reserve at start", yesNo(Reserve::isReserveAvailable()));
  // Availability is printed before, during and after the reserve's life, so the three lines show
  // whether making and releasing it took effect.
  const bool made = Reserve::initializeReserve(0);
  field(L"default reserve (10 x 6 MiB)",
        made ? L"made, available: " + yesNo(Reserve::isReserveAvailable()) : std::wstring(L"not made"));
  Reserve::terminateReserve();
  field(L"reserve after release", yesNo(Reserve::isReserveAvailable()));
  if (!made) result = kFailed;
  return result;
}

// Both sections are registered while this constant is initialised, the second only if the first
// call returned true.
const bool registered =
    addSection({L"process", L"this process, CPU and memory load, build target", processSection}) &&
    addSection({L"memory", L"heaps, aligned blocks and the low-memory reserve", memorySection});

}  // namespace
}  // namespace palinfo
