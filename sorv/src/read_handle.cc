// read_handle.cc: read handles: open and seek, frame and segment steps in
// either direction, data reads, and reading segments a writer still fills
// through its live copies.
#include "read_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "cache_spares.h"
#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "match.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"
#include "writer.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvOperate";
constexpr int kHandles = 32;

std::mutex g_reloadLock;
// Opening and closing handles from several threads must not hand out one slot twice.
std::mutex g_slotLock;
SorvDataReloadFun_t g_reloadFun = nullptr;
uint32_t g_reloadParam = 0;

SorvOperate_t* Op(int h) {
  return h >= 0 && h < kHandles ? static_cast<SorvOperate_t*>(SorvHandleGet(kHandleOperate, h)) : nullptr;
}

void Reload(SorvOperate_t* op, const char* why) {
  SorvDataReloadFun_t fun;
  uint32_t param;
  {
    std::lock_guard<std::mutex> g(g_reloadLock);
    fun = g_reloadFun;
    param = g_reloadParam;
  }
  if (!fun) return;
  SorvLog(5, "%s", why);
  fun(op->opSlot, op->opSIE.sieChanID, op->opDCD.dcdTimeRange.end, param);
}

struct HourKey {
  uint8_t year, month;
  uint32_t slot;
};
int Compare(const HourKey& a, const HourKey& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.slot != b.slot) return a.slot < b.slot ? -1 : 1;
  return 0;
}
HourKey KeyOf(const SorvHourPos& p) { return HourKey{p.tcd.tcdYear, p.tcd.tcdMonth, static_cast<uint32_t>(p.slot)}; }

bool HourInRange(const SorvOperate_t* op, const SorvHourPos& p, bool fwd) {
  SorvSlot lim;
  if (!SorvTimeToSlot(fwd ? op->opCond.scTimeRange.end : op->opCond.scTimeRange.start, &lim)) return false;
  const int c = Compare(KeyOf(p), HourKey{lim.year, lim.month, lim.slot});
  return fwd ? c <= 0 : c >= 0;
}

void ClearData(SorvOperate_t* op) {
  op->opDCluster = kOpNone;
  op->opFIEIdx = kOpNone;
  op->opFIECIdx = kOpNone;
  op->opDataCIdx = kOpNone;
  op->opDCD = SorvDCD_t{};
  op->opAhead.Clear();
}

