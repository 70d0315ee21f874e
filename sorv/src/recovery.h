// recovery.h: pieces of the recovery after an improper shutdown that mount
// shares: the test for a month-chain head hand-over a cut interrupted.
#ifndef SORV_SRC_RECOVERY_H_
#define SORV_SRC_RECOVERY_H_

#include <cstdint>

namespace tavrin {

// The head named by the header was unlinked from the month chain (its table
// entry handed the head marker on) but the header still names it, or its
// descriptor was cleared while the chain still goes on: returns the cluster
// that should be the head, else -1.
int64_t SorvHeadHandOverPending();
// True when a month's range starts at an hour that is gone (a cut while
// recycling took it away).
bool SorvFrontNeedsRepair();
// Clusters the table holds as used that no month, hour or segment reaches
// (a cut while clusters were being freed or linked); -1 on a read failure.
int64_t SorvLostClusters();
// The newest segment record (the one the writer's time check reads) whose
// start disagrees with its first data cluster's (a torn record); with
// repair, the start is taken from the data cluster. True when there was one.
bool SorvNewestStartTorn(bool repair);

}  // namespace tavrin

#endif  // SORV_SRC_RECOVERY_H_
