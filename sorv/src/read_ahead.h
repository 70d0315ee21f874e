// read_ahead.h: a read handle's look-ahead over a record's D-clusters. As a
// forward walk steps into a cluster, the device is asked to read the
// clusters that follow it side by side on the card as in its chain (a
// hint: the page cache fills while the handle copies and the caller cuts),
// so a card reader streams, while the handle itself reads each cluster's
// descriptor, frame entries and payloads into its data cache as it does
// without look-ahead: out of the page cache, copies of a cluster's size ran
// at 0.9 of plain 1 MiB reads where runs of 4 MiB read in one call ran at
// 0.65-0.7 (sorv/README.md, "Reading"). While the walk's payload reads
// all find their bytes in memory (a card image read before), it asks for
// nothing: a hint over cached pages still walks every page, about a sixth
// of the time of copying them; the first read that would wait turns the
// hints on for the rest of the walk (until a seek).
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
  // Whether a payload read should first try memory alone (SorvReadCached).
  bool TryMemoryFirst() const { return enabled() && inMemory_; }
  // A payload read of cluster c had to wait for the card: hints from now
  // on, starting with the clusters after c.
  void NoteWait(uint32_t c);
  // Forgets what was asked for (a seek).
  void Clear() {
    aheadFrom_ = aheadTo_ = 0;
    inMemory_ = true;
  }

 private:
  uint32_t maxClusters_ = 0;
  uint32_t clusterSize_ = 0;
  // The card bytes asked for last: [aheadFrom_, aheadTo_).
  uint64_t aheadFrom_ = 0;
  uint64_t aheadTo_ = 0;
  // Every payload read since the last Clear found its bytes in memory.
  bool inMemory_ = true;
};

}  // namespace tavrin

#endif  // SORV_SRC_READ_AHEAD_H_