// Room in the FIE list for its batch of entries and a descriptor's sector.
bool FieListReserve(SorvOperate_t* op) {
  const uint64_t bytes = uint64_t{op->opFIEListNum} * kFieSize + kSectorSize;
  try {
    if (op->opFIEList.size() != bytes) op->opFIEList.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The batch of cluster c's FIEs the list reads to hold entry idx: entries
// first..loc, which lie from addr up (the highest first), the descriptor's
// sector right above them.
struct FieBatch {
  uint64_t first;
  uint64_t loc;
  uint64_t addr;
  uint64_t Bytes() const { return (loc - first + 1) * kFieSize; }
};
FieBatch FieBatchOf(const SorvOperate_t* op, uint32_t c, uint32_t idx) {
  const uint64_t n = op->opFIEListNum;
  const uint64_t slots = SorvFIESlots();
  uint64_t loc = (uint64_t{idx} / n + 1) * n - 1;
  if (loc >= slots) loc = slots - 1;
  const uint64_t first = loc + 1 >= n ? loc + 1 - n : 0;
  return FieBatch{first, loc, SorvClusterAddr(SorvWorkGet(), c + 1) - kSectorSize - (loc + 1) * kFieSize};
}
// The FIE list now holds batch b of cluster c.
void KeepFieBatch(SorvOperate_t* op, uint32_t c, const FieBatch& b) {
  op->opFIELoc = static_cast<uint32_t>(b.loc);
  op->opFIEListFirst = static_cast<uint32_t>(b.first);
  op->opFIECIdx = c;
}

// The descriptor of cluster c and the first batch of its FIEs, which lie
// side by side at the cluster's end, in one read: a walk from a cluster's
// first frame needs both. The batch is kept as the FIE list when the
// cluster is closed (its entries are final).
bool DcdAndFirstFiesRead(SorvOperate_t* op, uint32_t c, SorvDCD_t* out) {
  if (!SorvIsCluster(SorvWorkGet(), c) || SorvFIESlots() == 0 || !FieListReserve(op)) return false;
  const FieBatch batch = FieBatchOf(op, c, 0);
  op->opFIECIdx = kOpNone;
  if (!SorvRead(batch.addr, op->opFIEList.data(), batch.Bytes() + kSectorSize)) return false;
  Decode(op->opFIEList.data() + batch.Bytes(), out);
  if (out->dcdMagic == kDcdMagic && out->dcdOverFlag != 0) KeepFieBatch(op, c, batch);
  return true;
}

// The descriptor of data cluster c (a cluster of the card); a forward step
// asks the device for the clusters ahead first, and takes the cluster's
// first FIEs along.
bool DcdRead(SorvOperate_t* op, uint32_t c, bool fwd, SorvDCD_t* out) {
  if (!fwd) return SorvDCDRead(c, out);
  op->opAhead.Step(c);
  return DcdAndFirstFiesRead(op, c, out) || SorvDCDRead(c, out);
}

void SetHour(SorvOperate_t* op, const SorvHourPos& p) {
  op->opTCluster = static_cast<uint32_t>(p.tCluster);
  op->opTCD = p.tcd;
  op->opTIEIdx = static_cast<uint32_t>(p.slot);
  op->opTIE = p.tie;
  op->opICluster = kOpNone;
  op->opICD = SorvICD_t{};
  op->opSIEIdx = kOpNone;
  op->opSIE = SorvSIE_t{};
  ClearData(op);
}

SorvHourPos HourOf(const SorvOperate_t* op) {
  SorvHourPos p;
  p.tCluster = op->opTCluster;
  p.tcd = op->opTCD;
  p.slot = op->opTIEIdx;
  p.tie = op->opTIE;
  return p;
}

// Positions the handle on the next (previous) matching segment of its hour.
bool SearchHour(SorvOperate_t* op, bool fwd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvTIEValid(op->opTIE, op->opTCD)) return false;
  uint32_t i;
  bool cont = false;
  if (SorvIsCluster(wk, op->opICluster) && op->opICD.icdMagic == kIcdMagic) {
    i = op->opICluster;
    cont = op->opSIEIdx != kOpNone;
  } else {
    const int64_t e = fwd ? SorvIClusterFirst(op->opTIE.tieICTFCluster) : SorvChainLast(op->opTIE.tieICTFCluster);
    if (e < 0) return false;
    i = static_cast<uint32_t>(e);
  }
  const SorvTime_t seek = op->opSeekTime;
  for (uint32_t steps = 0; steps < wk->wkClusterCount; ++steps) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd) || icd.icdMagic != kIcdMagic || icd.icdSIECount >= wk->wkSecPerCluster) return false;
    const int64_t n = std::min(icd.icdSIECount, SorvSIESlots());
    int64_t j = fwd ? (cont ? int64_t{op->opSIEIdx} + 1 : 0) : (cont ? int64_t{op->opSIEIdx} - 1 : n - 1);
    op->opICluster = i;
    op->opICD = icd;
    for (; fwd ? j < n : j >= 0; j += fwd ? 1 : -1) {
      SorvSIE_t sie;
      if (!SorvSIERead(i, static_cast<uint32_t>(j), &sie)) return false;
      if (sie.sieMagic != kSieMagic || sie.sieFlag != icd.icdFlag) continue;
      if (sie.sieOverFlag == 0) SorvWCLiveSIEGet(i, static_cast<uint32_t>(j), &sie);
      if (!SorvSIEMatch(op->opCond, sie)) continue;
      if (seek != kOpNoTime) {
        const SorvTRange_t& r = sie.sieTimeRange;
        if (fwd) {
          if (r.end <= seek) continue;
          op->opCurrentTime = seek < r.start ? r.start : seek;
        } else {
          if (r.start >= seek) continue;
          op->opCurrentTime = seek > r.end ? r.end : seek;
        }
      }
      op->opSIEIdx = static_cast<uint32_t>(j);
      op->opSIE = sie;
      ClearData(op);
      return true;
    }
    const int64_t next = fwd ? SorvCAENextGet(i) : SorvCAEPrevGet(i);
    if (next < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(next))) return false;
    i = static_cast<uint32_t>(next);
    cont = false;
    op->opSIEIdx = kOpNone;
  }
  return false;
}

