// writer.cc: the recording writer. Every export runs under the library lock
// (writers share slot hand-out, hour and month creation and recycling) and
// the writer's own mutex. New clusters reach the card (table entry and
// descriptor) before the record that links them, and payloads before the
// frame entries that describe them, so a cut at any write leaves a card that
// mounts or that recovery repairs. A writer whose entries go out takes every
// other writer's waiting entries along (group commit): all their payloads,
// one barrier, all their entries, so the order holds for each of them.
#include "writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "lib_lock.h"
#include "match.h"
#include "policy.h"
#include "sorv_log.h"
#include "sorv_time.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvWrite";
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kHourUs = 3600000000ull;
constexpr int kWriters = 16;

// Guards freeing a writer record against live lookups.
std::mutex g_tableLock;

SorvWorkCluster_t* Writer(uint32_t h) {
  return h < kWriters ? static_cast<SorvWorkCluster_t*>(SorvHandleGet(kHandleWriter, static_cast<int>(h))) : nullptr;
}

void RaiseOp(int op, const SorvSIE_t& sie, const SorvSegmentPos_t& pos) {
  SorvFSOpStatusFun_t fun = nullptr;
  int param = 0;
  SorvOpStatusCallbackGet(&fun, &param);
  if (!fun) return;
  SorvSegmentInfo_t info{};
  SorvSegmentInfoFill(sie, pos, &info);
  fun(op, &info, param);
}

SorvSegmentPos_t PosOf(const SorvWorkCluster_t* wc) {
  return SorvSegmentPos_t{wc->wcTCluster, wc->wcTIEIdx, wc->wcICluster, wc->wcSIEIdx};
}

// The most a new segment takes: a month, an index and a data cluster.
constexpr uint32_t kSegmentClusters = 3;
constexpr int64_t kNoFree = -1;
constexpr int64_t kAllocWriteFailed = -2;

// The result of a failed allocation: no space, or an I/O error.
int AllocError(int64_t r) { return r == kAllocWriteFailed ? SORV_ERR_WRITE : SORV_ERR_NO_SPACE; }

// Takes a free cluster and writes its table entry to the card at once (head
// of a new chain, or behind prev); the caller links it after writing its
// descriptor. kNoFree when none is free, kAllocWriteFailed when its entry
// could not be written.
int64_t OrderedAlloc(uint32_t prev, uint32_t head, uint32_t tail) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return -1;
  SorvLock cat(&wk->wkCATCacheMutex);
  const int64_t c = SorvCAEAlloc();
  if (c <= 0) return kNoFree;
  const SorvCAE_t e{SorvIsCluster(wk, prev) ? prev : head, tail};
  if (!SorvCAEWrite(static_cast<uint32_t>(c), e)) {
    wk->wkFClusterCount++;
    return kAllocWriteFailed;
  }
  return c;
}

// A cluster taken for a record not yet made goes back to the free ones
// unless kept.
class ClusterGiveBack {
 public:
  explicit ClusterGiveBack(uint32_t c) : c_(c) {}
  ~ClusterGiveBack() {
    if (kept_) return;
    SorvWork_t* wk = SorvWorkGet();
    SorvLock cat(&wk->wkCATCacheMutex);
    if (SorvCAEWrite(c_, SorvCAE_t{0, 0})) wk->wkFClusterCount++;
  }
  void Keep() { kept_ = true; }

 private:
  uint32_t c_;
  bool kept_ = false;
};

// Links c behind prev in the table once c's records are on the card.
bool LinkAfter(uint32_t prev, uint32_t c, bool flush) {
  SorvWork_t* wk = SorvWorkGet();
  SorvLock cat(&wk->wkCATCacheMutex);
  if (!SorvBarrier() || !SorvCAENextSet(prev, c)) return false;
  return !flush || catCacheFlush();
}

// Hands out an SIE slot; a full I-cluster is followed by a new one whose
// descriptor is on the card before the old one links to it.
int64_t SieAlloc(uint32_t* i, SorvICD_t* icd) {
  SorvWork_t* wk = SorvWorkGet();
  if (icd->icdSIECount + 1 >= wk->wkSecPerCluster) {
    const int64_t fresh = OrderedAlloc(*i, kCaeIctHead, kCaeIctTail);
    if (fresh < 0) return -1;
    SorvICD_t nicd;
    if (!SorvICDInit(static_cast<uint32_t>(fresh), &nicd) || !LinkAfter(*i, static_cast<uint32_t>(fresh), true))
      return -1;
    *i = static_cast<uint32_t>(fresh);
    *icd = nicd;
  }
  return SorvSIEAlloc(i, icd);
}

// Whether the free clusters cover everything a new segment takes (month,
// index clusters, its first data cluster): a segment is refused before its
// first write rather than left half made, holding clusters no record reaches.
int RoomForSegment(uint32_t t, const SorvTCD_t& tcd, uint32_t slot, bool newMonth) {
  SorvWork_t* wk = SorvWorkGet();
  uint32_t need = kSegmentClusters;
  if (!newMonth) {
    SorvTIE_t tie;
    if (!SorvTIERead(t, slot, &tie)) return SORV_ERR_READ;
    need = 2;
    if (SorvTIEValid(tie, tcd) && SorvClusterState(tie.tieICTFCluster) == kStateUsed) {
      const int64_t last = SorvChainLast(tie.tieICTFCluster);
      SorvICD_t icd;
      if (last < 0 || !SorvICDRead(static_cast<uint32_t>(last), &icd)) return SORV_ERR_READ;
      need = icd.icdSIECount + 1 >= wk->wkSecPerCluster ? 2 : 1;
    }
  }
  SorvLock cat(&wk->wkCATCacheMutex);
  return wk->wkFClusterCount >= need ? 0 : SORV_ERR_NO_SPACE;
}

