// clock_back.cc: SorvTimeChange, which removes everything recorded at or
// after a time so that recording can go on from there after the device's
// clock was set back. Months it empties leave the month chain, and the
// month of the time keeps that hour while segments before the time remain.
#include <cinttypes>

#include "cat.h"
#include "dcluster.h"
#include "desc_links.h"
#include "disk_format.h"
#include "icluster.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvTimeChange";

bool Usable(SorvWork_t* wk, uint32_t c) { return SorvIsCluster(wk, c); }

// Keeps a segment's frames before t. Its clusters at or after t are freed;
// a segment left with nothing is removed.
int CutSegment(SorvWork_t* wk, uint32_t i, uint32_t j, SorvSIE_t sie, SorvTime_t t) {
  // The segment's data size is rebuilt from the descriptors kept, so it starts at zero, and its
  // end time comes from the last cluster kept.
  sie.sieDataSize = 0;
  bool kept = false;
  uint32_t last = 0;
  uint32_t d = sie.sieDCTFCluster;
  // The walk stops at the first number SorvIsCluster rejects, and after wkClusterCount steps, so a
  // chain that loops back on itself cannot hold it forever.
  for (uint32_t n = 0; Usable(wk, d) && n < wk->wkClusterCount; ++n) {
    SorvDCD_t dcd;
    if (!SorvDCDRead(d, &dcd)) {
      SorvLog(2, "%s[%d]() read dct[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
      return SORV_ERR_READ;
    }
    // The successor is taken before this cluster can be recycled below.
    const int64_t next = SorvCAENextGet(d);
    // A bad or empty descriptor is only logged: it is not counted at the check further down, and
    // the walk goes on to its successor.
    if (dcd.dcdMagic != kDcdMagic || dcd.dcdFrameCount == 0) {
      SorvLog(2, "%s[%d]() dct[%d] is invalid\n", kFile, __LINE__, static_cast<int>(d));
    } else if (dcd.dcdTimeRange.start >= t) {
      // This cluster and the rest of the chain go; the one before ends it.
      if (!SorvDCTRecycle(d, false)) return SORV_ERR_WRITE;
      // Leaving here skips the count below, so the recycled cluster adds nothing to the segment.
      break;
    } else if (dcd.dcdTimeRange.end > t) {
      SorvTime_t prevPts = 0;
      uint32_t prevOffset = 0;
      // The entry count is capped at the slots a cluster holds, so a damaged frame count cannot
      // read past the cluster.
      const uint32_t count = std::min(dcd.dcdFrameCount, SorvFIESlots());
      for (uint32_t k = 0; k < count; ++k) {
        SorvFIE_t f;
        if (!SorvFIERead(d, k, &f)) {
          SorvLog(2, "%s[%d]() read fie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(d), static_cast<int>(k));
          return SORV_ERR_READ;
        }
        // Each entry must name the descriptor's channel, carry no attribute bits the descriptor
        // lacks, and keep offsets and PTS non-decreasing.
        if (f.fieChanID != dcd.dcdChanID || f.fieOffset < prevOffset ||
            (f.fieFrameHead.Attr & ~dcd.dcdDataAttr) != 0 || f.fieFrameHead.PTS < prevPts) {
          SorvLog(2, "%s[%d]() fie[%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(d), static_cast<int>(k));
          break;
        }
        // Frames 0..k-1 stay. Example: with PTS 100, 140, 180 and t = 150, k = 2, the end becomes
        // 140 and the data size becomes frame 2's offset, which is the bytes of the two frames
        // before it.
        if (f.fieFrameHead.PTS >= t) {
          dcd.dcdDataSize = f.fieOffset;
          dcd.dcdTimeRange.end = prevPts;
          dcd.dcdFrameCount = k;
          // The descriptor's own forward link is marked as the chain's end.
          dcd.dcdCAE[1] = kCaeDctTail;
          if (!SorvDCDWrite(d, dcd)) {
            SorvLog(2, "%s[%d]() write dcd[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
            return SORV_ERR_WRITE;
          }
          // Only the frame loop ends; the walk goes on with the next cluster of the chain.
          break;
        }
        prevPts = f.fieFrameHead.PTS;
        prevOffset = f.fieOffset;
      }
    }
    // A cluster still valid with frames left counts, and the last one counted becomes the chain's
    // new tail.
    if (dcd.dcdMagic == kDcdMagic && dcd.dcdFrameCount != 0) {
      sie.sieDataSize += dcd.dcdDataSize;
      sie.sieTimeRange.end = dcd.dcdTimeRange.end;
      kept = true;
      last = d;
    }
    if (next < 0) break;
    d = static_cast<uint32_t>(next);
  }
  // The first cluster is recycled here only while its table entry still marks it as a chain head.
  // The slot is then cleared with a value-initialized entry.
  if (!kept) {
    if (Usable(wk, sie.sieDCTFCluster) && SorvCAEPrevGet(sie.sieDCTFCluster) == kCaeDctHead &&
        !SorvDCTRecycle(sie.sieDCTFCluster, false))
      return SORV_ERR_WRITE;
    return SorvSIEWrite(i, j, SorvSIE_t{}) ? 0 : SORV_ERR_WRITE;
  }
  // The last kept cluster ends the chain in the table and in its descriptor.
  if (!SorvCAENextSet(last, kCaeDctTail) || !SorvDCDLinkSync(last)) return SORV_ERR_WRITE;
  if (!SorvSIEWrite(i, j, sie)) {
    SorvLog(2, "%s[%d]() write sie[%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(j));
    return SORV_ERR_WRITE;
  }
  return 0;
}

// Cuts the hour holding t; *left is set when segments before t remain.
int CutHour(SorvWork_t* wk, const SorvTIE_t& tie, SorvTime_t t, bool* left) {
  *left = false;
  uint32_t i = tie.tieICTFCluster;
  uint32_t lastKept = 0;
  // The walk over the hour's index clusters is bounded the same way as the data chain walk.
  for (uint32_t n = 0; Usable(wk, i) && n < wk->wkClusterCount; ++n) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd)) {
      SorvLog(2, "%s[%d]() SorvICDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(i));
      return SORV_ERR_READ;
    }
    const int64_t next = SorvCAENextGet(i);
    // An index cluster failing these checks is skipped whole, but the walk still moves on to its
    // successor.
    if (icd.icdMagic != kIcdMagic || icd.icdSIECount == 0 || icd.icdSIECount >= wk->wkSecPerCluster) {
      SorvLog(2, "%s[%d]() icd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(i));
    } else {
      const uint32_t count = icd.icdSIECount;
      // Slots are handed out as segments open, which across channels need
      // not be in start order: the count ends behind the last slot kept.
      uint32_t keep = 0;
      // j also stays below wkSecPerCluster - 1, whatever the count says.
      for (uint32_t j = 0; j < count && j < wk->wkSecPerCluster - 1; ++j) {
        SorvSIE_t sie;
        if (!SorvSIERead(i, j, &sie)) {
          SorvLog(2, "%s[%d]() SorvSIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(i),
                  static_cast<int>(j));
          return SORV_ERR_READ;
        }
        // Foreign or stale slots are passed over and never move keep.
        if (sie.sieMagic != kSieMagic || sie.sieFlag != icd.icdFlag) continue;
        // A segment ending before t stays whole. keep is one past the highest slot kept so far.
        if (sie.sieTimeRange.end < t) {
          keep = j + 1;
          continue;
        }
        if (sie.sieTimeRange.start >= t) {
          if (!SorvSIERecycleOnly(i, j, &sie, false, false)) {
            SorvLog(2, "%s[%d]() SorvSIERecycleOnly(%d,%d) fail\n", kFile, __LINE__, static_cast<int>(i),
                    static_cast<int>(j));
            return SORV_ERR_FAIL;
          }
          continue;
        }
        // The slot is read back because CutSegment clears it when no frame before t remains.
        // Example: count 4, slot 0 kept, 1 recycled, 2 cut with frames left, 3 recycled: keep = 3,
        // and the count becomes 3.
        if (int r = CutSegment(wk, i, j, sie, t)) return r;
        SorvSIE_t left;
        if (!SorvSIERead(i, j, &left)) return SORV_ERR_READ;
        if (left.sieMagic == kSieMagic && left.sieFlag == icd.icdFlag) keep = j + 1;
      }
      if (keep > 0) {
        *left = true;
        lastKept = i;
      }
      if (keep != count) {
        // Nothing behind the last slot kept remains.
        if (keep > 0) {
          icd.icdSIECount = keep;
          if (!SorvICDWrite(i, icd)) {
            SorvLog(2, "%s[%d]() write icd[%d] fail\n", kFile, __LINE__, static_cast<int>(i));
            return SORV_ERR_WRITE;
          }
        }
      }
    }
    if (next < 0) break;
    i = static_cast<uint32_t>(next);
  }
  // With no segment kept in any index cluster, the caller recycles the whole hour entry.
  if (!*left) return 0;
  // Index clusters behind the last one that kept segments leave the chain.
  const int64_t behind = SorvCAENextGet(lastKept);
  if (behind >= 0 && Usable(wk, static_cast<uint32_t>(behind)) && !SorvCATRecycle(static_cast<uint32_t>(behind)))
    return SORV_ERR_WRITE;
  if (!SorvCAENextSet(lastKept, kCaeIctTail) || !SorvICDLinkSync(lastKept)) return SORV_ERR_WRITE;
  return 0;
}

// Cuts the month of t at slot s.
int CutMonth(SorvWork_t* wk, uint32_t tc, SorvTCD_t tcd, uint32_t s, SorvTime_t t, bool* empty) {
  bool hourLeft = false;
  // Only slot s, the hour of t, is cut. Each valid later hour up to the range's end is recycled
  // whole.
  for (uint32_t slot = s; slot <= tcd.tcdTIERange[1] && slot < kTieSlots; ++slot) {
    SorvTIE_t tie;
    if (!SorvTIERead(tc, slot, &tie)) {
      SorvLog(2, "%s[%d]() SorvTIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(tc),
              static_cast<int>(slot));
      return SORV_ERR_READ;
    }
    if (tie.tieMagic != kTieMagic || tie.tieFlag != tcd.tcdFlag || !Usable(wk, tie.tieICTFCluster)) continue;
    if (slot == s) {
      if (int r = CutHour(wk, tie, t, &hourLeft)) return r;
      // The hour's entry stays when segments before t remain; otherwise it falls through and is
      // recycled like the later hours.
      if (hourLeft) continue;
    }
    if (!SorvTIERecycleOnly(tc, slot, &tie, false, false)) {
      SorvLog(2, "%s[%d]() SorvTIERecycleOnly(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(tc),
              static_cast<int>(slot));
      return SORV_ERR_FAIL;
    }
  }
  if (hourLeft) {
    // The month's hour range now ends at the hour of t.
    tcd.tcdTIERange[1] = s;
    if (!SorvTCDWrite(tc, tcd)) return SORV_ERR_WRITE;
  } else if (s <= tcd.tcdTIERange[0]) {
    *empty = true;  // no hour before t
    return 0;
  } else if (!SorvTCDUpdateTIERange(tc, &tcd, s, 0)) {
    SorvLog(2, "%s[%d]() SorvTCDUpdateTIERange(%d,%d) fail\n", kFile, __LINE__, static_cast<int>(tc),
            static_cast<int>(s));
    return SORV_ERR_FAIL;
  }
  *empty = false;
  return 0;
}

// Returns 0 when SorvFormat succeeds, SORV_ERR_FAIL otherwise, keeping the mounted geometry.
int Quickformat(SorvWork_t* wk) {
  return SorvFormat(SORV_FORMAT_QUICK, wk->wkBytesPerSec, wk->wkSecPerCluster, 0) == 0 ? 0 : SORV_ERR_FAIL;
}

int TimeChange(SorvWork_t* wk, SorvTime_t t) {
  SorvSlot slot;
  // t must map to a year, month and hour slot; otherwise nothing changes.
  if (!SorvTimeToSlot(t, &slot)) {
    SorvLog(2, "%s[%d](%" PRIu64 ") time is invalid\n", kFile, __LINE__, t);
    return SORV_ERR_PARAM;
  }
  wk->wkLastSIEStartTime = 0;
  // Months order as year * 16 + month, since a month fits below 16. Example: year 24 month 2 gives
  // 386 and month 3 gives 387, while year 23 month 12 gives 380.
  const auto key = [](uint8_t y, uint8_t m) { return uint32_t{y} * 16 + m; };
  const uint32_t cut = key(slot.year, slot.month);
  uint32_t tc = wk->wkTCTFCluster;
  uint32_t lastKept = 0;
  for (uint32_t n = 0; Usable(wk, tc) && n < wk->wkClusterCount; ++n) {
    // The successor is read before this month can leave the chain.
    const int64_t next = SorvCAENextGet(tc);
    SorvTCD_t tcd;
    if (!SorvTCDRead(tc, &tcd)) {
      SorvLog(2, "%s[%d]() SorvTCDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(tc));
      return SORV_ERR_READ;
    }
    if (tcd.tcdMagic != kTcdMagic || !SorvTCDRangeValid(tcd)) {
      // An invalid descriptor anywhere but a first cluster without magic is an error. That first
      // case means nothing is recorded, and the walk ends.
      if (tc == wk->wkTCTFCluster && tcd.tcdMagic != kTcdMagic) break;  // nothing recorded
      SorvLog(2, "%s[%d]() tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(tc));
      return SORV_ERR_FAIL;
    }
    const uint32_t month = key(tcd.tcdYear, tcd.tcdMonth);
    bool gone = false;
    // Months before t's month are kept untouched.
    if (month < cut) {
      lastKept = tc;
    } else {
      SorvTime_t first = 0;
      // The month goes whole when it is later than t's, when its first hour is after t's slot, or
      // when it starts in t's slot at or after t.
      gone = month > cut || tcd.tcdTIERange[0] > slot.slot ||
             (tcd.tcdTIERange[0] == slot.slot && SorvTClusterFirstTime(tc, &first) == 0 && first >= t);
      if (!gone) {
        bool empty = false;
        if (int r = CutMonth(wk, tc, tcd, slot.slot, t, &empty)) return r;
        gone = empty;
        if (!empty) lastKept = tc;
      }
    }
    if (gone) {
      // When the chain's first month goes, the card is quick-formatted instead of recycled month
      // by month.
      if (tc == wk->wkTCTFCluster) return Quickformat(wk);  // everything is at or after t
      // The month leaves the chain, as recycling would take it.
      if (!SorvTClusterRecycle(tc, &tcd, false)) {
        SorvLog(2, "%s[%d]() SorvTCDRecycleOnly(%d) fail\n", kFile, __LINE__, static_cast<int>(tc));
        return SORV_ERR_FAIL;
      }
    }
    if (next < 0) break;
    tc = static_cast<uint32_t>(next);
  }
  // The last month kept gets its descriptor's link synced after the walk.
  if (Usable(wk, lastKept) && !SorvTCDLinkSync(lastKept)) return SORV_ERR_WRITE;
  return 0;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvTimeChange(SorvTime_t t) {
  SorvTiming timing("SorvTimeChange", __LINE__);
  // The entry and busy checks return their own codes before any change is made.
  if (int r = SorvEntryCheck()) return r;
  if (int r = SorvBusyCheck()) return r;
  SorvWork_t* wk = SorvWorkGet();
  SorvLog(4, "%s[%d](%" PRIu64 ")\n", kFile, __LINE__, t);
  const int ret = TimeChange(wk, t);
  // TimeChange runs before the CAT cache mutex is taken. The lock guards only the cache flush.
  SorvLock lock(&wk->wkCATCacheMutex);
  // A cached entry is flushed. A flush failure becomes SORV_ERR_WRITE only when TimeChange
  // succeeded; otherwise TimeChange's error is returned.
  if (wk->wkCATCacheIdx >= 0 && !catCacheFlush() && ret == 0) return SORV_ERR_WRITE;
  return ret;
}

}  // extern "C"
