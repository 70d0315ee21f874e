// card_builder.h: test helpers that lay recordings onto a formatted test
// card through the library's record layer (months, hours, segments, data
// clusters with frames), so recovery, check and clock tests can craft the
// states a cut leaves; and a capture of the library's log lines.
#ifndef SORV_SRC_CARD_BUILDER_H_
#define SORV_SRC_CARD_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sorv.h"

namespace tavrin {

// Microseconds of a UTC calendar time.
SorvTime_t UtcUs(int year, int month, int day, int hour, int minute = 0, int second = 0);
// A recording morning most card tests start from.
inline const SorvTime_t kJan = UtcUs(2024, 1, 10, 8);

struct BuiltSegment {
  uint32_t t = 0, slot = 0, i = 0, j = 0;
  SorvSIE_t sie{};
  std::vector<uint32_t> clusters;  // data clusters in chain order
  SorvDCD_t dcd{};                 // the current (last) cluster's descriptor, as the writer holds it
  std::vector<SorvFrameHead_t> frames;
};

// Lays recordings the way the writer does, one step per call. Needs a
// mounted, formatted card. Failures fail the running test.
class CardBuilder {
 public:
  // Opens a segment at start: makes the month, the hour and the index slot
  // as needed, and a first data cluster.
  BuiltSegment Open(uint8_t chan, SorvTime_t start, uint8_t dataType = 0, uint32_t attr = 1);
  // Adds a frame of len bytes (payload then its entry); moves to a new data
  // cluster when it does not fit. The data cluster's descriptor stays open.
  void Frame(BuiltSegment* seg, SorvTime_t pts, uint32_t len, uint8_t type = 1);
  // Closes the last data cluster and the segment.
  void Close(BuiltSegment* seg);
  // Writes a full segment of n frames, len bytes each, step us apart.
  BuiltSegment Segment(uint8_t chan, SorvTime_t start, int n, uint32_t len, SorvTime_t step = 40000);

  uint8_t stamp = 7;

 private:
  void NewDCluster(BuiltSegment* seg, SorvTime_t pts);
};

// The payload byte at offset k of a frame with this PTS.
uint8_t PayloadByte(SorvTime_t pts, uint32_t k);

// Collects the library's log lines while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  bool Has(const std::string& part) const;
  // Lines of the check that report a fault.
  std::vector<std::string> CheckFaults() const;
  void Clear() { lines_.clear(); }

 private:
  static void Sink(uint32_t level, const char* line, void* ctx);
  std::vector<std::string> lines_;
  uint32_t oldLevel_;
};

}  // namespace tavrin

#endif  // SORV_SRC_CARD_BUILDER_H_