bool PositionComplete(const SorvWorkCluster_t* wc) {
  SorvWork_t* wk = SorvWorkGet();
  return SorvIsCluster(wk, wc->wcTCluster) && wc->wcTCD.tcdMagic == kTcdMagic && wc->wcTIEIdx < kTieSlots &&
         wc->wcTIE.tieMagic == kTieMagic && SorvIsCluster(wk, wc->wcICluster) && wc->wcICD.icdMagic == kIcdMagic &&
         wc->wcSIEIdx < SorvSIESlots() && wc->wcSIE.sieMagic == kSieMagic && SorvIsCluster(wk, wc->wcDCluster) &&
         wc->wcDCD.dcdMagic == kDcdMagic;
}

void ForgetHour(SorvWorkCluster_t* wc) {
  wc->wcTIEIdx = kNone;
  wc->wcTIE = SorvTIE_t{};
  wc->wcICluster = kNone;
  wc->wcICD = SorvICD_t{};
  wc->wcSIEIdx = kNone;
  wc->wcSIE = SorvSIE_t{};
  wc->wcDCluster = kNone;
  wc->wcDCD = SorvDCD_t{};
}

// Placement restarts at the start of the segment's first D-cluster.
void PlacementStart(SorvWorkCluster_t* wc) {
  SorvWork_t* wk = SorvWorkGet();
  wc->wcDClusterPos = SorvClusterAddr(wk, wc->wcDCluster);
  wc->wcDClusterDataPos = 0;
  wc->wcDClusterADataPos = 0;
  wc->wcDClusterFIEPos = wk->wkClusterSize - kSectorSize;
  wc->wcFIECacheNum = 0;
  wc->wcDataCacheNum = 0;
  wc->wcStage.clear();
  wc->wcStageLead = 0;
}

constexpr size_t kStageMax = 256 * 1024;

// Bytes from a cluster offset to the end of its sector (0 when on a boundary).
uint32_t ToSectorEnd(uint32_t offset) { return (kSectorSize - offset % kSectorSize) % kSectorSize; }

// Where a run ending at cluster offset end may stop when what follows it
// is the gap between the payloads and the lowest entry on the card (none
// of this cluster's records lie there, only bytes of an earlier use): the
// end of the card's page, so that the system need not read the page before
// it writes a part of it; else the end of the sector; 0 when the sector
// reaches an entry.
uint32_t GapPadEnd(const SorvWorkCluster_t* wc, uint32_t end) {
  const uint64_t cardEnd = wc->wcDClusterPos + end;
  const uint64_t pageEnd = (cardEnd + kPageSize - 1) / kPageSize * kPageSize - wc->wcDClusterPos;
  if (pageEnd <= wc->wcDClusterFIEPos) return static_cast<uint32_t>(pageEnd);
  const uint32_t sectorEnd = end + ToSectorEnd(end);
  return sectorEnd <= wc->wcDClusterFIEPos ? sectorEnd : 0;
}