// Moves to the next (previous) hour in range that holds a matching segment,
// locating the handle afresh when it must.
bool MoveHour(SorvOperate_t* op, bool fwd) {
  SorvHourPos p;
  if (!op->opRestart && op->opTIEIdx != kOpNone) {
    p = HourOf(op);
    const HourKey before = KeyOf(p);
    if (!SorvTIEStep(&p, fwd ? 1 : 0) || !HourInRange(op, p, fwd)) return false;
    const int c = Compare(KeyOf(p), before);
    if (fwd ? c <= 0 : c >= 0) return false;  // a chain that loops back
  } else {
    op->opTCluster = op->opTIEIdx = kOpNone;
    SetHour(op, SorvHourPos{});
    op->opTCluster = op->opTIEIdx = kOpNone;
    SorvTime_t t = op->opSeekTime;
    if (t == kOpNoTime) t = op->opCurrentTime = fwd ? op->opCond.scTimeRange.start : op->opCond.scTimeRange.end;
    if (!SorvTIEFind(t, fwd ? 1 : 0, &p) || !HourInRange(op, p, fwd)) return false;
  }
  SetHour(op, p);
  for (;;) {
    if (SearchHour(op, fwd)) {
      op->opRestart = 0;
      return true;
    }
    const HourKey before = KeyOf(p);
    if (!SorvTIEStep(&p, fwd ? 1 : 0) || !HourInRange(op, p, fwd)) return false;
    const int c = Compare(KeyOf(p), before);
    if (fwd ? c <= 0 : c >= 0) return false;
    SetHour(op, p);
  }
}

// FIE idx of cluster c through the FIE list (whole batches of entries).
bool FieGet(SorvOperate_t* op, uint32_t c, uint32_t idx, SorvFIE_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  const uint32_t slots = SorvFIESlots();
  if (idx >= slots || !SorvIsCluster(wk, c)) return false;
  if (!(c == op->opFIECIdx && idx >= op->opFIEListFirst && idx <= op->opFIELoc)) {
    if (!FieListReserve(op)) return false;
    const FieBatch batch = FieBatchOf(op, c, idx);
    op->opFIECIdx = kOpNone;
    if (!SorvRead(batch.addr, op->opFIEList.data(), batch.Bytes())) return false;
    KeepFieBatch(op, c, batch);
  }
  Decode(op->opFIEList.data() + uint64_t{op->opFIELoc - idx} * kFieSize, out);
  return true;
}

bool FrameQualifies(const SorvOperate_t* op, const SorvFrameHead_t& h, bool fwd, bool key) {
  const SorvTRange_t& r = op->opCond.scTimeRange;
  if (h.PTS < r.start || h.PTS > r.end || !SorvAttrPass(op->opCond, h.Attr)) return false;
  if (key && h.Type != kFrameTypeKey) return false;
  if (fwd ? h.PTS < op->opCurrentTime : h.PTS > op->opCurrentTime) return false;
  return op->opSeekTime == kOpNoTime || h.PTS != op->opSeekTime;
}

bool FrameInCluster(SorvOperate_t* op, bool fwd, bool key, SorvFrameHead_t* head) {
  const uint32_t slots = SorvFIESlots();
  uint32_t count = std::min(op->opDCD.dcdFrameCount, slots);
  int64_t idx = op->opFIEIdx == kOpNone ? (fwd ? 0 : int64_t{count} - 1)
                                        : int64_t{op->opFIEIdx} + (fwd ? 1 : -1);
  for (uint64_t guard = 0; guard < 2 * uint64_t{slots} + 4; ++guard) {
    if (fwd) {
      if (idx == 0 && op->opSIE.sieOverFlag == 0) Reload(op, "dataReload callback by read\n");
      if (idx >= count) {
        if (op->opDCD.dcdOverFlag) return false;
        // Ask the writer again; a cluster it has left since is read from the card.
        SorvDCD_t dcd;
        SorvSIE_t sie;
        if (SorvWCLiveDCDGet(op->opDCluster, &dcd)) {
          if (SorvWCLiveSIEGet(op->opICluster, op->opSIEIdx, &sie) && sie.sieFlag == op->opICD.icdFlag)
            op->opSIE = sie;
        } else if (!SorvDCDRead(op->opDCluster, &dcd) || dcd.dcdMagic != kDcdMagic) {
          return false;
        }
        if (dcd.dcdTimeRange.end == op->opDCD.dcdTimeRange.end && dcd.dcdFrameCount == op->opDCD.dcdFrameCount &&
            dcd.dcdOverFlag == op->opDCD.dcdOverFlag)
          return false;
        op->opFIECIdx = kOpNone;
        op->opDataCIdx = kOpNone;
        op->opDCD = dcd;
        count = std::min(dcd.dcdFrameCount, slots);
        Reload(op, "dataReload callback by read2\n");
        if (idx >= count) return false;
      }
    } else if (idx < 0) {
      return false;
    }
    SorvFIE_t fie;
    if (!FieGet(op, op->opDCluster, static_cast<uint32_t>(idx), &fie)) return false;
    if (FrameQualifies(op, fie.fieFrameHead, fwd, key)) {
      *head = fie.fieFrameHead;
      if (SorvDbgPtsJump() && fie.fieFrameHead.PTS > op->opCurrentTime + SorvDbgPtsThreshold())
        SorvLog(1, "[PTSJump].read: sie=%d, dCluster=%d, fie(%d.%d), pts(%" PRIu64 ".%" PRIu64 ")\n",
                static_cast<int>(op->opSIEIdx), static_cast<int>(op->opDCluster), static_cast<int>(op->opFIEIdx),
                static_cast<int>(idx), op->opCurrentTime, fie.fieFrameHead.PTS);
      op->opFIEIdx = static_cast<uint32_t>(idx);
      op->opCurrentTime = fie.fieFrameHead.PTS;
      return true;
    }
    idx += fwd ? 1 : -1;
  }
  return false;
}

