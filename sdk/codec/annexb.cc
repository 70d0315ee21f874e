/*
 * Scans Annex-B byte streams for start codes. FindAnnexBStartCode jumps from zero byte to zero
 * byte with memchr, and FindFourByteStartCode repeats that search past each three-byte match until
 * a four-byte one turns up.
 */
#include "sdk/codec/annexb.h"

#include <cstring>

namespace tavrin {

StartCode FindAnnexBStartCode(const uint8_t* data, size_t len, size_t from) {
  size_t i = from;
  while (i + 3 <= len) {
    // A start code's first zero has two more bytes after it.
    const void* zero = std::memchr(data + i, 0, len - i - 2);
    if (zero == nullptr) break;
    const size_t p = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    if (data[p + 1] != 0) {
      i = p + 2;  // neither p nor p + 1 begins 00 00
    } else if (data[p + 2] == 1) {
      // p > from keeps the extra zero inside the searched range, so data[p - 1] is read only when
      // p - 1 >= from.
      if (p > from && data[p - 1] == 0) return {p - 1, 4};
      return {p, 3};
    } else {
      i = p + 1;  // 00 00 00 may still be the front of 00 00 00 01
    }
  }
  return {};
}

size_t LeadingStartCodeSize(const uint8_t* data, size_t len) {
  if (len < 3 || data[0] != 0 || data[1] != 0) return 0;
  if (data[2] == 1) return 3;
  return len >= 4 && data[2] == 0 && data[3] == 1 ? 4 : 0;
}

long FindFourByteStartCode(const uint8_t* data, size_t len, size_t from) {
  for (size_t at = from;;) {
    const StartCode code = FindAnnexBStartCode(data, len, at);
    if (code.size == 0) return -1;
    if (code.size == 4) return static_cast<long>(code.at);
    // Resuming one byte past a three-byte code skips it, because its 00 00 01 cannot be the start
    // of a four-byte code at a later offset.
    at = code.at + 1;
  }
}

size_t TrimTrailingZeros(const uint8_t* data, size_t len) {
  while (len > 0 && data[len - 1] == 0) --len;
  return len;
}

}  // namespace tavrin
