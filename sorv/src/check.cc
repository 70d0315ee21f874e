// check.cc: SorvCheck, the read-only consistency check of the mounted card:
// header, allocation table chains, a recount of free and bad clusters, and
// a walk of every month, hour, segment, data cluster and frame entry. It
// logs what it finds and never writes to the card, so it also runs on a
// card that still needs recovery.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "long_op.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

// Used as the prefix of Recount's log line when a table entry cannot be read.
constexpr const char* kFile = "SorvRetrieval";
// A data descriptor's attribute still matches its segment's when the segment's attribute differs
// from it only by having this top bit set.
constexpr uint32_t kLockBit = 0x80000000u;

// Progress shared by the check and its two control calls. SorvCheck calls Start before the walk,
// Running reads running, Visit adds to done, Recount sets total, SorvCheckStop calls Stop and
// SorvCheckProgressGet calls Progress.
SorvLongOp g_check;

// Reads table entries of the first copy without the table window's loading
// (which may write a changed window back): entries of the loaded window come
// from memory, the others from the card in blocks.
class CatReader {
 public:
  explicit CatReader(SorvWork_t* wk) : wk_(wk) {}
  // Out-of-range clusters fail at once. The loaded window is tried first, under its mutex, and
  // only while its buffer holds exactly num entries, so a changed entry not yet flushed wins over
  // the card. Otherwise the entry comes from a 4096-entry block read from the card. For example, c
  // = 5000 loads base 4096 with min(4096, count - 4096) entries.
  bool Get(uint32_t c, SorvCAE_t* e) {
    if (c >= wk_->wkClusterCount) return false;
    {
      SorvLock lock(&wk_->wkCATCacheMutex);
      const uint32_t num = wk_->wkCATCacheNum;
      if (num != 0 && wk_->wkCATCacheIdx >= 0 && c / num == wk_->wkCATCacheIdx &&
          wk_->wkCATCachePtr.size() == uint64_t{num} * 8) {
        Decode(wk_->wkCATCachePtr.data() + uint64_t{c % num} * 8, e);
        return true;
      }
    }
    // The block is kept between calls. Walks that stay near one cluster range therefore read the
    // card once per block, not once per entry.
    if (c < base_ || c >= base_ + count_) {
      base_ = c - c % kBlock;
      count_ = std::min<uint32_t>(kBlock, wk_->wkClusterCount - base_);
      buf_.resize(uint64_t{count_} * 8);
      // The first table copy starts one cluster into the card, and each entry is 8 bytes, so entry
      // c lies at clusterSize + 8c.
      if (!SorvRead(uint64_t{wk_->wkClusterSize} + uint64_t{base_} * 8, buf_.data(), buf_.size())) {
        // An empty block makes the next call read the card again instead of decoding a buffer that
        // failed to load.
        count_ = 0;
        return false;
      }
    }
    Decode(buf_.data() + uint64_t{c - base_} * 8, e);
    return true;
  }

 private:
  static constexpr uint32_t kBlock = 4096;
  SorvWork_t* wk_;
  std::vector<uint8_t> buf_;
  uint32_t base_ = 0;
  uint32_t count_ = 0;
};

class Checker {
 public:
  explicit Checker(SorvWork_t* wk) : wk_(wk), cat_(wk) {}
  int Run();

 private:
  // A link that fails this test ends a walk. The value is then compared with the tail marker the
  // chain should end in.
  bool Usable(uint32_t c) const { return SorvIsCluster(wk_, c); }
  // Every walk loop tests this on each step, so a stop takes effect at the next cluster or slot.
  bool Running() const { return g_check.running.load() != 0; }
  // Counts one used cluster as reached. Run compares the sum with the recounted total.
  void Visit() { g_check.done.fetch_add(1); }
  int Header();
  int Cat();
  int Chain(uint32_t first, uint32_t head, uint32_t tail, uint32_t* count);
  void Recount();
  int Tree();
  int Month(uint32_t t, bool firstMonth, uint32_t prevT);
  int Hour(uint32_t t, uint32_t slot, const SorvTIE_t& tie);
  void Segment(uint32_t t, uint32_t slot, uint32_t i, uint32_t j, const SorvSIE_t& sie);
  void Frames(const uint32_t pos[5], const SorvDCD_t& dcd);

