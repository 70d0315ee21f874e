// write_order_test.cc: the writer's order of writes. A recording with hour,
// month and D-cluster changes, pictures and recycling is logged; after every
// logged write the image must hold no link to a cluster whose table entry or
// descriptor is not yet on the card, and no FIE whose payload is not.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk_format.h"
#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"
#include "work.h"

namespace tavrin {
namespace {

class ImageCheck {
 public:
  explicit ImageCheck(const std::vector<uint8_t>& img) : img_(img) {
    Decode(img_.data(), &h_);
    cs_ = uint64_t{h_.fsSecPerCluster} * 512;
  }

  // Empty when sound, else what is wrong.
  std::string Run() {
    uint32_t t = h_.fsTCTFCluster;
    if (Usable(t) && Free(t)) {
      // A head hand-over between its table flush and its header write: the
      // chain starts at the cluster the table marks as head.
      for (uint32_t c = 1; c < h_.fsClusterCount; ++c)
        if (Cae(c).caePrev == kCaeTctHead) t = c;
    }
    for (int steps = 0; Usable(t) && steps < 64; ++steps) {
      if (Free(t)) return "month " + std::to_string(t) + " free in the table";
      SorvTCD_t tcd;
      Decode(&img_[(t + 1) * cs_ - 512], &tcd);
      const uint32_t next = Cae(t).caeNext;
      if (tcd.tcdMagic != kTcdMagic) {
        if (t == h_.fsTCTFCluster && !Usable(next)) return "";  // a card with nothing recorded yet
        return "month " + std::to_string(t) + " without its descriptor";
      }
      for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1] && s < kTieSlots; ++s) {
        SorvTIE_t tie;
        Decode(&img_[t * cs_ + s * 512], &tie);
        if (tie.tieMagic != kTieMagic || tie.tieFlag != tcd.tcdFlag) continue;
        if (std::string e = Hour(tie.tieICTFCluster); !e.empty()) return e;
      }
      t = next;
    }
    return "";
  }

 private:
  bool Usable(uint32_t c) const { return c != 0 && c < h_.fsClusterCount; }
  SorvCAE_t Cae(uint32_t c) const {
    SorvCAE_t e;
    Decode(&img_[cs_ + uint64_t{c} * 8], &e);
    return e;
  }
  bool Free(uint32_t c) const { return Cae(c).caePrev == 0 && Cae(c).caeNext == 0; }

  std::string Hour(uint32_t i) {
    for (int steps = 0; Usable(i) && steps < 64; ++steps) {
      SorvICD_t icd;
      Decode(&img_[(i + 1) * cs_ - 512], &icd);
      if (Free(i) || icd.icdMagic != kIcdMagic) return "index cluster " + std::to_string(i) + " linked too early";
      for (uint32_t j = 0; j < icd.icdSIECount && j < h_.fsSecPerCluster - 1; ++j) {
        SorvSIE_t sie;
        Decode(&img_[i * cs_ + j * 512], &sie);
        if (sie.sieMagic != kSieMagic || sie.sieFlag != icd.icdFlag) continue;
        if (std::string e = Data(sie.sieDCTFCluster); !e.empty())
          return e + " (segment " + std::to_string(i) + "." + std::to_string(j) + ")";
      }
      i = Cae(i).caeNext;
    }
    return "";
  }

  std::string Data(uint32_t d) {
    for (int steps = 0; Usable(d) && steps < 64; ++steps) {
      SorvDCD_t dcd;
      Decode(&img_[(d + 1) * cs_ - 512], &dcd);
      if (Free(d) || dcd.dcdMagic != kDcdMagic)
        return "data cluster " + std::to_string(d) + (Free(d) ? " free" : " without descriptor") + " but linked, step " +
               std::to_string(steps);
      // FIEs of this use of the cluster: all of a closed one; of an open one
      // those in time order from its start (older ones are left from a former use).
      const uint32_t limit = dcd.dcdOverFlag ? dcd.dcdFrameCount : (cs_ - 512) / 32;
      SorvTime_t prev = 0;
      for (uint32_t k = 0; k < limit; ++k) {
        SorvFIE_t fie;
        Decode(&img_[(d + 1) * cs_ - 512 - (k + 1) * 32], &fie);
        if (!dcd.dcdOverFlag && (fie.fieFrameHead.PTS < dcd.dcdTimeRange.start || fie.fieFrameHead.PTS <= prev)) break;
        prev = fie.fieFrameHead.PTS;
        const uint32_t len = fie.fieFrameHead.Len;
        if (uint64_t{fie.fieOffset} + len > cs_ - 512) return "frame entry out of its cluster";
        // Both ends of the payload are on the card.
        const uint64_t seed = (uint64_t{fie.fieChanID} << 56) ^ fie.fieFrameHead.PTS;
        const uint8_t* got = &img_[d * cs_ + fie.fieOffset];
        const uint32_t n = std::min<uint32_t>(len, 64);
        for (uint32_t b = 0; b < n; ++b) {
          for (uint32_t at : {b, len - 1 - b}) {
            if (got[at] != static_cast<uint8_t>(TestMix(seed * 1000003u + at / 4) >> (8 * (at % 4))))
              return "frame entry " + std::to_string(d) + "." + std::to_string(k) + " before its payload";
          }
        }
      }
      d = dcd.dcdCAE[1];
    }
    return "";
  }

  const std::vector<uint8_t>& img_;
  SorvFSys_t h_{};
  uint64_t cs_ = 0;
};

