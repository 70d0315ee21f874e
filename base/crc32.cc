// CRC-32 over zlib's crc32, fed in chunks that fit its 32-bit length.
#include "base/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace tavrin::rtc {

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (size > 0) {
    const size_t chunk = std::min<size_t>(size, 1u << 30);
    c = ::crc32(c, p, static_cast<uInt>(chunk));
    p += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(c);
}

uint32_t ComputeCrc32(const void* data, size_t size) { return UpdateCrc32(0, data, size); }

}  // namespace tavrin::rtc
