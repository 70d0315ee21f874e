// packet_pool.cc: held payload buffers of a writer.
#include "packet_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace tavrin {

// Builds a pool of n slots, all queued as free in order 0 to n-1, or gives nullptr when n is 0 or
// allocation fails. The static counter names each pool's mutex apart: the first pool's is
// PacketHandle_0, the next PacketHandle_1.
std::unique_ptr<SorvPacketPool> SorvPacketCreate(uint32_t n) {
  static std::atomic<int> counter{0};
  std::unique_ptr<SorvPacketPool> pool(new (std::nothrow) SorvPacketPool);
  if (!pool || n == 0) return nullptr;
  char name[32];
  snprintf(name, sizeof name, "PacketHandle_%d", counter++);
  SorvMutexInit(&pool->mutex, name);
  pool->slots.resize(n);
  for (uint32_t i = 0; i < n; ++i) pool->free.push_back(i);
  return pool;
}

bool SorvPacketDestroy(std::unique_ptr<SorvPacketPool> pool) {
  if (!pool) return false;
  SorvMutexDestroy(&pool->mutex);
  return true;
}

// Takes the slot at the front of the free queue, so slots come back into use in the order they
// were released, and holds the caller's pointer with one reference. The result is int64_t so that
// -1 can mark failure beside any slot number.
int64_t SorvPacketPut(SorvPacketPool* pool, uint8_t* data, uint32_t len, int param) {
  if (!pool || !data || len == 0) return -1;
  SorvLock lock(&pool->mutex);
  if (!lock.ok() || pool->free.empty()) return -1;
  const uint32_t s = pool->free.front();
  pool->free.pop_front();
  pool->used.push_back(s);
  pool->slots[s] = SorvPacketSlot{data, len, param, 1};
  return s;
}

// Reads a held slot without changing its count; a slot number past the table or one already
// released (refs 0) gives false and leaves the outputs untouched.
bool SorvPacketGet(SorvPacketPool* pool, uint32_t slot, uint8_t** data, uint32_t* len, int* param) {
  if (!pool) return false;
  SorvLock lock(&pool->mutex);
  if (!lock.ok() || slot >= pool->slots.size() || pool->slots[slot].refs == 0) return false;
  *data = pool->slots[slot].data;
  *len = pool->slots[slot].len;
  *param = pool->slots[slot].param;
  return true;
}

// Only the release that brings the count to zero frees the slot; an earlier one returns true and
// keeps the buffer held.
bool SorvPacketRelease(SorvPacketPool* pool, uint32_t slot, SorvReleaseCallbak_t cb, int writerParam) {
  if (!pool) return false;
  SorvPacketSlot done;
  {
    SorvLock lock(&pool->mutex);
    if (!lock.ok() || slot >= pool->slots.size() || pool->slots[slot].refs == 0) return false;
    if (--pool->slots[slot].refs > 0) return true;
    // The slot is copied before it is reset so that the callback still gets the buffer and its
    // param.
    done = pool->slots[slot];
    pool->slots[slot] = SorvPacketSlot{};
    // Put pushed every slot with references onto used, so find reaches it here.
    pool->used.erase(std::find(pool->used.begin(), pool->used.end(), slot));
    pool->free.push_back(slot);
  }
  // The callback runs outside the pool lock: it may call back into us.
  if (cb) cb(done.data, done.param, writerParam);
  return true;
}

}  // namespace tavrin
