// OwnMappingAllocator: a standard allocator whose large blocks are mapped on
// their own and unmapped when freed, whatever thresholds the process set for
// its allocator (the client keeps blocks below 32 MiB in the arenas, for the
// pictures it takes and frees every frame).
//
// For a buffer that grows to many megabytes for one value and then shrinks:
// in an arena, every block it outgrew (1, 2, 4, 8 MiB...) stays resident
// after it is freed, until something trims the heap; mapped on its own, each
// is given back to the system at once, and a new block's pages become
// resident only as they are written.
// Buffers take LargeBufferAllocator: under the sanitizers it is the ordinary
// allocator, whose blocks AddressSanitizer guards (past the end of a block
// mapped on its own, the rest of its last page reads and writes unseen).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "base/sanitizer_build.h"

namespace tavrin {

inline constexpr size_t kOwnMappingFromBytes = 1 << 20;

template <typename T>
struct OwnMappingAllocator {
  using value_type = T;

  OwnMappingAllocator() = default;
  template <typename U>
  OwnMappingAllocator(const OwnMappingAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kOwnMappingFromBytes) return static_cast<T*>(::operator new(bytes));
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void deallocate(T* block, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kOwnMappingFromBytes) {
      ::operator delete(block);
      return;
    }
    munmap(block, bytes);
  }

  friend bool operator==(const OwnMappingAllocator&, const OwnMappingAllocator&) { return true; }
};

template <typename T>
using LargeBufferAllocator = std::conditional_t<kSanitizerBuild, std::allocator<T>, OwnMappingAllocator<T>>;

}  // namespace tavrin
