// ScopedSignalStack: an alternate signal stack for the calling thread while
// the object lives. A fatal-signal handler installed with SA_ONSTACK runs on
// it, so a thread that overflowed its own stack still leaves a crash report.
// Alternate stacks are per thread: every thread the program starts makes
// one first thing (rtc::Thread's loop, the client's ThreadBase); the main
// thread has the crash handler's own.
#pragma once

#include <signal.h>

#include <cstddef>

namespace tavrin::rtc {

class ScopedSignalStack {
 public:
  // Usable bytes; a guard page below them turns a handler's own overflow
  // into a fault rather than a write into other memory.
  static constexpr size_t kMinBytes = 64 * 1024;

  // Leaves a stack the thread already has (a sanitizer runtime gives every
  // thread one) in place.
  ScopedSignalStack();
  ~ScopedSignalStack();
  ScopedSignalStack(const ScopedSignalStack&) = delete;
  ScopedSignalStack& operator=(const ScopedSignalStack&) = delete;

  // True when this object installed the thread's stack.
  bool installed() const { return mapping_ != nullptr; }

 private:
  void* mapping_ = nullptr;
  size_t mappingBytes_ = 0;
};

// Whether the calling thread has an alternate signal stack.
bool HasSignalStack();

}  // namespace tavrin::rtc
