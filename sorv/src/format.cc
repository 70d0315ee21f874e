// format.cc: format of a card (three depths), its progress and stop, the
// size exports and the status export.
#include <cstring>

#include "cat.h"
#include "device.h"
#include "disk_format.h"
#include "lib_lock.h"
#include "sorv_log.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvSystem";

bool Stopped(SorvWork_t* wk) { return wk->wkFormatFlag.load() == 0; }

SorvFSys_t BuildHeader(uint32_t type, uint32_t secPerCluster, uint32_t clusterCount, uint32_t n) {
  SorvFSys_t h{};
  h.fsMagic = kFsMagic;
  h.fsVersion[2] = 2;
  h.fsBytesPerSec = kSectorSize;
  h.fsSecPerCluster = secPerCluster;
  h.fsFormatType = static_cast<uint8_t>(type);
  h.fsCATNum = SORV_MAX_CAT_COUNT;
  for (uint32_t k = 0; k < SORV_MAX_CAT_COUNT; ++k) h.fsCATFCluster[k] = 1 + k * n;
  h.fsClusterCount = clusterCount;
  h.fsTCTFCluster = 4 * n + 2;
  h.fsBBoxCluster = 4 * n + 1;
  return h;
}

void TakeGeometry(SorvWork_t* wk, const SorvFSys_t& h, uint32_t n) {
  wk->wkBytesPerSec = h.fsBytesPerSec;
  wk->wkSecPerCluster = h.fsSecPerCluster;
  wk->wkClusterSize = h.fsSecPerCluster * kSectorSize;
  wk->wkClusterCount = h.fsClusterCount;
  wk->wkCATClusterCount = n;
  wk->wkBClusterCount = 0;
  wk->wkAClusterFirst = 4 * n + 3;
  wk->wkFClusterCount = h.fsClusterCount - (4 * n + 3);
  wk->wkCATNum = h.fsCATNum;
  wk->wkTCTFCluster = h.fsTCTFCluster;
  wk->wkBBoxCluster = h.fsBBoxCluster;
  std::memcpy(wk->wkCATFCluster, h.fsCATFCluster, sizeof wk->wkCATFCluster);
  wk->wkDevErrorStatus = 0;
  wk->wkLastSIEStartTime = 0;
  {
    SorvLock l(&wk->wkCATCacheMutex);
    wk->wkCATCacheIdx = -1;
    wk->wkCATCacheDirty = false;
  }
  {
    SorvLock l(&wk->wkTITCacheMutex);
    wk->wkTITCacheTCluster = -1;
    wk->wkTITCacheIdx = -1;
  }
  {
    SorvLock l(&wk->wkSITCacheMutex);
    wk->wkSITCacheICluster = -1;
    wk->wkSITCacheIdx = -1;
  }
}

// Type 2: the descriptor sector of every data-area cluster; type 3: every
// sector. False on a failed write or a stop.
bool EraseDataArea(SorvWork_t* wk, uint32_t type) {
  static const uint8_t kZero[kSectorSize] = {};
  wk->wkFormatPos += wk->wkAClusterFirst;
  for (uint32_t c = wk->wkAClusterFirst; c < wk->wkClusterCount; ++c) {
    if (type == SORV_FORMAT_KEY_ERASE) {
      if (!SorvClusterKeyErase(c, kZero)) return false;
      wk->wkFormatPos++;
      if (Stopped(wk)) return false;
    } else {
      const uint64_t base = SorvClusterAddr(wk, c);
      for (uint32_t s = 0; s < wk->wkSecPerCluster; ++s) {
        if (Stopped(wk)) return false;
        if (!SorvWrite(base + uint64_t{s} * kSectorSize, kZero, kSectorSize)) return false;
      }
      wk->wkFormatPos++;
    }
  }
  return true;
}

