// diag.cc: the diagnostic exports: record dumps to the log, raw reads and
// writes of single records, the write-wear statistic and the test entry.
#include "diag.h"

#include <cinttypes>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "long_op.h"
#include "read_handle.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"
#include "writer_record.h"

namespace tavrin {

namespace {


// Guards g_writes, the (card location, length) list that SorvLifeStatRecord appends to and
// SorvLifeStatistics drains.
std::mutex g_statLock;
std::vector<std::pair<uint64_t, uint32_t>> g_writes;

// Each Dump function prints its record in the shape of the C struct declaration with the values
// filled in, at log level 1. Reserved arrays appear as empty brackets.
void DumpCAE(const SorvCAE_t& e) {
  SorvLog(1, "typedef struct \n{\n    SorvU4 caePrev = %d;\n    SorvU4 caeNext = %d;\n} SorvCAE_t;\n",
          static_cast<int>(e.caePrev), static_cast<int>(e.caeNext));
}

// Two-element array fields are printed as a pair in parentheses.
void DumpTCD(const SorvTCD_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 tcdMagic = 0x%x;\n    SorvU8 tcdFlag = %" PRIu64
          ";\n    SorvU1 tcdYear = %d;\n    SorvU1 tcdMonth = %d;\n    SorvU1 tcdReserved1[];\n"
          "    SorvU4 tcdTIERange = (%d,%d);\n    SorvCAE_t tcdCAE = (%d,%d);\n    SorvU1 tcdReserved2[];\n"
          "} SorvTCD_t;\n",
          r.tcdMagic, r.tcdFlag, r.tcdYear, r.tcdMonth, static_cast<int>(r.tcdTIERange[0]),
          static_cast<int>(r.tcdTIERange[1]), static_cast<int>(r.tcdCAE[0]), static_cast<int>(r.tcdCAE[1]));
}

void DumpTIE(const SorvTIE_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 tieMagic = 0x%x;\n    SorvU8 tieFlag = %" PRIu64
          ";\n    SorvU4 tieICTFCluster = %d;\n    SorvU1 tieReserved[];\n} SorvTIE_t;\n",
          r.tieMagic, r.tieFlag, static_cast<int>(r.tieICTFCluster));
}

void DumpICD(const SorvICD_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 icdMagic = 0x%x;\n    SorvU8 icdFlag = %" PRIu64
          ";\n    SorvU4 icdSIECount = %d;\n    SorvCAE_t icdCAE = (%d,%d);\n    SorvU1 icdReserved[];\n"
          "} SorvICD_t;\n",
          r.icdMagic, r.icdFlag, static_cast<int>(r.icdSIECount), static_cast<int>(r.icdCAE[0]),
          static_cast<int>(r.icdCAE[1]));
}

void DumpSIE(const SorvSIE_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 sieMagic = 0x%x;\n    SorvU8 sieFlag = %" PRIu64
          ";\n    SorvU1 sieChanID = %d;\n    SorvU1 sieDataType = %d;\n    SorvU1 sieOverFlag = %d;\n"
          "    SorvU1 sieReserved;\n    SorvU4 sieDataAttr = 0x%x;\n    SorvU4 sieDCTFCluster = %d;\n"
          "    SorvTRange_t sieTimeRange = (%" PRIu64 ",%" PRIu64 ");\n    SorvU8 sieDataSize = %" PRIu64
          ";\n    SorvU1 sieReserved1[];\n} SorvSIE_t;\n",
          r.sieMagic, r.sieFlag, r.sieChanID, r.sieDataType, r.sieOverFlag, r.sieDataAttr,
          static_cast<int>(r.sieDCTFCluster), r.sieTimeRange.start, r.sieTimeRange.end, r.sieDataSize);
}

void DumpDCD(const SorvDCD_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 dcdMagic = 0x%x;\n    SorvU1 dcdChanID = %d;\n"
          "    SorvU1 dcdDataType = %d;\n    SorvU1 dcdOverFlag = %d;\n    SorvU1 dcdReserved = %d;\n"
          "    SorvU4 dcdDataAttr = 0x%x;\n    SorvTRange_t dcdTimeRange = (%" PRIu64 ",%" PRIu64
          ");\n    SorvU4 dcdDataSize = %d;\n    SorvU4 dcdFrameCount = %d;\n    SorvCAE_t dcdCAE = (%d,%d);\n"
          "    SorvU1 dcdReserved1[];\n} SorvDCD_t;\n",
          r.dcdMagic, r.dcdChanID, r.dcdDataType, r.dcdOverFlag, r.dcdReserved, r.dcdDataAttr,
          r.dcdTimeRange.start, r.dcdTimeRange.end, static_cast<int>(r.dcdDataSize),
          static_cast<int>(r.dcdFrameCount), static_cast<int>(r.dcdCAE[0]), static_cast<int>(r.dcdCAE[1]));
}

