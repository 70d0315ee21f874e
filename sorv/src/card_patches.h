// card_patches.h: the fuzz input format of sorv_mount: a 4 MiB card that is
// all zero except for patches, each a little-endian u32 offset, a u16
// length and that many bytes. Small inputs thus describe whole cards.
#ifndef SORV_SRC_CARD_PATCHES_H_
#define SORV_SRC_CARD_PATCHES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin {

inline constexpr size_t kFuzzCardBytes = 4 * 1024 * 1024;

// Applies the patches to a zero card; truncated patches are cut short and
// offsets wrap around the card.
inline void ApplyCardPatches(const uint8_t* data, size_t size, std::vector<uint8_t>* card,
                             size_t cardBytes = kFuzzCardBytes) {
  if (card->size() == cardBytes) {
    std::fill(card->begin(), card->end(), 0);  // reused: no fresh pages per run
  } else {
    card->assign(cardBytes, 0);
  }
  size_t pos = 0;
  while (pos + 6 <= size) {
    const uint32_t off = (uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                          uint32_t(data[pos + 3]) << 24) % cardBytes;
    size_t len = data[pos + 4] | size_t(data[pos + 5]) << 8;
    pos += 6;
    len = std::min<size_t>({len, size - pos, cardBytes - off});
    std::memcpy(card->data() + off, data + pos, len);
    pos += len;
  }
}

// The patches that turn a zero card into this one (runs of non-zero bytes,
// joined across short zero gaps).
inline std::vector<uint8_t> MakeCardPatches(const std::vector<uint8_t>& card) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < card.size()) {
    if (card[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    size_t zeros = 0;
    for (size_t j = i; j < card.size() && zeros < 16 && j - i < 0xFFFF; ++j) {
      if (card[j] == 0) {
        ++zeros;
      } else {
        zeros = 0;
        end = j + 1;
      }
    }
    const uint32_t off = static_cast<uint32_t>(i);
    const size_t len = end - i;
    const uint8_t head[6] = {uint8_t(off), uint8_t(off >> 8), uint8_t(off >> 16), uint8_t(off >> 24), uint8_t(len),
                             uint8_t(len >> 8)};
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), card.begin() + i, card.begin() + end);
    i = end;
  }
  return out;
}

}  // namespace tavrin

#endif  // SORV_SRC_CARD_PATCHES_H_
