// read_ahead.h: a read handle's look-ahead over a record's D-clusters. As a
// forward walk steps into a cluster, the device is asked to read the
// clusters that follow it side by side on the card as in its chain (a
// hint: the page cache fills while the handle copies and the caller cuts),
// so a card reader streams, while the handle itself reads each cluster's
// descriptor, frame entries and payloads into its data cache as it does
// without look-ahead: out of the page cache, copies of a cluster's size ran
// at 0.9 of plain 1 MiB reads where runs of 4 MiB read in one call ran at
// 0.65-0.7 (sorv/README.md, "Reading").
#ifndef SORV_SRC_READ_AHEAD_H_
#define SORV_SRC_READ_AHEAD_H_

#include <cstdint>

namespace tavrin {

// Bytes of the card a handle asks for ahead at most, whatever it was
// opened with.
inline constexpr uint64_t kReadAheadMaxBytes = 4u << 20;

class SorvReadAhead {
 public:
  // A look-ahead of as many whole clusters of `clusterSize` bytes as
  // `bytes` (at most kReadAheadMaxBytes) holds; fewer than two turn it off.
  void Configure(uint64_t bytes, uint32_t clusterSize);
  bool enabled() const { return maxClusters_ >= 2; }
  // A forward step into cluster c: asks the device for those of the
  // look-ahead's clusters after c, in its chain and side by side on the
  // card, that it was not asked for yet (each cluster once, so the read-ahead
  // stays the look-ahead's length in front of the walk).
  void Step(uint32_t c);
  // Forgets what was asked for (a seek).
  void Clear() { aheadFrom_ = aheadTo_ = 0; }

 private:
  uint32_t maxClusters_ = 0;
  uint32_t clusterSize_ = 0;
  // The card bytes asked for last: [aheadFrom_, aheadTo_).
  uint64_t aheadFrom_ = 0;
  uint64_t aheadTo_ = 0;
};

}  // namespace tavrin

#endif  // SORV_SRC_READ_AHEAD_H_