// The staged run goes out in one write of whole sectors from a sector
// boundary: it opens with the bytes of its first sector already on the
// card (the stage's lead, the same bytes again, so a cut leaves that sector
// as it was or complete). It ends with zeros up to the end of the page
// when the gap follows it (GapPadEnd), else with the rest of its last
// sector as the card holds it, read and appended. That sector's payload
// stays staged as the next run's lead: one write a run, and no read-back of
// its head.
bool StageFlush(SorvWorkCluster_t* wc) {
  const uint32_t lead = wc->wcStageLead;
  if (wc->wcStage.size() <= lead) return true;
  const uint32_t n = static_cast<uint32_t>(wc->wcStage.size());
  const uint32_t start = wc->wcDClusterDataPos - lead;
  const uint32_t end = start + n;
  const uint32_t gapEnd = ToSectorEnd(end) != 0 ? GapPadEnd(wc, end) : 0;
  const uint32_t pad = gapEnd != 0 ? gapEnd - end : ToSectorEnd(end);
  if (pad != 0) {
    try {
      wc->wcStage.resize(n + pad);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (gapEnd == 0 && !SorvDataRead(wc->wcDCluster, end, wc->wcStage.data() + n, pad)) {
      wc->wcStage.resize(n);
      return false;
    }
  }
  const bool ok = SorvDataWrite(wc->wcDCluster, start, wc->wcStage.data(), n + pad);
  wc->wcStage.resize(n);
  if (!ok) return false;
  wc->wcDClusterDataPos = end;
  // A run that began inside a sector without its lead (after entries were
  // dropped) keeps none; the next one then starts inside the sector.
  const uint32_t keep = end % kSectorSize <= n ? end % kSectorSize : 0;
  wc->wcStage.erase(wc->wcStage.begin(), wc->wcStage.end() - keep);
  wc->wcStageLead = keep;
  return true;
}

// A flush for room only: the run goes out in one write up to the last
// page boundary of the card within it (a run of whole sectors, and no
// page the system must read before it writes a part of it); the bytes past
// it stay staged for the next flush. FIEs are written only after a full
// flush, so none describes the bytes held back.
bool StageFlushWhole(SorvWorkCluster_t* wc) {
  const uint32_t n = static_cast<uint32_t>(wc->wcStage.size());
  const uint32_t start = wc->wcDClusterDataPos - wc->wcStageLead;
  const uint64_t cardEnd = wc->wcDClusterPos + start + n;
  const uint32_t keep = static_cast<uint32_t>(cardEnd % kPageSize);
  if (n <= keep || n - keep <= wc->wcStageLead) return true;
  const uint32_t out = n - keep;
  if (!SorvDataWrite(wc->wcDCluster, start, wc->wcStage.data(), out)) return false;
  wc->wcDClusterDataPos = start + out;
  wc->wcStage.erase(wc->wcStage.begin(), wc->wcStage.begin() + out);
  wc->wcStageLead = 0;
  return true;
}

// Payloads reach the card before the FIEs describing them.
bool DataFlush(SorvWorkCluster_t* wc) { return StageFlush(wc) && SorvWCDataCacheFlush(wc); }

// Asks the device to start reading the page around card address addr: it
// is about to be written in part, and the rest of it must then come from
// the medium.
void PrefetchPage(uint64_t addr, uint32_t pages = 1) {
  SorvPrefetch(addr / kPageSize * kPageSize, size_t{pages} * kPageSize);
}

// A staged run that ends inside a sector, with no gap to end it in, reads
// the rest of the sector first.
void PrefetchStageEnd(const SorvWorkCluster_t* wc) {
  const uint32_t end = wc->wcDClusterDataPos - wc->wcStageLead + static_cast<uint32_t>(wc->wcStage.size());
  if (wc->wcStage.size() > wc->wcStageLead && end % kSectorSize != 0 && GapPadEnd(wc, end) == 0)
    PrefetchPage(wc->wcDClusterPos + end);
}

// A new data cluster is written in part at both ends: its first payload
// run starts inside the page it shares with the cluster before it, and its
// descriptor's page (written whole from below, SorvDCDInitWrite) runs on into
// the cluster after it unless the cluster ends on a page boundary. The
// clusters handed out next (round robin) are asked for as well, so that
// their pages are in memory well before their switch writes them.
constexpr uint32_t kPrefetchAhead = 2;
void PrefetchClusterEnds(uint32_t d) {
  SorvWork_t* wk = SorvWorkGet();
  PrefetchPage(SorvClusterAddr(wk, d));
  for (uint32_t c = d; c <= d + kPrefetchAhead && c < wk->wkClusterCount; ++c) {
    const uint64_t end = SorvClusterAddr(wk, c + 1);
    if (end % kPageSize != 0) PrefetchPage(end);
  }
}

// The other writers whose cached entries can go out with this writer's:
// staged payloads only (a packet cache's payloads go back through their
// owner's release callback, on the owner's own calls), a complete position,
// entries or a close waiting. Each is held under its mutex while the object
// lives; a writer's mutex held by a reader at this moment keeps it out (no
// order between writers' mutexes is fixed, so none is waited for).
class CommitGroup {
 public:
  explicit CommitGroup(const SorvWorkCluster_t* self) {
    for (int h = 0; h < kWriters; ++h) {
      SorvWorkCluster_t* wc = Writer(static_cast<uint32_t>(h));
      if (!wc || wc == self || wc->wcDCacheFNum > 0 || !wc->wcInitFlag ||
          (wc->wcFIECacheNum == 0 && !wc->wcClosePending) || !PositionComplete(wc))
        continue;
      auto lock = std::make_unique<SorvLock>(&wc->wcMutex, kSorvTry);
      if (!lock->ok()) continue;
      members_[count_++] = Member{wc, std::move(lock), false};
    }
    // Their runs' ends are read all at once rather than one after another.
    for (size_t i = 0; i < count_; ++i) PrefetchStageEnd(members_[i].wc);
  }
  // Puts each member's staged payloads on the card; failures are the
  // member's own to meet on its next call.
  void FlushPayloads() {
    for (size_t i = 0; i < count_; ++i) members_[i].landed = DataFlush(members_[i].wc);
  }
  // After the barrier: the closes waiting; then the entries of every member
  // whose payloads landed and whose entries do not lie behind a close just
  // written (they wait for the next barrier).
  void WriteClosesAndEntries() {
    for (size_t i = 0; i < count_; ++i) {
      SorvWorkCluster_t* wc = members_[i].wc;
      const bool closing = wc->wcClosePending;
      if (closing && !SorvWCPendingCloseWrite(wc)) continue;
      if (members_[i].landed && !closing) SorvWCFIECacheWrite(wc);
    }
  }

 private:
  struct Member {
    SorvWorkCluster_t* wc = nullptr;
    std::unique_ptr<SorvLock> lock;
    bool landed = false;
  };
  Member members_[kWriters];
  size_t count_ = 0;
};

// Group commit: this writer's cached entries go out, and with them every
// other writer's (CommitGroup). All their staged payloads are written
// first, then one barrier, then the closed descriptors of clusters left
// since the last barrier, then the entries: each entry still reaches the
// card after its payload with a barrier between, and each close after the
// entries and descriptor it follows, as a writer flushing alone orders
// them; one barrier serves every channel rather than one each. Entries of
// a writer whose close just went out wait for the next barrier (this
// writer's own take a second one).
bool GroupCommit(SorvWorkCluster_t* wc) {
  CommitGroup group(wc);
  if (!DataFlush(wc)) return false;
  group.FlushPayloads();
  if (!SorvBarrier()) return false;
  const bool closing = wc->wcClosePending;
  if (!SorvWCPendingCloseWrite(wc)) return false;
  group.WriteClosesAndEntries();
  if (closing && !SorvBarrier()) return false;
  return SorvWCFIECacheWrite(wc);
}

bool StageWrite(SorvWorkCluster_t* wc, const uint8_t* prefix, uint32_t prefixLen, const uint8_t* data, uint32_t len) {
  if (wc->wcStage.size() + prefixLen + len > kStageMax && !StageFlushWhole(wc)) return false;
  try {
    if (prefixLen) wc->wcStage.insert(wc->wcStage.end(), prefix, prefix + prefixLen);
    wc->wcStage.insert(wc->wcStage.end(), data, data + len);
  } catch (const std::bad_alloc&) {
    return false;
  }
  wc->wcDClusterADataPos += prefixLen + len;
  return true;
}

// Moves to a new D-cluster d: the old cluster's payloads and FIEs, then d's
// descriptor, then the old descriptor with its link.
bool SwitchDCluster(SorvWorkCluster_t* wc, uint32_t d, SorvTime_t pts) {
  // With nothing of this writer's waiting (a commit of another writer took
  // its payloads and entries along), there is nothing for a barrier to
  // order here: the close below waits for the next one anyway.
  const bool waiting = wc->wcStage.size() > wc->wcStageLead || wc->wcDataCacheNum > 0 ||
                       wc->wcFIECacheNum > 0 || wc->wcClosePending;
  if (waiting && !GroupCommit(wc)) return false;
  wc->wcDCD.dcdCAE[1] = d;
  wc->wcDCD.dcdOverFlag = 1;
  wc->wcClosePending = true;
  wc->wcClosePendingCluster = wc->wcDCluster;
  wc->wcClosePendingDCD = wc->wcDCD;
  // d's descriptor (written by the move) goes out beside the entries; the
  // next barrier, taken by whichever writer commits next, puts both on the
  // card before the old descriptor, closed and linking d, goes out.
  return SorvWCDClusterInit(wc, d, pts);
}

void ReleaseHeld(SorvWorkCluster_t* wc) {
  if (!wc->wcPacketHandle) return;
  for (uint32_t n = 0; n < wc->wcDataCacheNum && n < wc->wcDataCacheList.size(); ++n)
    SorvPacketRelease(wc->wcPacketHandle.get(), wc->wcDataCacheList[n], wc->wcReleaseCB, wc->wcReleaseCBParam);
  wc->wcDataCacheNum = 0;
}

// Closes the writer's segment: payloads, entries, the data descriptor, the
// segment record. When payloads did not reach the card, the entries that
// describe them are dropped, so the closed records claim only what landed.
bool CloseSegment(SorvWorkCluster_t* wc) {
  bool ok = DataFlush(wc);
  if (!ok) {
    SorvWCUnlandedDrop(wc);
    ReleaseHeld(wc);
  }
  ok = SorvWCFIECacheFlush(wc, true) && ok;
  ok = SorvWCIDXCacheFlush(wc, true) && ok;
  SorvRecycleStateChanged();
  return ok;
}

int WriteStopLocked(uint32_t handle) {
  SorvWorkCluster_t* wc = Writer(handle);
  if (!wc) return SORV_ERR_PARAM;
  SorvSIE_t kept{};
  SorvSegmentPos_t pos{};
  bool raise = false;
  bool written = true;
  {
    SorvLock wl(&wc->wcMutex);
    if (wc->wcInitFlag) {
      written = CloseSegment(wc);
      ReleaseHeld(wc);
    }
    if (wc->wcSIE.sieMagic == kSieMagic && wc->wcSIE.sieTimeRange.start != 0) {
      kept = wc->wcSIE;
      pos = PosOf(wc);
      raise = true;
    }
    SorvPacketDestroy(std::move(wc->wcPacketHandle));
  }
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    SorvHandleClear(kHandleWriter, static_cast<int>(handle));
    SorvMutexDestroy(&wc->wcMutex);
    delete wc;
  }
  SorvLog(4, "SorvWriteStop(%d)\n", static_cast<int>(handle));
  if (raise) RaiseOp(SORV_OP_SEGMENT_CLOSE, kept, pos);
  return written ? 0 : SORV_ERR_WRITE;
}

