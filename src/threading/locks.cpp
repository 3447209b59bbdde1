// Locks, events, thread identity and the floating-point set-up of a thread.
#include <malloc.h>

#include <atomic>
#include <cfloat>
#include <cstddef>
#include <cstring>

#include "pal/threading.h"

namespace Tessmark::Meridox::PAL::Thread {
namespace {

// Cache-line pairs apart, so that two locks never share a line.
constexpr size_t kAlignment = 128;

template <typename T>
T* allocate() {
  void* block = _aligned_malloc(sizeof(T), kAlignment);
  if (block) std::memset(block, 0, sizeof(T));
  return static_cast<T*>(block);
}

std::atomic<unsigned long long> g_mainThread{0};
std::atomic<unsigned long long> g_uiThread{0};

}  // namespace

static_assert(sizeof(MxCrit) == 8 && sizeof(MxCritRecurse) == 40 && sizeof(MxEventObj) == 8);

MxCrit* MxCrit::newClass() {
  // A zeroed SRWLOCK is an initialised one.
  return allocate<MxCrit>();
}

void MxCrit::deleteClass(MxCrit* lock) {
  if (!lock) return;
  std::memset(static_cast<void*>(lock), 0, sizeof *lock);
  _aligned_free(lock);
}

void MxCrit::lock() { AcquireSRWLockExclusive(&m_lock); }
void MxCrit::unlock() { ReleaseSRWLockExclusive(&m_lock); }
void MxCrit::lockRead() { AcquireSRWLockShared(&m_lock); }
void MxCrit::unlockRead() { ReleaseSRWLockShared(&m_lock); }

MxCritRecurse* MxCritRecurse::newClass() {
  MxCritRecurse* lock = allocate<MxCritRecurse>();
  if (lock) InitializeCriticalSection(&lock->m_section);
  return lock;
}

void MxCritRecurse::deleteClass(MxCritRecurse* lock) {
  if (!lock) return;
  DeleteCriticalSection(&lock->m_section);
  _aligned_free(lock);
}

void MxCritRecurse::lock() { EnterCriticalSection(&m_section); }
void MxCritRecurse::unlock() { LeaveCriticalSection(&m_section); }
void MxCritRecurse::lockRead() { EnterCriticalSection(&m_section); }
void MxCritRecurse::unlockRead() { LeaveCriticalSection(&m_section); }

MxEventObj* MxEventObj::newClass() {
  MxEventObj* event = allocate<MxEventObj>();
  if (!event) return nullptr;
  event->m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event->m_event) {
    _aligned_free(event);
    return nullptr;
  }
  return event;
}

void MxEventObj::deleteClass(MxEventObj* event) {
  if (!event) return;
  if (event->m_event) CloseHandle(event->m_event);
  _aligned_free(event);
}

void MxEventObj::signal() { SetEvent(m_event); }
void MxEventObj::waitForSignal() { WaitForSingleObject(m_event, INFINITE); }
unsigned int MxEventObj::waitForSignal(unsigned int milliseconds) {
  return WaitForSingleObject(m_event, milliseconds) == WAIT_OBJECT_0 ? 0 : 1;
}

void initializeMainThread() { g_mainThread.store(GetCurrentThreadId(), std::memory_order_relaxed); }
bool isMainThread() { return isMainThreadId(GetCurrentThreadId()); }
bool isMainThreadId(unsigned long long threadId) {
  const unsigned long long main = g_mainThread.load(std::memory_order_relaxed);
  return main != 0 && threadId == main;
}
void initializeUiThread() { g_uiThread.store(GetCurrentThreadId(), std::memory_order_relaxed); }
bool isUiThread() {
  const unsigned long long ui = g_uiThread.load(std::memory_order_relaxed);
  return ui != 0 && GetCurrentThreadId() == ui;
}

__attribute__((noinline)) bool isStackAddress(const void* address) {
  // NT_TIB::StackBase of the calling thread, read straight from the TEB (GCC 12 warns about
  // the same read through NtCurrentTeb()).
  static_assert(offsetof(NT_TIB, StackBase) == 8);
  ULONG_PTR base;
  __asm__("movq %%gs:0x08, %0" : "=r"(base));
  // This call's frame is the deepest part of the stack still in use.
  const auto here = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
  const auto a = reinterpret_cast<ULONG_PTR>(address);
  return a < base && a > here;
}

void initFPU() { _control87(_MCW_EM, _MCW_EM); }

}  // namespace Tessmark::Meridox::PAL::Thread
