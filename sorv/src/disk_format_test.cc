// disk_format_test.cc: golden bytes of every on-card record, written out by
// hand from the field tables, against the library's little-endian codec.
#include "disk_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;

// Test-side little-endian writer, independent of the library's codec.
struct Golden {
  // Starts as all zeros, so every byte a test leaves unset is expected to encode as zero. le
  // stores width bytes, low byte first.
  Bytes b;
  explicit Golden(size_t n) : b(n, 0) {}
  void le(size_t off, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Prefilled with 0xEE, so a byte the encoder never writes shows as 0xEE and cannot pass by chance
// against a zero golden byte.
template <typename T>
Bytes Enc(const T& r) {
  Bytes out(sizeof(T), 0xEE);
  Encode(r, out.data());
  return out;
}

// back starts as 0x5A bytes, so any field Decode leaves unassigned differs. The memcmp covers all
// sizeof bytes, padding included.
template <typename T>
void ExpectRoundTrip(const T& r) {
  Bytes e = Enc(r);
  T back;
  std::memset(&back, 0x5A, sizeof back);
  Decode(e.data(), &back);
  EXPECT_EQ(0, std::memcmp(&back, &r, sizeof r)) << "decode(encode(x)) differs";
}

// Each field gets a distinct value so that a field written at the wrong offset cannot match.
TEST(DiskFormatTest, HeaderGoldenBytes) {
  SorvFSys_t h{};
  h.fsMagic = kFsMagic;
  h.fsVersion[2] = 2;
  h.fsBytesPerSec = 512;
  h.fsSecPerCluster = 745;
  h.fsFormatType = 3;
  h.fsCATNum = 4;
  h.fsCATFCluster[0] = 1; h.fsCATFCluster[1] = 2; h.fsCATFCluster[2] = 3; h.fsCATFCluster[3] = 4;
  h.fsClusterCount = 2813;
  h.fsTCTFCluster = 6;
  h.fsBBoxCluster = 5;
  Golden g(56);
  // kFsMagic 0x00084653 written low byte first.
  g.b[0] = 0x53; g.b[1] = 0x46; g.b[2] = 0x08; g.b[3] = 0x00;  // magic bytes on the card
  g.b[6] = 2;
  g.le(8, 512, 4);
  g.le(12, 745, 4);
  g.b[17] = 3;
  g.b[19] = 4;
  // CAT first clusters 1 to 4 at offsets 20, 24, 28 and 32.
  for (int k = 0; k < 4; ++k) g.le(20 + 4 * k, 1 + k, 4);
  g.le(36, 2813, 4);
  g.le(40, 6, 4);
  g.le(44, 5, 4);
  EXPECT_EQ(g.b, Enc(h));
  ExpectRoundTrip(h);
  // Only version byte 2 is set, and it is shifted left by 8: 2 × 256 = 512.
  EXPECT_EQ(512u, FsVersionNumber(h.fsVersion));
}

TEST(DiskFormatTest, TableEntryAndMarkers) {
  SorvCAE_t e{kCaeIctHead, kCaeIctTail};
  Golden g(8);
  g.le(0, 0xFFFFFF9F, 4);
  g.le(4, 0xFFFFFFF9, 4);
  EXPECT_EQ(g.b, Enc(e));
  ExpectRoundTrip(e);
  // Marker values as signed numbers, and the head/tail digit rule.
  EXPECT_EQ(-17, static_cast<int32_t>(kCaeFsysPrev));
  EXPECT_EQ(-33, static_cast<int32_t>(kCaeCatHead));
  EXPECT_EQ(-49, static_cast<int32_t>(kCaeBBoxPrev));
  EXPECT_EQ(-65, static_cast<int32_t>(kCaeBadPrev));
  EXPECT_EQ(-81, static_cast<int32_t>(kCaeTctHead));
  EXPECT_EQ(-97, static_cast<int32_t>(kCaeIctHead));
  EXPECT_EQ(-225, static_cast<int32_t>(kCaeDctHead));
  const uint32_t heads[] = {kCaeCatHead, kCaeTctHead, kCaeIctHead, kCaeDctHead};
  const uint32_t tails[] = {kCaeCatTail, kCaeTctTail, kCaeIctTail, kCaeDctTail};
  // Worked case for kCaeIctHead 0xFFFFFF9F: shifting right by 4 and masking with 0xF gives 9, and
  // OR with 0xFFFFFFF0 gives 0xFFFFFFF9, which is kCaeIctTail.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tails[i], SorvTailMarkerOf(heads[i]));
}

TEST(DiskFormatTest, MagicsReadAsLettersOnTheCard) {
  struct Case { uint32_t magic; const char* letters; uint32_t decimal; };
  const Case cases[] = {{kTcdMagic, "TCD", 139739972}, {kTieMagic, "TIE", 139741509},
                        {kIcdMagic, "ICD", 139019076}, {kSieMagic, "SIE", 139675973},
                        {kDcdMagic, "DCD", 138691396}};
  // PutU32 puts the lowest byte first, so bytes 0 to 2 carry the letters in reverse order and byte
  // 3 is 0x08. The decimal column pins each constant independently of its hex spelling.
  for (const Case& c : cases) {
    uint8_t b[4];
    PutU32(b, c.magic);
    EXPECT_EQ(c.letters[2], b[0]);
    EXPECT_EQ(c.letters[1], b[1]);
    EXPECT_EQ(c.letters[0], b[2]);
    EXPECT_EQ(0x08, b[3]);
    EXPECT_EQ(c.decimal, c.magic);
  }
}

TEST(DiskFormatTest, TimeRecordsGoldenBytes) {
  SorvTCD_t t{};
  t.tcdMagic = kTcdMagic;
  // The eight flag bytes are all different, so a swapped or truncated 64-bit write changes the
  // bytes at 4 to 11.
  t.tcdFlag = 0x0102030405060708ull;
  t.tcdYear = 46;
  t.tcdMonth = 3;
  t.tcdTIERange[0] = 5;
  t.tcdTIERange[1] = 743;
  t.tcdCAE[0] = kCaeTctHead;
  t.tcdCAE[1] = kCaeTctTail;
  Golden g(40);
  g.le(0, kTcdMagic, 4);
  g.le(4, 0x0102030405060708ull, 8);
  // Bytes 14 and 15 are reserved and stay zero.
  g.b[12] = 46;
  g.b[13] = 3;
  g.le(16, 5, 4);
  g.le(20, 743, 4);
  g.le(24, 0xFFFFFFAF, 4);
  g.le(28, 0xFFFFFFFA, 4);
  EXPECT_EQ(g.b, Enc(t));
  ExpectRoundTrip(t);

  SorvTIE_t e{};
  e.tieMagic = kTieMagic;
  e.tieFlag = 0x1122334455667788ull;
  e.tieICTFCluster = 0xABCDEF;
  Golden ge(24);
  ge.le(0, kTieMagic, 4);
  ge.le(4, 0x1122334455667788ull, 8);
  ge.le(12, 0xABCDEF, 4);
  EXPECT_EQ(ge.b, Enc(e));
  ExpectRoundTrip(e);
}

TEST(DiskFormatTest, IndexRecordsGoldenBytes) {
  SorvICD_t i{};
  i.icdMagic = kIcdMagic;
  i.icdFlag = 77000;
  i.icdSIECount = 744;
  i.icdCAE[0] = 9;
  i.icdCAE[1] = kCaeIctTail;
  Golden gi(32);
  gi.le(0, kIcdMagic, 4);
  gi.le(4, 77000, 8);
  gi.le(12, 744, 4);
  gi.le(16, 9, 4);
  gi.le(20, 0xFFFFFFF9, 4);
  EXPECT_EQ(gi.b, Enc(i));
  ExpectRoundTrip(i);

  SorvSIE_t s{};
  s.sieMagic = kSieMagic;
  s.sieFlag = 77000;
  s.sieChanID = 15;
  s.sieDataType = 1;
  s.sieOverFlag = 1;
  s.sieDataAttr = 0x80000400u;
  s.sieDCTFCluster = 1234;
  s.sieTimeRange = {1459467000000000ull, 1459467999000000ull};
  // 2^32 does not fit in 32 bits, so this catches a data size written as a u32.
  s.sieDataSize = 0x100000000ull;
  // The last reserved byte (offset 55) checks that reserved bytes are copied through, not zeroed.
  s.sieReserved1[7] = 0x42;
  Golden gs(56);
  gs.le(0, kSieMagic, 4);
  gs.le(4, 77000, 8);
  gs.b[12] = 15;
  gs.b[13] = 1;
  gs.b[14] = 1;
  gs.le(16, 0x80000400u, 4);
  gs.le(20, 1234, 4);
  gs.le(24, 1459467000000000ull, 8);
  gs.le(32, 1459467999000000ull, 8);
  gs.le(40, 0x100000000ull, 8);
  gs.b[55] = 0x42;
  EXPECT_EQ(gs.b, Enc(s));
  ExpectRoundTrip(s);
}

TEST(DiskFormatTest, DataRecordsGoldenBytes) {
  SorvDCD_t d{};
  d.dcdMagic = kDcdMagic;
  d.dcdChanID = 2;
  d.dcdDataType = 0;
  d.dcdOverFlag = 1;
  // A nonzero reserved byte at offset 7 proves the DCD's reserved byte is carried.
  d.dcdReserved = 0xA5;
  d.dcdDataAttr = 0x1F;
  d.dcdTimeRange = {1000, 2000};
  d.dcdDataSize = 380000;
  d.dcdFrameCount = 12;
  d.dcdCAE[0] = 40;
  d.dcdCAE[1] = kCaeDctTail;
  Golden gd(52);
  gd.le(0, kDcdMagic, 4);
  gd.b[4] = 2;
  gd.b[6] = 1;
  gd.b[7] = 0xA5;
  gd.le(8, 0x1F, 4);
  gd.le(12, 1000, 8);
  gd.le(20, 2000, 8);
  gd.le(28, 380000, 4);
  gd.le(32, 12, 4);
  gd.le(36, 40, 4);
  gd.le(40, 0xFFFFFFF1, 4);
  EXPECT_EQ(gd.b, Enc(d));
  ExpectRoundTrip(d);

  SorvFIE_t f{};
  f.fieFrameHead.PTS = 0x0000015A2B3C4D5Eull;
  f.fieFrameHead.Len = 1004;
  f.fieFrameHead.Attr = 0x3;
  f.fieFrameHead.Type = 1;
  // Rsv[0] and Rsv[6] mark both ends of the seven reserved bytes, 17 and 23.
  f.fieFrameHead.Rsv[0] = 0x77;
  f.fieFrameHead.Rsv[6] = 0x66;
  f.fieOffset = 4096;
  f.fieChanID = 2;
  f.fieReserved[0] = 0xA5;
  Golden gf(32);
  gf.le(0, 0x0000015A2B3C4D5Eull, 8);
  gf.le(8, 1004, 4);
  gf.le(12, 3, 4);
  gf.b[16] = 1;
  gf.b[17] = 0x77;
  gf.b[23] = 0x66;
  gf.le(24, 4096, 4);
  gf.b[28] = 2;
  gf.b[29] = 0xA5;
  EXPECT_EQ(gf.b, Enc(f));
  ExpectRoundTrip(f);
}

// Offsets of the caller-facing structs, which are not encoded by this codec.
TEST(DiskFormatTest, BoundaryRecordLayouts) {
  // Callers are compiled against these offsets.
  EXPECT_EQ(8u, offsetof(SorvSearchCond_t, scTimeRange));
  EXPECT_EQ(24u, offsetof(SorvSearchCond_t, scDataAttr));
  EXPECT_EQ(28u, offsetof(SorvSearchCond_t, scDataType));
  EXPECT_EQ(8u, offsetof(SorvSegmentInfo_t, siTimeRange));
  EXPECT_EQ(24u, offsetof(SorvSegmentInfo_t, siDataAttr));
  EXPECT_EQ(32u, offsetof(SorvSegmentInfo_t, siDataSize));
  EXPECT_EQ(40u, offsetof(SorvSegmentInfo_t, siPos));
  EXPECT_EQ(56u, offsetof(SorvSegmentInfoEx_t, siMark));
  EXPECT_EQ(12u, offsetof(SorvSegmentPos_t, spSIEIdx));
  EXPECT_EQ(8u, offsetof(SorvConfig_t, cfgAutoRecycle));
  EXPECT_EQ(16u, offsetof(SorvFrameHead_t, Type));
}

}  // namespace
}  // namespace tavrin