// Walks the current segment's data clusters from where the handle stands.
bool WalkSegment(SorvOperate_t* op, bool fwd, bool key, SorvFrameHead_t* head) {
  SorvWork_t* wk = SorvWorkGet();
  bool loaded = op->opDCD.dcdMagic == kDcdMagic && SorvIsCluster(wk, op->opDCluster);
  uint32_t c;
  if (loaded) {
    c = op->opDCluster;
  } else {
    const int64_t e = fwd ? int64_t{op->opSIE.sieDCTFCluster} : SorvDClusterLast(op->opSIE.sieDCTFCluster);
    if (e < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(e))) return false;
    c = static_cast<uint32_t>(e);
  }
  for (uint32_t steps = 0; steps < wk->wkClusterCount; ++steps) {
    bool qualifies = true;
    if (!loaded) {
      SorvDCD_t dcd;
      if (!DcdRead(op, c, fwd, &dcd)) return false;
      if (dcd.dcdMagic == kDcdMagic && dcd.dcdOverFlag == 0) SorvWCLiveDCDGet(c, &dcd);
      op->opDCluster = c;
      op->opDCD = dcd;
      op->opFIEIdx = kOpNone;
      // Clusters wholly before (after) the current time hold nothing for this step.
      qualifies = SorvDCDMatch(op->opCond, dcd) &&
                  (fwd ? dcd.dcdTimeRange.end >= op->opCurrentTime : dcd.dcdTimeRange.start <= op->opCurrentTime);
      if (!qualifies && dcd.dcdMagic == kDcdMagic && dcd.dcdOverFlag == 0 && fwd) {
        // An open cluster with no frame yet: the writer may still add some.
        qualifies = dcd.dcdFrameCount == 0 && SorvChanIn(op->opCond, dcd.dcdChanID);
      }
    }
    if (qualifies && FrameInCluster(op, fwd, key, head)) return true;
    if (op->opSIE.sieOverFlag == 0) SorvWCLiveSIEGet(op->opICluster, op->opSIEIdx, &op->opSIE);
    const int64_t next = fwd ? SorvCAENextGet(c) : SorvCAEPrevGet(c);
    if (next < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(next))) return false;
    c = static_cast<uint32_t>(next);
    loaded = false;
  }
  return false;
}

// A forward segment search from a seek time looks at the hour's segments
// in index order and takes the first that ends after that time. Listing a
// card seeks to the end of the segment it found last, then searches again:
// from the hour's first segment each time, that reads the index over and
// over. Every segment before the one found last ended by the earlier seek
// time, so by any later one too: a later seek in the same hour may start at
// that segment, with the same result, as long as no index entry was written
// since and no writer is adding to the hour.
void RememberSeekResult(SorvOperate_t* op, SorvTime_t seek) {
  op->resumeValid = true;
  op->resumeSeek = seek;
  op->resumeHour = HourOf(op);
  op->resumeICluster = op->opICluster;
  op->resumeICD = op->opICD;
  op->resumeSIEIdx = op->opSIEIdx;
  op->resumeSieWrites = SorvSIEWriteCount();
}

