// edit.cc: edits of closed segments: lock, unlock, delete, and the 8-byte
// mark, by channel, type and time range or by one segment's position. They
// run under the library lock; a segment a writer still fills is never touched.
#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "lib_lock.h"
#include "match.h"
#include "policy.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

// Name passed to SorvTiming and SorvLog.
constexpr const char* kFile = "SorvOperate";
// One hour in the time unit used here, microseconds: 3600 × 10^6.
constexpr uint64_t kHourUs = 3600000000ull;

// Apply treats every op outside the first four cases as kMarkGet.
enum EditOp { kLock = 0, kUnlock = 1, kDelete = 2, kMarkSet = 3, kMarkGet = 4 };

// Where a segment lies, with the records above it (kept current by deletes).
struct SegmentAt {
  // Time cluster t with its TCD, hour slot with its TIE, index cluster i with its ICD, and SIE
  // index j within i.
  uint32_t t;
  SorvTCD_t tcd;
  uint32_t slot;
  SorvTIE_t tie;
  uint32_t i;
  SorvICD_t icd;
  uint32_t j;
};

// Applies the edit to one selected segment: 1 changed (or found), 0 skipped, -1 failed.
int Apply(int op, SegmentAt* at, SorvSIE_t sie, uint8_t erase, uint64_t markIn, uint64_t* markOut) {
  // Works on a copy of the SIE. Lock and unlock return 0 when the segment is already in the wanted
  // state, so only real changes count. A locked segment is never deleted.
  const bool locked = (sie.sieDataAttr & kLockBit) != 0;
  switch (op) {
    case kLock:
      if (locked) return 0;
      sie.sieDataAttr |= kLockBit;
      break;
    case kUnlock:
      if (!locked) return 0;
      sie.sieDataAttr &= ~kLockBit;
      break;
    case kDelete: {
      if (locked) return 0;
      // Recycle gets pointers to at's records so it can update them. Later segments in the same
      // walk then see the current records.
      if (!SorvSIERecycle(at->t, &at->tcd, at->slot, &at->tie, at->i, &at->icd, at->j, sie, erase != 0)) return -1;
      SorvWorkGet()->wkLastSIEStartTime = 0;
      return 1;
    }
    case kMarkSet:
      SorvSIEMarkSet(&sie, markIn);
      break;
    default:
      *markOut = SorvSIEMarkGet(sie);
      return 1;
  }
  // Lock, unlock and mark-set write the changed copy back to slot j of index cluster i.
  return SorvSIEWrite(at->i, at->j, sie) ? 1 : -1;
}

