// recovery.cc: SorvRetrieval, the repair of a card after an improper
// shutdown. It finishes an interrupted month-chain head hand-over, trims a
// month, hour or index cluster a cut left half-created at the end of the
// recordings, and closes every open segment, rebuilding its open data
// cluster from the frame entries that carry the cluster's stamp.
#include "recovery.h"

#include <cinttypes>
#include <vector>

#include "cat.h"
#include "dcluster.h"
#include "desc_links.h"
#include "disk_format.h"
#include "icluster.h"
#include "long_op.h"
#include "open_segments.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvRetrieval";
constexpr uint32_t kLockBit = 0x80000000u;
constexpr uint32_t kDcdUsed = 544;  // the descriptor sector and one FIE
constexpr uint64_t kHourUs = 3600000000ull;

SorvLongOp g_retrieval;

void Progress(uint32_t n) { g_retrieval.done.fetch_add(n); }

bool Usable(SorvWork_t* wk, uint32_t c) { return SorvIsCluster(wk, c); }

bool TcdGood(const SorvTCD_t& tcd) { return tcd.tcdMagic == kTcdMagic && SorvTCDRangeValid(tcd); }

bool IcdGood(const SorvICD_t& icd) {
  return icd.icdMagic == kIcdMagic && icd.icdSIECount != 0 && icd.icdSIECount <= SorvSIESlots();
}

// Frees the clusters the table still links behind c (each naming its
// predecessor), then ends c's table link with the tail marker.
bool FreeBehind(SorvWork_t* wk, uint32_t c, uint32_t tail) {
  SorvLock lock(&wk->wkCATCacheMutex);
  int64_t n = SorvCAENextGet(c);
  uint32_t prev = c;
  for (uint32_t steps = 0; n >= 0 && Usable(wk, static_cast<uint32_t>(n)) && steps < wk->wkClusterCount; ++steps) {
    const uint32_t x = static_cast<uint32_t>(n);
    SorvCAE_t e;
    if (!SorvCAERead(x, &e) || e.caePrev != prev) break;
    if (!SorvCAESet(x, SorvCAE_t{0, 0})) return false;
    SorvLog(0, "%s[%d]() free cae[%d] behind [%d]\n", kFile, __LINE__, static_cast<int>(x), static_cast<int>(c));
    wk->wkFClusterCount++;
    prev = x;
    n = e.caeNext;
  }
  return SorvCAENextSet(c, tail);
}

// ---- month chain head hand-over ----

bool HeaderHeadSet(SorvWork_t* wk, uint32_t head) {
  uint8_t sec[kSectorSize];
  if (!SorvRead(0, sec, kSectorSize)) return false;
  SorvFSys_t h;
  Decode(sec, &h);
  h.fsTCTFCluster = head;
  Encode(h, sec);
  if (!SorvWrite(0, sec, kSectorSize) || !SorvBarrier()) return false;
  wk->wkTCTFCluster = head;
  return true;
}

int FinishHeadHandOver(SorvWork_t* wk) {
  const int64_t next = SorvHeadHandOverPending();
  if (next < 0) return 0;
  const uint32_t oldHead = wk->wkTCTFCluster;
  const uint32_t head = static_cast<uint32_t>(next);
  SorvLog(0, "%s[%d]() tct head hand over [%d]->[%d]\n", kFile, __LINE__, static_cast<int>(oldHead),
          static_cast<int>(head));
  SorvCAE_t e{};
  if (!SorvCAERead(oldHead, &e)) return SORV_ERR_READ;
  if (e.caePrev == kCaeTctHead && e.caeNext == head) {
    // The old head still leads the chain: hand over as the recycling would
    // have. Its hours, if any are left, go first.
    SorvTCD_t tcd;
    if (!SorvTCDRead(oldHead, &tcd)) return SORV_ERR_READ;
    if (tcd.tcdMagic == kTcdMagic && !SorvTCDRecycleOnly(oldHead, &tcd, false, false)) return SORV_ERR_WRITE;
    if (!SorvTCTHeadHandOver(oldHead, head)) return SORV_ERR_WRITE;
  } else {
    // The table already freed the old head: only the successor's marker
    // (when it was cut off) and the header were behind.
    SorvCAE_t n{};
    if (!SorvCAERead(head, &n)) return SORV_ERR_READ;
    if (n.caePrev != kCaeTctHead && (!SorvCAEWrite(head, SorvCAE_t{kCaeTctHead, n.caeNext}) || !SorvBarrier()))
      return SORV_ERR_WRITE;
    if (!HeaderHeadSet(wk, head)) return SORV_ERR_WRITE;
  }
  return SorvTCDLinkSync(head) ? 0 : SORV_ERR_WRITE;
}

// ---- trimming what a cut left half-created at the end ----

