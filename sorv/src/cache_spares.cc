// cache_spares.cc: the data cache buffers closed read handles left behind.
#include "cache_spares.h"

#include <mutex>
#include <new>
#include <utility>

namespace tavrin {

namespace {

// Two handles' worth: an export's handle and the listing's, or two exports.
constexpr int kSpares = 4;

struct Spare {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t capacity = 0;
};
std::mutex g_spareLock;  // guards g_spares
Spare g_spares[kSpares];

}  // namespace

std::unique_ptr<uint8_t[]> SorvCacheBufferTake(uint32_t capacity) {
  {
    std::lock_guard<std::mutex> g(g_spareLock);
    for (Spare& s : g_spares) {
      if (s.bytes && s.capacity == capacity) {
        s.capacity = 0;
        return std::move(s.bytes);
      }
    }
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[capacity]);
}

void SorvCacheBufferGive(std::unique_ptr<uint8_t[]> bytes, uint32_t capacity) {
  if (!bytes) return;
  std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> g(g_spareLock);
  // A free slot, else the oldest kind gives way: the slot of another size.
  Spare* slot = nullptr;
  for (Spare& s : g_spares)
    if (!s.bytes) slot = &s;
  for (Spare& s : g_spares)
    if (!slot && s.capacity != capacity) slot = &s;
  if (!slot) {
    dropped = std::move(bytes);
    return;
  }
  dropped = std::move(slot->bytes);
  slot->bytes = std::move(bytes);
  slot->capacity = capacity;
}

void SorvCacheBuffersRelease() {
  Spare gone[kSpares];
  std::lock_guard<std::mutex> g(g_spareLock);
  for (int i = 0; i < kSpares; ++i) std::swap(gone[i], g_spares[i]);
}

}  // namespace tavrin
