// cat.h: the cluster allocation table: a window of the first table copy in
// memory, round-robin allocation, chain links and walks, freeing chains,
// the role of a cluster, the build of the four copies at format, and the
// cluster erase helpers.
#ifndef SORV_SRC_CAT_H_
#define SORV_SRC_CAT_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

// Cluster states and kinds.
enum SorvClusterStateValue { kStateOut = 0, kStateFree = 1, kStateUsed = 2, kStateBad = 3 };
enum SorvClusterKindValue {
  kKindUnknown = 0, kKindHeader = 1, kKindCat = 2, kKindBBox = 3, kKindBad = 4,
  kKindTCluster = 5, kKindICluster = 6, kKindUsed = 7, kKindFreeCluster = 8,
};

// A value the allocation and chain functions return for "none".
inline constexpr int64_t kNoCluster = -1;

bool catCacheLoad(uint32_t cluster);
bool catCacheFlush();

bool SorvCAERead(uint32_t cluster, SorvCAE_t* out);
int64_t SorvCAEPrevGet(uint32_t cluster);
int64_t SorvCAENextGet(uint32_t cluster);
bool SorvCAESet(uint32_t cluster, const SorvCAE_t& e);
bool SorvCAEPrevSet(uint32_t cluster, uint32_t value);
bool SorvCAENextSet(uint32_t cluster, uint32_t value);
// Writes the entry to the card at once, then into the window.
bool SorvCAEWrite(uint32_t cluster, const SorvCAE_t& e);

// A free cluster (entry left unchanged: the caller links it), or -1. The
// search makes at most one round of the card.
int64_t SorvCAEAlloc();
bool SorvCAELink(uint32_t prev, uint32_t cluster, uint32_t tailMarker, bool flush);
int64_t SorvTClusterAlloc(uint32_t prev, bool flush);
int64_t SorvIClusterAlloc(uint32_t prev, bool flush);
int64_t SorvDClusterAlloc(uint32_t prev, bool flush);
bool SorvCAERecycle(uint32_t cluster, bool flush);
bool SorvCATRecycle(uint32_t cluster);
// Chain ends; walks stop after the cluster count (a cycle gives -1).
int64_t SorvChainFirst(uint32_t cluster);
int64_t SorvChainLast(uint32_t cluster);
int SorvClusterState(uint32_t cluster);
int SorvClusterKind(uint32_t cluster);
bool SorvCATBuild();
// zero: a zero sector of the caller's, or null for one of our own.
bool SorvClusterErase(uint32_t cluster, const uint8_t* zero);
bool SorvClusterKeyErase(uint32_t cluster, const uint8_t* zero);

}  // namespace tavrin

#endif  // SORV_SRC_CAT_H_