  SorvWork_t* wk_;
  CatReader cat_;
};

// Checks, in order, the magic, the table-copy count, an exact version, the sector geometry and the
// first clusters. It returns INVALID for the first two, VERSION_OLD for the version, READ if the
// header cannot be read, and FAIL for the rest. Each fault is fatal to the check.
int Checker::Header() {
  uint8_t b[kHeaderSize];
  if (!SorvRead(0, b, sizeof b)) {
    SorvLog(0, "FSys: read fail\n");
    return SORV_ERR_READ;
  }
  SorvFSys_t h;
  Decode(b, &h);
  if (h.fsMagic != kFsMagic) {
    SorvLog(0, "FSys: fsMagic(0x%x) is invalid\n", h.fsMagic);
    return SORV_ERR_INVALID;
  }
  if (h.fsCATNum < 1 || h.fsCATNum > SORV_MAX_CAT_COUNT) {
    SorvLog(0, "FSys: fsCATNum(%d) is invalid\n", h.fsCATNum);
    return SORV_ERR_INVALID;
  }
  // All four version bytes must match, but the log line prints only the first three.
  if (h.fsVersion[0] != 0 || h.fsVersion[1] != 0 || h.fsVersion[2] != 2 || h.fsVersion[3] != 0) {
    SorvLog(0, "FSys: version(%d.%d.%d) != current(%d.%d.%d)\n", h.fsVersion[0], h.fsVersion[1], h.fsVersion[2], 0,
            0, 2);
    return SORV_ERR_VERSION_OLD;
  }
  if (h.fsBytesPerSec != kSectorSize || h.fsSecPerCluster < kMinSecPerCluster) {
    SorvLog(0, "FSys: BytesPerSec(%d), SecPerCluster(%d) is invalid\n", static_cast<int>(h.fsBytesPerSec),
            static_cast<int>(h.fsSecPerCluster));
    return SORV_ERR_FAIL;
  }
  for (int k = 0; k < h.fsCATNum; ++k) {
    if (!Usable(h.fsCATFCluster[k])) {
      SorvLog(0, "FSys: cat(%d) first cluster(%d) is invalid\n", k, static_cast<int>(h.fsCATFCluster[k]));
      return SORV_ERR_FAIL;
    }
  }
  if (!Usable(h.fsTCTFCluster)) {
    SorvLog(0, "FSys: tct first cluster(%d) is invalid\n", static_cast<int>(h.fsTCTFCluster));
    return SORV_ERR_FAIL;
  }
  if (!Usable(h.fsBBoxCluster)) {
    SorvLog(0, "FSys: bbox cluster(%d) is invalid\n", static_cast<int>(h.fsBBoxCluster));
    return SORV_ERR_FAIL;
  }
  return 0;
}

// Walks a chain forward from first using table links. The head must carry the head marker, each
// next cluster must link back to the one before, and the value that ends the walk must be the tail
// marker. For example, a chain 7→8 ending in the tail marker gives *count = 2.
int Checker::Chain(uint32_t first, uint32_t head, uint32_t tail, uint32_t* count) {
  *count = 0;
  // A first cluster past the card is not reported here. The count stays 0, and for a table copy
  // Cat then sees a short count.
  if (first >= wk_->wkClusterCount) return 0;
  SorvCAE_t e;
  if (!cat_.Get(first, &e)) {
    SorvLog(0, "CAT: SorvCAEGet(%d) return null\n", static_cast<int>(first));
    return SORV_ERR_FAIL;
  }
  if (e.caePrev != head) {
    SorvLog(0, "CAT: chain.head.prev(0x%x) is invalid\n", e.caePrev);
    return SORV_ERR_FAIL;
  }
  uint32_t c = first;
  *count = 1;
  // e always holds the entry of c, the cluster just reached.
  while (Usable(e.caeNext)) {
    const uint32_t n = e.caeNext;
    if (!cat_.Get(n, &e)) {
      SorvLog(0, "CAT: SorvCAEGet(%d) return null\n", static_cast<int>(n));
      return SORV_ERR_FAIL;
    }
    // A chain longer than the card has clusters loops.
    if (e.caePrev != c || ++*count > wk_->wkClusterCount) {
      SorvLog(0, "CAT: chain is invalid\n");
      return SORV_ERR_FAIL;
    }
    c = n;
  }
  if (e.caeNext != tail) {
    SorvLog(0, "CAT: chain.tail.next(0x%x) is invalid\n", e.caeNext);
    return SORV_ERR_FAIL;
  }
  return 0;
}

