// mount.cc: SorvInitialize (open the drive, check header and table, detect
// an improper shutdown, count clusters) and SorvShutdown.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cache_spares.h"
#include "cat.h"
#include "device.h"
#include "diag.h"
#include "disk_format.h"
#include "icluster.h"
#include "open_segments.h"
#include "recovery.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvSystem";

// Appointed 255 means scan drives 0 upwards and keep the first that opens. A number below
// kMaxDrives opens only that drive, and anything else fails with SORV_ERR_NO_DEVICE. The device
// mutex is named after the drive, as "dev2".
int OpenDrive(SorvWork_t* wk) {
  const uint8_t appointed = SorvAppointedDevNO();
  int fd = -1;
  int no = -1;
  if (appointed < 255) {
    if (appointed >= kMaxDrives) return SORV_ERR_NO_DEVICE;
    fd = SorvDevOpen(appointed);
    no = appointed;
  } else {
    for (int i = 0; i < kMaxDrives && fd < 0; ++i) {
      fd = SorvDevOpen(i);
      no = i;
    }
  }
  if (fd < 0) return SORV_ERR_NO_DEVICE;
  char name[32];
  snprintf(name, sizeof name, "dev%d", no);
  SorvMutexInit(&wk->wkDevMutex, name);
  wk->wkDevFD = fd;
  wk->wkDevNO = static_cast<uint8_t>(no);
  return 0;
}

// Header checks; the geometry is taken into the work record when it passes.
int CheckHeader(SorvWork_t* wk) {
  uint8_t sec[kSectorSize];
  // Only the first sector is read; it holds the header.
  if (!SorvRead(0, sec, kSectorSize)) {
    SorvLog(2, "%s[%d]() read fsHead fail\n", kFile, __LINE__);
    return SORV_ERR_READ_FSYS;
  }
  // Every byte past the header in sector 0 must be zero, so a stray byte such as one at offset 300
  // makes the card invalid.
  for (uint32_t i = kHeaderSize; i < kSectorSize; ++i) {
    if (sec[i] != 0) {
      SorvLog(2, "%s[%d]() first section is invalid\n", kFile, __LINE__);
      return SORV_ERR_INVALID;
    }
  }
  SorvFSys_t h;
  Decode(sec, &h);
  if (h.fsMagic != kFsMagic || h.fsCATNum < 1 || h.fsCATNum > SORV_MAX_CAT_COUNT) {
    SorvLog(2, "%s[%d]() fsHead.Magic is invalid\n", kFile, __LINE__);
    return SORV_ERR_INVALID;
  }
  // The four version bytes are compared as one number, so older and newer cards get different
  // errors.
  const uint32_t version = FsVersionNumber(h.fsVersion);
  if (version != SORV_VERSION) {
    SorvLog(2, version < SORV_VERSION ? "%s[%d]() fsVersion[%d.%d.%d.%d] is old\n"
                                      : "%s[%d]() fsVersion[%d.%d.%d.%d] is new\n",
            kFile, __LINE__, h.fsVersion[0], h.fsVersion[1], h.fsVersion[2], h.fsVersion[3]);
    return version < SORV_VERSION ? SORV_ERR_VERSION_OLD : SORV_ERR_VERSION_NEW;
  }
  // Geometry from the card is outside input: 512-byte sectors, clusters large
  // enough for a month of hour slots, and every cluster inside the device.
  const uint64_t devSize = SorvDevSize(wk->wkDevFD);
  // The size product is taken in 64 bits, so a huge cluster count or cluster size cannot wrap
  // below the device size.
  if (h.fsBytesPerSec != kSectorSize || h.fsSecPerCluster < kMinSecPerCluster ||
      h.fsSecPerCluster > kMaxSecPerCluster ||
      uint64_t{h.fsClusterCount} * h.fsSecPerCluster * kSectorSize > devSize) {
    SorvLog(2, "%s[%d]() fsHead geometry is invalid\n", kFile, __LINE__);
    return SORV_ERR_INVALID;
  }
  wk->wkBytesPerSec = h.fsBytesPerSec;
  wk->wkSecPerCluster = h.fsSecPerCluster;
  wk->wkClusterSize = h.fsSecPerCluster * kSectorSize;
  wk->wkClusterCount = h.fsClusterCount;
  wk->wkCATNum = h.fsCATNum;
  // Each cluster has an 8-byte table entry, rounded up to whole clusters. For example, 1000
  // clusters with 4096-byte clusters need 8000 bytes, which is 2 clusters.
  wk->wkCATClusterCount =
      static_cast<uint32_t>((uint64_t{h.fsClusterCount} * 8 + wk->wkClusterSize - 1) / wk->wkClusterSize);
  std::memcpy(wk->wkCATFCluster, h.fsCATFCluster, sizeof wk->wkCATFCluster);
  wk->wkTCTFCluster = h.fsTCTFCluster;
  wk->wkBBoxCluster = h.fsBBoxCluster;
  // Each table copy must start after cluster 0 and fit wholly inside the card.
  for (uint32_t k = 0; k < wk->wkCATNum; ++k) {
    const uint32_t first = h.fsCATFCluster[k];
    if (first == 0 || first >= wk->wkClusterCount ||
        uint64_t{first} + wk->wkCATClusterCount > wk->wkClusterCount) {
      SorvLog(2, "%s[%d]() fsHead cat[%d] first cluster is invalid\n", kFile, __LINE__, static_cast<int>(k));
      return SORV_ERR_INVALID;
    }
  }
  if (!SorvIsCluster(wk, h.fsTCTFCluster) || !SorvIsCluster(wk, h.fsBBoxCluster)) {
    SorvLog(2, "%s[%d]() fsHead information is invalid\n", kFile, __LINE__);
    return SORV_ERR_INVALID;
  }
  // The maximum frame length is the cluster size less 544 bytes; HeadValid checks frame lengths
  // against it.
  SorvMaxFrameSizeSet(wk->wkClusterSize - 544);
  return 0;
}

