// writer.h: the recording writer: one writer record per channel, segment,
// hour and month opening, hour cuts, pictures, and the live copies of open
// records that read handles take.
#ifndef SORV_SRC_WRITER_H_
#define SORV_SRC_WRITER_H_

#include <cstdint>

#include "sorv.h"
#include "writer_record.h"

namespace tavrin {

// Closes (close true) or saves the open segment's index: repairs the CAT
// along its data chain from the descriptors, flushes the CAT, writes the SIE.
bool SorvWCIDXCacheFlush(SorvWorkCluster_t* wc, bool close);
// Copies of a writer's open DCD / SIE; false when no open writer holds it.
bool SorvWCLiveDCDGet(uint32_t dCluster, SorvDCD_t* out);
bool SorvWCLiveSIEGet(uint32_t iCluster, uint32_t sieIdx, SorvSIE_t* out);
// True when an open writer records into the hour (call under the library lock).
bool SorvWCHourOpen(uint32_t tCluster, uint32_t slot);
// The first-PTS rule: may a writer start at pts?
bool SorvPTSCheck(SorvTime_t pts);
// Opens a segment for the frame on the record's position fields: 0, -1, -2, -3, -9, -11.
int SorvSegmentOpen(SorvWorkCluster_t* wc, const SorvFrameHead_t& head);

}  // namespace tavrin

#endif  // SORV_SRC_WRITER_H_
