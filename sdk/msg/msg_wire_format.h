// The msgpack lead bytes the wire uses, as one table shared by the stream
// scan and the object builder: how long each item's header is, whether it
// opens a raw body or a container, and which lead bytes are refused (0xc1,
// 0xc4-0xc9 bin/ext, 0xd4-0xd8 fixext, 0xd9 8-bit-length string).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::msg_wire {

inline constexpr size_t kMaxDepth = 32;            // nested arrays/maps
inline constexpr size_t kMaxValueBytes = size_t{64} << 20;  // one received value
// The objects built for one received value (24 bytes per array element, 48
// per map pair, for as little as one byte on the wire each): a value that
// would cost more is refused like one over kMaxValueBytes.
inline constexpr size_t kMaxObjectBytes = size_t{64} << 20;

enum Kind : uint8_t { kScalar, kRaw, kArray, kMap, kForbidden };

struct Lead {
  Kind kind;
  uint8_t headerBytes;   // lead byte included
  uint8_t lengthBytes;   // big-endian length/count after the lead byte (0: in the lead)
  uint8_t inlineLength;  // length/count carried by the lead byte itself
};

constexpr Lead ClassifyLead(unsigned b) {
  if (b <= 0x7f || b >= 0xe0) return {kScalar, 1, 0, 0};
  if (b <= 0x8f) return {kMap, 1, 0, static_cast<uint8_t>(b & 0x0f)};
  if (b <= 0x9f) return {kArray, 1, 0, static_cast<uint8_t>(b & 0x0f)};
  if (b <= 0xbf) return {kRaw, 1, 0, static_cast<uint8_t>(b & 0x1f)};
  switch (b) {
    case 0xc0: case 0xc2: case 0xc3: return {kScalar, 1, 0, 0};
    case 0xcc: case 0xd0: return {kScalar, 2, 0, 0};
    case 0xcd: case 0xd1: return {kScalar, 3, 0, 0};
    case 0xca: case 0xce: case 0xd2: return {kScalar, 5, 0, 0};
    case 0xcb: case 0xcf: case 0xd3: return {kScalar, 9, 0, 0};
    case 0xda: return {kRaw, 3, 2, 0};
    case 0xdb: return {kRaw, 5, 4, 0};
    case 0xdc: return {kArray, 3, 2, 0};
    case 0xdd: return {kArray, 5, 4, 0};
    case 0xde: return {kMap, 3, 2, 0};
    case 0xdf: return {kMap, 5, 4, 0};
    default: return {kForbidden, 1, 0, 0};
  }
}

constexpr std::array<Lead, 256> MakeLeadTable() {
  std::array<Lead, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = ClassifyLead(b);
  return table;
}

inline constexpr std::array<Lead, 256> kLeads = MakeLeadTable();

template <class U>
inline U LoadBig(const unsigned char* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little && sizeof v > 1) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  return v;
}

// n is 1, 2, 4 or 8: one load each rather than a loop over bytes.
inline uint64_t ReadBig(const unsigned char* p, size_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: return LoadBig<uint16_t>(p);
    case 4: return LoadBig<uint32_t>(p);
    default: return LoadBig<uint64_t>(p);
  }
}

// The length or count an item's header declares (0 for plain scalars).
inline uint64_t DeclaredLength(const Lead& lead, const unsigned char* item) {
  return lead.lengthBytes ? ReadBig(item + 1, lead.lengthBytes) : lead.inlineLength;
}

}  // namespace tavrin::msg_wire