bool ResumeSeek(SorvOperate_t* op) {
  if (!op->resumeValid || !op->opRestart || op->opSeekMode != 255 || op->opSeekTime == kOpNoTime) return false;
  const SorvTime_t seek = op->opSeekTime;
  SorvSlot s;
  if (seek < op->resumeSeek || op->resumeSieWrites != SorvSIEWriteCount() || !SorvTimeToSlot(seek, &s) ||
      Compare(HourKey{s.year, s.month, s.slot}, KeyOf(op->resumeHour)) != 0 ||
      SorvWCHourOpen(static_cast<uint32_t>(op->resumeHour.tCluster), static_cast<uint32_t>(op->resumeHour.slot))) {
    return false;
  }
  SetHour(op, op->resumeHour);
  op->opICluster = op->resumeICluster;
  op->opICD = op->resumeICD;
  // SearchHour goes on after opSIEIdx; the remembered segment is looked at again.
  op->opSIEIdx = op->resumeSIEIdx == 0 ? kOpNone : op->resumeSIEIdx - 1;
  op->opCurrentTime = seek;
  op->opRestart = 0;
  return true;
}

// A frame from the current segment on, in this hour.
bool FindFrame(SorvOperate_t* op, bool fwd, bool key, SorvFrameHead_t* head) {
  if (op->opTIE.tieMagic != kTieMagic || op->opSIE.sieMagic != kSieMagic) return false;
  for (bool first = true;; first = false) {
    if (!first && !SearchHour(op, fwd)) return false;
    if (op->opDCluster == kOpNone) {
      const SorvTRange_t& r = op->opSIE.sieTimeRange;
      if (fwd ? r.end < op->opCurrentTime : r.start > op->opCurrentTime) continue;
      if (op->opCurrentTime < r.start || op->opCurrentTime > r.end) op->opCurrentTime = fwd ? r.start : r.end;
    }
    if (WalkSegment(op, fwd, key, head)) {
      if (!first) Reload(op, "dataReload callback by sie change2\n");
      return true;
    }
  }
}

bool FrameCondition(const SorvSearchCond_t& c) {
  const uint32_t m = c.scChanMask;
  return m != 0 && (m & (m - 1)) == 0 && (c.scDataType == kDataTypeStream || c.scDataType == kDataTypePicture);
}

void Located(SorvOperate_t* op) {
  op->opSeekTime = kOpNoTime;
  op->opRestart = 0;
  op->opSeekMode = 0;
  op->opStatus = 0;
}

int Step(int h, bool fwd, bool frame, uint32_t keyOnly, SorvFrameHead_t* head, SorvSegmentInfo_t* info,
         uint64_t* mark) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  SorvOperate_t* op = Op(h);
  if (!op) return SORV_ERR_PARAM;
  if (frame ? !head : !info) return SORV_ERR_PARAM;
  SorvLock lock(&op->opMutex);
  if (op->opRestart) {
    if (op->opStatus == 0 && ((op->opSeekMode == 1 && !fwd) || (op->opSeekMode == 2 && fwd))) return SORV_ERR_FAIL;
    if ((op->opStatus == 2 && fwd) || (op->opStatus == 1 && !fwd)) return SORV_ERR_FAIL;
  }
  if (frame && !FrameCondition(op->opCond)) return SORV_ERR_FAIL;
  const bool key = (keyOnly & 0xFF) != 0;
  bool found = false;
  const SorvTime_t seek = op->opRestart && op->opSeekMode == 255 ? op->opSeekTime : kOpNoTime;
  if (!frame && fwd && ResumeSeek(op)) {
    found = SearchHour(op, fwd);  // later hours keep the seek time, as from a restart
  } else if (!op->opRestart) {
    found = frame ? FindFrame(op, fwd, key, head) : SearchHour(op, fwd);
    if (!found) Located(op);
  }
  while (!found) {
    if (!MoveHour(op, fwd)) {
      op->opRestart = 1;
      op->opStatus = fwd ? 2 : 1;
      op->opSeekMode = 0;
      op->opSeekTime = kOpNoTime;
      return SORV_ERR_FAIL;
    }
    if (!frame) break;
    found = FindFrame(op, fwd, key, head);
    if (found) Reload(op, "dataReload callback by sie change\n");
  }
  Located(op);
  op->resumeValid = false;
  if (!frame && fwd && seek != kOpNoTime) RememberSeekResult(op, seek);
  if (!frame) {
    SorvSegmentInfoFill(op->opSIE, SorvSegmentPos_t{op->opTCluster, op->opTIEIdx, op->opICluster, op->opSIEIdx},
                        info);
    if (mark) *mark = SorvSIEMarkGet(op->opSIE);
  }
  return 0;
}