// Checks the table markers: the head of each copy, entry 0, the TCT head and the black box. The
// pending hand-over test comes before the TCT head marker test, so a head that lost its marker
// during an unfinished hand-over reports improper shutdown rather than invalid.
int CheckCatMarkers(SorvWork_t* wk) {
  for (uint32_t k = 0; k < wk->wkCATNum; ++k) {
    if (SorvCAEPrevGet(wk->wkCATFCluster[k]) != kCaeCatHead) {
      SorvLog(2, "%s[%d]() cat[%d] first cluster is invalid\n", kFile, __LINE__, static_cast<int>(k));
      return SORV_ERR_INVALID;
    }
  }
  SorvCAE_t e{};
  if (!SorvCAERead(0, &e) || e.caePrev != kCaeFsysPrev || e.caeNext != kCaeFsysNext) {
    SorvLog(2, "%s[%d]() cat[0] is invalid\n", kFile, __LINE__);
    return SORV_ERR_INVALID;
  }
  SorvCAE_t b{};
  if (SorvCAEPrevGet(wk->wkTCTFCluster) != kCaeTctHead && SorvHeadHandOverPending() >= 0) {
    SorvLog(2, "%s[%d]() tct head[%d] hand over is unfinished\n", kFile, __LINE__,
            static_cast<int>(wk->wkTCTFCluster));
    return SORV_ERR_IMPROPER_SHUTDOWN;
  }
  if (SorvCAEPrevGet(wk->wkTCTFCluster) != kCaeTctHead || !SorvCAERead(wk->wkBBoxCluster, &b) ||
      b.caePrev != kCaeBBoxPrev || b.caeNext != kCaeBBoxNext) {
    SorvLog(2, "%s[%d]() cat[%d] cat[%d] is invalid\n", kFile, __LINE__, static_cast<int>(wk->wkTCTFCluster),
            static_cast<int>(wk->wkBBoxCluster));
    return SORV_ERR_INVALID;
  }
  return 0;
}