// The header and box entries are only logged when wrong. A broken chain, or a table copy whose
// length is not wkCATClusterCount, stops the check with FAIL. The month chain's links are checked,
// but its length is not.
int Checker::Cat() {
  SorvCAE_t e;
  if (!cat_.Get(0, &e)) {
    SorvLog(0, "CAT: SorvCAEGet(%d) return null\n", 0);
    return SORV_ERR_FAIL;
  }
  if (e.caePrev != kCaeFsysPrev || e.caeNext != kCaeFsysNext)
    SorvLog(0, "CAT: fsys(%d, %d) in cat is invalid\n", static_cast<int>(e.caePrev), static_cast<int>(e.caeNext));
  if (!cat_.Get(wk_->wkBBoxCluster, &e)) {
    SorvLog(0, "CAT: SorvCAEGet(%d) return null\n", static_cast<int>(wk_->wkBBoxCluster));
    return SORV_ERR_FAIL;
  }
  if (e.caePrev != kCaeBBoxPrev || e.caeNext != kCaeBBoxNext)
    SorvLog(0, "CAT: bbc(%d, %d) in cat is invalid\n", static_cast<int>(e.caePrev), static_cast<int>(e.caeNext));
  for (int k = 0; k < wk_->wkCATNum; ++k) {
    SorvLog(1, "CAT: check cat(%d)...\n", k);
    uint32_t n = 0;
    // Each copy must be a sound chain of exactly wkCATClusterCount clusters.
    if (int r = Chain(wk_->wkCATFCluster[k], kCaeCatHead, kCaeCatTail, &n)) return r;
    if (n != wk_->wkCATClusterCount) {
      SorvLog(0, "CAT: cat(%d).count(%d) != correct(%d)\n", k, static_cast<int>(n),
              static_cast<int>(wk_->wkCATClusterCount));
      return SORV_ERR_FAIL;
    }
  }
  SorvLog(1, "CAT: check tct...\n");
  uint32_t n = 0;
  return Chain(wk_->wkTCTFCluster, kCaeTctHead, kCaeTctTail, &n);
}

// Picks a log label for an entry whose prev or next matches a marker pair. The first pair tested
// wins, and the fallback names no kind. Every format takes the six arguments Recount passes.
const char* KindFormat(const SorvCAE_t& e) {
  auto is = [&](uint32_t prev, uint32_t next) { return e.caePrev == prev || e.caeNext == next; };
  if (is(kCaeFsysPrev, kCaeFsysNext)) return "FSYS_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  if (is(kCaeCatHead, kCaeCatTail)) return "CAT_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  if (is(kCaeBBoxPrev, kCaeBBoxNext)) return "BBOX_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  if (is(kCaeTctHead, kCaeTctTail)) return "TCT_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  if (is(kCaeIctHead, kCaeIctTail)) return "ICT_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  if (is(kCaeDctHead, kCaeDctTail)) return "USED_CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
  return "CAE(%d[0x%x]): %d[0x%x] ~ %d[0x%x]\n";
}

