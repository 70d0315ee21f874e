// read_handle.h: the read handle context SorvOperate_t: a search condition
// and a position on the card (month, hour, index cluster, segment, data
// cluster, frame), its FIE list and data cache.
#ifndef SORV_SRC_READ_HANDLE_H_
#define SORV_SRC_READ_HANDLE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "read_ahead.h"
#include "sorv.h"
#include "sorv_mutex.h"
#include "tcluster.h"

namespace tavrin {

inline constexpr uint32_t kOpNone = 0xFFFFFFFFu;
inline constexpr SorvTime_t kOpNoTime = ~SorvTime_t{0};

struct SorvOperate_t {
  SorvSearchCond_t opCond{};
  SorvMutex_t opMutex;
  uint8_t opUsedFlag = 0;
  uint8_t opRestart = 1;
  uint8_t opSeekMode = 0;
  uint8_t opStatus = 0;
  SorvTime_t opSeekTime = kOpNoTime;
  uint32_t opTCluster = kOpNone;
  SorvTCD_t opTCD{};
  uint32_t opTIEIdx = kOpNone;
  SorvTIE_t opTIE{};
  uint32_t opICluster = kOpNone;
  SorvICD_t opICD{};
  uint32_t opSIEIdx = kOpNone;
  SorvSIE_t opSIE{};
  uint32_t opDCluster = kOpNone;
  uint32_t opFIEIdx = kOpNone;
  SorvDCD_t opDCD{};
  SorvTime_t opCurrentTime = 0;
  uint32_t opFIELoc = 0;
  std::vector<uint8_t> opFIEList;
  uint32_t opFIEListNum = 16;
  uint32_t opFIECIdx = kOpNone;
  uint32_t opFIEListFirst = 0;  // lowest FIE index the list holds
  uint32_t opDataLoc = 0;
  // The data cache: two buffers filled in turn, so the bytes of the frame
  // read last stay where they are while the next frame is read (a view from
  // SorvOperateReadDataView lives through one more read). Filled from the
  // card before it is read, so never zeroed (a fresh megabyte would be
  // written only to be overwritten). opDataLoc, opDataValid and opDataCIdx
  // describe opData[opDataFill], the fill read last.
  std::unique_ptr<uint8_t[]> opData[2];
  int opDataFill = 0;
  uint32_t opDataCapacity = 0;
  uint32_t opDataLen = 0;
  uint32_t opDataCIdx = kOpNone;
  uint32_t opDataValid = 0;  // bytes of the cache read from the card
  // Handles opened with room for several clusters ask the device for a
  // record's clusters ahead of a forward walk.
  SorvReadAhead opAhead;
  int opSlot = 0;
  // Where the last forward segment search from a seek time stopped (see
  // ResumeSeek in read_handle.cc); valid while resumeSieWrites matches.
  bool resumeValid = false;
  SorvTime_t resumeSeek = 0;
  SorvHourPos resumeHour{};
  uint32_t resumeICluster = kOpNone;
  SorvICD_t resumeICD{};
  uint32_t resumeSIEIdx = kOpNone;
  uint64_t resumeSieWrites = 0;
};

}  // namespace tavrin

#endif  // SORV_SRC_READ_HANDLE_H_
