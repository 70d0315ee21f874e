// Conversion of a received segment file (frame records, see frame_record.h)
// into an AVI file with H.264 video and 8 kHz µ-law audio, named
// FinalAviName(start, end) in the segment file's folder. The writer works in
// a private folder (ConversionOutput), so overlapping conversions never
// touch each other's files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

class FileWriter;

struct ConversionOptions {
  int width = 768;
  int height = 576;
  int fps = 15;
  int param = 0x50000;
  // A conversion whose frame takes longer than this is given up, and the
  // other conversions of the same receiver with it (they share the flag).
  int frameTimeoutSeconds = 5;
};

// Converts `tmpPath`. True when at least one frame was converted, the writer
// started, and the finished file is in place under its final name (returned
// in *finalPath). False leaves nothing of the output behind (and `tmpPath`
// as it was); *writeError (when given) is then the errno of a write that
// failed, 0 when the conversion failed for another reason. `abortFlag` is
// shared by the conversions of one receiver. `writerFactory` (tests)
// replaces the AVI writer.
bool Covert2AVI(const std::string& tmpPath, int64_t start, int64_t end,
                const std::shared_ptr<std::atomic<bool>>& abortFlag,
                std::string* finalPath = nullptr, const ConversionOptions& options = {},
                std::unique_ptr<FileWriter> (*writerFactory)() = nullptr, int* writeError = nullptr);

}  // namespace tavrin
