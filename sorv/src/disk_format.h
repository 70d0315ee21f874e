// disk_format.h: constants of the card layout (magics, table markers,
// record places) and the little-endian codec of every on-card record.
#ifndef SORV_SRC_DISK_FORMAT_H_
#define SORV_SRC_DISK_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "sorv.h"

namespace tavrin {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kHeaderSize = 56;
inline constexpr uint32_t kFsMagic = 0x00084653;
inline constexpr uint32_t kTcdMagic = 0x08544344;
inline constexpr uint32_t kTieMagic = 0x08544945;
inline constexpr uint32_t kIcdMagic = 0x08494344;
inline constexpr uint32_t kSieMagic = 0x08534945;
inline constexpr uint32_t kDcdMagic = 0x08444344;

inline constexpr uint32_t kTieSlots = 744;  // 31 days x 24 hours
inline constexpr uint32_t kMinSecPerCluster = 745;
// Largest cluster whose byte size still fits the u32 fields that hold it.
inline constexpr uint32_t kMaxSecPerCluster = 0xFFFFFFFFu / kSectorSize;
inline constexpr uint32_t kFieSize = 32;

// A frame head's Type: 1 to 4 are a stream's frames (1 a key frame, 4 audio
// that may carry video behind it), 8 a picture.
inline constexpr uint8_t kFrameTypeKey = 1;
inline constexpr uint8_t kFrameTypeLastStream = 4;
inline constexpr uint8_t kFrameTypePicture = 8;
// A segment's data type (SIE, DCD, search condition): a stream of frames
// of Type 1 to 4, or pictures; a condition's 255 takes either.
inline constexpr uint8_t kDataTypeStream = 0;
inline constexpr uint8_t kDataTypePicture = 1;
inline constexpr uint8_t kDataTypeAny = 255;
// The attribute bits a segment of each data type may carry (a condition's
// attribute for either type takes both).
inline constexpr uint32_t kAttrStreamBits = 0x1Fu;
inline constexpr uint32_t kAttrPictureBits = 0xFC00u;

inline constexpr bool SorvIsPictureFrame(const SorvFrameHead_t& head) { return head.Type == kFrameTypePicture; }
// The data type of the segment a frame belongs in.
inline constexpr uint8_t SorvDataTypeOf(const SorvFrameHead_t& head) {
  return SorvIsPictureFrame(head) ? kDataTypePicture : kDataTypeStream;
}

// Table markers: values that are not cluster numbers.
inline constexpr uint32_t kCaeFsysPrev = 0xFFFFFFEF;  // -17
inline constexpr uint32_t kCaeFsysNext = 0xFFFFFFFE;  // -2
inline constexpr uint32_t kCaeCatHead = 0xFFFFFFDF;   // -33
inline constexpr uint32_t kCaeCatTail = 0xFFFFFFFD;   // -3
inline constexpr uint32_t kCaeBBoxPrev = 0xFFFFFFCF;  // -49
inline constexpr uint32_t kCaeBBoxNext = 0xFFFFFFFC;  // -4
inline constexpr uint32_t kCaeBadPrev = 0xFFFFFFBF;   // -65
inline constexpr uint32_t kCaeBadNext = 0xFFFFFFFB;   // -5
inline constexpr uint32_t kCaeTctHead = 0xFFFFFFAF;   // -81
inline constexpr uint32_t kCaeTctTail = 0xFFFFFFFA;   // -6
inline constexpr uint32_t kCaeIctHead = 0xFFFFFF9F;   // -97
inline constexpr uint32_t kCaeIctTail = 0xFFFFFFF9;   // -7
inline constexpr uint32_t kCaeDctHead = 0xFFFFFF1F;   // -225
inline constexpr uint32_t kCaeDctTail = 0xFFFFFFF1;   // -15

// Tail marker of the chain kind a head marker starts (0xFFFFFFnF -> 0xFFFFFFFn).
inline constexpr uint32_t SorvTailMarkerOf(uint32_t head) { return 0xFFFFFFF0u | ((head >> 4) & 0xFu); }

// Record kinds as the debug exports number them.
enum SorvRecordKind : int {
  kKindCAE = 0, kKindTIE = 1, kKindTCD = 2, kKindSIE = 3,
  kKindICD = 4, kKindFIE = 5, kKindDCD = 6,
};

// Little-endian primitives.
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Encode writes exactly sizeof(record) bytes; Decode reads them.
void Encode(const SorvFSys_t& r, uint8_t* out);
void Encode(const SorvCAE_t& r, uint8_t* out);
void Encode(const SorvTCD_t& r, uint8_t* out);
void Encode(const SorvTIE_t& r, uint8_t* out);
void Encode(const SorvICD_t& r, uint8_t* out);
void Encode(const SorvSIE_t& r, uint8_t* out);
void Encode(const SorvDCD_t& r, uint8_t* out);
void Encode(const SorvFrameHead_t& r, uint8_t* out);
void Encode(const SorvFIE_t& r, uint8_t* out);
void Decode(const uint8_t* in, SorvFSys_t* r);
void Decode(const uint8_t* in, SorvCAE_t* r);
void Decode(const uint8_t* in, SorvTCD_t* r);
void Decode(const uint8_t* in, SorvTIE_t* r);
void Decode(const uint8_t* in, SorvICD_t* r);
void Decode(const uint8_t* in, SorvSIE_t* r);
void Decode(const uint8_t* in, SorvDCD_t* r);
void Decode(const uint8_t* in, SorvFrameHead_t* r);
void Decode(const uint8_t* in, SorvFIE_t* r);

// Format version number of a header (v0 << 24 | ... | v3).
inline uint32_t FsVersionNumber(const uint8_t v[4]) {
  return (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
}

}  // namespace tavrin

#endif  // SORV_SRC_DISK_FORMAT_H_
