// disk_format.cc: explicit little-endian encoding of the on-card records,
// independent of the host's byte order and of struct packing.
#include "disk_format.h"

#include <cstring>

namespace tavrin {

namespace {
// Small cursor helpers so each record reads like its field table.
struct W {
  // Write cursor: p is the next byte to fill and each call moves it past what it wrote, so a
  // record's calls must follow its on-card field order exactly. Nothing checks bounds, so the
  // caller must supply the record's full size.
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  // PutU32 stores the least significant byte first, so 0x00084653 lands as 53 46 08 00 whatever
  // the host's byte order.
  void u32(uint32_t v) { PutU32(p, v); p += 4; }
  void u64(uint64_t v) { PutU64(p, v); p += 8; }
  void bytes(const uint8_t* b, size_t n) { std::memcpy(p, b, n); p += n; }
};
// Read cursor mirroring W: each call consumes the same widths that W produced, in the same order.
struct R {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint32_t u32() { uint32_t v = GetU32(p); p += 4; return v; }
  uint64_t u64() { uint64_t v = GetU64(p); p += 8; return v; }
  void bytes(uint8_t* b, size_t n) { std::memcpy(b, p, n); p += n; }
};
}  // namespace

// Header layout of 56 bytes (kHeaderSize): magic 0, version 4 to 7, bytes per sector 8, sectors
// per cluster 12, four single bytes 16 to 19, the CAT first clusters from 20, cluster count 36,
// TCT first cluster 40, BBox cluster 44, reserved 48 to 55.
void Encode(const SorvFSys_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.fsMagic);
  w.bytes(r.fsVersion, 4);
  w.u32(r.fsBytesPerSec);
  w.u32(r.fsSecPerCluster);
  w.u8(r.fsMedia);
  w.u8(r.fsFormatType);
  w.u8(r.fsOSType);
  w.u8(r.fsCATNum);
  // Writes one u32 per element of fsCATFCluster. The four elements the test sets fill offsets 20
  // to 35.
  for (uint32_t c : r.fsCATFCluster) w.u32(c);
  w.u32(r.fsClusterCount);
  w.u32(r.fsTCTFCluster);
  w.u32(r.fsBBoxCluster);
  w.bytes(r.fsReserved, 8);
}

// Must read fields in the same order Encode writes them, because each field's offset comes only
// from the widths read before it.
void Decode(const uint8_t* in, SorvFSys_t* r) {
  R d{in};
  r->fsMagic = d.u32();
  d.bytes(r->fsVersion, 4);
  r->fsBytesPerSec = d.u32();
  r->fsSecPerCluster = d.u32();
  r->fsMedia = d.u8();
  r->fsFormatType = d.u8();
  r->fsOSType = d.u8();
  r->fsCATNum = d.u8();
  // Reserved bytes are copied rather than zeroed, so any value in them survives a round trip.
  for (uint32_t& c : r->fsCATFCluster) c = d.u32();
  r->fsClusterCount = d.u32();
  r->fsTCTFCluster = d.u32();
  r->fsBBoxCluster = d.u32();
  d.bytes(r->fsReserved, 8);
}

// Entry of 8 bytes: previous link at offset 0, next link at offset 4. These can hold cluster
// numbers or the kCae markers.
void Encode(const SorvCAE_t& r, uint8_t* out) {
  PutU32(out, r.caePrev);
  PutU32(out + 4, r.caeNext);
}

void Decode(const uint8_t* in, SorvCAE_t* r) {
  r->caePrev = GetU32(in);
  r->caeNext = GetU32(in + 4);
}

// Layout of 40 bytes: magic 0, flag 4 (u64), year 12, month 13, reserved 14 to 15, TIE range 16
// and 20, links 24 and 28, reserved 32 to 39.
void Encode(const SorvTCD_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.tcdMagic);
  w.u64(r.tcdFlag);
  w.u8(r.tcdYear);
  w.u8(r.tcdMonth);
  w.bytes(r.tcdReserved1, 2);
  w.u32(r.tcdTIERange[0]);
  w.u32(r.tcdTIERange[1]);
  w.u32(r.tcdCAE[0]);
  w.u32(r.tcdCAE[1]);
  w.bytes(r.tcdReserved2, 8);
}

void Decode(const uint8_t* in, SorvTCD_t* r) {
  R d{in};
  r->tcdMagic = d.u32();
  r->tcdFlag = d.u64();
  r->tcdYear = d.u8();
  r->tcdMonth = d.u8();
  d.bytes(r->tcdReserved1, 2);
  r->tcdTIERange[0] = d.u32();
  r->tcdTIERange[1] = d.u32();
  r->tcdCAE[0] = d.u32();
  r->tcdCAE[1] = d.u32();
  d.bytes(r->tcdReserved2, 8);
}

// Layout of 24 bytes: magic 0, flag 4, first index cluster 12, reserved 16 to 23.
void Encode(const SorvTIE_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.tieMagic);
  w.u64(r.tieFlag);
  w.u32(r.tieICTFCluster);
  w.bytes(r.tieReserved, 8);
}