void CloseWriterSlot(int slot) {
  SorvLibLock lib;
  WriteStopLocked(static_cast<uint32_t>(slot));
}

const bool g_registered = [] {
  SorvHandleRegister(kHandleWriter, SorvHandleOps{CloseWriterSlot});
  return true;
}();

}  // namespace

bool SorvWCIDXCacheFlush(SorvWorkCluster_t* wc, bool close) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || wc->wcSIE.sieMagic != kSieMagic || !SorvIsCluster(wk, wc->wcSIE.sieDCTFCluster)) return true;
  if (close) {
    SorvLock cat(&wk->wkCATCacheMutex);
    uint32_t c = wc->wcSIE.sieDCTFCluster;
    for (uint32_t steps = 0; SorvIsCluster(wk, c) && steps < wk->wkClusterCount; ++steps) {
      SorvDCD_t dcd;
      SorvCAE_t e;
      if (!SorvDCDRead(c, &dcd) || dcd.dcdMagic != kDcdMagic || !SorvCAERead(c, &e)) break;
      if (e.caePrev != dcd.dcdCAE[0] || e.caeNext != dcd.dcdCAE[1]) {
        SorvLog(0, "%s[%d]() dCluster[%d] need update[%d.%d]->[%d.%d]\n", kFile, __LINE__, static_cast<int>(c),
                static_cast<int>(e.caePrev), static_cast<int>(e.caeNext), static_cast<int>(dcd.dcdCAE[0]),
                static_cast<int>(dcd.dcdCAE[1]));
        SorvCAESet(c, SorvCAE_t{dcd.dcdCAE[0], dcd.dcdCAE[1]});
      }
      c = dcd.dcdCAE[1];
    }
    SorvLog(4, "%s[%d]() SorvWCIDXCacheFlush.catCacheFlush\n", kFile, __LINE__);
    catCacheFlush();
  }
  wc->wcSIE.sieOverFlag = close ? 1 : 0;
  // The segment's descriptors and entries are on the card before the record
  // that closes over them.
  if (!SorvBarrier()) return false;
  return SorvSIEWrite(wc->wcICluster, wc->wcSIEIdx, wc->wcSIE) && (!close || SorvBarrier());
}

