/*
 * Converts a FrameRecord to and from its 24-byte little-endian layout: PTS at byte 0, Len at 8,
 * Attr at 12 and Type at 16. Packing zeroes the other bytes, and unpacking ignores them.
 */
#include "client/download/frame_record.h"

#include <cstring>

namespace tavrin {
namespace {

void PutLe(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // Walks from the highest byte down, so earlier bytes end up in the low bits: bytes 01 02 give
  // 0x0201.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

void PackFrameRecord(const FrameRecord& record, uint8_t out[kFrameRecordSize]) {
  std::memset(out, 0, kFrameRecordSize);
  PutLe(out, record.PTS, 8);
  PutLe(out + 8, record.Len, 4);
  PutLe(out + 12, record.Attr, 4);
  out[16] = record.Type;
}

FrameRecord UnpackFrameRecord(const uint8_t in[kFrameRecordSize]) {
  FrameRecord record;
  record.PTS = GetLe(in, 8);
  record.Len = static_cast<uint32_t>(GetLe(in + 8, 4));
  record.Attr = static_cast<uint32_t>(GetLe(in + 12, 4));
  record.Type = in[16];
  return record;
}

}  // namespace tavrin