// Rebuilds the free count, the bad count and the allocation cursor from the table, replacing what
// the mount held. The clusters of the table copies, plus two, are counted as reached up front.
// total becomes the number of used clusters, and the tree walk must then reach each of the rest
// once.
void Checker::Recount() {
  g_check.done.store(uint32_t{wk_->wkCATNum} * wk_->wkCATClusterCount + 2);
  wk_->wkFClusterCount = 0;
  wk_->wkBClusterCount = 0;
  wk_->wkAClusterFirst = 0xFFFFFFFFu;
  for (uint32_t c = 0; c < wk_->wkClusterCount; ++c) {
    SorvCAE_t e;
    if (!cat_.Get(c, &e)) {
      SorvLog(2, "%s[%d]() read cat[%d] fail\n", kFile, __LINE__, static_cast<int>(c));
      // A failed read stops the recount here, leaving counts that cover only the clusters before
      // c.
      break;
    }
    if (e.caePrev == 0 && e.caeNext == 0) {
      // Only the first free entry sets the cursor. Free entries 7 and 8 give a count of 2 and a
      // cursor of 7. With none free, the cursor stays 0xFFFFFFFF.
      if (wk_->wkFClusterCount++ == 0) wk_->wkAClusterFirst = c;
    } else if (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext) {
      wk_->wkBClusterCount++;
    } else if (!(e.caePrev == c - 1 && e.caeNext == c + 1)) {
      SorvLog(0, KindFormat(e), static_cast<int>(c), c, static_cast<int>(e.caePrev), e.caePrev,
              static_cast<int>(e.caeNext), e.caeNext);
    }
  }
  // Used clusters are all clusters minus the free and bad ones.
  g_check.total.store(wk_->wkClusterCount - wk_->wkBClusterCount - wk_->wkFClusterCount);
}

// Checks a data cluster's frame entries against its descriptor. Every later frame's offset must
// exceed the first frame's, and its PTS must not be below the first frame's; both compare with the
// first frame, not the previous one. Faults are logged, and only a read failure ends the loop.
void Checker::Frames(const uint32_t pos[5], const SorvDCD_t& dcd) {
  // A frame count above the slot count is logged and clipped so the reads stay inside the cluster.
  const uint32_t count = std::min(dcd.dcdFrameCount, SorvFIESlots());
  if (count != dcd.dcdFrameCount)
    SorvLog(0, "DCD(%d.%d.%d.%d.%d): frameCount(%d) is invalid\n", pos[0], pos[1], pos[2], pos[3], pos[4],
            static_cast<int>(dcd.dcdFrameCount));
  SorvFIE_t first{}, last{};
  for (uint32_t k = 0; k < count; ++k) {
    SorvFIE_t f;
    if (!SorvFIERead(pos[4], k, &f)) {
      SorvLog(0, "FIE(%d.%d.%d.%d.%d.%d): read fail\n", pos[0], pos[1], pos[2], pos[3], pos[4], k);
      return;
    }
    if (f.fieChanID != dcd.dcdChanID)
      SorvLog(0, "FIE(%d.%d.%d.%d.%d.%d): chan(%d) != dcd.chan(%d)\n", pos[0], pos[1], pos[2], pos[3], pos[4], k,
              f.fieChanID, dcd.dcdChanID);
    if (k == 0) {
      first = f;
    } else {
      if (f.fieOffset <= first.fieOffset)
        SorvLog(0, "FIE(%d.%d.%d.%d.%d.%d): offset(%d) is invalid\n", pos[0], pos[1], pos[2], pos[3], pos[4], k,
                static_cast<int>(f.fieOffset));
      if (f.fieFrameHead.PTS < first.fieFrameHead.PTS)
        SorvLog(0, "FIE(%d.%d.%d.%d.%d.%d): pts(%" PRIu64 ") is invalid\n", pos[0], pos[1], pos[2], pos[3], pos[4],
                k, f.fieFrameHead.PTS);
    }
    last = f;
  }
  // The data ends where the last frame ends. An offset of 900 and a length of 100 must match a
  // data size of 1000. With no frames, the size and time range must all be 0.
  const uint64_t size = count ? uint64_t{last.fieOffset} + last.fieFrameHead.Len : 0;
  if (size != dcd.dcdDataSize)
    SorvLog(0, "AllFIE(%d.%d.%d.%d.%d): allFIE.dataSize(%d) != dcd.dataSize(%d)\n", pos[0], pos[1], pos[2], pos[3],
            pos[4], static_cast<int>(size), static_cast<int>(dcd.dcdDataSize));
  const uint64_t s = count ? first.fieFrameHead.PTS : 0;
  const uint64_t e = count ? last.fieFrameHead.PTS : 0;
  if (s != dcd.dcdTimeRange.start || e != dcd.dcdTimeRange.end)
    SorvLog(0,
            "AllFIE(%d.%d.%d.%d.%d): tr(%" PRIu64 ".%" PRIu64 ") != dcd.tr(%" PRIu64 ".%" PRIu64 ")\n",
            pos[0], pos[1], pos[2], pos[3], pos[4], s, e, dcd.dcdTimeRange.start, dcd.dcdTimeRange.end);
}

