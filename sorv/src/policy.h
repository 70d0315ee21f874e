// policy.h: the storage policy: low-space events, retention by age and
// recycling of the oldest hours when the card is full. Hours holding a
// writer's open segment or a locked segment are never removed.
#ifndef SORV_SRC_POLICY_H_
#define SORV_SRC_POLICY_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

// 1 when space is low, 0 otherwise, or an entry-check code.
int SorvSpaceCheck();
int SorvKeepTimeRecycle(SorvTime_t now);
int SorvRecycleBefore(uint8_t year, uint8_t month, uint32_t slot, uint8_t erase);
// 0 when need clusters are free (after recycling if needed), -3 when not.
int SorvSpaceRecycle(uint32_t need = 1);
// Something may have become recyclable: the next pass scans again.
void SorvRecycleStateChanged();
// The hour may not be recycled: a writer records into it or it holds a locked segment.
bool SorvHourProtected(uint32_t tCluster, uint32_t slot, const SorvTIE_t& tie);

}  // namespace tavrin

#endif  // SORV_SRC_POLICY_H_