void DumpFIE(const SorvFIE_t& r) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 fieOffset = %d;\n    SorvFrameHead_t fieFrameHead = (%" PRIu64
          ",%d,%d,%d);\n    SorvU1 fieChanID = %d;\n    SorvU1 fieReserved[];\n} SorvFIE_t;\n",
          static_cast<int>(r.fieOffset), r.fieFrameHead.PTS, static_cast<int>(r.fieFrameHead.Len),
          static_cast<int>(r.fieFrameHead.Attr), r.fieFrameHead.Type, r.fieChanID);
}

void DumpFSys(const SorvFSys_t& h) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU4 fsMagic = 0x%x;\n    SorvU1 fsVersion = (%d,%d,%d,%d);\n"
          "    SorvU4 fsBytesPerSec = %d;\n    SorvU4 fsSecPerCluster = %d;\n    SorvU1 fsMedia = %d;\n"
          "    SorvU1 fsFormatType = %d;\n    SorvU1 fsOSType = %d;\n    SorvU1 fsCATNum = %d;\n"
          "    SorvU4 fsCATFCluster = (%d,%d,%d,%d);\n    SorvU4 fsClusterCount = %d;\n"
          "    SorvU4 fsTCTFCluster = %d;\n    SorvU4 fsBBoxCluster = %d;\n    SorvU1 fsReserved[];\n"
          "} SorvFSys_t;\n",
          h.fsMagic, h.fsVersion[0], h.fsVersion[1], h.fsVersion[2], h.fsVersion[3],
          static_cast<int>(h.fsBytesPerSec), static_cast<int>(h.fsSecPerCluster), h.fsMedia, h.fsFormatType,
          h.fsOSType, h.fsCATNum, static_cast<int>(h.fsCATFCluster[0]), static_cast<int>(h.fsCATFCluster[1]),
          static_cast<int>(h.fsCATFCluster[2]), static_cast<int>(h.fsCATFCluster[3]),
          static_cast<int>(h.fsClusterCount), static_cast<int>(h.fsTCTFCluster), static_cast<int>(h.fsBBoxCluster));
}