// Gives the data cache's buffers to the next handle.
void ReleaseDataCache(SorvOperate_t* op) {
  for (std::unique_ptr<uint8_t[]>& buffer : op->opData) SorvCacheBufferGive(std::move(buffer), op->opDataCapacity);
  op->opDataCapacity = 0;
}

void CloseSlot(int h) {
  std::lock_guard<std::mutex> g(g_slotLock);
  SorvOperate_t* op = Op(h);
  if (!op) return;
  {
    SorvLock lock(&op->opMutex);
    op->opFIEList.clear();
    ReleaseDataCache(op);
  }
  SorvMutexDestroy(&op->opMutex);
  SorvHandleClear(kHandleOperate, h);
  delete op;
}

const bool g_registered = [] {
  SorvHandleRegister(kHandleOperate, SorvHandleOps{CloseSlot});
  return true;
}();

int OpenWith(int* handle, const SorvSearchCond_t& cond, uint32_t dataLen, uint32_t fieListNum) {
  std::lock_guard<std::mutex> g(g_slotLock);
  int slot = -1;
  for (int i = 0; i < kHandles && slot < 0; ++i)
    if (!Op(i)) slot = i;
  if (slot < 0) return SORV_ERR_FAIL;
  auto* op = new (std::nothrow) SorvOperate_t();
  if (!op) return SORV_ERR_NO_MEMORY;
  char name[32];
  std::snprintf(name, sizeof name, "Operate_%d", slot);
  SorvMutexInit(&op->opMutex, name);
  op->opUsedFlag = 1;
  op->opCond = cond;
  op->opSlot = slot;
  SorvWork_t* wk = SorvWorkGet();
  // Capacities beyond what one cluster holds gain nothing.
  const uint32_t slots = (SorvFIESlots() + 15) / 16 * 16;
  op->opFIEListNum = std::min(fieListNum, std::max(slots, 16u));
  op->opDataLen = std::min(dataLen, wk->wkClusterSize);
  op->opAhead.Configure(dataLen, wk->wkClusterSize);
  op->opRestart = 1;
  op->opSeekMode = 1;
  SorvHandleSet(kHandleOperate, slot, op);
  *handle = slot;
  return 0;
}

// The entry of the frame the handle stands on, when [offset, offset + len)
// of it may be read: 0, or the error the read returns.
int CurrentFrameEntry(SorvOperate_t* op, uint32_t len, uint32_t offset, SorvFIE_t* fie) {
  SorvWork_t* wk = SorvWorkGet();
  if (op->opRestart || op->opFIEIdx == kOpNone || op->opFIECIdx != op->opDCluster ||
      op->opFIEIdx < op->opFIEListFirst || op->opFIEIdx > op->opFIELoc)
    return SORV_ERR_FAIL;
  Decode(op->opFIEList.data() + uint64_t{op->opFIELoc - op->opFIEIdx} * kFieSize, fie);
  const SorvFrameHead_t& h = fie->fieFrameHead;
  // Never past the frame: the caller's buffer holds len bytes of it.
  if (offset >= h.Len || uint64_t{offset} + len > h.Len) return SORV_ERR_PARAM;
  const uint64_t area = wk->wkClusterSize - kSectorSize;
  if (fie->fieOffset >= wk->wkClusterSize || uint64_t{fie->fieOffset} + h.Len > area) return SORV_ERR_FAIL;
  const SorvSearchCond_t& c = op->opCond;
  const bool typeOk = c.scDataType == kDataTypeAny || ((c.scDataType == kDataTypePicture) == SorvIsPictureFrame(h));
  if (!SorvChanIn(c, fie->fieChanID) || !SorvAttrPass(c, h.Attr) || !typeOk) return SORV_ERR_FAIL;
  return 0;
}

bool FrameFitsCache(const SorvOperate_t* op, const SorvFIE_t& fie) {
  return op->opDataLen != 0 && fie.fieFrameHead.Len <= op->opDataLen;
}

// A fill of the data cache from the handle's cluster: from memory alone
// while the walk's reads find their bytes there, else from the card (and
// the read-ahead hints turn on).
bool FillRead(SorvOperate_t* op, uint64_t addr, uint8_t* buf, uint32_t n) {
  if (op->opAhead.TryMemoryFirst()) {
    if (SorvReadCached(addr, buf, n)) return true;
    op->opAhead.NoteWait(op->opDCluster);
  }
  return SorvRead(addr, buf, n);
}