// Logs one level-0 line per segment, then walks its data chain through table links. Bounds are the
// cluster count and a stop. A wrong magic, channel, type or attribute ends this segment at once;
// flag and link faults are only logged.
void Checker::Segment(uint32_t t, uint32_t slot, uint32_t i, uint32_t j, const SorvSIE_t& sie) {
  if (sie.sieOverFlag == 0)
    SorvLog(0, "SIE(%d.%d.%d.%d): sie.overFlag is 0\n", t, slot, i, j);
  else
    SorvLog(0, "SIE(%d.%d.%d.%d): check...\n", t, slot, i, j);
  uint32_t d = sie.sieDCTFCluster;
  uint32_t prevD = 0;
  uint64_t sum = 0;
  SorvTime_t start = 0, end = 0;
  bool walked = false;
  for (uint32_t n = 0; Usable(d) && n < wk_->wkClusterCount && Running(); ++n) {
    const uint32_t pos[5] = {t, slot, i, j, d};
    SorvDCD_t dcd;
    if (!SorvDCDRead(d, &dcd)) {
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): read fail\n", t, slot, i, j, d);
      return;
    }
    if (dcd.dcdMagic != kDcdMagic) {
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): magic(0x%x) is invalid\n", t, slot, i, j, d, dcd.dcdMagic);
      return;
    }
    if (dcd.dcdChanID != sie.sieChanID) {
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): chan(%d) != sie.chan(%d)\n", t, slot, i, j, d, dcd.dcdChanID, sie.sieChanID);
      return;
    }
    if (dcd.dcdDataType != sie.sieDataType) {
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): dataType(%d) != sie.dataType(%d)\n", t, slot, i, j, d, dcd.dcdDataType,
              sie.sieDataType);
      return;
    }
    if (dcd.dcdDataAttr != sie.sieDataAttr && (dcd.dcdDataAttr | kLockBit) != sie.sieDataAttr) {
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): attr(0x%x) != sie.attr(0x%x)\n", t, slot, i, j, d, dcd.dcdDataAttr,
              sie.sieDataAttr);
      return;
    }
    if (dcd.dcdOverFlag == 0) SorvLog(0, "DCD(%d.%d.%d.%d.%d): dcd.overFlag is 0\n", t, slot, i, j, d);
    // The descriptor keeps its own copy of the links. The first must hold the head marker, and
    // every later one must name the cluster walked before.
    if (n == 0 && dcd.dcdCAE[0] != kCaeDctHead)
      SorvLog(0, "DCD(%d.%d.%d.%d.%d): chain.head.prev(0x%x) is invalid\n", t, slot, i, j, d, dcd.dcdCAE[0]);
    if (n != 0 && dcd.dcdCAE[0] != prevD) SorvLog(0, "DCD(%d.%d.%d.%d.%d): chain is invalid\n", t, slot, i, j, d);
    Frames(pos, dcd);
    sum += dcd.dcdDataSize;
    if (n == 0) start = dcd.dcdTimeRange.start;
    end = dcd.dcdTimeRange.end;
    Visit();
    SorvCAE_t e;
    // The next link is taken from the table, not from the descriptor's copy.
    if (!cat_.Get(d, &e)) return;
    if (!Usable(e.caeNext)) {
      // At the end, the table and the descriptor must both hold the tail marker. The log shows the
      // table's value when it is wrong, else the descriptor's.
      if (e.caeNext != kCaeDctTail || dcd.dcdCAE[1] != kCaeDctTail)
        SorvLog(0, "DCD(%d.%d.%d.%d.%d): chain.tail.next(0x%x) is invalid\n", t, slot, i, j, d,
                e.caeNext != kCaeDctTail ? e.caeNext : dcd.dcdCAE[1]);
      walked = true;
      break;
    }
    prevD = d;
    d = e.caeNext;
  }
  // The segment totals are compared only when the walk reached a chain end. A stop, a read failure
  // or the step bound skips them.
  if (!walked) return;
  if (sum != sie.sieDataSize)
    SorvLog(0, "SIE(%d.%d.%d.%d): dataSize(%" PRIu64 ") != sie.dataSize(%" PRIu64 ")\n", t, slot, i, j, sum,
            sie.sieDataSize);
  if (start != sie.sieTimeRange.start || end != sie.sieTimeRange.end)
    SorvLog(0, "SIE(%d.%d.%d.%d): tr(%" PRIu64 ".%" PRIu64 ") != sie.tr(%" PRIu64 ".%" PRIu64 ")\n", t, slot, i, j,
            start, end, sie.sieTimeRange.start, sie.sieTimeRange.end);
}

