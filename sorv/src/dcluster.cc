// dcluster.cc: D-cluster records, freeing DCT chains, frame placement.
#include "dcluster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "cat.h"
#include "disk_format.h"
#include "sorv_log.h"
#include "sorv_time.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvWrite";

uint64_t DcdAddr(SorvWork_t* wk, uint32_t d) { return SorvClusterAddr(wk, d + 1) - kSectorSize; }

bool DataRange(SorvWork_t* wk, uint32_t d, uint32_t offset, uint32_t len) {
  return wk && SorvIsCluster(wk, d) && uint64_t{offset} + len <= uint64_t{wk->wkClusterSize} - kSectorSize;
}

// A block of FIEs goes out sector by sector from the top down, each sector
// whole (its bytes outside the block as the card holds them: entries
// written before, or nothing yet). A reader takes a cluster's entries from
// the top, so however the writes are cut, or torn at a sector, the entries
// on the card are the block's upper ones: a block written in one run would
// land its lower sectors first, and a writer's entries flushed along with
// another's (group commit) seldom fill whole sectors.
// The device layer completes a part of a sector from its copy of the sector
// when it wrote it lately (the entries above). Below the block lies the gap
// (nothing of the cluster's yet) down to gapFloor, the card address where
// payloads may end: a bottom sector wholly above it is completed with zeros
// here, not read.
bool FIEBlockWrite(uint64_t addr, const uint8_t* fies, uint32_t bytes, uint64_t gapFloor) {
  for (uint64_t end = addr + bytes; end > addr;) {
    const uint64_t sec = (end - 1) / kSectorSize * kSectorSize;
    const uint64_t from = std::max(sec, addr);
    if (from > sec && sec >= gapFloor) {
      uint8_t whole[kSectorSize] = {};
      std::memcpy(whole + (from - sec), fies + (from - addr), static_cast<size_t>(end - from));
      if (!SorvWrite(sec, whole, static_cast<size_t>(end - sec))) return false;
    } else if (!SorvWrite(from, fies + (from - addr), static_cast<size_t>(end - from))) {
      return false;
    }
    end = from;
  }
  return true;
}

}  // namespace

bool SorvDCDRead(uint32_t d, SorvDCD_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, d)) return false;
  uint8_t b[sizeof(SorvDCD_t)];
  if (!SorvRead(DcdAddr(wk, d), b, sizeof b)) return false;
  Decode(b, out);
  return true;
}

bool SorvDCDWrite(uint32_t d, const SorvDCD_t& dcd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, d)) return false;
  uint8_t b[sizeof(SorvDCD_t)];
  Encode(dcd, b);
  return SorvWrite(DcdAddr(wk, d), b, sizeof b);
}

bool SorvDCDInitWrite(uint32_t d, const SorvDCD_t& dcd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, d)) return false;
  const uint64_t top = DcdAddr(wk, d);
  const uint64_t base = SorvClusterAddr(wk, d);
  const uint64_t room = std::min<uint64_t>(top - base, kFieRoomBytes);
  const uint64_t from = std::max(base, (top - room) / kPageSize * kPageSize);
  // From a page boundary at most kFieRoomBytes + a page below the
  // descriptor's sector, through its end.
  std::array<uint8_t, kFieRoomBytes + kPageSize + kSectorSize> bytes{};
  const size_t len = static_cast<size_t>(top + kSectorSize - from);
  Encode(dcd, bytes.data() + (top - from));
  return SorvWrite(from, bytes.data(), len);
}

bool SorvDCDSectorWrite(uint32_t d, const SorvDCD_t& dcd) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, d)) return false;
  uint8_t sector[kSectorSize] = {};
  Encode(dcd, sector);
  return SorvWrite(DcdAddr(wk, d), sector, sizeof sector);
}

uint32_t SorvFIESlots() {
  SorvWork_t* wk = SorvWorkGet();
  return wk && wk->wkClusterSize > kSectorSize ? (wk->wkClusterSize - kSectorSize) / kFieSize : 0;
}

bool SorvFIERead(uint32_t d, uint32_t k, SorvFIE_t* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !out || !SorvIsCluster(wk, d) || k >= SorvFIESlots()) return false;
  uint8_t b[kFieSize];
  if (!SorvRead(DcdAddr(wk, d) - kFieSize * (uint64_t{k} + 1), b, sizeof b)) return false;
  Decode(b, out);
  return true;
}

