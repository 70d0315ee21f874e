// Cuts frames of H.264 (NAL units behind 00 00 00 01) into whole NAL units
// for a FileWriter. The last unit of a frame is held back until the next
// frame shows where it ends, so a unit may span frame records; every unit is
// written once, whole, with its start code, in stream order. Shared by the
// conversion of downloaded segments and of SD-card recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/media/avi_file_writer.h"

namespace tavrin {

class H264NalCutter {
 public:
  // A held-back unit may not grow past this; a longer one fails the frame.
  static constexpr size_t kMaxHeldBack = 4u << 20;

  // Cuts one frame and writes the units it completes. False when a write
  // failed or the held-back unit outgrew its bound.
  bool findAndSaveH264(FileWriter& writer, const uint8_t* data, int len);
  // Writes the held-back unit, if any (the end of the stream). False when
  // that write failed.
  bool Flush(FileWriter& writer);

  bool HasHeldBack() const { return !heldBack_.empty(); }
  // Units handed to the writer and accepted.
  int unitsWritten() const { return unitsWritten_; }

 private:
  bool WriteUnit(FileWriter& writer, const uint8_t* data, size_t len, const char* failText);

  std::vector<uint8_t> heldBack_;
  int unitsWritten_ = 0;
};

// Offset of the first 00 00 00 01 in data[from, len), or -1.
long FindStartCodeFrom(const uint8_t* data, size_t len, size_t from);

}  // namespace tavrin