bool SorvWCLiveDCDGet(uint32_t dCluster, SorvDCD_t* out) {
  std::lock_guard<std::mutex> g(g_tableLock);
  for (int h = 0; h < kWriters; ++h) {
    SorvWorkCluster_t* wc = Writer(static_cast<uint32_t>(h));
    if (!wc) continue;
    SorvLock wl(&wc->wcMutex);
    if (wl.ok() && wc->wcClosePending && wc->wcClosePendingCluster == dCluster) {
      // Closed, its entries on the card; the card's copy may not say so yet.
      *out = wc->wcClosePendingDCD;
      return true;
    }
    if (wl.ok() && wc->wcDCluster == dCluster && wc->wcDCD.dcdMagic == kDcdMagic) {
      // Frames whose FIEs still sit in the FIE cache are not on the card yet.
      *out = wc->wcDCD;
      const uint32_t onCard = out->dcdFrameCount;  // packed: taken by value
      out->dcdFrameCount = onCard - std::min(onCard, wc->wcFIECacheNum);
      return true;
    }
  }
  return false;
}

bool SorvWCLiveSIEGet(uint32_t iCluster, uint32_t sieIdx, SorvSIE_t* out) {
  std::lock_guard<std::mutex> g(g_tableLock);
  for (int h = 0; h < kWriters; ++h) {
    SorvWorkCluster_t* wc = Writer(static_cast<uint32_t>(h));
    if (!wc) continue;
    SorvLock wl(&wc->wcMutex);
    if (wl.ok() && wc->wcICluster == iCluster && wc->wcSIEIdx == sieIdx && wc->wcSIE.sieMagic == kSieMagic) {
      *out = wc->wcSIE;
      return true;
    }
  }
  return false;
}

bool SorvWCHourOpen(uint32_t tCluster, uint32_t slot) {
  for (int h = 0; h < kWriters; ++h) {
    SorvWorkCluster_t* wc = Writer(static_cast<uint32_t>(h));
    if (wc && wc->wcTCluster == tCluster && wc->wcTIEIdx == slot && wc->wcSIE.sieMagic == kSieMagic) return true;
  }
  return false;
}

bool SorvPTSCheck(SorvTime_t pts) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  if (wk->wkLastSIEStartTime == 0) {
    const int64_t t = SorvTClusterLast();
    SorvTCD_t tcd;
    SorvTIE_t tie;
    SorvICD_t icd;
    SorvSIE_t sie;
    if (t < 0 || !SorvTCDRead(static_cast<uint32_t>(t), &tcd) || tcd.tcdMagic != kTcdMagic ||
        tcd.tcdTIERange[1] >= kTieSlots || !SorvTIERead(static_cast<uint32_t>(t), tcd.tcdTIERange[1], &tie) ||
        !SorvTIEValid(tie, tcd))
      return true;
    const int64_t i = SorvChainLast(tie.tieICTFCluster);
    if (i < 0 || !SorvICDRead(static_cast<uint32_t>(i), &icd) || icd.icdMagic != kIcdMagic ||
        icd.icdSIECount < 1 || icd.icdSIECount >= wk->wkSecPerCluster ||
        !SorvSIERead(static_cast<uint32_t>(i), icd.icdSIECount - 1, &sie) || sie.sieMagic != kSieMagic ||
        sie.sieFlag != icd.icdFlag)
      return true;
    wk->wkLastSIEStartTime = sie.sieTimeRange.start;
  }
  return pts > wk->wkLastSIEStartTime;
}

