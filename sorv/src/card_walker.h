// card_walker.h: an independent reading of a card image for tests: it
// decodes the header, the first table copy and the recording tree straight
// from the bytes (not through the library) and accounts for every cluster.
#ifndef SORV_SRC_CARD_WALKER_H_
#define SORV_SRC_CARD_WALKER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct WalkResult {
  bool ok = false;           // the tree could be walked
  std::string fault;         // the first inconsistency found
  uint32_t clusters = 0;     // cluster count
  uint32_t reserved = 0;     // header, table copies, black box
  uint32_t reachable = 0;    // month, index and data clusters reached
  uint32_t free = 0;
  uint32_t bad = 0;
  // A cluster reached twice, or a chain running through a free cluster:
  // deleting one recording would then free another's data.
  bool crossed = false;
  // Clusters neither free, bad, reserved nor reachable.
  int64_t Unaccounted() const {
    return int64_t{clusters} - reserved - reachable - free - bad;
  }
};

// Walks the image; no cluster may be reached twice.
WalkResult WalkCard(const std::vector<uint8_t>& image);

}  // namespace tavrin

#endif  // SORV_SRC_CARD_WALKER_H_
