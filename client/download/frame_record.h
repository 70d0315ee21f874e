// The 24-byte frame record of a received segment file: each frame of the
// temporary file is this record followed by `Len` bytes of frame data. All
// values little-endian; bytes 17..23 are zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin {

inline constexpr size_t kFrameRecordSize = 24;
// Frames above this size are refused by the receiver and by the conversion.
inline constexpr uint32_t kMaxFrameLen = 1u << 20;
inline constexpr uint8_t kFrameTypeKey = 1;
inline constexpr uint8_t kFrameTypeAudio = 4;

struct FrameRecord {
  uint64_t PTS = 0;  // microseconds since 1970
  uint32_t Len = 0;
  uint32_t Attr = 0;
  uint8_t Type = 0;
};

void PackFrameRecord(const FrameRecord& record, uint8_t out[kFrameRecordSize]);
FrameRecord UnpackFrameRecord(const uint8_t in[kFrameRecordSize]);

}  // namespace tavrin