// Writes sector 0 unless it already holds exactly this header.
bool WriteHeader(const SorvFSys_t& h) {
  uint8_t want[kSectorSize] = {};
  Encode(h, want);
  uint8_t have[kSectorSize];
  if (SorvRead(0, have, kSectorSize) && std::memcmp(have, want, kSectorSize) == 0) return true;
  // Also written when sector 0 could not be read: success means the header is there.
  return SorvWrite(0, want, kSectorSize);
}

int FormatRun(SorvWork_t* wk, uint32_t type, uint32_t secPerCluster, uint64_t virtualSize) {
  uint64_t size = SorvDevSize(wk->wkDevFD);
  if (size == 0) return SORV_ERR_FAIL;
  if (virtualSize != 0) {
    SorvLog(1, "%s[%d]() virtualSize=%" PRIu64 "\n", kFile, __LINE__, virtualSize);
    if (virtualSize > size) return SORV_ERR_PARAM;  // beyond the device
    size = virtualSize;
  }
  const uint64_t clusterSize = uint64_t{secPerCluster} * kSectorSize;
  const uint64_t whole = size / clusterSize;
  if (whole < 2) return SORV_ERR_PARAM;
  const uint64_t clusterCount = whole - 1;
  const uint64_t n = (clusterSize + clusterCount * 8 - 1) / clusterSize;
  // The table must be able to address every cluster, and the reserved area
  // (header, four table copies, black box, first T-cluster) must fit.
  if (clusterCount >= 0xFFFFFFF0u || clusterCount < 4 * n + 3) return SORV_ERR_PARAM;

  wk->wkFormatRange = type == SORV_FORMAT_QUICK ? 7 : static_cast<uint32_t>(clusterCount + 7);
  wk->wkDevStatus = SORV_ERR_INVALID;
  const SorvFSys_t h = BuildHeader(type, secPerCluster, static_cast<uint32_t>(clusterCount), static_cast<uint32_t>(n));
  TakeGeometry(wk, h, static_cast<uint32_t>(n));

  // The TCT head starts without a descriptor.
  if (!SorvClusterKeyErase(wk->wkTCTFCluster, nullptr)) return SORV_ERR_WRITE;
  wk->wkFormatPos = 1;
  wk->wkFormatPos = 2;  // black-box step: reserved
  if (Stopped(wk)) return SORV_ERR_FAIL;
  if (!SorvCATBuild()) return SORV_ERR_WRITE;
  wk->wkFormatPos = 6;
  if (Stopped(wk)) return SORV_ERR_FAIL;
  if (type != SORV_FORMAT_QUICK && !EraseDataArea(wk, type)) {
    SorvLog(4, type == SORV_FORMAT_KEY_ERASE ? "%s[%d]() SorvClusterKeyEraseF() fail\n"
                                             : "%s[%d]() SorvClusterEraseF() fail\n",
            kFile, __LINE__);
    return SORV_ERR_FAIL;
  }
  // The table must be on the card before the header that describes it.
  if (!SorvBarrier()) return SORV_ERR_WRITE;
  if (!WriteHeader(h) || !SorvBarrier()) {
    SorvLog(4, "%s[%d] write fail\n", kFile, __LINE__);
    return SORV_ERR_WRITE;
  }
  wk->wkFormatPos = wk->wkFormatRange.load();
  wk->wkDevStatus = 0;
  SorvMaxFrameSizeSet(wk->wkClusterSize - 544);
  return 0;
}

bool Usable(SorvWork_t** out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag || wk->wkDevStatus != 0) return false;
  *out = wk;
  return true;
}

struct SorvSizes_t {
  uint64_t full = 0;
  uint64_t free = 0;
  uint64_t bad = 0;
};