bool SorvFIEWrite(uint32_t d, uint32_t k, const SorvFIE_t& fie) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvIsCluster(wk, d) || k >= SorvFIESlots()) return false;
  uint8_t b[kFieSize];
  Encode(fie, b);
  return SorvWrite(DcdAddr(wk, d) - kFieSize * (uint64_t{k} + 1), b, sizeof b);
}

bool SorvDataWrite(uint32_t d, uint32_t offset, const void* buf, uint32_t len) {
  SorvWork_t* wk = SorvWorkGet();
  if (!DataRange(wk, d, offset, len)) return false;
  return SorvWrite(SorvClusterAddr(wk, d) + offset, buf, len);
}

bool SorvDataRead(uint32_t d, uint32_t offset, void* buf, uint32_t len) {
  SorvWork_t* wk = SorvWorkGet();
  if (!DataRange(wk, d, offset, len)) return false;
  return SorvRead(SorvClusterAddr(wk, d) + offset, buf, len);
}

int64_t SorvDClusterNext(uint32_t d) { return SorvCAENextGet(d); }
int64_t SorvDClusterLast(uint32_t d) { return SorvChainLast(d); }

bool SorvDCTRecycle(uint32_t first, bool erase) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  if (erase) {
    uint32_t c = first;
    for (uint32_t steps = 0; SorvIsCluster(wk, c) && steps < wk->wkClusterCount; ++steps) {
      if (!SorvClusterErase(c, nullptr)) return false;
      const int64_t n = SorvCAENextGet(c);
      if (n < 0) return false;
      c = static_cast<uint32_t>(n);
    }
  }
  return SorvCATRecycle(first);
}

bool SorvWCFrameFits(const SorvWorkCluster_t* wc, uint32_t len) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  const uint64_t need = (uint64_t{wc->wcDCD.dcdFrameCount} + 1) * kFieSize + wc->wcDClusterADataPos + len;
  return need <= uint64_t{wk->wkClusterSize} - kSectorSize;
}

bool SorvWCFIEWrite(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint32_t prefixLen, int64_t offset) {
  if (wc->wcICacheFNum == 0) return false;  // a cache of at least one entry is needed
  if (wc->wcFIECacheList.size() != uint64_t{wc->wcICacheFNum} * kFieSize)
    wc->wcFIECacheList.assign(uint64_t{wc->wcICacheFNum} * kFieSize, 0);
  if (wc->wcFIECacheNum >= wc->wcICacheFNum) {
    SorvLog(5, "%s[%d](CID=%d): full, flush fie\n", kFile, __LINE__, wc->wcChanID);
    if (!SorvWCFIECacheFlush(wc, false)) return false;
  }
  SorvFIE_t fie{};
  fie.fieFrameHead = head;
  fie.fieFrameHead.Len = head.Len + prefixLen;
  fie.fieOffset = offset >= 0 ? static_cast<uint32_t>(offset) : wc->wcDClusterADataPos;
  fie.fieChanID = wc->wcChanID;
  fie.fieReserved[0] = wc->wcDCD.dcdReserved;
  const uint32_t idx = wc->wcICacheFNum - wc->wcFIECacheNum - 1;
  Encode(fie, wc->wcFIECacheList.data() + uint64_t{idx} * kFieSize);
  wc->wcFIECacheNum++;
  return true;
}