namespace {

// Where a new segment goes, found step by step: the frame's month and hour
// slot, the month (T-cluster) and the hour's index (I-cluster) with their
// records as they will stand, the segment's entry and its first D-cluster.
struct SegmentPlace {
  SorvSlot when{};
  uint32_t month = kNone;
  SorvTCD_t tcd{};
  SorvTIE_t tie{};
  uint32_t index = kNone;
  SorvICD_t icd{};
  uint32_t entry = kNone;  // the SIE slot in the index cluster
  uint32_t firstData = kNone;
};

// The card's last month; on a card that has none recorded yet, its
// descriptor is made for the frame's month.
int LastMonth(SorvTime_t pts, SegmentPlace* place) {
  SorvWork_t* wk = SorvWorkGet();
  const int64_t last = SorvTClusterLast();
  if (last < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(last))) {
    SorvLog(2, "%s[%d]() SorvTClusterLast() fail\n", kFile, __LINE__);
    return SORV_ERR_FAIL;
  }
  const uint32_t month = static_cast<uint32_t>(last);
  if (!SorvTCDRead(month, &place->tcd)) {
    SorvLog(2, "%s[%d]() SorvTCDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(month));
    return SORV_ERR_READ;
  }
  if (place->tcd.tcdMagic != kTcdMagic && !SorvTCDInit(month, pts, place->when.slot, &place->tcd)) {
    SorvLog(2, "%s[%d]() SorvTCDInit(%d, %" PRIu64 ", %d) fail[first]\n", kFile, __LINE__, static_cast<int>(month),
            pts, static_cast<int>(place->when.slot));
    return SORV_ERR_WRITE;
  }
  if (!SorvTCDRangeValid(place->tcd)) return SORV_ERR_FAIL;
  place->month = month;
  return 0;
}

bool InLaterMonth(const SegmentPlace& place) {
  const SorvSlot& when = place.when;
  return when.year != place.tcd.tcdYear ? when.year > place.tcd.tcdYear : when.month > place.tcd.tcdMonth;
}

// A month after the last one: its descriptor on the card, then the last
// month's link to it.
int AppendMonth(SorvTime_t pts, SegmentPlace* place) {
  const int64_t fresh = OrderedAlloc(place->month, kCaeTctHead, kCaeTctTail);
  if (fresh < 0) {
    SorvLog(2, "%s[%d]() SorvTClusterAlloc() fail\n", kFile, __LINE__);
    return AllocError(fresh);
  }
  const uint32_t month = static_cast<uint32_t>(fresh);
  if (!SorvTCDInit(month, pts, place->when.slot, &place->tcd)) {
    SorvLog(2, "%s[%d]() SorvTCDInit(%d, %" PRIu64 ", %d) fail\n", kFile, __LINE__, static_cast<int>(month), pts,
            static_cast<int>(place->when.slot));
    return SORV_ERR_WRITE;
  }
  if (!LinkAfter(place->month, month, false)) return SORV_ERR_WRITE;
  place->month = month;
  return 0;
}

// An hour that holds segments goes on in its last index cluster; a month
// just linked has its table written out first.
int ContinueHour(bool monthLinked, SegmentPlace* place) {
  const int64_t last = SorvChainLast(place->tie.tieICTFCluster);
  if (last < 0) return SORV_ERR_READ;
  place->index = static_cast<uint32_t>(last);
  if (!SorvICDRead(place->index, &place->icd)) {
    SorvLog(2, "%s[%d]() SorvICDRead(%d) fail\n", kFile, __LINE__, static_cast<int>(place->index));
    return SORV_ERR_READ;
  }
  if (monthLinked) {
    SorvLog(4, "%s[%d]() catCacheFlush\n", kFile, __LINE__);
    catCacheFlush();
  }
  return 0;
}

// A new hour: a fresh index cluster and its descriptor, a barrier, then the
// hour's TIE naming it, then the table.
int StartHour(SegmentPlace* place) {
  const int64_t fresh = OrderedAlloc(kNone, kCaeIctHead, kCaeIctTail);
  if (fresh < 0) {
    SorvLog(2, "%s[%d]() SorvIClusterAlloc() fail\n", kFile, __LINE__);
    return AllocError(fresh);
  }
  place->index = static_cast<uint32_t>(fresh);
  if (!SorvICDInit(place->index, &place->icd)) {
    SorvLog(2, "%s[%d]() SorvICDInit(%d) fail\n", kFile, __LINE__, static_cast<int>(place->index));
    return SORV_ERR_WRITE;
  }
  place->tie = SorvTIE_t{};
  place->tie.tieMagic = kTieMagic;
  place->tie.tieFlag = place->tcd.tcdFlag;
  place->tie.tieICTFCluster = place->index;
  if (!SorvBarrier() || !SorvTIEWrite(place->month, place->when.slot, place->tie)) {
    SorvLog(2, "%s[%d]() SorvTIEWrite(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(place->month),
            static_cast<int>(place->when.slot));
    return SORV_ERR_WRITE;
  }
  SorvLog(4, "%s[%d]() catCacheFlush\n", kFile, __LINE__);
  catCacheFlush();
  return 0;
}

// The hour's index, continued or started.
int OpenHour(bool monthLinked, SegmentPlace* place) {
  if (!SorvTIERead(place->month, place->when.slot, &place->tie)) {
    SorvLog(2, "%s[%d]() SorvTIERead(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(place->month),
            static_cast<int>(place->when.slot));
    return SORV_ERR_READ;
  }
  const bool hourUsed =
      SorvTIEValid(place->tie, place->tcd) && SorvClusterState(place->tie.tieICTFCluster) == kStateUsed;
  return hourUsed ? ContinueHour(monthLinked, place) : StartHour(place);
}

// The segment's entry slot in the hour's index (a new index cluster when
// the last is full), and the month's range of used hours widened to it.
int TakeSegmentEntry(const SorvFrameHead_t& head, SegmentPlace* place) {
  const int64_t entry = SieAlloc(&place->index, &place->icd);
  if (entry < 0 || entry >= int64_t{SorvSIESlots()}) {
    SorvLog(2, "%s[%d]() SorvSIEAlloc(%d) fail\n", kFile, __LINE__, static_cast<int>(place->index));
    return SORV_ERR_WRITE;
  }
  place->entry = static_cast<uint32_t>(entry);
  if (SorvIsPictureFrame(head)) catCacheFlush();
  if (place->when.slot > place->tcd.tcdTIERange[1]) {
    place->tcd.tcdTIERange[1] = place->when.slot;
    if (!SorvTCDWrite(place->month, place->tcd)) {
      SorvLog(2, "%s[%d]() SorvTCDWrite(%d) fail\n", kFile, __LINE__, static_cast<int>(place->month));
      return SORV_ERR_WRITE;
    }
  }
  return 0;
}

// The writer's position on the new segment, with the segment's entry and
// its first data cluster's descriptor as the writer starts them.
void StartSegmentRecords(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, const SegmentPlace& place) {
  SorvWork_t* wk = SorvWorkGet();
  const SorvTime_t pts = head.PTS;
  SorvSIE_t sie{};
  sie.sieMagic = kSieMagic;
  sie.sieFlag = place.icd.icdFlag;
  sie.sieChanID = wc->wcChanID;
  sie.sieDataType = SorvDataTypeOf(head);
  sie.sieDataAttr = head.Attr;
  sie.sieDCTFCluster = place.firstData;
  sie.sieTimeRange = SorvTRange_t{pts, pts};
  wk->wkLastSIEStartTime = pts;
  SorvDCD_t dcd{};
  dcd.dcdMagic = kDcdMagic;
  dcd.dcdChanID = wc->wcChanID;
  dcd.dcdDataType = sie.sieDataType;
  dcd.dcdReserved = static_cast<uint8_t>(SorvUptimeSec());
  dcd.dcdDataAttr = head.Attr;
  dcd.dcdTimeRange = SorvTRange_t{pts, pts};
  dcd.dcdCAE[0] = kCaeDctHead;
  dcd.dcdCAE[1] = kCaeDctTail;
  wc->wcTCluster = place.month;
  wc->wcTCD = place.tcd;
  wc->wcTIEIdx = place.when.slot;
  wc->wcTIE = place.tie;
  wc->wcICluster = place.index;
  wc->wcICD = place.icd;
  wc->wcSIEIdx = place.entry;
  wc->wcSIE = sie;
  wc->wcDCluster = place.firstData;
  wc->wcDCD = dcd;
}

}  // namespace