// One consistent reading of the card's sizes. The free and bad counts change
// under the CAT lock as writers and recycling take and free clusters, and a
// format resets the geometry under it.
bool SizesGet(SorvSizes_t* z) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvLock cat(&wk->wkCATCacheMutex);
  if (!cat.ok() || !Usable(&wk)) return false;
  const uint64_t reserved = uint64_t{wk->wkCATNum} * wk->wkCATClusterCount + 3;
  if (wk->wkClusterCount >= reserved) z->full = (wk->wkClusterCount - reserved) * wk->wkClusterSize;
  z->free = uint64_t{wk->wkFClusterCount} * wk->wkClusterSize;
  z->bad = uint64_t{wk->wkBClusterCount} * wk->wkClusterSize;
  return true;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvFormat(uint32_t type, uint32_t bytesPerSec, uint32_t secPerCluster, uint64_t virtualSize) {
  SorvTiming timing("SorvFormat", __LINE__);
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  if (virtualSize != 0 &&
      static_cast<unsigned __int128>(virtualSize) < static_cast<unsigned __int128>(10) * bytesPerSec * secPerCluster)
    return SORV_ERR_PARAM;
  if (type < SORV_FORMAT_QUICK || type > SORV_FORMAT_FULL_ERASE) return SORV_ERR_PARAM;
  if (bytesPerSec != kSectorSize) return SORV_ERR_PARAM;
  if (secPerCluster < kMinSecPerCluster || secPerCluster > kMaxSecPerCluster) return SORV_ERR_PARAM;
  if (wk->wkFormatFlag.load()) return SORV_ERR_FORMATTING;
  if (wk->wkDevFD < 0) return SORV_ERR_NO_DEVICE;
  // Every lock a format touches, in the library's order (lib_lock.h): taking
  // the device first and the windows under it could deadlock against I/O.
  SorvLibLock lib;
  if (int busy = SorvBusyCheck()) return busy;
  SorvLock cat(&wk->wkCATCacheMutex);
  SorvLock tit(&wk->wkTITCacheMutex);
  SorvLock sit(&wk->wkSITCacheMutex);

  SorvLog(4, "%s[%d](%d, %d, %d) start\n", kFile, __LINE__, static_cast<int>(type), 512,
          static_cast<int>(secPerCluster));
  SorvLock dev(&wk->wkDevMutex);
  wk->wkFormatFlag = 1;
  wk->wkFormatPos = 0;
  const int ret = FormatRun(wk, type, secPerCluster, virtualSize);
  wk->wkFormatFlag = 0;
  if (ret == 0)
    SorvLog(4, "%s[%d](%d, %d, %d) finish\n", kFile, __LINE__, static_cast<int>(type), 512,
            static_cast<int>(secPerCluster));
  return ret;
}

SORV_API int SorvFormatStop(void) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk) return SORV_ERR_NOT_INIT;
  wk->wkFormatFlag = 0;
  wk->wkFormatRange = 0;
  wk->wkFormatPos = 0;
  SorvLog(4, "%s[%d]()\n", kFile, __LINE__);
  return 0;
}

SORV_API int SorvFormatProgressGet(void) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk) return SORV_ERR_NOT_INIT;
  const uint64_t range = wk->wkFormatRange.load();
  const uint64_t pos = wk->wkFormatPos.load();
  if (!wk->wkFormatFlag.load() || range == 0) return SORV_ERR_FAIL;
  uint64_t pct = pos * 100 / range;
  if (pct == 0 && pos > 0) pct = 1;
  return static_cast<int>(pct > 100 ? 100 : pct);
}

SORV_API uint64_t SorvFullSize(void) {
  SorvSizes_t z;
  return SizesGet(&z) ? z.full : 0;
}

SORV_API uint64_t SorvFreeSize(void) {
  SorvSizes_t z;
  return SizesGet(&z) ? z.free : 0;
}

SORV_API uint64_t SorvBadSize(void) {
  SorvSizes_t z;
  return SizesGet(&z) ? z.bad : 0;
}

SORV_API uint64_t SorvUsedSize(void) {
  SorvSizes_t z;
  if (!SizesGet(&z)) return 0;
  const uint64_t rest = z.free + z.bad;
  return z.full > rest ? z.full - rest : 0;
}

SORV_API int SorvFSStatusGet(void) {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  return wk->wkDevStatus;
}

}  // extern "C"
