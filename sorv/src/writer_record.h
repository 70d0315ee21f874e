// writer_record.h: the writer record SorvWorkCluster_t (one per recording
// channel). This part holds the frame placement state; the writer's own
// fields (segment, hour, open state) sit beside it.
#ifndef SORV_SRC_WRITER_RECORD_H_
#define SORV_SRC_WRITER_RECORD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "packet_pool.h"
#include "sorv.h"
#include "sorv_mutex.h"

namespace tavrin {

struct SorvWorkCluster_t {
  uint8_t wcUsedFlag = 0;
  SorvMutex_t wcMutex;
  uint8_t wcChanID = 0;

  // Recording state: set by the writer under the library lock and wcMutex.
  uint8_t wcInitFlag = 0;
  SorvTime_t wcPrevPts = 0;
  uint32_t wcTCluster = 0xFFFFFFFFu;
  SorvTCD_t wcTCD{};
  uint32_t wcTIEIdx = 0xFFFFFFFFu;
  SorvTIE_t wcTIE{};
  uint32_t wcICluster = 0xFFFFFFFFu;
  SorvICD_t wcICD{};
  uint32_t wcSIEIdx = 0xFFFFFFFFu;
  // Without a data cache: payload bytes placed but not yet on the card,
  // written in one piece before the FIEs that describe them. The first
  // wcStageLead bytes are already on the card: the start of the sector the
  // payloads end in, written again so that the next run starts on a sector.
  std::vector<uint8_t> wcStage;
  uint32_t wcStageLead = 0;

  // The segment being written (its live copy; on the card at open and close).
  SorvSIE_t wcSIE{};

  // Current D-cluster and where its bytes stand.
  uint32_t wcDCluster = 0xFFFFFFFFu;
  SorvDCD_t wcDCD{};
  uint64_t wcDClusterPos = 0;
  uint32_t wcDClusterDataPos = 0;   // payload bytes on the card
  uint32_t wcDClusterFIEPos = 0;    // cluster offset of the lowest FIE on the card
  uint32_t wcDClusterADataPos = 0;  // payload bytes placed (card or data cache)
  // The D-cluster left last, whose closed descriptor (linking the current
  // one) goes out behind the next barrier: its entries and the current
  // cluster's descriptor must be on the card first.
  bool wcClosePending = false;
  uint32_t wcClosePendingCluster = 0xFFFFFFFFu;
  SorvDCD_t wcClosePendingDCD{};

  // FIE cache: wcICacheFNum entries of 32 bytes, filled from the end.
  uint32_t wcICacheFNum = 16;
  std::vector<uint8_t> wcFIECacheList;
  uint32_t wcFIECacheNum = 0;

  // Data cache: packet slots of held payloads (0 = write payloads at once).
  uint32_t wcDCacheFNum = 0;
  std::vector<uint32_t> wcDataCacheList;
  uint32_t wcDataCacheNum = 0;
  std::unique_ptr<SorvPacketPool> wcPacketHandle;
  SorvReleaseCallbak_t wcReleaseCB = nullptr;
  int wcReleaseCBParam = 0;
};

}  // namespace tavrin

#endif  // SORV_SRC_WRITER_RECORD_H_