// Mutex and pointer fields are printed by name only. Atomic fields are read with load(). The
// placeholders and the arguments are matched purely by position, so a field added to one list must
// be added at the same place in the other.
void DumpWork(const SorvWork_t& w) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU1 wkUsedFlag = %d;\n\n    SorvU4 wkBytesPerSec = %d;\n"
          "    SorvU4 wkSecPerCluster = %d;\n    SorvU4 wkClusterSize = %d;\n    SorvU4 wkClusterCount = %d;\n"
          "    SorvU4 wkFClusterCount = %d;\n    SorvU4 wkBClusterCount = %d;\n    SorvU4 wkAClusterFirst = %d;\n\n"
          "    SorvU1 wkCATNum = %d;\n    SorvU4 wkCATClusterCount = %d;\n    SorvU4 wkCATFCluster = (%d,%d,%d,%d);\n"
          "    SorvU4 wkTCTFCluster = %d;\n    SorvU4 wkBBoxCluster = %d;\n    SorvU4 wkBBoxIndex = (%d,%d,%d,%d);\n"
          "    SorvU1 wkBBoxCurIndex = %d;\n    SorvBlackBox_t wkBBox;\n\n    SorvMutex_t wkDevMutex;\n"
          "    int wkDevFD = %d;\n    int wkDevStatus = %d;\n    SorvU1 wkDevNO = %d;\n"
          "    SorvU1 wkDevErrorStatus = %d;\n    SorvU1 wkLowSpaceFlag = %d;\n    SorvU1 wkFormatFlag = %d;\n"
          "    SorvU4 wkFormatRange = %d;\n    SorvU4 wkFormatPos = %d;\n    SorvTime_t wkLastSIEStartTime = %" PRIu64
          ";\n\n    SorvMutex_t wkCATCacheMutex;\n    SorvU4 wkCATCacheNum = %d;\n    SorvU1* wkCATCachePtr;\n"
          "    int wkCATCacheIdx = %d;\n\n    SorvMutex_t wkTITCacheMutex;\n    int wkTITCacheTCluster = %d;\n"
          "    SorvU4 wkTITCacheNum = %d;\n    SorvU1* wkTITCachePtr;\n    int wkTITCacheIdx = %d;\n\n"
          "    SorvMutex_t wkSITCacheMutex;\n    int wkSITCacheICluster = %d;\n    SorvU4 wkSITCacheNum = %d;\n"
          "    SorvU1* wkSITCachePtr;\n    int wkSITCacheIdx = %d;\n} SorvWork_t;\n",
          w.wkUsedFlag, static_cast<int>(w.wkBytesPerSec), static_cast<int>(w.wkSecPerCluster),
          static_cast<int>(w.wkClusterSize), static_cast<int>(w.wkClusterCount), static_cast<int>(w.wkFClusterCount),
          static_cast<int>(w.wkBClusterCount), static_cast<int>(w.wkAClusterFirst), w.wkCATNum,
          static_cast<int>(w.wkCATClusterCount), static_cast<int>(w.wkCATFCluster[0]),
          static_cast<int>(w.wkCATFCluster[1]), static_cast<int>(w.wkCATFCluster[2]),
          static_cast<int>(w.wkCATFCluster[3]), static_cast<int>(w.wkTCTFCluster), static_cast<int>(w.wkBBoxCluster),
          static_cast<int>(w.wkBBoxIndex[0]), static_cast<int>(w.wkBBoxIndex[1]), static_cast<int>(w.wkBBoxIndex[2]),
          static_cast<int>(w.wkBBoxIndex[3]), w.wkBBoxCurIndex, w.wkDevFD, w.wkDevStatus, w.wkDevNO,
          w.wkDevErrorStatus, w.wkLowSpaceFlag, w.wkFormatFlag.load(), static_cast<int>(w.wkFormatRange.load()),
          static_cast<int>(w.wkFormatPos.load()), w.wkLastSIEStartTime, static_cast<int>(w.wkCATCacheNum),
          static_cast<int>(w.wkCATCacheIdx), static_cast<int>(w.wkTITCacheTCluster),
          static_cast<int>(w.wkTITCacheNum), static_cast<int>(w.wkTITCacheIdx),
          static_cast<int>(w.wkSITCacheICluster), static_cast<int>(w.wkSITCacheNum),
          static_cast<int>(w.wkSITCacheIdx));
}

void DumpWriter(const SorvWorkCluster_t& wc) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU1 wcUsedFlag = %d;\n    SorvMutex_t wcMutex;\n    SorvU1 wcChanID = %d;\n\n"
          "    SorvSIE_t wcSIE;\n\n    SorvU4 wcDCluster = %d;\n    SorvDCD_t wcDCD;\n"
          "    SorvU8 wcDClusterPos = %" PRIu64 ";\n    SorvU4 wcDClusterDataPos = %d;\n"
          "    SorvU4 wcDClusterFIEPos = %d;\n    SorvU4 wcDClusterADataPos = %d;\n\n"
          "    SorvU4 wcICacheFNum = %d;\n    SorvU1* wcFIECacheList;\n    SorvU4 wcFIECacheNum = %d;\n\n"
          "    SorvU4 wcDCacheFNum = %d;\n    SorvU4* wcDataCacheList;\n    SorvU4 wcDataCacheNum = %d;\n"
          "} SorvWorkCluster_t;\n",
          wc.wcUsedFlag, wc.wcChanID, static_cast<int>(wc.wcDCluster), wc.wcDClusterPos,
          static_cast<int>(wc.wcDClusterDataPos), static_cast<int>(wc.wcDClusterFIEPos),
          static_cast<int>(wc.wcDClusterADataPos), static_cast<int>(wc.wcICacheFNum),
          static_cast<int>(wc.wcFIECacheNum), static_cast<int>(wc.wcDCacheFNum), static_cast<int>(wc.wcDataCacheNum));
}