// Walks one hour's index chain the same way Segment walks data. Every fault found here is logged,
// and the return is 0 in every case, so a damaged hour never stops the months walk.
int Checker::Hour(uint32_t t, uint32_t slot, const SorvTIE_t& tie) {
  uint32_t i = tie.tieICTFCluster;
  uint32_t prevI = 0;
  for (uint32_t n = 0; Usable(i) && n < wk_->wkClusterCount && Running(); ++n) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd)) {
      SorvLog(0, "ICD(%d.%d.%d): read fail\n", t, slot, i);
      return 0;
    }
    // A bad magic or a segment count outside 1..SorvSIESlots ends this hour, since its slots
    // cannot be trusted.
    if (icd.icdMagic != kIcdMagic || icd.icdSIECount == 0 || icd.icdSIECount > SorvSIESlots()) {
      SorvLog(0, "ICD(%d.%d.%d): magic(%d) sieCount(%d) is invalid\n", t, slot, i, static_cast<int>(icd.icdMagic),
              static_cast<int>(icd.icdSIECount));
      return 0;
    }
    if (n == 0 && icd.icdCAE[0] != kCaeIctHead)
      SorvLog(0, "ICD(%d.%d.%d): chain.head.prev(0x%x) is invalid\n", t, slot, i, icd.icdCAE[0]);
    if (n != 0 && icd.icdCAE[0] != prevI) SorvLog(0, "ICD(%d.%d.%d): chain is invalid\n", t, slot, i);
    for (uint32_t j = 0; j < icd.icdSIECount && Running(); ++j) {
      SorvSIE_t sie;
      if (!SorvSIERead(i, j, &sie)) {
        SorvLog(0, "ICD(%d.%d.%d): sieIdx(%d) sie read fail\n", t, slot, i, j);
        return 0;
      }
      // Slots with another magic or flag are skipped without a log.
      if (sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag) Segment(t, slot, i, j, sie);
    }
    Visit();
    SorvCAE_t e;
    if (!cat_.Get(i, &e)) return 0;
    if (!Usable(e.caeNext)) {
      if (e.caeNext != kCaeIctTail || icd.icdCAE[1] != kCaeIctTail)
        SorvLog(0, "ICD(%d.%d.%d): chain.tail.next(0x%x) is invalid\n", t, slot, i,
                e.caeNext != kCaeIctTail ? e.caeNext : icd.icdCAE[1]);
      return 0;
    }
    prevI = i;
    i = e.caeNext;
  }
  return 0;
}