int SorvSegmentOpen(SorvWorkCluster_t* wc, const SorvFrameHead_t& head) {
  const SorvTime_t pts = head.PTS;
  SegmentPlace place;
  if (!SorvTimeToSlot(pts, &place.when)) {
    SorvLog(2, "%s[%d]() SorvMKUSTime(%" PRIu64 ") fail\n", kFile, __LINE__, pts);
    return SORV_ERR_PARAM;
  }
  if (int r = LastMonth(pts, &place)) return r;
  const bool newMonth = InLaterMonth(place);
  if (int r = RoomForSegment(place.month, place.tcd, place.when.slot, newMonth)) return r;
  // The segment's first data cluster is taken before anything links a new
  // month or hour, and given back when the segment is not made after all.
  const int64_t firstData = OrderedAlloc(kNone, kCaeDctHead, kCaeDctTail);
  if (firstData < 0) {
    SorvLog(2, "%s[%d]() SorvDClusterAlloc(%d, %d) fail\n", kFile, __LINE__, static_cast<int>(wc->wcDCluster),
            SorvDataTypeOf(head));
    return AllocError(firstData);
  }
  place.firstData = static_cast<uint32_t>(firstData);
  ClusterGiveBack taken(place.firstData);
  if (newMonth) {
    if (int r = AppendMonth(pts, &place)) return r;
  }
  if (int r = OpenHour(newMonth, &place)) return r;
  if (int r = TakeSegmentEntry(head, &place)) return r;
  StartSegmentRecords(wc, head, place);
  taken.Keep();
  return 0;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvWriteStart(uint32_t* handle, uint8_t chanID, uint32_t fieCacheFrames, uint32_t dataCacheFrames,
                            SorvReleaseCallbak_t releaseCB, int releaseParam) {
  if (int r = SorvEntryCheck()) return r;
  if (chanID >= kWriters || !handle) return SORV_ERR_PARAM;
  if (fieCacheFrames < 16 || fieCacheFrames % 16 != 0) return SORV_ERR_PARAM;
  if ((dataCacheFrames == 0) != (releaseCB == nullptr)) return SORV_ERR_PARAM;
  SorvLibLock lib;
  if (Writer(chanID)) {
    *handle = chanID;
    return SORV_ERR_CHANNEL_BUSY;
  }
  auto* wc = new (std::nothrow) SorvWorkCluster_t();
  if (!wc) return SORV_ERR_NO_MEMORY;
  char name[32];
  std::snprintf(name, sizeof name, "WriteHandle_%d", chanID);
  SorvMutexInit(&wc->wcMutex, name);
  wc->wcUsedFlag = 1;
  wc->wcChanID = chanID;
  wc->wcICacheFNum = fieCacheFrames;
  wc->wcDCacheFNum = dataCacheFrames;
  wc->wcReleaseCB = releaseCB;
  wc->wcReleaseCBParam = releaseParam;
  wc->wcDClusterFIEPos = SorvWorkGet()->wkClusterSize - kSectorSize;
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    SorvHandleSet(kHandleWriter, chanID, wc);
  }
  *handle = chanID;
  SorvLog(4, "SorvWriteStart() return %d\n", chanID);
  return 0;
}