int RangeEdit(int op, uint8_t chan, uint8_t type, uint64_t start, uint64_t end, uint8_t erase, uint64_t markIn,
              uint64_t* markOut) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  // Channels run 0 to 15. An empty range with end equal to start is allowed.
  if (chan >= 16 || end < start || (op == kMarkGet && !markOut)) return SORV_ERR_PARAM;
  SorvLibLock lib;
  SorvWork_t* wk = SorvWorkGet();
  SorvSlot endS, startS;
  if (!SorvTimeToSlot(end, &endS) || !SorvTimeToSlot(start, &startS)) return SORV_ERR_FAIL;
  SorvHourPos p;
  if (!SorvTIEFind(start, 1, &p)) return SORV_ERR_FAIL;
  // Packs year, month and slot so that integer order is time order. For example, year 46, month 3,
  // slot 742 gives (46<<40)|(3<<32)|742.
  auto key = [](uint8_t y, uint8_t m, uint32_t s) { return (uint64_t{y} << 40) | (uint64_t{m} << 32) | s; };
  const uint64_t endKey = key(endS.year, endS.month, endS.slot);
  bool changed = false;
  uint64_t lastKey = 0;
  // The hour count is capped by the card's size, so even a damaged card cannot make this loop run
  // forever.
  for (uint64_t hours = 0; hours < uint64_t{kTieSlots} * (wk->wkClusterCount + 1); ++hours) {
    const uint64_t k = key(p.tcd.tcdYear, p.tcd.tcdMonth, static_cast<uint32_t>(p.slot));
    // Stops past the range's last hour, or when a lookup fails to move forward to a later hour.
    if (k > endKey || (hours > 0 && k <= lastKey)) break;
    lastKey = k;
    SegmentAt at{static_cast<uint32_t>(p.tCluster), p.tcd, static_cast<uint32_t>(p.slot), p.tie, 0, {}, 0};
    uint32_t i = p.tie.tieICTFCluster;
    bool hourDone = false;
    // The step cap ends the walk on a chain that loops back on itself.
    for (uint32_t steps = 0; SorvIsCluster(wk, i) && steps < wk->wkClusterCount && !hourDone; ++steps) {
      SorvICD_t icd;
      if (!SorvICDRead(i, &icd) || icd.icdMagic != kIcdMagic) return 0;
      const int64_t next = SorvCAENextGet(i);  // taken before a delete may free this cluster
      at.i = i;
      at.icd = icd;
      for (uint32_t j = 0; j < std::min(at.icd.icdSIECount, SorvSIESlots()); ++j) {
        SorvSIE_t sie;
        if (!SorvSIERead(i, j, &sie)) return 0;
        // Skips empty slots and entries whose flag differs from their descriptor's.
        if (sie.sieMagic != kSieMagic || sie.sieFlag != at.icd.icdFlag) continue;
        // A start later than the range's end finishes this hour's walk.
        if (sie.sieTimeRange.start > end) {
          hourDone = true;
          break;
        }
        // Only closed segments (sieOverFlag set) lying wholly within start to end, on this channel
        // and type, are selected. A segment reaching past either edge is left alone.
        if (!sie.sieOverFlag || sie.sieTimeRange.start < start || sie.sieTimeRange.end > end ||
            sie.sieChanID != chan || sie.sieDataType != type)
          continue;
        at.j = j;
        // A failed edit (-1) does not set changed. For MarkGet, markOut ends up holding the mark
        // of the last selected segment.
        if (Apply(op, &at, sie, erase, markIn, markOut) > 0) changed = true;
      }
      // A negative next, read from a tail marker, ends the chain.
      if (next < 0) break;
      i = static_cast<uint32_t>(next);
    }
    // The next recorded hour, looked up afresh: a delete may have removed this one.
    SorvTime_t hourStart;
    if (!SorvSlotToTime(p.tcd.tcdYear, p.tcd.tcdMonth, static_cast<uint32_t>(p.slot), &hourStart) ||
        !SorvTIEFind(hourStart + kHourUs, 1, &p))
      break;
  }
  // Returns success when at least one segment was changed or found; otherwise it fails. Repeating
  // a lock on a range therefore fails.
  return changed ? 0 : SORV_ERR_FAIL;
}

// Range checks only. Whether the four numbers belong together is checked by PosOnChain.
bool PosValid(const SorvSegmentPos_t* pos) {
  SorvWork_t* wk = SorvWorkGet();
  return pos && SorvIsCluster(wk, pos->spTCluster) && SorvIsCluster(wk, pos->spICluster) &&
         pos->spTIEIdx < kTieSlots && pos->spSIEIdx < SorvSIESlots();
}

// The position names a time cluster, a valid hour of it, an index cluster on
// that hour's chain whose descriptor owns the SIE.
bool PosOnChain(const SorvSegmentPos_t& pos, const SorvSIE_t& sie, SegmentAt* at) {
  SorvWork_t* wk = SorvWorkGet();
  at->t = pos.spTCluster;
  at->slot = pos.spTIEIdx;
  at->i = pos.spICluster;
  at->j = pos.spSIEIdx;
  if (SorvClusterKind(at->t) != kKindTCluster || !SorvTCDRead(at->t, &at->tcd) || at->tcd.tcdMagic != kTcdMagic ||
      !SorvTCDRangeValid(at->tcd) || !SorvTIERead(at->t, at->slot, &at->tie) || !SorvTIEValid(at->tie, at->tcd))
    return false;
  uint32_t i = at->tie.tieICTFCluster;
  bool onChain = false;
  for (uint32_t steps = 0; SorvIsCluster(wk, i) && steps < wk->wkClusterCount && !onChain; ++steps) {
    if (i == at->i) {
      onChain = true;
      break;
    }
    const int64_t next = SorvCAENextGet(i);
    if (next < 0) return false;
    i = static_cast<uint32_t>(next);
  }
  return onChain && SorvICDRead(at->i, &at->icd) && at->icd.icdMagic == kIcdMagic &&
         at->icd.icdFlag == sie.sieFlag && at->j < at->icd.icdSIECount;
}