// Rewrites the own next link of a month's descriptor.
bool TcdNextSet(uint32_t t, uint32_t next) {
  SorvTCD_t tcd;
  if (!SorvTCDRead(t, &tcd)) return false;
  if (tcd.tcdMagic != kTcdMagic || tcd.tcdCAE[1] == next) return true;
  tcd.tcdCAE[1] = next;
  return SorvTCDWrite(t, tcd);
}

bool IcdNextSet(uint32_t i, uint32_t next) {
  SorvICD_t icd;
  if (!SorvICDRead(i, &icd)) return false;
  if (icd.icdMagic != kIcdMagic || icd.icdCAE[1] == next) return true;
  icd.icdCAE[1] = next;
  return SorvICDWrite(i, icd);
}

// Unlinks the last cluster c of a chain whose descriptor never became
// valid; the one before it becomes the tail, in the table and in its own
// descriptor.
bool UnlinkTail(SorvWork_t* wk, uint32_t c, uint32_t tail, bool (*ownNextSet)(uint32_t, uint32_t)) {
  const int64_t prev = SorvCAEPrevGet(c);
  if (!FreeBehind(wk, c, tail)) return false;
  if (!SorvCAERecycle(c, false)) return false;
  SorvLog(0, "%s[%d]() trim cluster[%d]\n", kFile, __LINE__, static_cast<int>(c));
  if (prev >= 0 && Usable(wk, static_cast<uint32_t>(prev))) return ownNextSet(static_cast<uint32_t>(prev), tail);
  return true;
}

// Frees an hour's index chain when it was created by this writer (its head
// carries the chain marker) and clears the hour's TIE.
bool DropHour(SorvWork_t* wk, uint32_t t, uint32_t slot, const SorvTIE_t& tie) {
  if (Usable(wk, tie.tieICTFCluster) && SorvCAEPrevGet(tie.tieICTFCluster) == kCaeIctHead &&
      !SorvCATRecycle(tie.tieICTFCluster))
    return false;
  SorvLog(0, "%s[%d]() trim tie[%d.%d]\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(slot));
  return SorvTIEWrite(t, slot, SorvTIE_t{});
}

// The newest valid hour of the month at or below slot, or -1.
int64_t LastValidHour(uint32_t t, const SorvTCD_t& tcd, uint32_t slot, bool* readFail) {
  for (int64_t s = slot; s >= tcd.tcdTIERange[0]; --s) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, static_cast<uint32_t>(s), &tie)) {
      *readFail = true;
      return -1;
    }
    if (SorvTIEValid(tie, tcd)) return s;
  }
  return -1;
}

// Removes the last month (empty or never completed); a head is cleared.
int DropMonth(SorvWork_t* wk, uint32_t t) {
  if (t == wk->wkTCTFCluster) {
    SorvLog(0, "%s[%d]() clear head tcd[%d]\n", kFile, __LINE__, static_cast<int>(t));
    return SorvTCDWrite(t, SorvTCD_t{}) && FreeBehind(wk, t, kCaeTctTail) ? 0 : SORV_ERR_WRITE;
  }
  return UnlinkTail(wk, t, kCaeTctTail, TcdNextSet) ? 0 : SORV_ERR_WRITE;
}

// Where the recordings end.
struct End {
  SorvHourPos hour;
  uint32_t lastI = 0;
  bool empty = false;
};