SORV_API int SorvWrite(uint32_t handle, SorvFrameHead_t* head, uint8_t* data, uint8_t* prefix, uint32_t prefixLen,
                       int packetParam) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  if (handle >= kWriters) return SORV_ERR_PARAM;
  SorvLibLock lib;
  SorvWorkCluster_t* wc = Writer(handle);
  if (!wc || !head || !data || !SorvFrameValid(*head)) return SORV_ERR_PARAM;
  if (wc->wcReleaseCB && prefix) return SORV_ERR_PARAM;
  if ((prefix != nullptr) != (prefixLen != 0)) return SORV_ERR_PARAM;
  if (uint64_t{head->Len} + prefixLen > SorvMaxFrameSize()) return SORV_ERR_PARAM;
  if (wc->wcInitFlag && wc->wcSIE.sieMagic == kSieMagic && wc->wcSIE.sieDataAttr != head->Attr)
    return SORV_ERR_PARAM;
  if (!wc->wcInitFlag ? !SorvPTSCheck(head->PTS) : head->PTS <= wc->wcPrevPts) return SORV_ERR_PTS;
  if (SorvDbgPtsJump() && wc->wcInitFlag && head->PTS > wc->wcPrevPts + SorvDbgPtsThreshold())
    SorvLog(3, "SorvWrite(Handle=%d) pts=%" PRIu64 "(Prev=%" PRIu64 ") is jump\n", static_cast<int>(handle),
            head->PTS, wc->wcPrevPts);
  SorvLock wl(&wc->wcMutex);
  if (!wc->wcInitFlag) {
    try {
      if (wc->wcDCacheFNum > 0 && !wc->wcPacketHandle) {
        wc->wcPacketHandle = SorvPacketCreate(wc->wcDCacheFNum);
        if (!wc->wcPacketHandle) return SORV_ERR_NO_MEMORY;
        wc->wcDataCacheList.assign(wc->wcDCacheFNum, 0);
      }
      wc->wcFIECacheList.assign(uint64_t{wc->wcICacheFNum} * kFieSize, 0);
    } catch (const std::bad_alloc&) {
      return SORV_ERR_NO_MEMORY;
    }
  }
  const SorvFrameHead_t& h = *head;
  const uint32_t bytes = h.Len + prefixLen;
  int noSpace = 0;  // a free count that disagrees with the table ends after one retry
  uint32_t need = 1;
  for (;;) {
    // The hour cut comes before any refusal for space: it closes the
    // writer's own hour, which recycling may then take.
    if (wc->wcInitFlag && h.PTS / kHourUs > wc->wcPrevPts / kHourUs) {
      SorvLog(4, "SorvWrite(%d) tie cutoff\n", static_cast<int>(handle));
      wc->wcPrevPts = h.PTS;
      const bool closed = CloseSegment(wc);
      ForgetHour(wc);
      SorvKeepTimeRecycle(h.PTS);
      if (!closed) return SORV_ERR_WRITE;
      continue;
    }
    // After a segment was refused for space, the retry opens whatever the
    // pass freed (a segment in an existing hour takes fewer clusters).
    if (int r = SorvSpaceRecycle(need); r && (r != SORV_ERR_NO_SPACE || need == 1)) return r;
    if (!PositionComplete(wc)) {
      const int r = SorvSegmentOpen(wc, h);
      if (r == SORV_ERR_NO_SPACE) {
        if (++noSpace > 1) return r;
        need = kSegmentClusters;
        continue;
      }
      if (r) return r;
      SorvSpaceCheck();
      PlacementStart(wc);
      if (!SorvDCDInitWrite(wc->wcDCluster, wc->wcDCD) || !SorvBarrier() ||
          !SorvSIEWrite(wc->wcICluster, wc->wcSIEIdx, wc->wcSIE))
        return SORV_ERR_WRITE;
      RaiseOp(SORV_OP_SEGMENT_OPEN, wc->wcSIE, PosOf(wc));
    }
    if (SorvWCFrameFits(wc, bytes)) break;
    SorvLog(5, "SorvWrite(%d) dCluster full\n", static_cast<int>(handle));
    const uint32_t old = wc->wcDCluster;
    const int64_t d = OrderedAlloc(old, kCaeDctHead, kCaeDctTail);
    if (d == kAllocWriteFailed) return SORV_ERR_WRITE;
    if (d >= 0) {
      // Read while the old cluster's commit waits for its barrier.
      PrefetchClusterEnds(static_cast<uint32_t>(d));
      if (!SwitchDCluster(wc, static_cast<uint32_t>(d), h.PTS)) return SORV_ERR_WRITE;
      SorvCAENextSet(old, static_cast<uint32_t>(d));
      SorvSpaceCheck();
      break;
    }
    SorvLog(4, "SorvWrite(%d) SorvDClusterAlloc(%d) fail\n", static_cast<int>(handle),
            static_cast<int>(wc->wcDCluster));
    DataFlush(wc);
    SorvWCFIECacheFlush(wc, true);
    if (++noSpace > 1) return SORV_ERR_NO_SPACE;
  }
  // A full entry cache goes out first, after the payloads it describes; then
  // the frame's payload is placed, and only a placed frame is indexed.
  if (wc->wcFIECacheNum >= wc->wcICacheFNum && !GroupCommit(wc)) return SORV_ERR_WRITE;
  const uint32_t at = wc->wcDClusterADataPos;
  const bool placed = wc->wcDCacheFNum > 0 ? SorvWCDataWrite(wc, h, data, prefix, prefixLen, packetParam)
                                           : StageWrite(wc, prefix, prefixLen, data, h.Len);
  if (!placed) return SORV_ERR_WRITE;
  if (!SorvWCFIEWrite(wc, h, prefixLen, at) || !SorvWCDCDUpdate(wc, h, prefixLen)) return SORV_ERR_WRITE;
  wc->wcPrevPts = h.PTS;
  wc->wcInitFlag = 1;
  return 0;
}

SORV_API int SorvWriteStop(uint32_t handle) {
  SorvTiming timing(kFile, __LINE__);
  if (!SorvInitFlagGet() || !SorvWorkGet()) return SORV_ERR_NOT_INIT;
  SorvLibLock lib;
  return WriteStopLocked(handle);
}

SORV_API int SorvWritePic(uint32_t chanID, SorvFrameHead_t* head, uint8_t* data) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  if (chanID >= kWriters || !head || !data || !SorvPicValid(*head)) return SORV_ERR_PARAM;
  SorvLibLock lib;
  if (!SorvPTSCheck(head->PTS)) return SORV_ERR_PTS;
  SorvKeepTimeRecycle(head->PTS);
  if (int r = SorvSpaceRecycle()) return r;
  SorvWorkCluster_t wc;
  wc.wcChanID = static_cast<uint8_t>(chanID);
  int r = SorvSegmentOpen(&wc, *head);
  if (r == SORV_ERR_NO_SPACE) {
    if (int rr = SorvSpaceRecycle(kSegmentClusters); rr && rr != SORV_ERR_NO_SPACE) return rr;
    r = SorvSegmentOpen(&wc, *head);
  }
  if (r) return r;
  SorvSpaceCheck();
  SorvFIE_t fie{};
  fie.fieFrameHead = *head;
  fie.fieOffset = 0;
  fie.fieChanID = wc.wcChanID;
  fie.fieReserved[0] = wc.wcDCD.dcdReserved;
  if (!SorvDataWrite(wc.wcDCluster, 0, data, head->Len) || !SorvBarrier() || !SorvFIEWrite(wc.wcDCluster, 0, fie))
    return SORV_ERR_WRITE;
  wc.wcDCD.dcdDataSize = head->Len;
  wc.wcDCD.dcdOverFlag = 1;
  wc.wcDCD.dcdFrameCount = 1;
  if (!SorvDCDWrite(wc.wcDCluster, wc.wcDCD) || !SorvBarrier()) return SORV_ERR_WRITE;
  wc.wcSIE.sieDataSize = head->Len;
  wc.wcSIE.sieOverFlag = 1;
  if (!SorvSIEWrite(wc.wcICluster, wc.wcSIEIdx, wc.wcSIE)) return SORV_ERR_WRITE;
  SorvRecycleStateChanged();
  RaiseOp(SORV_OP_PICTURE, wc.wcSIE, PosOf(&wc));
  SorvLog(4, "SorvWritePic(%d, %" PRIu64 ", %d)\n", static_cast<int>(chanID), head->PTS, static_cast<int>(head->Len));
  return 0;
}

}  // extern "C"
