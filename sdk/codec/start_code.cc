/*
 * Finds four-byte Annex-B start codes and cuts a buffer into fragments. FragmentAtStartCodes calls
 * FindStartCode on what is left after each code it finds, then turns the positions into offsets
 * and lengths that leave the codes out.
 */
#include "sdk/codec/start_code.h"

namespace tavrin::webrtc {

int32_t FindStartCode(const uint8_t* data, uint32_t length) {
  if (!data || length <= 3) return -1;
  uint32_t p = 0;
  // The last p tried is length - 5, so a code must be followed by at least one byte, and data[p +
  // 3] stays inside the buffer: {0,0,0,1} gives -1, {0,0,0,1,0x65} gives 0.
  while (p < length - 4) {
    if (data[p] != 0) {
      p += 1;
    } else if (data[p + 1] != 0) {
      p += 2;
    } else if (data[p + 2] != 0) {
      p += 3;
    } else if (data[p + 3] == 1) {
      return static_cast<int32_t>(p);
    } else {
      p += 1;
    }
  }
  return -1;
}

int FragmentAtStartCodes(const uint8_t* data, size_t length, RTPFragmentationHeader* header) {
  // FindStartCode takes 32-bit lengths; a larger buffer is cut in its first 4 GiB only.
  const uint32_t len = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
  size_t positions[kMaxStartCodeFragments];
  int count = 0;
  uint32_t from = 0;
  while (count < kMaxStartCodeFragments && from < len) {
    const int32_t hit = FindStartCode(data + from, len - from);
    if (hit < 0) break;
    positions[count++] = from + static_cast<uint32_t>(hit);
    // The next search starts just past these four bytes.
    from += static_cast<uint32_t>(hit) + 4;
  }
  header->VerifyAndAllocateFragmentationHeader(count);
  for (int i = 0; i < count; ++i) {
    const size_t offset = positions[i] + 4;
    // Once the limit is reached, the rest of the buffer, later start codes included, stays in the
    // last fragment.
    const size_t end = i + 1 < count ? positions[i + 1] : len;
    header->fragmentationOffset[i] = offset;
    header->fragmentationLength[i] = end - offset;
    header->fragmentationTimeDiff[i] = 0;
    header->fragmentationPlType[i] = 0;
  }
  return count;
}

}  // namespace tavrin::webrtc