void SorvWCUnlandedDrop(SorvWorkCluster_t* wc) {
  if (wc->wcFIECacheNum == 0 || wc->wcFIECacheList.size() != uint64_t{wc->wcICacheFNum} * kFieSize) return;
  // The newest entry sits lowest in the cache; bytes land in frame order.
  const uint32_t first = wc->wcICacheFNum - wc->wcFIECacheNum;
  uint32_t dropped = 0;
  for (uint32_t idx = first; idx < wc->wcICacheFNum; ++idx) {
    SorvFIE_t fie;
    Decode(wc->wcFIECacheList.data() + uint64_t{idx} * kFieSize, &fie);
    if (uint64_t{fie.fieOffset} + fie.fieFrameHead.Len <= wc->wcDClusterDataPos) break;
    // The records are packed: their counts are taken by value, never bound
    // to a reference.
    const uint32_t len = fie.fieFrameHead.Len;
    const uint32_t frameCount = wc->wcDCD.dcdFrameCount;
    const uint32_t dataSize = wc->wcDCD.dcdDataSize;
    const uint64_t segmentSize = wc->wcSIE.sieDataSize;
    wc->wcDCD.dcdFrameCount = frameCount - std::min<uint32_t>(frameCount, 1);
    wc->wcDCD.dcdDataSize = dataSize - std::min(dataSize, len);
    wc->wcSIE.sieDataSize = segmentSize - std::min<uint64_t>(segmentSize, len);
    ++dropped;
  }
  if (dropped == 0) return;
  wc->wcFIECacheNum -= dropped;
  // The ranges end at the newest frame left, cached or on the card.
  SorvFIE_t last{};
  bool have = false;
  if (wc->wcFIECacheNum > 0) {
    Decode(wc->wcFIECacheList.data() + uint64_t{first + dropped} * kFieSize, &last);
    have = true;
  } else if (wc->wcDCD.dcdFrameCount > 0) {
    have = SorvFIERead(wc->wcDCluster, wc->wcDCD.dcdFrameCount - 1, &last);
  }
  const SorvTime_t end = have ? last.fieFrameHead.PTS : wc->wcDCD.dcdTimeRange.start;
  wc->wcDCD.dcdTimeRange.end = end;
  const SorvTime_t segmentStart = wc->wcSIE.sieTimeRange.start;
  wc->wcSIE.sieTimeRange.end = std::max(end, segmentStart);
  wc->wcDClusterADataPos = wc->wcDClusterDataPos;
  wc->wcStage.clear();
  wc->wcStageLead = 0;
}

bool SorvWCDCDUpdate(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint32_t prefixLen) {
  const uint32_t bytes = head.Len + prefixLen;
  wc->wcDCD.dcdTimeRange.end = head.PTS;
  wc->wcDCD.dcdDataSize += bytes;
  wc->wcDCD.dcdFrameCount++;
  wc->wcSIE.sieTimeRange.end = head.PTS;
  wc->wcSIE.sieDataSize += bytes;
  return true;
}

bool SorvWCDataWrite(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint8_t* data, const uint8_t* prefix,
                     uint32_t prefixLen, int packetParam) {
  if (wc->wcDCacheFNum > 0 && wc->wcPacketHandle) {
    if (wc->wcDataCacheList.size() != wc->wcDCacheFNum) wc->wcDataCacheList.assign(wc->wcDCacheFNum, 0);
    if (wc->wcDataCacheNum >= wc->wcDCacheFNum) {
      SorvLog(5, "%s(CID=%d): full, flush data\n", kFile, wc->wcChanID);
      if (!SorvWCDataCacheFlush(wc)) return false;
    }
    const int64_t slot = SorvPacketPut(wc->wcPacketHandle.get(), data, head.Len, packetParam);
    if (slot < 0) return false;
    wc->wcDataCacheList[wc->wcDataCacheNum++] = static_cast<uint32_t>(slot);
    wc->wcDClusterADataPos += head.Len;
    return true;
  }
  if (prefixLen != 0 && !SorvDataWrite(wc->wcDCluster, wc->wcDClusterADataPos, prefix, prefixLen)) return false;
  if (!SorvDataWrite(wc->wcDCluster, wc->wcDClusterADataPos + prefixLen, data, head.Len)) return false;
  wc->wcDClusterDataPos += head.Len + prefixLen;
  wc->wcDClusterADataPos += head.Len + prefixLen;
  return true;
}

bool SorvWCFIECacheWrite(SorvWorkCluster_t* wc) {
  if (wc->wcFIECacheNum == 0) return true;
  const uint32_t bytes = wc->wcFIECacheNum * kFieSize;
  if (bytes > wc->wcDClusterFIEPos || wc->wcFIECacheList.size() < bytes) return false;
  const uint8_t* from = wc->wcFIECacheList.data() + wc->wcFIECacheList.size() - bytes;
  const uint64_t gapFloor = wc->wcDClusterPos + wc->wcDClusterADataPos;
  if (!FIEBlockWrite(wc->wcDClusterPos + wc->wcDClusterFIEPos - bytes, from, bytes, gapFloor)) return false;
  wc->wcDClusterFIEPos -= bytes;
  wc->wcFIECacheNum = 0;
  return true;
}

