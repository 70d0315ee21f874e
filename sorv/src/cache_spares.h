// cache_spares.h: data cache buffers of closed read handles, kept for the
// next handle: the first fill of a fresh buffer takes a page fault per page,
// which costs as much as the read itself, and an export opens a handle per
// record.
#ifndef SORV_SRC_CACHE_SPARES_H_
#define SORV_SRC_CACHE_SPARES_H_

#include <cstdint>
#include <memory>

namespace tavrin {

// A kept buffer of exactly `capacity` bytes, or a new one; null when none
// could be allocated.
std::unique_ptr<uint8_t[]> SorvCacheBufferTake(uint32_t capacity);
// Keeps a buffer of `capacity` bytes for the next handle (or frees it when
// enough are kept).
void SorvCacheBufferGive(std::unique_ptr<uint8_t[]> bytes, uint32_t capacity);
// Frees every kept buffer (at unmount).
void SorvCacheBuffersRelease();

}  // namespace tavrin

#endif  // SORV_SRC_CACHE_SPARES_H_
