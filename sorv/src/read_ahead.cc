// read_ahead.cc: a read handle's read-ahead hints over whole D-clusters.
#include "read_ahead.h"

#include <algorithm>

#include "cat.h"
#include "work.h"

namespace tavrin {

void SorvReadAhead::Configure(uint64_t bytes, uint32_t clusterSize) {
  maxClusters_ = clusterSize == 0 ? 0 : static_cast<uint32_t>(std::min(bytes, kReadAheadMaxBytes) / clusterSize);
  clusterSize_ = clusterSize;
  Clear();
}

void SorvReadAhead::NoteWait(uint32_t c) {
  inMemory_ = false;
  Step(c);
}

void SorvReadAhead::Step(uint32_t c) {
  SorvWork_t* wk = SorvWorkGet();
  if (!enabled() || inMemory_ || !wk || clusterSize_ != wk->wkClusterSize || !SorvIsCluster(wk, c)) return;
  const uint64_t end = SorvClusterAddr(wk, c + 1);
  // Past c, on from what was asked for already when it holds c; afresh
  // after a seek or where the chain left the card's order.
  if (end <= aheadFrom_ || end > aheadTo_) aheadTo_ = end;
  aheadFrom_ = end;
  uint32_t last = static_cast<uint32_t>(aheadTo_ / clusterSize_) - 1;
  // Only as far as the chain goes on side by side: a cluster elsewhere is
  // asked for when the walk gets there.
  const uint64_t limit = uint64_t{c} + maxClusters_;
  while (last < limit && SorvIsCluster(wk, last + 1) && SorvCAENextGet(last) == int64_t{last} + 1) ++last;
  const uint64_t to = SorvClusterAddr(wk, last + 1);
  if (to > aheadTo_) SorvPrefetch(aheadTo_, to - aheadTo_);
  aheadTo_ = to;
}

}  // namespace tavrin