// False when the card's last segment was left open (nothing is repaired here).
bool ShutdownWasProper(SorvWork_t* wk) {
  if (SorvHeadHandOverPending() >= 0) {
    SorvLog(2, "%s[%d]() tct head[%d] hand over is unfinished\n", kFile, __LINE__,
            static_cast<int>(wk->wkTCTFCluster));
    return false;
  }
  if (SorvFrontNeedsRepair()) {
    SorvLog(2, "%s[%d]() first.tie of a month is invalid\n", kFile, __LINE__);
    return false;
  }
  const int64_t last = SorvTClusterLast();
  // With no last T cluster there is nothing to check.
  if (last < 0 || !SorvIsCluster(wk, static_cast<uint32_t>(last))) return true;
  const uint32_t t = static_cast<uint32_t>(last);
  SorvTCD_t tcd;
  if (!SorvTCDRead(t, &tcd) || tcd.tcdMagic != kTcdMagic) {
    if (t == wk->wkTCTFCluster) return true;  // an empty card
    SorvLog(2, "%s[%d]() last.tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(t));
    return false;
  }
  if (!SorvTCDRangeValid(tcd)) {
    SorvLog(2, "%s[%d]() last.tcd[%d] is invalid\n", kFile, __LINE__, static_cast<int>(t));
    return false;
  }
  // The last slot of the range is the newest hour.
  const uint32_t slot = tcd.tcdTIERange[1];
  SorvTIE_t tie;
  if (!SorvTIERead(t, slot, &tie) || tie.tieMagic != kTieMagic || tie.tieFlag != tcd.tcdFlag) {
    SorvLog(2, "%s[%d]() last.tie[%d.%d] is invalid\n", kFile, __LINE__, static_cast<int>(t), static_cast<int>(slot));
    return false;
  }
  const int64_t lastI = SorvIsCluster(wk, tie.tieICTFCluster) ? SorvChainLast(tie.tieICTFCluster) : -1;
  SorvICD_t icd;
  if (lastI < 0 || !SorvICDRead(static_cast<uint32_t>(lastI), &icd) || icd.icdMagic != kIcdMagic ||
      icd.icdSIECount == 0 || icd.icdSIECount >= wk->wkSecPerCluster) {
    SorvLog(2, "%s[%d]() last.iCluster[%d] is invalid\n", kFile, __LINE__, static_cast<int>(lastI));
    return false;
  }
  // Open segments at the end of the last hour, and each channel's newest
  // segment wherever it lies.
  std::vector<SorvOpenSeg> open;
  const SorvHourPos hour{t, tcd, slot, tie};
  if (!SorvOpenSegmentsFind(hour, static_cast<uint32_t>(lastI), &open)) {
    SorvLog(2, "%s[%d]() read sie fail\n", kFile, __LINE__);
    return false;
  }
  if (!open.empty()) {
    SorvLog(2, "%s[%d]() sie[%d,%d] overFlag=0\n", kFile, __LINE__, static_cast<int>(open[0].i),
            static_cast<int>(open[0].j));
    return false;
  }
  // A torn newest segment record naming a start far ahead would refuse
  // every new frame as too early.
  return !SorvNewestStartTorn(false);
}

// Counts free and bad clusters window by window.
int CountClusters(SorvWork_t* wk) {
  // Holds the table cache lock while it loads window after window. Each pass covers the entries
  // from c's place in the loaded window to the end of that window or of the card. For example,
  // with 256 entries per window and 350 clusters, the passes are 256 and then 94. The first free
  // cluster found is the lowest one.
  SorvLock lock(&wk->wkCATCacheMutex);
  wk->wkFClusterCount = 0;
  wk->wkBClusterCount = 0;
  wk->wkAClusterFirst = 0xFFFFFFFFu;
  for (uint32_t c = 0; c < wk->wkClusterCount;) {
    if (!catCacheLoad(c)) {
      SorvLog(2, "%s[%d]() read cat[%d] fail\n", kFile, __LINE__, static_cast<int>(c));
      // A read failure is recorded in the device status as well as returned, so status queries
      // report it.
      wk->wkDevStatus = SORV_ERR_READ_FSYS;
      return SORV_ERR_READ_FSYS;
    }
    const uint32_t inWindow = c % wk->wkCATCacheNum;
    const uint32_t n = std::min<uint64_t>(wk->wkCATCacheNum - inWindow, uint64_t{wk->wkClusterCount} - c);
    const uint8_t* p = wk->wkCATCachePtr.data() + uint64_t{inWindow} * 8;
    for (uint32_t i = 0; i < n; ++i, ++c, p += 8) {
      SorvCAE_t e;
      Decode(p, &e);
      if (e.caePrev == 0 && e.caeNext == 0) {
        if (wk->wkFClusterCount++ == 0) wk->wkAClusterFirst = c;
      } else if (e.caePrev == kCaeBadPrev && e.caeNext == kCaeBadNext) {
        wk->wkBClusterCount++;
      }
    }
  }
  return 0;
}

// The work record is marked used and the init flag is set even when the header fails, so status
// queries return the header's code. The cache is set before that early return. Clusters are
// counted only when every check passes, which is why a refused card reports zero free and full
// sizes.
int Mount(SorvWork_t* wk) {
  const int head = CheckHeader(wk);
  wk->wkDevStatus = head;
  wk->wkUsedFlag = 1;
  SorvMutexInit(&wk->wkCATCacheMutex, "catCacheMutex");
  SorvMutexInit(&wk->wkTITCacheMutex, "titCacheMutex");
  SorvMutexInit(&wk->wkSITCacheMutex, "sitCacheMutex");
  SorvInitFlagSet(true);
  if (int r = SorvCacheSet(256, 4, 4)) return r;
  if (head != 0) return head;
  if (int r = CheckCatMarkers(wk)) {
    wk->wkDevStatus = r;
    return r;
  }
  if (!ShutdownWasProper(wk)) {
    wk->wkDevStatus = SORV_ERR_IMPROPER_SHUTDOWN;
    return SORV_ERR_IMPROPER_SHUTDOWN;
  }
  // A cut while clusters were being freed or linked leaves some that no
  // record reaches; recovery gives them back.
  if (const int64_t lost = SorvLostClusters(); lost > 0) {
    SorvLog(2, "%s[%d]() %d clusters are lost\n", kFile, __LINE__, static_cast<int>(lost));
    wk->wkDevStatus = SORV_ERR_IMPROPER_SHUTDOWN;
    return SORV_ERR_IMPROPER_SHUTDOWN;
  }
  return CountClusters(wk);
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

// A null config returns before SorvShutdown, so an earlier mount stays as it was. Otherwise any
// earlier mount is torn down first.
SORV_API int SorvInitialize(SorvConfig_t* config) {
  SorvTiming timing("SorvInitialize", __LINE__);
  if (!config) return SORV_ERR_PARAM;
  SorvShutdown(0);
  if (SorvDbgLifeStat()) SorvLifeStatClear();
  SorvWork_t* wk = SorvWorkCreate();
  if (!wk) return SORV_ERR_NO_MEMORY;
  wk->wkDevFD = -1;
  SorvPolicyConfigSet(*config);
  if (int r = OpenDrive(wk)) {
    // A drive that will not open frees the work record, so status reports not initialised.
    SorvWorkFree();
    return r;
  }
  const int ret = Mount(wk);
  // The version logged is fixed here and is not read from the card.
  SorvLog(1, "initialize SorvVersion:%d.%d.%d.%d, ret=%d\n", 0, 0, 2, 0, ret);
  return ret;
}

SORV_API int SorvShutdown(uint8_t mode) {
  SorvTiming timing("SorvShutdown", __LINE__);
  SorvWork_t* wk = SorvWorkGet();
  // Modes 1 and 2 close the drive under its mutex. Mode 2 stops there, leaving the mount and
  // caches in place, so later reads fail against a closed drive. Mode 1 goes on to the full
  // teardown below.
  if (mode == 1 || mode == 2) {
    if (wk) {
      SorvLock dev(&wk->wkDevMutex);
      SorvDevClose(wk->wkDevFD);
      wk->wkDevFD = -1;
    }
    if (mode == 2) return 0;
  }
  if (!wk) {
    SorvInitFlagSet(false);
    return 0;
  }
  if (SorvInitFlagGet()) {
    // The write-wear statistic of this mount, while the geometry is known;
    // it also empties the write record list.
    if (SorvDbgLifeStat()) SorvLifeStatistics();
    // Handles are closed before the table window is flushed, and only a loaded window (index 0 or
    // more) is written back.
    SorvHandleCloseAll();
    {
      SorvLock cat(&wk->wkCATCacheMutex);
      if (wk->wkCATCacheIdx >= 0) catCacheFlush();
    }
  }
  SorvCacheBuffersRelease();
  {
    SorvLock dev(&wk->wkDevMutex);
    if (wk->wkDevFD >= 0) {
      SorvDevSync(wk->wkDevFD);
      SorvDevClose(wk->wkDevFD);
    }
    wk->wkDevFD = -1;
  }
  // Read before the flag is cleared, so the shutdown log appears only for a record that was
  // mounted.
  const bool wasInit = SorvInitFlagGet();
  SorvInitFlagSet(false);
  SorvMutexDestroy(&wk->wkCATCacheMutex);
  SorvMutexDestroy(&wk->wkTITCacheMutex);
  SorvMutexDestroy(&wk->wkSITCacheMutex);
  SorvMutexDestroy(&wk->wkDevMutex);
  SorvWorkFree();
  if (wasInit) SorvLog(1, "shutdown.\n");
  return 0;
}

}  // extern "C"