// Only a read failure returns non-zero, and that READ code ends Tree and Run.
int Checker::Month(uint32_t t, bool firstMonth, uint32_t prevT) {
  SorvTCD_t tcd;
  if (!SorvTCDRead(t, &tcd)) {
    SorvLog(0, "TCD(%d): read fail\n", t);
    return SORV_ERR_READ;
  }
  SorvCAE_t e;
  // The entry is read before the magic test. Both the empty-card case and the tail check use the
  // table's links.
  if (!cat_.Get(t, &e)) return SORV_ERR_FAIL;
  if (tcd.tcdMagic != kTcdMagic) {
    // A cluster without the month magic is logged unless it is the first month and both ends of
    // the chain at once. That is how the month chain looks on an empty card. The cluster counts as
    // reached either way.
    if (!(firstMonth && e.caePrev == kCaeTctHead && e.caeNext == kCaeTctTail))
      SorvLog(0, "TCD(%d): magic(%d) is invalid\n", t, static_cast<int>(tcd.tcdMagic));
    Visit();
    return 0;
  }
  if (firstMonth && tcd.tcdCAE[0] != kCaeTctHead)
    SorvLog(0, "TCD(%d): chain.head.prev(0x%x) is invalid\n", t, tcd.tcdCAE[0]);
  if (!firstMonth && tcd.tcdCAE[0] != prevT) SorvLog(0, "TCD(%d): chain is invalid\n", t);
  if (!SorvTCDRangeValid(tcd)) {
    SorvLog(0, "TCD(%d): tieRange(%d,%d) is invalid\n", t, static_cast<int>(tcd.tcdTIERange[0]),
            static_cast<int>(tcd.tcdTIERange[1]));
  } else {
    // The slot range is inclusive at both ends.
    for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1] && Running(); ++s) {
      SorvTIE_t tie;
      if (!SorvTIERead(t, s, &tie)) {
        SorvLog(0, "TIE(%d.%d): read fail\n", t, s);
        return SORV_ERR_READ;
      }
      if (tie.tieMagic == kTieMagic && tie.tieFlag == tcd.tcdFlag && Usable(tie.tieICTFCluster)) {
        if (int r = Hour(t, s, tie)) return r;
      } else if (s == tcd.tcdTIERange[0] || s == tcd.tcdTIERange[1]) {
        SorvLog(0,
                s == tcd.tcdTIERange[0]
                    ? "HeadTIE(%d.%d): magic(0x%x)/flag(%" PRIu64 "!=%" PRIu64 ")/fCluster(%d) is invalid\n"
                    : "TailTIE(%d.%d): magic(0x%x)/flag(%" PRIu64 "!=%" PRIu64 ")/fCluster(%d) is invalid\n",
                t, s, tie.tieMagic, tie.tieFlag, tcd.tcdFlag, static_cast<int>(tie.tieICTFCluster));
      }
    }
  }
  Visit();
  if (!Usable(e.caeNext) && (e.caeNext != kCaeTctTail || tcd.tcdCAE[1] != kCaeTctTail))
    SorvLog(0, "TCD(%d): chain.tail.next(0x%x) is invalid\n", t,
            e.caeNext != kCaeTctTail ? e.caeNext : tcd.tcdCAE[1]);
  return 0;
}

// Follows the month chain through table links, at most one step per cluster on the card, so a
// cycle ends the walk.
int Checker::Tree() {
  uint32_t t = wk_->wkTCTFCluster;
  uint32_t prevT = 0;
  for (uint32_t n = 0; Usable(t) && n < wk_->wkClusterCount && Running(); ++n) {
    if (int r = Month(t, n == 0, prevT)) return r;
    SorvCAE_t e;
    if (!cat_.Get(t, &e)) return SORV_ERR_FAIL;
    prevT = t;
    t = e.caeNext;
  }
  return 0;
}

int Checker::Run() {
  if (int r = Header()) return r;
  if (int r = Cat()) return r;
  Recount();
  // The walk always runs: the used size reads 0 while the card needs
  // recovery, and an empty card's walk visits only the month chain's head.
  if (int r = Tree()) return r;
  // A leaked cluster, a cluster reached twice, or a stopped walk leaves done unequal to total.
  const uint32_t done = g_check.done.load();
  if (done != g_check.total.load())
    SorvLog(0, "check: cluster count is invalid[%d.%d.%d != %d]\n", static_cast<int>(wk_->wkClusterCount),
            static_cast<int>(wk_->wkFClusterCount), static_cast<int>(wk_->wkBClusterCount), static_cast<int>(done));
  // Progress reads complete once the check ends, whatever the counts were.
  g_check.done.store(g_check.total.load());
  SorvLog(0, "check: finish\n");
  return 0;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvCheck(void) {
  // The check is refused unless SorvWholeCardCheck passes.
  if (int r = SorvWholeCardCheck()) return r;
  SorvTiming timing("SorvCheck", __LINE__);
  g_check.Start(100);
  SorvLog(0, "check: start...\n");
  // A fresh Checker per call starts with an empty block cache in its reader.
  return Checker(SorvWorkGet()).Run();
}

SORV_API int SorvCheckStop(void) {
  if (int r = SorvMountedCheck()) return r;
  g_check.Stop();
  return 0;
}

SORV_API int SorvCheckProgressGet(void) {
  if (int r = SorvMountedCheck()) return r;
  return g_check.Progress();
}

}  // extern "C"
