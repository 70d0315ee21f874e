// Test fixture: sparse card images made only through libsorv's exports
// (format and writer), reached by drive number through SORV_DRIVES.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorv.h"

namespace tavrin::testing {

struct SdTestFrame {
  SorvFrameHead_t head{};
  std::vector<uint8_t> data;
};

// Points SORV_DRIVES at `entries` (drive n is entries[n]).
void SetSorvDrives(const std::vector<std::string>& entries);

// A sparse image file formatted by the library; left unmounted.
class SdCardImage {
 public:
  SdCardImage(const std::string& path, uint64_t bytes, uint32_t secPerCluster = 745);
  ~SdCardImage();
  SdCardImage(const SdCardImage&) = delete;
  SdCardImage& operator=(const SdCardImage&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // Mounts the image as drive 0 (SORV_DRIVES changes for the call).
  int Mount();
  // Writes one segment of channel 0 and closes it. False on any error.
  bool WriteSegment(const std::vector<SdTestFrame>& frames);
  void Unmount();

 private:
  std::string path_;
  bool ok_ = false;
};

// Video frames starting with a start code (Type 1 first, then 2) and audio
// frames (Type 4) of `lengths` bytes, 40 ms apart from `start`.
std::vector<SdTestFrame> SyntheticFrames(uint64_t start, const std::vector<uint32_t>& lengths,
                                         const std::vector<uint8_t>& types);
// Real H.264 pictures (768x576, 15 fps, a key frame first) each followed by a
// 160-byte µ-law frame, from `start`.
std::vector<SdTestFrame> H264Frames(uint64_t start, int pictures);
uint64_t TotalBytes(const std::vector<SdTestFrame>& frames);

}  // namespace tavrin::testing