int FindEnd(SorvWork_t* wk, End* end) {
  // Each round removes one cluster or one hour, so the card bounds it.
  for (uint64_t round = 0; round <= uint64_t{wk->wkClusterCount} + kTieSlots; ++round) {
    const int64_t last = SorvTClusterLast();
    if (last < 0 || !Usable(wk, static_cast<uint32_t>(last))) {
      SorvLog(2, "%s[%d]() get last.tcd fail\n", kFile, __LINE__);
      return SORV_ERR_FAIL;
    }
    const uint32_t t = static_cast<uint32_t>(last);
    SorvLog(1, "%s[%d]() last.tcd[%d]\n", kFile, __LINE__, static_cast<int>(t));
    SorvTCD_t tcd;
    if (!SorvTCDRead(t, &tcd)) {
      SorvLog(2, "%s[%d]() read tcd[%d] fail\n", kFile, __LINE__, static_cast<int>(t));
      return SORV_ERR_READ;
    }
    if (tcd.tcdMagic != kTcdMagic && t == wk->wkTCTFCluster) {
      end->empty = true;  // nothing recorded yet
      return 0;
    }
    if (!TcdGood(tcd)) {
      // A month the cut caught before its descriptor was written.
      SorvLog(2, "%s[%d]() last.tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(t));
      if (tcd.tcdMagic == kTcdMagic) return SORV_ERR_FAIL;
      if (int r = DropMonth(wk, t)) return r;
      continue;
    }
    Progress(2);
    const uint32_t slot = tcd.tcdTIERange[1];
    SorvTIE_t tie;
    if (!SorvTIERead(t, slot, &tie)) {
      SorvLog(2, "%s[%d]() read tie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(slot));
      return SORV_ERR_READ;
    }
    SorvLog(1, "%s[%d]() last.tie[%d]\n", kFile, __LINE__, static_cast<int>(slot));
    bool dropHour = false;
    int64_t lastI = -1;
    if (!SorvTIEValid(tie, tcd)) {
      SorvLog(2, "%s[%d]() last.tie[%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(t),
              static_cast<int>(slot));
      dropHour = true;
    } else {
      lastI = SorvChainLast(tie.tieICTFCluster);
      if (lastI < 0) {
        SorvLog(2, "%s[%d]() get last.icd[%d] fail\n", kFile, __LINE__, static_cast<int>(tie.tieICTFCluster));
        return SORV_ERR_FAIL;
      }
      SorvICD_t icd;
      if (!SorvICDRead(static_cast<uint32_t>(lastI), &icd)) {
        SorvLog(2, "%s[%d]() read icd[%d] fail\n", kFile, __LINE__, static_cast<int>(lastI));
        return SORV_ERR_READ;
      }
      if (!IcdGood(icd)) {
        SorvLog(2, "%s[%d]() last.iCluster[%d] is invalid\n", kFile, __LINE__, static_cast<int>(lastI));
        if (static_cast<uint32_t>(lastI) != tie.tieICTFCluster) {
          if (!UnlinkTail(wk, static_cast<uint32_t>(lastI), kCaeIctTail, IcdNextSet)) return SORV_ERR_WRITE;
          continue;
        }
        dropHour = true;
      }
    }
    if (dropHour) {
      // An hour the cut caught half-made: drop it and end the month at the
      // hour before; a month left without hours goes too.
      if (tie.tieMagic == kTieMagic && tie.tieFlag == tcd.tcdFlag && !DropHour(wk, t, slot, tie))
        return SORV_ERR_WRITE;
      bool readFail = false;
      const int64_t prev = slot > tcd.tcdTIERange[0] ? LastValidHour(t, tcd, slot - 1, &readFail) : -1;
      if (readFail) return SORV_ERR_READ;
      if (prev < 0) {
        if (int r = DropMonth(wk, t)) return r;
      } else {
        tcd.tcdTIERange[1] = static_cast<uint32_t>(prev);
        if (!SorvTCDWrite(t, tcd)) return SORV_ERR_WRITE;
      }
      continue;
    }
    Progress(4);
    SorvLog(1, "%s[%d]() last.icd[%d]\n", kFile, __LINE__, static_cast<int>(lastI));
    end->hour.tCluster = t;
    end->hour.tcd = tcd;
    end->hour.slot = slot;
    end->hour.tie = tie;
    end->lastI = static_cast<uint32_t>(lastI);
    return 0;
  }
  return SORV_ERR_FAIL;
}

// ---- closing one open segment ----

bool SameStream(const SorvDCD_t& dcd, const SorvSIE_t& sie) {
  return dcd.dcdMagic == kDcdMagic && dcd.dcdChanID == sie.sieChanID && dcd.dcdDataType == sie.sieDataType &&
         (dcd.dcdDataAttr == sie.sieDataAttr || (dcd.dcdDataAttr | kLockBit) == sie.sieDataAttr);
}

bool FrameValid(const SorvFrameHead_t& h, uint8_t dataType) {
  if (h.Len == 0 || h.Len > SorvMaxFrameSize()) return false;
  return dataType == kDataTypePicture ? SorvIsPictureFrame(h)
                                      : h.Type >= kFrameTypeKey && h.Type <= kFrameTypeLastStream;
}

// Rebuilds an open data cluster's descriptor from the frame entries that
// carry its stamp and follow each other; the number of frames kept.
int Rebuild(SorvWork_t* wk, uint32_t d, SorvDCD_t* dcd, const SorvSIE_t& sie) {
  uint64_t used = kDcdUsed;
  uint32_t nextOffset = 0;
  SorvTime_t prevPts = 0;
  dcd->dcdDataSize = 0;
  dcd->dcdFrameCount = 0;
  for (uint32_t k = 0; k < SorvFIESlots(); ++k) {
    SorvFIE_t f;
    if (!SorvFIERead(d, k, &f)) {
      SorvLog(2, "%s[%d]() read fie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(d), static_cast<int>(k));
      return SORV_ERR_READ;
    }
    const SorvFrameHead_t& h = f.fieFrameHead;
    if (!FrameValid(h, sie.sieDataType) || f.fieChanID != sie.sieChanID ||
        h.Attr != (sie.sieDataAttr & ~kLockBit) || f.fieReserved[0] != dcd->dcdReserved) {
      SorvLog(1, "%s[%d]() fie[%d] is over, chan[%d,%d], dAttr[%d,%d], flag[%d,%d]\n", kFile, __LINE__,
              static_cast<int>(k), f.fieChanID, sie.sieChanID, static_cast<int>(h.Attr),
              static_cast<int>(sie.sieDataAttr), f.fieReserved[0], dcd->dcdReserved);
      break;
    }
    if (used + f.fieOffset + h.Len > wk->wkClusterSize) {
      SorvLog(1, "%s[%d]() fie[%d] is over, offset[%d] len[%d] too big\n", kFile, __LINE__, static_cast<int>(k),
              static_cast<int>(f.fieOffset), static_cast<int>(h.Len));
      break;
    }
    // Frames lie back to back from the start of the cluster.
    if (f.fieOffset != nextOffset) {
      SorvLog(1, "%s[%d]() fie[%d] is over, prevFIE[%d] != curFIE.offset[%d]\n", kFile, __LINE__,
              static_cast<int>(k), static_cast<int>(nextOffset), static_cast<int>(f.fieOffset));
      break;
    }
    // The descriptor was written, with the first frame's time, before any
    // entry: older entries are an earlier use of the cluster (a stamp can
    // repeat).
    // Nor does a segment cross its hour: a later entry beyond it is one too.
    if (k == 0 ? h.PTS != dcd->dcdTimeRange.start
               : h.PTS < prevPts || h.PTS / kHourUs != sie.sieTimeRange.start / kHourUs) {
      SorvLog(1, "%s[%d]() fie[%d] is over, prevFIE.pts[%" PRIu64 "] > curFIE.pts[%" PRIu64 "]\n", kFile, __LINE__,
              static_cast<int>(k), prevPts, h.PTS);
      break;
    }
    dcd->dcdDataSize += h.Len;
    dcd->dcdFrameCount++;
    dcd->dcdTimeRange.end = h.PTS;
    used += kFieSize;
    nextOffset = f.fieOffset + h.Len;
    prevPts = h.PTS;
  }
  return static_cast<int>(dcd->dcdFrameCount);
}

// Ends the segment's chain at d: its own and its table link.
bool EndChainAt(SorvWork_t* wk, uint32_t d, SorvDCD_t* dcd) {
  if (dcd->dcdCAE[1] != kCaeDctTail) {
    dcd->dcdCAE[1] = kCaeDctTail;
    if (!SorvDCDWrite(d, *dcd)) {
      SorvLog(2, "%s[%d]() write dcd[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
      return false;
    }
  }
  return FreeBehind(wk, d, kCaeDctTail);
}

// Drops an open segment that holds no frame of its own: its first data
// cluster goes back to the free clusters when it heads a chain and carries
// no other segment's descriptor.
int DropSegment(SorvWork_t* wk, uint32_t i, uint32_t j, const SorvSIE_t& sie) {
  const uint32_t d = sie.sieDCTFCluster;
  if (Usable(wk, d) && SorvCAEPrevGet(d) == kCaeDctHead) {
    SorvDCD_t dcd;
    if (!SorvDCDRead(d, &dcd)) return SORV_ERR_READ;
    if ((dcd.dcdMagic != kDcdMagic || SameStream(dcd, sie)) && !SorvCATRecycle(d)) return SORV_ERR_WRITE;
  }
  SorvLog(0, "%s[%d]() drop empty sie[%d.%d]\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(j));
  return SorvSIEWrite(i, j, SorvSIE_t{}) ? 0 : SORV_ERR_WRITE;
}

int RepairSegment(SorvWork_t* wk, uint32_t i, uint32_t j, SorvSIE_t sie) {
  SorvLog(1, "%s[%d]() sie[%d].firstDCluster[%d]\n", kFile, __LINE__, static_cast<int>(j),
          static_cast<int>(sie.sieDCTFCluster));
  sie.sieDataSize = 0;
  uint32_t d = sie.sieDCTFCluster;
  uint32_t prev = 0;
  SorvDCD_t prevDcd{};
  uint32_t kept = 0;
  for (uint32_t n = 0; Usable(wk, d); ++n) {
    SorvDCD_t dcd;
    if (!SorvDCDRead(d, &dcd)) {
      SorvLog(2, "%s[%d]() read dcd[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
      return SORV_ERR_READ;
    }
    // Follow a link only to a descriptor of the same stream that names the
    // cluster before it and starts no earlier than that one ended.
    const bool follows = n == 0 ? !Usable(wk, dcd.dcdCAE[0])
                                : dcd.dcdCAE[0] == prev && dcd.dcdTimeRange.start >= prevDcd.dcdTimeRange.end;
    if (!SameStream(dcd, sie) || !follows || n >= wk->wkClusterCount) {
      SorvLog(1, "%s[%d]() sie[%d], dcd[%d] not is valid, over\n", kFile, __LINE__, static_cast<int>(j),
              static_cast<int>(d));
      if (n == 0) {
        SorvLog(2, "%s[%d]() firstDCD[%d] is invalid\n", kFile, __LINE__, static_cast<int>(d));
        return DropSegment(wk, i, j, sie);
      }
      if (!EndChainAt(wk, prev, &prevDcd)) return SORV_ERR_WRITE;
      break;
    }
    bool rewrite = false;
    if (n == 0 && dcd.dcdCAE[0] != kCaeDctHead) {
      dcd.dcdCAE[0] = kCaeDctHead;
      rewrite = true;
    }
    if (dcd.dcdOverFlag == 0) {
      SorvLog(1, "%s[%d]() sie[%d], dcd[%d].overFlag=0, [0x%x,0x%x]\n", kFile, __LINE__, static_cast<int>(j),
              static_cast<int>(d), dcd.dcdCAE[0], dcd.dcdCAE[1]);
      if (dcd.dcdCAE[1] != kCaeDctTail)
        SorvLog(2, "%s[%d]() dcdCAE[%d.%d]->P/N\n", kFile, __LINE__, static_cast<int>(dcd.dcdCAE[0]),
                static_cast<int>(dcd.dcdCAE[1]));
      const int frames = Rebuild(wk, d, &dcd, sie);
      if (frames < 0) return frames;
      if (frames == 0) {
        // Nothing of this cluster reached the card.
        if (n == 0) return DropSegment(wk, i, j, sie);
        if (!EndChainAt(wk, prev, &prevDcd)) return SORV_ERR_WRITE;
        break;
      }
      dcd.dcdOverFlag = 1;
      rewrite = true;
    } else {
      SorvLog(1, "%s[%d]() sie[%d].dcd[%d] over\n", kFile, __LINE__, static_cast<int>(j), static_cast<int>(d));
    }
    if (rewrite && !SorvDCDWrite(d, dcd)) {
      SorvLog(2, "%s[%d]() write dcd[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
      return SORV_ERR_WRITE;
    }
    // The table follows the descriptor; clusters the table linked behind
    // it that the descriptor does not name are freed.
    SorvCAE_t cae;
    if (!SorvCAERead(d, &cae)) {
      SorvLog(2, "%s[%d]() read cae[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
      return SORV_ERR_READ;
    }
    if (cae.caeNext != dcd.dcdCAE[1] && Usable(wk, cae.caeNext) && !FreeBehind(wk, d, cae.caeNext))
      return SORV_ERR_WRITE;
    if (cae.caePrev != dcd.dcdCAE[0] || cae.caeNext != dcd.dcdCAE[1]) {
      if (!SorvCAESet(d, SorvCAE_t{dcd.dcdCAE[0], dcd.dcdCAE[1]})) {
        SorvLog(2, "%s[%d]() update cae[%d] fail\n", kFile, __LINE__, static_cast<int>(d));
        return SORV_ERR_WRITE;
      }
    }
    if (n == 0) sie.sieTimeRange.start = dcd.dcdTimeRange.start;
    sie.sieDataSize += dcd.dcdDataSize;
    sie.sieTimeRange.end = dcd.dcdTimeRange.end;
    ++kept;
    prev = d;
    prevDcd = dcd;
    d = dcd.dcdCAE[1];
  }
  if (kept == 0) return DropSegment(wk, i, j, sie);
  sie.sieOverFlag = 1;
  if (!SorvSIEWrite(i, j, sie)) {
    SorvLog(2, "%s[%d]() write sie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(i), static_cast<int>(j));
    return SORV_ERR_WRITE;
  }
  return 0;
}

// Trims the end of the recordings and closes the open segments.
int RepairEnd(SorvWork_t* wk);

// ---- the start of each month: hours recycling was taking away ----

// The first valid hour of a month, -1 when it has none; -11 on a read error.
int64_t FirstValidHour(uint32_t t, const SorvTCD_t& tcd) {
  for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1]; ++s) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, s, &tie)) return SORV_ERR_READ;
    if (SorvTIEValid(tie, tcd)) return s;
  }
  return -1;
}

// Every month starts at its first hour still there; a month left with none
// leaves the chain (the head hands over to the next). The last month's end
// is trimmed later.
int RepairFront(SorvWork_t* wk) {
  uint32_t t = wk->wkTCTFCluster;
  for (uint32_t round = 0; Usable(wk, t) && round < wk->wkClusterCount; ++round) {
    const int64_t next = SorvCAENextGet(t);
    const bool last = next < 0 || !Usable(wk, static_cast<uint32_t>(next));
    SorvTCD_t tcd;
    if (!SorvTCDRead(t, &tcd)) return SORV_ERR_READ;
    if (!TcdGood(tcd)) return 0;
    const int64_t first = FirstValidHour(t, tcd);
    if (first == SORV_ERR_READ) return SORV_ERR_READ;
    if (first >= 0 && first != tcd.tcdTIERange[0]) {
      SorvLog(0, "%s[%d]() tcd[%d] first tie %d->%d\n", kFile, __LINE__, static_cast<int>(t),
              static_cast<int>(tcd.tcdTIERange[0]), static_cast<int>(first));
      tcd.tcdTIERange[0] = static_cast<uint32_t>(first);
      if (!SorvTCDWrite(t, tcd)) return SORV_ERR_WRITE;
    }
    if (first < 0 && !last) {
      const uint32_t n = static_cast<uint32_t>(next);
      if (t == wk->wkTCTFCluster) {
        SorvLog(0, "%s[%d]() tct head hand over [%d]->[%d]\n", kFile, __LINE__, static_cast<int>(t),
                static_cast<int>(n));
        if (!SorvTCTHeadHandOver(t, n) || !SorvTCDLinkSync(n)) return SORV_ERR_WRITE;
      } else {
        const int64_t prev = SorvCAEPrevGet(t);
        SorvLog(0, "%s[%d]() empty tcd[%d] leaves the chain\n", kFile, __LINE__, static_cast<int>(t));
        if (!SorvCAERecycle(t, false) || !SorvTCDLinkSync(n)) return SORV_ERR_WRITE;
        if (prev >= 0 && Usable(wk, static_cast<uint32_t>(prev)) && !SorvTCDLinkSync(static_cast<uint32_t>(prev)))
          return SORV_ERR_WRITE;
      }
    }
    if (last) return 0;
    t = static_cast<uint32_t>(next);
  }
  return 0;
}

// ---- clusters no record reaches ----

class Reach {
 public:
  explicit Reach(SorvWork_t* wk) : wk_(wk), seen_(wk->wkClusterCount, 0) {}
  // Marks a chain from first along the table; false on a read failure.
  bool Chain(uint32_t first, std::vector<uint32_t>* out) {
    uint32_t c = first;
    for (uint32_t n = 0; Usable(wk_, c) && n < wk_->wkClusterCount && !seen_[c]; ++n) {
      seen_[c] = 1;
      if (out) out->push_back(c);
      const int64_t next = SorvCAENextGet(c);
      if (next < 0) return false;
      c = static_cast<uint32_t>(next);
    }
    return true;
  }
  bool Tree();
  int64_t Lost();
  int Sweep();
  void Mark(uint32_t c) {
    if (c < seen_.size()) seen_[c] = 1;
  }

 private:
  SorvWork_t* wk_;
  std::vector<uint8_t> seen_;
};

bool Reach::Tree() {
  std::vector<uint32_t> months;
  if (!Chain(wk_->wkTCTFCluster, &months)) return false;
  for (uint32_t t : months) {
    SorvTCD_t tcd;
    if (!SorvTCDRead(t, &tcd)) return false;
    if (!TcdGood(tcd)) continue;
    for (uint32_t s = tcd.tcdTIERange[0]; s <= tcd.tcdTIERange[1]; ++s) {
      SorvTIE_t tie;
      if (!SorvTIERead(t, s, &tie)) return false;
      if (!SorvTIEValid(tie, tcd)) continue;
      std::vector<uint32_t> index;
      if (!Chain(tie.tieICTFCluster, &index)) return false;
      for (uint32_t i : index) {
        SorvICD_t icd;
        if (!SorvICDRead(i, &icd)) return false;
        if (icd.icdMagic != kIcdMagic) continue;
        for (uint32_t j = 0; j < std::min(icd.icdSIECount, SorvSIESlots()); ++j) {
          SorvSIE_t sie;
          if (!SorvSIERead(i, j, &sie)) return false;
          if (sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag && !Chain(sie.sieDCTFCluster, nullptr))
            return false;
        }
      }
    }
  }
  return true;
}

// Counts the clusters the table holds as used that no record reaches.
int64_t Reach::Lost() {
  int64_t lost = 0;
  for (uint32_t c = 1; c < wk_->wkClusterCount; ++c) {
    if (seen_[c]) continue;
    SorvCAE_t e;
    if (!SorvCAERead(c, &e)) return -1;
    if ((e.caePrev == 0 && e.caeNext == 0) || (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext)) continue;
    // Table copies the header no longer names stay as they are.
    if (e.caePrev == kCaeCatHead || e.caeNext == kCaeCatTail) continue;
    ++lost;
  }
  return lost;
}

// Frees the clusters the table holds as used that no record reaches.
int Reach::Sweep() {
  for (uint32_t c = 1; c < wk_->wkClusterCount; ++c) {
    if (seen_[c]) continue;
    SorvCAE_t e;
    if (!SorvCAERead(c, &e)) return SORV_ERR_READ;
    if ((e.caePrev == 0 && e.caeNext == 0) || (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext)) continue;
    if (e.caePrev == kCaeCatHead || e.caeNext == kCaeCatTail) continue;
    SorvLog(0, "%s[%d]() reclaim cae[%d]: (0x%x, 0x%x)\n", kFile, __LINE__, static_cast<int>(c), e.caePrev,
            e.caeNext);
    if (!SorvCAESet(c, SorvCAE_t{0, 0})) return SORV_ERR_WRITE;
    wk_->wkFClusterCount++;
  }
  return 0;
}

void MarkReserved(SorvWork_t* wk, Reach* reach) {
  reach->Mark(0);
  reach->Mark(wk->wkBBoxCluster);
  for (uint32_t k = 0; k < wk->wkCATNum; ++k)
    for (uint32_t c = 0; c < wk->wkCATClusterCount; ++c) reach->Mark(wk->wkCATFCluster[k] + c);
}

int Reclaim(SorvWork_t* wk) {
  Reach reach(wk);
  MarkReserved(wk, &reach);
  if (!reach.Tree()) return SORV_ERR_READ;
  return reach.Sweep();
}

int Recover(SorvWork_t* wk) {
  if (int r = FinishHeadHandOver(wk)) return r;
  // Nothing is repaired or freed on a card whose month chain cannot be
  // entered: every cluster would look unreachable.
  if (SorvCAEPrevGet(wk->wkTCTFCluster) != kCaeTctHead) {
    SorvLog(2, "%s[%d]() tct head[%d] is invalid\n", kFile, __LINE__, static_cast<int>(wk->wkTCTFCluster));
    return SORV_ERR_INVALID;
  }
  if (int r = RepairFront(wk)) return r;
  if (int r = RepairEnd(wk)) return r;
  SorvNewestStartTorn(true);
  // Last: clusters a cut left allocated but unlinked from any record.
  return Reclaim(wk);
}

int RepairEnd(SorvWork_t* wk) {
  End end;
  if (int r = FindEnd(wk, &end)) return r;
  if (end.empty) return 0;
  g_retrieval.done.store(68);
  std::vector<SorvOpenSeg> open;
  if (!SorvOpenSegmentsFind(end.hour, end.lastI, &open)) {
    SorvLog(2, "%s[%d]() read sie fail\n", kFile, __LINE__);
    return SORV_ERR_READ;
  }
  for (const SorvOpenSeg& s : open) {
    Progress(1);
    SorvICD_t icd;
    SorvSIE_t sie;
    if (!SorvICDRead(s.i, &icd) || !SorvSIERead(s.i, s.j, &sie)) {
      SorvLog(2, "%s[%d]() read sie[%d.%d] fail\n", kFile, __LINE__, static_cast<int>(s.i), static_cast<int>(s.j));
      return SORV_ERR_READ;
    }
    SorvLog(1, "%s[%d]() sie[%d].overFlag=0\n", kFile, __LINE__, static_cast<int>(s.j));
    // A segment's own failure leaves it as far as it got.
    RepairSegment(wk, s.i, s.j, sie);
  }
  return 0;
}

}  // namespace

int64_t SorvLostClusters() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return -1;
  Reach reach(wk);
  MarkReserved(wk, &reach);
  if (!reach.Tree()) return -1;
  return reach.Lost();
}

bool SorvFrontNeedsRepair() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  uint32_t t = wk->wkTCTFCluster;
  for (uint32_t n = 0; Usable(wk, t) && n < wk->wkClusterCount; ++n) {
    SorvTCD_t tcd;
    SorvTIE_t tie;
    if (!SorvTCDRead(t, &tcd) || !TcdGood(tcd)) return false;
    if (SorvTIERead(t, tcd.tcdTIERange[0], &tie) && !SorvTIEValid(tie, tcd)) return true;
    const int64_t next = SorvCAENextGet(t);
    if (next < 0) return false;
    t = static_cast<uint32_t>(next);
  }
  return false;
}

bool SorvNewestStartTorn(bool repair) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  const int64_t t = SorvTClusterLast();
  SorvTCD_t tcd;
  SorvTIE_t tie;
  SorvICD_t icd;
  SorvSIE_t sie;
  SorvDCD_t dcd;
  if (t < 0 || !SorvTCDRead(static_cast<uint32_t>(t), &tcd) || !TcdGood(tcd) ||
      !SorvTIERead(static_cast<uint32_t>(t), tcd.tcdTIERange[1], &tie) || !SorvTIEValid(tie, tcd) ||
      !Usable(wk, tie.tieICTFCluster))
    return false;
  const int64_t i = SorvChainLast(tie.tieICTFCluster);
  if (i < 0 || !SorvICDRead(static_cast<uint32_t>(i), &icd) || !IcdGood(icd)) return false;
  const uint32_t j = icd.icdSIECount - 1;
  if (!SorvSIERead(static_cast<uint32_t>(i), j, &sie) || sie.sieMagic != kSieMagic || sie.sieFlag != icd.icdFlag ||
      !Usable(wk, sie.sieDCTFCluster) || !SorvDCDRead(sie.sieDCTFCluster, &dcd))
    return false;
  // Only a data cluster that is the segment's own says what the start was.
  if (dcd.dcdMagic != kDcdMagic || dcd.dcdChanID != sie.sieChanID || dcd.dcdCAE[0] != kCaeDctHead ||
      dcd.dcdTimeRange.start == sie.sieTimeRange.start)
    return false;
  SorvLog(2, "%s[%d]() sie[%d.%d] start %" PRIu64 " disagrees with dcd[%d] start %" PRIu64 "\n", kFile, __LINE__,
          static_cast<int>(i), static_cast<int>(j), sie.sieTimeRange.start, static_cast<int>(sie.sieDCTFCluster),
          dcd.dcdTimeRange.start);
  if (repair) {
    sie.sieTimeRange.start = dcd.dcdTimeRange.start;
    if (sie.sieTimeRange.end < sie.sieTimeRange.start) sie.sieTimeRange.end = sie.sieTimeRange.start;
    if (!SorvSIEWrite(static_cast<uint32_t>(i), j, sie) || !SorvBarrier()) return true;
    wk->wkLastSIEStartTime = 0;  // read again
  }
  return true;
}

