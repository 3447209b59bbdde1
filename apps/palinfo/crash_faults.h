// The failures `palinfo crash` (and the crash report tests' child) cause, each kept out of line
// and opaque to the optimiser so that it happens as written.
#pragma once

namespace palinfo::crashfaults {

// The addresses come from volatile variables, so that the compiler does not see the access to
// a constant invalid address (and warn or leave it out).
__attribute__((noinline)) inline int readFault() {
  volatile unsigned long long address = 0x10;
  return *reinterpret_cast<volatile int*>(address);
}
__attribute__((noinline)) inline void writeFault() {
  volatile unsigned long long address = 0x20;
  *reinterpret_cast<volatile int*>(address) = 1;
}
__attribute__((noinline)) inline int divideFault() {
  volatile int dividend = 1000, zero = 0;
  return dividend / zero;
}
// Page-sized frames are probed before use, so the overflow is met here, not inside a system call.
__attribute__((noinline, optimize("no-optimize-sibling-calls"))) inline int overflow(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the depth only grows, until the stack is gone
  return overflow(depth + 1) + frame[0];
}

// A pure-virtual call: Base's constructor calls its own pure function. Outside any unnamed
// namespace, so that the compiler cannot see every class derived from Base and turn the call
// into Derived's.
struct Base;
inline Base* volatile gBeingBuilt = nullptr;
struct Base {
  Base();
  virtual ~Base() = default;
  virtual void step() = 0;
};
// Not a tail call: the failure is reported at the caller of the pure function.
__attribute__((noinline, optimize("no-optimize-sibling-calls"))) inline void callStep() { gBeingBuilt->step(); }
// Reached through a pointer, so that the compiler cannot see the object is still only a Base.
inline void (*volatile gCallStep)() = &callStep;
inline Base::Base() {
  gBeingBuilt = this;
  gCallStep();
}
struct Derived : Base {
  void step() override { gBeingBuilt = nullptr; }
};

}  // namespace palinfo::crashfaults
