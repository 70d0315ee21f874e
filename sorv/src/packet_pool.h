// packet_pool.h: a writer's pool of held payload buffers: each slot keeps a
// caller's buffer, with a reference count, until its bytes are on the card
// and the release callback hands it back.
#ifndef SORV_SRC_PACKET_POOL_H_
#define SORV_SRC_PACKET_POOL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sorv.h"
#include "sorv_mutex.h"

namespace tavrin {

// The release callback of sorv.h.
using ::SorvReleaseCallbak_t;

struct SorvPacketSlot {
  uint8_t* data = nullptr;
  uint32_t len = 0;
  int param = 0;
  uint8_t refs = 0;
};

struct SorvPacketPool {
  SorvMutex_t mutex;
  std::deque<uint32_t> used;
  std::deque<uint32_t> free;
  std::vector<SorvPacketSlot> slots;
};

std::unique_ptr<SorvPacketPool> SorvPacketCreate(uint32_t n);
bool SorvPacketDestroy(std::unique_ptr<SorvPacketPool> pool);
// Slot number, or -1 when none is free or the data is null or empty.
int64_t SorvPacketPut(SorvPacketPool* pool, uint8_t* data, uint32_t len, int param);
bool SorvPacketGet(SorvPacketPool* pool, uint32_t slot, uint8_t** data, uint32_t* len, int* param);
bool SorvPacketRelease(SorvPacketPool* pool, uint32_t slot, SorvReleaseCallbak_t cb, int writerParam);

}  // namespace tavrin

#endif  // SORV_SRC_PACKET_POOL_H_