// Points *frame at the frame's first byte in the data cache. A frame the
// fill read last does not hold is read into the other buffer, so the
// frame before stays where it was.
int CachedFrame(SorvOperate_t* op, const SorvFIE_t& fie, const uint8_t** frame) {
  // The cache is filled in whole sectors from the one the frame starts in, so
  // a fill is one read of the card, without a partial head or tail sector
  // (one sector more than the caller asked for keeps a frame of opDataLen
  // bytes inside it), and only up to the end of the cluster's payloads: the
  // space between them and the frame entries holds nothing to read.
  SorvWork_t* wk = SorvWorkGet();
  const uint32_t len = fie.fieFrameHead.Len;
  const uint32_t capacity = (op->opDataLen + kSectorSize - 1) / kSectorSize * kSectorSize + kSectorSize;
  if (op->opDataCapacity != capacity) {
    ReleaseDataCache(op);
    op->opData[0] = SorvCacheBufferTake(capacity);
    op->opData[1] = SorvCacheBufferTake(capacity);
    op->opDataCapacity = capacity;
    op->opDataCIdx = kOpNone;
    if (!op->opData[0] || !op->opData[1]) {
      ReleaseDataCache(op);
      return SORV_ERR_NO_MEMORY;
    }
  }
  const bool held = op->opDataCIdx == op->opDCluster && fie.fieOffset >= op->opDataLoc &&
                    uint64_t{fie.fieOffset} + len <= uint64_t{op->opDataLoc} + op->opDataValid;
  if (!held) {
    const uint64_t area = wk->wkClusterSize - kSectorSize;
    const uint32_t from = fie.fieOffset - fie.fieOffset % kSectorSize;
    const uint64_t used = std::max<uint64_t>(uint64_t{fie.fieOffset} + len, std::min<uint64_t>(op->opDCD.dcdDataSize, area));
    const uint64_t usedEnd = (used + kSectorSize - 1) / kSectorSize * kSectorSize;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(capacity, usedEnd - from));
    // A failed fill leaves the buffer of the last good one as it was.
    const int fill = op->opDataFill ^ 1;
    op->opDataCIdx = kOpNone;
    if (!FillRead(op, SorvClusterAddr(wk, op->opDCluster) + from, op->opData[fill].get(), n)) return SORV_ERR_READ;
    op->opDataFill = fill;
    op->opDataLoc = from;
    op->opDataValid = n;
    op->opDataCIdx = op->opDCluster;
  }
  *frame = op->opData[op->opDataFill].get() + (fie.fieOffset - op->opDataLoc);
  return 0;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvOperateOpen(int* handle, SorvSearchCond_t* cond, uint32_t dataLen, uint32_t fieListNum) {
  if (int r = SorvEntryCheck()) return r;
  if (!handle || !cond || !SorvCondValid(*cond) || fieListNum < 16 || fieListNum % 16 != 0) return SORV_ERR_PARAM;
  return OpenWith(handle, *cond, dataLen, fieListNum);
}

SORV_API int SorvOperateOpenBySegment(int* handle, SorvSegmentPos_t* pos, uint32_t dataLen, uint32_t fieListNum) {
  if (int r = SorvEntryCheck()) return r;
  SorvWork_t* wk = SorvWorkGet();
  if (!handle || !pos || !SorvIsCluster(wk, pos->spTCluster) || !SorvIsCluster(wk, pos->spICluster) ||
      pos->spTIEIdx >= kTieSlots || pos->spSIEIdx >= SorvSIESlots() || fieListNum < 16 || fieListNum % 16 != 0)
    return SORV_ERR_PARAM;
  SorvSIE_t sie;
  if (!SorvSIERead(pos->spICluster, pos->spSIEIdx, &sie) || sie.sieMagic != kSieMagic || !sie.sieOverFlag ||
      sie.sieChanID >= 32)
    return SORV_ERR_FAIL;
  SorvSearchCond_t cond{};
  cond.scChanMask = 1u << sie.sieChanID;
  cond.scTimeRange = sie.sieTimeRange;
  cond.scDataAttr = sie.sieDataAttr;
  cond.scDataType = sie.sieDataType;
  if (cond.scTimeRange.end < cond.scTimeRange.start) return SORV_ERR_FAIL;
  return OpenWith(handle, cond, dataLen, fieListNum);
}