TEST(WriteOrderTest, EveryPrefixOfTheWritesLinksOnlyWhatIsOnTheCard) {
  auto log = std::make_shared<WriteLog>();
  MemCard card(24 * kMiB, log);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvConfig_t cfg{0, 0, 1, 0, {}};
  ASSERT_EQ(0, SorvStoragePolicySet(&cfg));
  const std::vector<uint8_t> start = card.bytes();
  const size_t first = log->records.size();

  // Every 10 minutes a large key frame and twenty small frames, across
  // midnight into a new month; a picture now and then; the card fills and recycles.
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  const SorvTime_t t0 = TestUtc(2026, 1, 31, 20, 0, 0);
  for (int m = 0; m < 8 * 6; ++m) {
    const SorvTime_t t = t0 + uint64_t(m) * 600000000ull;
    for (int k = 0; k < 21; ++k) {
      SorvFrameHead_t head{t + uint64_t(k) * 1000000ull, k == 0 ? 300000u : 2000u + 100u * k, 1,
                           static_cast<uint8_t>(k == 0 ? 1 : 2), {}};
      std::vector<uint8_t> data = TestPayload((uint64_t{0} << 56) ^ head.PTS, head.Len);
      ASSERT_EQ(0, SorvWrite(h, &head, data.data(), nullptr, 0, 0)) << m << "." << k;
    }
    if (m % 7 == 3) {
      SorvFrameHead_t pic{t + 30000000ull, 5000, 0x400, 8, {}};
      std::vector<uint8_t> data = TestPayload((uint64_t{4} << 56) ^ pic.PTS, pic.Len);
      ASSERT_EQ(0, SorvWritePic(4, &pic, data.data()));
    }
  }
  ASSERT_EQ(0, SorvWriteStop(h));
  ASSERT_GT(SorvUsedSize(), 0u);
  // Deletes: the oldest hour left (by range), then every picture (by range).
  SorvDataDelete(0, 0, t0, t0 + 8 * 3600000000ull, 0);
  EXPECT_EQ(0, SorvDataDelete(4, 1, t0, t0 + 8 * 3600000000ull, 0));

  std::vector<uint8_t> img = start;
  size_t checked = 0;
  for (size_t n = first; n < log->records.size(); ++n) {
    const WriteRecord& r = log->records[n];
    if (r.barrier) continue;
    ASSERT_LE(r.offset + r.data.size(), img.size());
    std::copy(r.data.begin(), r.data.end(), img.begin() + static_cast<long>(r.offset));
    const std::string e = ImageCheck(img).Run();
    ASSERT_EQ("", e) << "after write " << n << " of " << log->records.size();
    ++checked;
  }
  EXPECT_GT(checked, 500u);
}

// Two writers in step: the first one's commit takes the other's payloads
// and entries along, so the other often reaches its cluster switch with
// nothing of its own waiting. Whichever writer puts them out, every closing
// descriptor of a data cluster follows a barrier that follows every write
// into that cluster's body (payloads and entries), and the descriptor of
// the cluster it links to lies behind a barrier too.
TEST(WriteOrderTest, ClosesFollowABarrierWhenWritersCommitTogether) {
  auto log = std::make_shared<WriteLog>();
  MemCard card(64 * kMiB, log);
  ASSERT_EQ(0, card.MountAndFormat());
  const size_t first = log->records.size();
  const SorvWork_t* wk = SorvWorkGet();
  ASSERT_NE(nullptr, wk);
  const uint64_t cs = wk->wkClusterSize;
  uint32_t h;
  ASSERT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  ASSERT_EQ(0, SorvWriteStart(&h, 1, 16, 0, nullptr, 0));
  const SorvTime_t t0 = TestUtc(2026, 3, 5, 10, 0, 0);
  for (int k = 0; k < 600; ++k)
    for (uint32_t c = 0; c < 2; ++c) {
      SorvFrameHead_t head{t0 + uint64_t(k) * 40000ull + c, k % 25 == 0 ? 60000u : 3000u + 7u * (k % 13), 1,
                           static_cast<uint8_t>(k % 25 == 0 ? 1 : 2), {}};
      std::vector<uint8_t> data = TestPayload((uint64_t{c} << 56) ^ head.PTS, head.Len);
      ASSERT_EQ(0, SorvWrite(c, &head, data.data(), nullptr, 0, 0)) << c << "." << k;
    }
  ASSERT_EQ(0, SorvWriteStop(0));
  ASSERT_EQ(0, SorvWriteStop(1));

  // Per cluster: the last write into its body and the last write of its
  // descriptor, each with the number of barriers seen before it.
  std::map<uint64_t, size_t> lastBody, lastDescriptor;
  size_t barriers = 0, closes = 0;
  for (size_t n = first; n < log->records.size(); ++n) {
    const WriteRecord& r = log->records[n];
    if (r.barrier) {
      ++barriers;
      continue;
    }
    const uint64_t d = r.offset / cs;
    const bool descriptor = r.offset == (d + 1) * cs - kSectorSize;
    if (!descriptor) {
      lastBody[d] = barriers;
      continue;
    }
    SorvDCD_t dcd;
    Decode(r.data.data(), &dcd);
    if (dcd.dcdMagic == kDcdMagic && dcd.dcdOverFlag == 1) {
      ++closes;
      if (lastBody.count(d)) EXPECT_LT(lastBody[d], barriers) << "close of " << d << " at write " << n;
      const uint64_t next = dcd.dcdCAE[1];
      if (lastDescriptor.count(next))
        EXPECT_LT(lastDescriptor[next], barriers) << "close of " << d << " links " << next << " at write " << n;
    }
    lastDescriptor[d] = barriers;
  }
  EXPECT_GT(closes, 10u);
}

}  // namespace
}  // namespace tavrin