void DumpOperate(const SorvOperate_t& op) {
  SorvLog(1,
          "typedef struct \n{\n    SorvU1 opUsedFlag = %d;\n    SorvU1 opRestart = %d;\n    SorvU1 opSeekMode = %d;\n"
          "    SorvU1 opStatus = %d;\n    SorvU8 opSeekTime = %" PRIu64 ";\n\n"
          "    SorvU4 opTCluster = %d;\n    SorvU4 opTIEIdx = %d;\n    SorvU4 opICluster = %d;\n"
          "    SorvU4 opSIEIdx = %d;\n    SorvU4 opDCluster = %d;\n    SorvU4 opFIEIdx = %d;\n\n"
          "    SorvU8 opCurrentTime = %" PRIu64 ";\n    SorvU4 opFIELoc = %d;\n    SorvU4 opFIEListNum = %d;\n"
          "    SorvU4 opFIECIdx = %d;\n    SorvU4 opDataLoc = %d;\n    SorvU4 opDataLen = %d;\n"
          "    SorvU4 opDataCIdx = %d;\n} SorvOperate_t;\n",
          op.opUsedFlag, op.opRestart, op.opSeekMode, op.opStatus, op.opSeekTime, static_cast<int>(op.opTCluster),
          static_cast<int>(op.opTIEIdx), static_cast<int>(op.opICluster), static_cast<int>(op.opSIEIdx),
          static_cast<int>(op.opDCluster), static_cast<int>(op.opFIEIdx), op.opCurrentTime,
          static_cast<int>(op.opFIELoc), static_cast<int>(op.opFIEListNum), static_cast<int>(op.opFIECIdx),
          static_cast<int>(op.opDataLoc), static_cast<int>(op.opDataLen), static_cast<int>(op.opDataCIdx));
}

// Prints nothing unless there is a work record and the init flag is set. Kinds 2 and 3 look up a
// handle by slot a and hold its mutex during the dump, so the fields printed belong to one
// consistent state. An empty slot prints nothing.
void Print(uint32_t kind, uint32_t a, uint32_t b) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || !SorvInitFlagGet()) return;
  switch (kind) {
    case 1:
      DumpWork(*wk);
      break;
    case 2:
      if (auto* wc = static_cast<SorvWorkCluster_t*>(SorvHandleGet(kHandleWriter, static_cast<int>(a)))) {
        SorvLock lock(&wc->wcMutex);
        DumpWriter(*wc);
      }
      break;
    case 3:
      if (auto* op = static_cast<SorvOperate_t*>(SorvHandleGet(kHandleOperate, static_cast<int>(a)))) {
        SorvLock lock(&op->opMutex);
        DumpOperate(*op);
      }
      break;
    case 4: {
      uint8_t b56[kHeaderSize];
      SorvFSys_t h;
      // Kind 4 reads the raw header at offset 0 and decodes it before printing. Nothing is printed
      // if the read fails.
      if (SorvRead(0, b56, sizeof b56)) {
        Decode(b56, &h);
        DumpFSys(h);
      }
      break;
    }
    case 5:
      // Only the control part of the black box is kept, in the work record.
      SorvLog(1,
              "typedef struct \n{\n    SorvU4 bbIndex = (%d,%d,%d,%d);\n    SorvU1 bbCurIndex = %d;\n"
              "} SorvBlackBoxCtrl_t;\n",
              static_cast<int>(wk->wkBBoxIndex[0]), static_cast<int>(wk->wkBBoxIndex[1]),
              static_cast<int>(wk->wkBBoxIndex[2]), static_cast<int>(wk->wkBBoxIndex[3]), wk->wkBBoxCurIndex);
      break;
    case 7: {
      SorvCAE_t e;
      if (SorvCAERead(a, &e)) DumpCAE(e);
      break;
    }
    // Follows the caeNext chain from cluster a for at most 7 entries. The loop stops at a failed
    // read or at a next value not below the cluster count; an end marker such as -2, held in an
    // unsigned field, is always above the count.
    case 8: {
      uint32_t c = a;
      for (int n = 0; n < 7 && c < wk->wkClusterCount; ++n) {
        SorvCAE_t e;
        if (!SorvCAERead(c, &e)) break;
        DumpCAE(e);
        c = e.caeNext;
      }
      break;
    }
    case 9: {
      SorvTCD_t r;
      if (SorvTCDRead(a, &r)) DumpTCD(r);
      break;
    }
    case 10: {
      SorvTIE_t r;
      if (SorvTIERead(a, b, &r)) DumpTIE(r);
      break;
    }
    case 11: {
      SorvICD_t r;
      if (SorvICDRead(a, &r)) DumpICD(r);
      break;
    }
    case 12: {
      SorvSIE_t r;
      if (SorvSIERead(a, b, &r)) DumpSIE(r);
      break;
    }
    case 13: {
      SorvDCD_t r;
      if (SorvDCDRead(a, &r)) DumpDCD(r);
      break;
    }
    case 14: {
      SorvFIE_t r;
      if (SorvFIERead(a, b, &r)) DumpFIE(r);
      break;
    }
    // Lists the frame index entries of data cluster a only if its descriptor has the
    // data-descriptor magic. The count is capped at the number of FIE slots, so a bad frame count
    // cannot make the loop read past them.
    case 15: {
      SorvDCD_t d;
      if (!SorvDCDRead(a, &d) || d.dcdMagic != kDcdMagic) break;
      const uint32_t count = std::min(d.dcdFrameCount, SorvFIESlots());
      for (uint32_t k = 0; k < count; ++k) {
        SorvFIE_t f;
        if (!SorvFIERead(a, k, &f)) break;
        SorvLog(1, "FIE[%03d]: Offset=%d, CID=%d, FH(PTS=%" PRIu64 ", Len=%d, Attr=0x%x, Type=%d)\n",
                static_cast<int>(k), static_cast<int>(f.fieOffset), f.fieChanID, f.fieFrameHead.PTS,
                static_cast<int>(f.fieFrameHead.Len), f.fieFrameHead.Attr, f.fieFrameHead.Type);
      }
      break;
    }
    default:
      break;  // 3: read handles are dumped by their own module; 6: the black box is not kept
  }
}

