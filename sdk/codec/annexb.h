// Finding NAL units in Annex-B H.264 byte streams, where a unit begins
// behind 00 00 01 or 00 00 00 01. The search skips ahead with memchr to the
// next zero byte: compressed slice data holds few of them, so a frame is
// scanned at memory speed rather than byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin {

inline constexpr uint8_t kNalTypeSlice = 1;
inline constexpr uint8_t kNalTypeIdr = 5;
inline constexpr uint8_t kNalTypeSei = 6;
inline constexpr uint8_t kNalTypeSps = 7;
inline constexpr uint8_t kNalTypePps = 8;
inline constexpr uint8_t kNalTypeAud = 9;
inline constexpr uint8_t kNalTypeFiller = 12;

inline uint8_t NalType(uint8_t header) { return header & 0x1F; }

struct StartCode {
  size_t at = 0;    // offset of its first byte
  size_t size = 0;  // 3 or 4; 0 when none was found
};

// The first start code that begins at or after `from` in data[0, len). A
// zero byte in front of 00 00 01 makes it a four-byte code when that zero
// lies at or after `from`.
StartCode FindAnnexBStartCode(const uint8_t* data, size_t len, size_t from);

// The size of the start code data[0, len) begins with (4 for 00 00 00 01, 3
// for 00 00 01), or 0: what FindAnnexBStartCode finds at offset 0, without
// searching any further.
size_t LeadingStartCodeSize(const uint8_t* data, size_t len);

// Offset of the first four-byte start code 00 00 00 01 at or after `from`,
// or -1.
long FindFourByteStartCode(const uint8_t* data, size_t len, size_t from);

// A unit's length without trailing zero bytes: a NAL unit never ends in
// zero, so those belong to the stream between units.
size_t TrimTrailingZeros(const uint8_t* data, size_t len);

}  // namespace tavrin