bool SorvWCPendingCloseWrite(SorvWorkCluster_t* wc) {
  if (!wc->wcClosePending) return true;
  if (!SorvDCDSectorWrite(wc->wcClosePendingCluster, wc->wcClosePendingDCD)) return false;
  wc->wcClosePending = false;
  return true;
}

bool SorvWCFIECacheFlush(SorvWorkCluster_t* wc, bool close) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  // A cluster left before is closed first (its descriptor links this one).
  if (wc->wcClosePending && (!SorvBarrier() || !SorvWCPendingCloseWrite(wc))) return false;
  // The payloads these entries describe are on the card first.
  if (wc->wcFIECacheNum > 0 && (!SorvBarrier() || !SorvWCFIECacheWrite(wc))) return false;
  if (close && SorvIsCluster(wk, wc->wcDCluster) && wc->wcDCD.dcdMagic == kDcdMagic) {
    // The closed descriptor counts entries that are on the card.
    if (!SorvBarrier()) return false;
    wc->wcDCD.dcdOverFlag = 1;
    return SorvDCDSectorWrite(wc->wcDCluster, wc->wcDCD);
  }
  return true;
}

bool SorvWCDataCacheFlush(SorvWorkCluster_t* wc) {
  for (uint32_t n = 0; n < wc->wcDataCacheNum; ++n) {
    const uint32_t slot = wc->wcDataCacheList[n];
    uint8_t* data = nullptr;
    uint32_t len = 0;
    int param = 0;
    if (!SorvPacketGet(wc->wcPacketHandle.get(), slot, &data, &len, &param)) {
      SorvAssert(false, "SorvPacketGet(%d, %d) fail\n", static_cast<int>(wc->wcChanID), static_cast<int>(slot));
      continue;
    }
    if (!SorvDataWrite(wc->wcDCluster, wc->wcDClusterDataPos, data, len)) {
      // This payload and the ones behind it would land at other places than
      // their entries name: they all go back, and their entries are dropped.
      for (uint32_t k = n; k < wc->wcDataCacheNum; ++k)
        SorvPacketRelease(wc->wcPacketHandle.get(), wc->wcDataCacheList[k], wc->wcReleaseCB, wc->wcReleaseCBParam);
      wc->wcDataCacheNum = 0;
      SorvWCUnlandedDrop(wc);
      return false;
    }
    wc->wcDClusterDataPos += len;
    SorvPacketRelease(wc->wcPacketHandle.get(), slot, wc->wcReleaseCB, wc->wcReleaseCBParam);
  }
  wc->wcDataCacheNum = 0;
  return true;
}

bool SorvWCDClusterInit(SorvWorkCluster_t* wc, uint32_t d, uint64_t pts) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  const uint32_t old = wc->wcDCluster;
  wc->wcDCD.dcdTimeRange.start = wc->wcDCD.dcdTimeRange.end = pts;
  wc->wcDCD.dcdOverFlag = 0;
  wc->wcDCD.dcdDataSize = 0;
  wc->wcDCD.dcdFrameCount = 0;
  wc->wcDCD.dcdCAE[0] = old;
  wc->wcDCD.dcdCAE[1] = kCaeDctTail;
  wc->wcDCD.dcdReserved = static_cast<uint8_t>(SorvUptimeSec());
  wc->wcDCluster = d;
  wc->wcDClusterPos = SorvClusterAddr(wk, d);
  wc->wcDClusterDataPos = 0;
  wc->wcDClusterADataPos = 0;
  wc->wcDClusterFIEPos = wk->wkClusterSize - kSectorSize;
  wc->wcStage.clear();
  wc->wcStageLead = 0;
  wc->wcFIECacheNum = 0;
  std::fill(wc->wcFIECacheList.begin(), wc->wcFIECacheList.end(), 0);
  wc->wcDataCacheNum = 0;
  std::fill(wc->wcDataCacheList.begin(), wc->wcDataCacheList.end(), 0);
  return SorvDCDInitWrite(d, wc->wcDCD);
}

}  // namespace tavrin