int64_t SorvHeadHandOverPending() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !Usable(wk, wk->wkTCTFCluster)) return -1;
  const uint32_t head = wk->wkTCTFCluster;
  SorvCAE_t e;
  if (!SorvCAERead(head, &e)) return -1;
  if (e.caePrev == kCaeTctHead) {
    SorvTCD_t tcd, next;
    if (!Usable(wk, e.caeNext) || !SorvTCDRead(head, &tcd)) return -1;
    if (!SorvTCDRead(e.caeNext, &next) || !TcdGood(next)) return -1;
    // The successor took the head marker; the old head was not freed yet.
    if (SorvCAEPrevGet(e.caeNext) == kCaeTctHead) return e.caeNext;
    // Cleared before the table moved on.
    if (tcd.tcdMagic == kTcdMagic || SorvCAEPrevGet(e.caeNext) != head) return -1;
    return e.caeNext;
  }
  // Free, or torn while being freed (a card need not write a sector whole):
  // one half of the entry cleared.
  if (e.caePrev != 0 && e.caeNext != 0) return -1;
  // The table moved the head marker on; the header was not rewritten.
  int64_t found = -1;
  for (uint32_t c = 1; c < wk->wkClusterCount; ++c) {
    if (SorvCAEPrevGet(c) != kCaeTctHead) continue;
    SorvTCD_t tcd;
    if (!SorvTCDRead(c, &tcd) || !TcdGood(tcd) || found >= 0) return -1;
    found = c;
  }
  if (found >= 0) return found;
  // A hand-over of an older writer cut between the table sectors of the two
  // heads: the old head is free and no entry has the marker. The successor
  // is the one good month whose table entry and descriptor both name the
  // old head as previous.
  for (uint32_t c = 1; c < wk->wkClusterCount; ++c) {
    if (c == head || SorvCAEPrevGet(c) != head) continue;
    SorvTCD_t tcd;
    if (!SorvTCDRead(c, &tcd) || !TcdGood(tcd) || tcd.tcdCAE[0] != head) continue;
    if (found >= 0) return -1;
    found = c;
  }
  return found;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvRetrieval(uint8_t mode) {
  if (int r = SorvWholeCardCheck()) return r;
  SorvTiming timing("SorvRetrieval", __LINE__);
  SorvWork_t* wk = SorvWorkGet();
  // Only a card left by a cut (or a sound one) is repaired: one that does
  // not mount for another reason is refused untouched.
  if (wk->wkDevStatus != 0 && wk->wkDevStatus != SORV_ERR_IMPROPER_SHUTDOWN) return wk->wkDevStatus;
  g_retrieval.Start(100);
  SorvLog(0, "retrieval: start\n");
  const int ret = mode == 0 ? Recover(wk) : SORV_ERR_FAIL;
  {
    SorvLock lock(&wk->wkCATCacheMutex);
    if (wk->wkCATCacheIdx >= 0) catCacheFlush();
  }
  SorvLog(0, "retrieval: finish\n");
  g_retrieval.done.store(g_retrieval.total.load());
  return ret;
}

SORV_API int SorvRetrievalStop(void) {
  if (int r = SorvMountedCheck()) return r;
  g_retrieval.Stop();
  return 0;
}

SORV_API int SorvRetrievalProgressGet(void) {
  if (int r = SorvMountedCheck()) return r;
  return g_retrieval.Progress();
}

}  // extern "C"
