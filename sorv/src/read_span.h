// read_span.h: a read handle's look-ahead over a record's D-clusters. A run
// of clusters that follow each other on the card as in their chain is read
// in one call, descriptors, frame entries and payloads together, and the
// handle's reads of those clusters are served from it. Only closed clusters
// no writer holds are kept (their bytes no longer change); a run stops at
// the first other one. Two runs are filled in turn, and the one a frame view
// was last handed out from is never the one refilled, so a view lives
// through the next frame's read as the data cache's do.
#ifndef SORV_SRC_READ_SPAN_H_
#define SORV_SRC_READ_SPAN_H_

#include <cstdint>
#include <memory>

namespace tavrin {

// Bytes a run may hold at most, whatever the handle was opened with.
inline constexpr uint64_t kReadSpanMaxBytes = 4u << 20;

class SorvReadSpans {
 public:
  SorvReadSpans() = default;
  SorvReadSpans(const SorvReadSpans&) = delete;
  SorvReadSpans& operator=(const SorvReadSpans&) = delete;
  ~SorvReadSpans();

  // Runs of as many whole clusters of `clusterSize` bytes as `bytes` (at
  // most kReadSpanMaxBytes) holds; fewer than two turns the look-ahead off.
  void Configure(uint64_t bytes, uint32_t clusterSize);
  bool enabled() const { return maxClusters_ >= 2; }
  // True when a run holds [addr, addr + len).
  bool Holds(uint64_t addr, uint64_t len) const { return Find(addr, len) >= 0; }
  // Copies [addr, addr + len) from a run; false when none holds it all.
  bool Copy(uint64_t addr, void* buf, uint64_t len) const;
  // [addr, addr + len) in a run, kept until a view from the other run has
  // been handed out and a run read after it; null when none holds it.
  const uint8_t* View(uint64_t addr, uint64_t len);
  // Reads the run of clusters from `first` on; false when it holds none of
  // them (the caller then reads the card itself). After a run that failed
  // or kept nothing, no more are read until Clear: a record of open
  // clusters would otherwise read each many times.
  bool Fill(uint32_t first);
  // Forgets what the runs hold (their bytes stay for a view handed out).
  void Clear();

 private:
  struct Run {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t capacity = 0;
    uint64_t addr = 0;
    uint64_t len = 0;  // 0: holds nothing
  };
  int Find(uint64_t addr, uint64_t len) const;
  void ReleaseRuns();

  Run runs_[2];
  int viewed_ = -1;  // the run the last view came from
  bool stalled_ = false;
  uint32_t maxClusters_ = 0;
  uint32_t clusterSize_ = 0;
};

// Frees the buffers closed handles left for the next one (at unmount).
void SorvReadSpansReleaseSpares();

}  // namespace tavrin

#endif  // SORV_SRC_READ_SPAN_H_