// Copies the record into the caller's buffer only when the read succeeded. It returns 1 or 0,
// which becomes the export's result. The buffer must hold sizeof(Rec).
template <typename Rec>
int ReadRec(bool ok, const Rec& r, void* buf) {
  if (!ok) return 0;
  std::memcpy(buf, &r, sizeof r);
  return 1;
}

// memcpy lets the caller's bytes be read as a record whatever their alignment.
template <typename Rec>
Rec FromBytes(const void* data) {
  Rec r;
  std::memcpy(&r, data, sizeof r);
  return r;
}

}  // namespace

// Each call appends one entry; nothing is merged or checked here.
void SorvLifeStatRecord(uint64_t location, uint32_t len) {
  std::lock_guard<std::mutex> g(g_statLock);
  g_writes.emplace_back(location, len);
}

void SorvLifeStatClear() {
  std::lock_guard<std::mutex> g(g_statLock);
  g_writes.clear();
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

SORV_API int SorvTest(void) { return 0; }

// Returns 0 without doing anything unless the card is mounted, the life-statistic switch is on,
// and the cluster size is nonzero (it is used as a divisor). The list is swapped out under the
// lock, so it is left empty and writes recorded during the count go to a fresh list.
SORV_API int SorvLifeStatistics(void) {
  SorvWork_t* wk = SorvWorkGet();
  if (SorvMountedCheck() != 0 || !SorvDbgLifeStat() || wk->wkClusterSize == 0) return 0;
  std::map<std::tuple<int, uint32_t, uint32_t>, uint32_t> stat;
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  {
    std::lock_guard<std::mutex> g(g_statLock);
    writes.swap(g_writes);
  }
  const uint64_t cs = wk->wkClusterSize;
  for (const auto& [loc, len] : writes) {
    // A zero-length write touches no sector, and without this check lastByte would wrap below loc.
    if (len == 0) continue;
    const uint64_t lastByte = loc + len - 1;
    // A write that crosses a cluster boundary is logged as out and not counted. For example, a
    // write at cs × 7 − 10 of 20 bytes ends at cs × 7 + 9, in cluster 7 rather than 6.
    if (lastByte / cs != loc / cs) {
      SorvLog(1, "ws[loc=%" PRIu64 ", len=%d] out\n", loc, static_cast<int>(len));
      continue;
    }
    const uint32_t cluster = static_cast<uint32_t>(loc / cs);
    const int kind = SorvClusterKind(cluster);
    // Counts every sector the write touches, keyed by (cluster kind, cluster, sector within
    // cluster). For example, with 512-byte sectors, a write at cs × 6 + 500 of 30 bytes ends at
    // offset 529, so it counts sectors 0 and 1.
    for (uint64_t s = (loc % cs) / kSectorSize; s <= (lastByte % cs) / kSectorSize; ++s)
      ++stat[{kind, cluster, static_cast<uint32_t>(s)}];
  }
  SorvLog(1, "STAT: ------------begin--------------\n");
  // The map is ordered by kind, cluster and sector, so the lines come out sorted. Only sectors
  // written more than once are listed.
  for (const auto& [key, count] : stat) {
    if (count > 1)
      SorvLog(1, "STAT: type=%d, cIdx=%d, sIdx=%d, count=%d\n", std::get<0>(key), static_cast<int>(std::get<1>(key)),
              static_cast<int>(std::get<2>(key)), static_cast<int>(count));
  }
  SorvLog(1, "STAT: ------------end--------------\n");
  return 0;
}

// Logs the call before dispatching and returns 0 even when Print shows nothing, so a bad kind or
// an empty slot leaves just this one line.
SORV_API int SorvDbgPrintData(uint32_t kind, uint32_t a, uint32_t b) {
  SorvLog(1, "SorvDbgPrint(%d, %d, %d)\n", static_cast<int>(kind), static_cast<int>(a), static_cast<int>(b));
  Print(kind, a, b);
  return 0;
}

// The mount check comes first, so an unmounted card reports its error even for a bad kind or a
// null buffer. Kind -1 returns the decoded header with 0 on success or SORV_ERR_READ. The record
// kinds return 1 on success and 0 on failure.
SORV_API int SorvDbgReadData(int kind, uint32_t a, uint32_t b, void* buf) {
  if (int r = SorvMountedCheck()) return r;
  if (kind < -1 || kind > 6) return SORV_ERR_FAIL;
  if (!buf) return SORV_ERR_PARAM;
  switch (kind) {
    case -1: {
      uint8_t h[kHeaderSize];
      if (!SorvRead(0, h, sizeof h)) return SORV_ERR_READ;
      SorvFSys_t r;
      Decode(h, &r);
      std::memcpy(buf, &r, sizeof r);
      return 0;
    }
    case kKindCAE: {
      SorvCAE_t r;
      return ReadRec(SorvCAERead(a, &r), r, buf);
    }
    case kKindTIE: {
      SorvTIE_t r;
      return ReadRec(SorvTIERead(a, b, &r), r, buf);
    }
    case kKindTCD: {
      SorvTCD_t r;
      return ReadRec(SorvTCDRead(a, &r), r, buf);
    }
    case kKindSIE: {
      SorvSIE_t r;
      return ReadRec(SorvSIERead(a, b, &r), r, buf);
    }
    case kKindICD: {
      SorvICD_t r;
      return ReadRec(SorvICDRead(a, &r), r, buf);
    }
    case kKindFIE: {
      SorvFIE_t r;
      return ReadRec(SorvFIERead(a, b, &r), r, buf);
    }
    case kKindDCD: {
      SorvDCD_t r;
      return ReadRec(SorvDCDRead(a, &r), r, buf);
    }
    default:
      return SORV_ERR_FAIL;
  }
}

// Kind -1 encodes the caller's struct into header bytes and writes them at offset 0. Every
// in-range kind not listed above, including the data-descriptor kind, reaches the default branch
// and is written as a data descriptor.
SORV_API int SorvDbgWriteData(int kind, uint32_t a, uint32_t b, const void* data) {
  if (int r = SorvMountedCheck()) return r;
  if (kind < -1 || kind > 6) return SORV_ERR_FAIL;
  if (!data) return SORV_ERR_PARAM;
  switch (kind) {
    case -1: {
      uint8_t h[kHeaderSize];
      Encode(FromBytes<SorvFSys_t>(data), h);
      return SorvWrite(0, h, sizeof h) ? 0 : SORV_ERR_WRITE;
    }
    case kKindCAE:
      return SorvCAEWrite(a, FromBytes<SorvCAE_t>(data)) ? 1 : 0;
    case kKindTIE:
      return SorvTIEWrite(a, b, FromBytes<SorvTIE_t>(data)) ? 1 : 0;
    case kKindTCD:
      return SorvTCDWrite(a, FromBytes<SorvTCD_t>(data)) ? 1 : 0;
    case kKindSIE:
      return SorvSIEWrite(a, b, FromBytes<SorvSIE_t>(data)) ? 1 : 0;
    case kKindICD:
      return SorvICDWrite(a, FromBytes<SorvICD_t>(data)) ? 1 : 0;
    case kKindFIE:
      return SorvFIEWrite(a, b, FromBytes<SorvFIE_t>(data)) ? 1 : 0;
    default:
      return SorvDCDWrite(a, FromBytes<SorvDCD_t>(data)) ? 1 : 0;
  }
}

}  // extern "C"
