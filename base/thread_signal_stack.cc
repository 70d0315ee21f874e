// The per-thread alternate signal stack; see thread_signal_stack.h.
#include "base/thread_signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tavrin::rtc {

// Passing nullptr as the new stack only queries the current one; a failed query counts as no
// stack, as does a stack marked SS_DISABLE.
bool HasSignalStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

ScopedSignalStack::ScopedSignalStack() {
  // A stack the thread already has stays in place; mapping_ stays null, so installed() reports
  // false and the destructor leaves that stack alone.
  if (HasSignalStack()) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  const long wanted = ::sysconf(_SC_SIGSTKSZ);
  size_t usable = std::max(kMinBytes, wanted > 0 ? static_cast<size_t>(wanted) : 0);
  const size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
  // Rounds the usable size up to whole pages: a reported 70000 bytes beats kMinBytes (65536) and
  // becomes 18 pages of 4096, 73728 bytes.
  usable = (usable + pageBytes - 1) / pageBytes * pageBytes;
  // One page more than the usable size is mapped; that extra page at the low end becomes the
  // guard.
  void* mapping = ::mmap(nullptr, usable + pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, pageBytes, PROT_NONE);  // the guard page, at the low end
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + pageBytes;
  stack.ss_size = usable;
  // If the kernel refuses the stack, the whole mapping, guard page included, is released, and the
  // object stays uninstalled.
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, usable + pageBytes);
    return;
  }
  // These fields are set only after the stack is in use, so the destructor acts only on a stack
  // this object installed.
  mapping_ = mapping;
  mappingBytes_ = usable + pageBytes;
}

ScopedSignalStack::~ScopedSignalStack() {
  if (mapping_ == nullptr) return;
  stack_t off{};
  // The stack is disabled before munmap, so no signal can be delivered onto memory that is already
  // unmapped.
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(mapping_, mappingBytes_);
}

}  // namespace tavrin::rtc