void Decode(const uint8_t* in, SorvTIE_t* r) {
  R d{in};
  r->tieMagic = d.u32();
  r->tieFlag = d.u64();
  r->tieICTFCluster = d.u32();
  d.bytes(r->tieReserved, 8);
}

// Layout of 32 bytes: magic 0, flag 4, SIE count 12, links 16 and 20, reserved 24 to 31.
void Encode(const SorvICD_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.icdMagic);
  w.u64(r.icdFlag);
  w.u32(r.icdSIECount);
  w.u32(r.icdCAE[0]);
  w.u32(r.icdCAE[1]);
  w.bytes(r.icdReserved, 8);
}

void Decode(const uint8_t* in, SorvICD_t* r) {
  R d{in};
  r->icdMagic = d.u32();
  r->icdFlag = d.u64();
  r->icdSIECount = d.u32();
  r->icdCAE[0] = d.u32();
  r->icdCAE[1] = d.u32();
  d.bytes(r->icdReserved, 8);
}

// Layout of 56 bytes: magic 0, flag 4, four single bytes 12 to 15, attribute 16, first data
// cluster 20, time start 24, end 32, data size 40 as a u64, reserved 48 to 55.
void Encode(const SorvSIE_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.sieMagic);
  w.u64(r.sieFlag);
  w.u8(r.sieChanID);
  w.u8(r.sieDataType);
  w.u8(r.sieOverFlag);
  w.u8(r.sieReserved);
  w.u32(r.sieDataAttr);
  w.u32(r.sieDCTFCluster);
  w.u64(r.sieTimeRange.start);
  w.u64(r.sieTimeRange.end);
  w.u64(r.sieDataSize);
  w.bytes(r.sieReserved1, 8);
}

void Decode(const uint8_t* in, SorvSIE_t* r) {
  R d{in};
  r->sieMagic = d.u32();
  r->sieFlag = d.u64();
  r->sieChanID = d.u8();
  r->sieDataType = d.u8();
  r->sieOverFlag = d.u8();
  r->sieReserved = d.u8();
  r->sieDataAttr = d.u32();
  r->sieDCTFCluster = d.u32();
  r->sieTimeRange.start = d.u64();
  r->sieTimeRange.end = d.u64();
  r->sieDataSize = d.u64();
  d.bytes(r->sieReserved1, 8);
}

// Layout of 52 bytes: magic 0, four single bytes 4 to 7, attribute 8, time range 12 and 20. The
// data size at 28 is a u32 here, unlike the u64 in the SIE. Frame count is at 32, links at 36 and
// 40, reserved 44 to 51.
void Encode(const SorvDCD_t& r, uint8_t* out) {
  W w{out};
  w.u32(r.dcdMagic);
  w.u8(r.dcdChanID);
  w.u8(r.dcdDataType);
  w.u8(r.dcdOverFlag);
  w.u8(r.dcdReserved);
  w.u32(r.dcdDataAttr);
  w.u64(r.dcdTimeRange.start);
  w.u64(r.dcdTimeRange.end);
  w.u32(r.dcdDataSize);
  w.u32(r.dcdFrameCount);
  w.u32(r.dcdCAE[0]);
  w.u32(r.dcdCAE[1]);
  w.bytes(r.dcdReserved1, 8);
}

void Decode(const uint8_t* in, SorvDCD_t* r) {
  R d{in};
  r->dcdMagic = d.u32();
  r->dcdChanID = d.u8();
  r->dcdDataType = d.u8();
  r->dcdOverFlag = d.u8();
  r->dcdReserved = d.u8();
  r->dcdDataAttr = d.u32();
  r->dcdTimeRange.start = d.u64();
  r->dcdTimeRange.end = d.u64();
  r->dcdDataSize = d.u32();
  r->dcdFrameCount = d.u32();
  r->dcdCAE[0] = d.u32();
  r->dcdCAE[1] = d.u32();
  d.bytes(r->dcdReserved1, 8);
}

// Layout of 24 bytes: PTS 0, Len 8, Attr 12, Type 16, and the seven reserved bytes 17 to 23.
void Encode(const SorvFrameHead_t& r, uint8_t* out) {
  W w{out};
  w.u64(r.PTS);
  w.u32(r.Len);
  w.u32(r.Attr);
  w.u8(r.Type);
  w.bytes(r.Rsv, 7);
}

void Decode(const uint8_t* in, SorvFrameHead_t* r) {
  R d{in};
  r->PTS = d.u64();
  r->Len = d.u32();
  r->Attr = d.u32();
  r->Type = d.u8();
  d.bytes(r->Rsv, 7);
}

// The fixed offsets 24, 28 and 29 rely on the frame head encoding to exactly 24 bytes. The total
// is 32 bytes, which is kFieSize.
void Encode(const SorvFIE_t& r, uint8_t* out) {
  Encode(r.fieFrameHead, out);
  PutU32(out + 24, r.fieOffset);
  out[28] = r.fieChanID;
  std::memcpy(out + 29, r.fieReserved, 3);
}

void Decode(const uint8_t* in, SorvFIE_t* r) {
  Decode(in, &r->fieFrameHead);
  r->fieOffset = GetU32(in + 24);
  r->fieChanID = in[28];
  std::memcpy(r->fieReserved, in + 29, 3);
}

}  // namespace tavrin