// A slot that is empty or holds an open segment fails. Only delete checks the whole position,
// because it frees clusters and rewrites the records above. The other ops rewrite or read the SIE
// at i, j alone.
int PosEdit(int op, SorvSegmentPos_t* pos, uint8_t erase, uint64_t markIn, uint64_t* markOut) {
  SorvTiming timing(kFile, __LINE__);
  if (int r = SorvEntryCheck()) return r;
  if (!PosValid(pos) || (op == kMarkGet && !markOut)) return SORV_ERR_PARAM;
  SorvLibLock lib;
  SorvSIE_t sie;
  if (!SorvSIERead(pos->spICluster, pos->spSIEIdx, &sie) || sie.sieMagic != kSieMagic || !sie.sieOverFlag)
    return SORV_ERR_FAIL;
  SegmentAt at{};
  at.i = pos->spICluster;
  at.j = pos->spSIEIdx;
  if (op == kDelete && !PosOnChain(*pos, sie, &at)) {
    SorvLog(2, "%s[%d]() pos[%d.%d.%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(pos->spTCluster),
            static_cast<int>(pos->spTIEIdx), static_cast<int>(pos->spICluster), static_cast<int>(pos->spSIEIdx));
    return SORV_ERR_FAIL;
  }
  return Apply(op, &at, sie, erase, markIn, markOut) > 0 ? 0 : SORV_ERR_FAIL;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvDataLock(uint8_t chan, uint8_t type, uint64_t start, uint64_t end) {
  return RangeEdit(kLock, chan, type, start, end, 0, 0, nullptr);
}
SORV_API int SorvDataUnlock(uint8_t chan, uint8_t type, uint64_t start, uint64_t end) {
  const int r = RangeEdit(kUnlock, chan, type, start, end, 0, 0, nullptr);
  // Only an unlock, and only when it succeeds, reports a change in recycle state.
  if (r == 0) SorvRecycleStateChanged();
  return r;
}
SORV_API int SorvDataDelete(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, uint8_t erase) {
  return RangeEdit(kDelete, chan, type, start, end, erase, 0, nullptr);
}
SORV_API int SorvDataMarkSet(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, const uint64_t* mark) {
  // A null mark is written as zero.
  return RangeEdit(kMarkSet, chan, type, start, end, 0, mark ? *mark : 0, nullptr);
}
SORV_API int SorvDataMarkGet(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, uint64_t* mark) {
  return RangeEdit(kMarkGet, chan, type, start, end, 0, 0, mark);
}
SORV_API int SorvSegmentLock(SorvSegmentPos_t* pos) { return PosEdit(kLock, pos, 0, 0, nullptr); }
SORV_API int SorvSegmentUnlock(SorvSegmentPos_t* pos) {
  const int r = PosEdit(kUnlock, pos, 0, 0, nullptr);
  if (r == 0) SorvRecycleStateChanged();
  return r;
}
SORV_API int SorvSegmentDelete(SorvSegmentPos_t* pos, uint8_t erase) { return PosEdit(kDelete, pos, erase, 0, nullptr); }
SORV_API int SorvSegmentMarkSet(SorvSegmentPos_t* pos, const uint64_t* mark) {
  return PosEdit(kMarkSet, pos, 0, mark ? *mark : 0, nullptr);
}
SORV_API int SorvSegmentMarkGet(SorvSegmentPos_t* pos, uint64_t* mark) { return PosEdit(kMarkGet, pos, 0, 0, mark); }

}  // extern "C"