SORV_API int SorvOperateClose(int handle) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  if (!Op(handle)) return SORV_ERR_PARAM;
  CloseSlot(handle);  // a slot closed meanwhile is left alone
  return 0;
}

SORV_API int SorvOperateSeek(int handle, int mode) {
  if (int r = SorvEntryCheck()) return r;
  SorvOperate_t* op = Op(handle);
  if (!op || (mode != 1 && mode != 2)) return SORV_ERR_PARAM;
  SorvLock lock(&op->opMutex);
  op->opRestart = 1;
  op->opSeekMode = static_cast<uint8_t>(mode);
  op->opStatus = 0;
  op->opSeekTime = kOpNoTime;
  return 0;
}

SORV_API int SorvOperateSeekByTime(int handle, uint64_t time) {
  if (int r = SorvEntryCheck()) return r;
  SorvOperate_t* op = Op(handle);
  if (!op) return SORV_ERR_PARAM;
  SorvLock lock(&op->opMutex);
  op->opRestart = 1;
  op->opStatus = 0;
  op->opSeekTime = kOpNoTime;
  if (time <= op->opCond.scTimeRange.start) {
    op->opSeekMode = 1;
  } else if (time >= op->opCond.scTimeRange.end) {
    op->opSeekMode = 2;
  } else {
    op->opSeekMode = 255;
    op->opSeekTime = time;
  }
  return 0;
}

SORV_API int SorvOperateReadHeadNext(int handle, uint32_t keyOnly, SorvFrameHead_t* head) {
  return Step(handle, true, true, keyOnly, head, nullptr, nullptr);
}

SORV_API int SorvOperateReadHeadPrev(int handle, uint32_t keyOnly, SorvFrameHead_t* head) {
  return Step(handle, false, true, keyOnly, head, nullptr, nullptr);
}

SORV_API int SorvOperateSearchNext(int handle, SorvSegmentInfo_t* info) {
  return Step(handle, true, false, 0, nullptr, info, nullptr);
}

SORV_API int SorvOperateSearchPrev(int handle, SorvSegmentInfo_t* info) {
  return Step(handle, false, false, 0, nullptr, info, nullptr);
}

SORV_API int SorvOperateSearchNextEx(int handle, SorvSegmentInfoEx_t* info) {
  return Step(handle, true, false, 0, nullptr, info ? &info->siInfo : nullptr, info ? &info->siMark : nullptr);
}

SORV_API int SorvOperateSearchPrevEx(int handle, SorvSegmentInfoEx_t* info) {
  return Step(handle, false, false, 0, nullptr, info ? &info->siInfo : nullptr, info ? &info->siMark : nullptr);
}

SORV_API int SorvOperateReadData(int handle, uint8_t* buf, uint32_t len, uint32_t offset) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  SorvOperate_t* op = Op(handle);
  if (!op || !buf || len == 0) return SORV_ERR_PARAM;
  SorvLock lock(&op->opMutex);
  SorvFIE_t fie;
  if (int r = CurrentFrameEntry(op, len, offset, &fie)) return r;
  if (!FrameFitsCache(op, fie)) {
    SorvWork_t* wk = SorvWorkGet();
    return SorvRead(SorvClusterAddr(wk, op->opDCluster) + fie.fieOffset + offset, buf, len) ? 0 : SORV_ERR_FAIL;
  }
  const uint8_t* frame = nullptr;
  if (int r = CachedFrame(op, fie, &frame)) return r;
  std::memcpy(buf, frame + offset, len);
  return 0;
}

SORV_API int SorvOperateReadDataView(int handle, const uint8_t** data, uint32_t len, uint32_t offset) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  SorvOperate_t* op = Op(handle);
  if (!op || !data || len == 0) return SORV_ERR_PARAM;
  SorvLock lock(&op->opMutex);
  SorvFIE_t fie;
  if (int r = CurrentFrameEntry(op, len, offset, &fie)) return r;
  if (!FrameFitsCache(op, fie)) return SORV_ERR_PARAM;  // no cache, or one too small for the frame
  const uint8_t* frame = nullptr;
  if (int r = CachedFrame(op, fie, &frame)) return r;
  *data = frame + offset;
  return 0;
}

SORV_API int SorvDataReloadFunSet(SorvDataReloadFun_t fun, uint32_t param) {
  std::lock_guard<std::mutex> g(g_reloadLock);
  g_reloadFun = fun;
  g_reloadParam = param;
  return 0;
}

}  // extern "C"
