/*
 * Builds test SD card images using only the sorv library. The constructor creates a sparse file of
 * the requested size, mounts it as drive 0 through the SORV_DRIVES variable, quick-formats it and
 * unmounts it. Tests then call Mount, write segments with WriteSegment and call Unmount. Mount
 * sets SORV_DRIVES before SorvInitialize, since the library finds the image by drive number.
 * SyntheticFrames and H264Frames build frame lists for WriteSegment, and TotalBytes sums their
 * payload lengths.
 */
#include "client/sdcard/sd_card_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "client/download/segment_file_fixture.h"

namespace tavrin::testing {

// Joins the entries with ':' so drive n is entries[n], e.g. {"/a", "/b"} gives "/a:/b". Any
// earlier value is overwritten.
void SetSorvDrives(const std::vector<std::string>& entries) {
  std::string list;
  for (size_t i = 0; i < entries.size(); ++i) list += (i ? ":" : "") + entries[i];
  setenv("SORV_DRIVES", list.c_str(), 1);
}

SdCardImage::SdCardImage(const std::string& path, uint64_t bytes, uint32_t secPerCluster) : path_(path) {
  // If open or ftruncate fails, ok_ stays false and no format is tried. ftruncate grows the file
  // without writing data, so the image stays sparse.
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  if (fd < 0) return;
  const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  if (!sized) return;
  Mount();  // a blank card does not mount, but the drive is open for the format
  ok_ = SorvFormat(SORV_FORMAT_QUICK, 512, secPerCluster, 0) == SORV_OK;
  Unmount();
}

// The image file is removed when the fixture goes away, whether or not the format succeeded.
SdCardImage::~SdCardImage() { unlink(path_.c_str()); }

int SdCardImage::Mount() {
  SetSorvDrives({path_});
  SorvAppointDevNO(0);
  SorvConfig_t config{};
  return SorvInitialize(&config);
}

void SdCardImage::Unmount() { SorvShutdown(0); }

bool SdCardImage::WriteSegment(const std::vector<SdTestFrame>& frames) {
  uint32_t handle = 0;
  if (SorvWriteStart(&handle, 0, 16, 0, nullptr, 0) != SORV_OK) return false;
  bool ok = true;
  for (const SdTestFrame& frame : frames) {
    SorvFrameHead_t head = frame.head;
    // The head is copied because SorvWrite takes a non-const pointer. A failed frame does not end
    // the loop: the rest are still written and the segment is still stopped before false is
    // returned.
    if (SorvWrite(handle, &head, const_cast<uint8_t*>(frame.data.data()), nullptr, 0, 0) != SORV_OK) ok = false;
  }
  return SorvWriteStop(handle) == SORV_OK && ok;
}

std::vector<SdTestFrame> SyntheticFrames(uint64_t start, const std::vector<uint32_t>& lengths,
                                         const std::vector<uint8_t>& types) {
  std::vector<SdTestFrame> frames;
  for (size_t i = 0; i < lengths.size(); ++i) {
    SdTestFrame f;
    // Timestamps step by 40000 from start, e.g. start 1000000 gives 1000000, 1040000, 1080000.
    f.head.PTS = start + i * 40000;
    f.head.Len = lengths[i];
    f.head.Attr = 1;
    // Frames with no entry in types default to Type 2.
    f.head.Type = i < types.size() ? types[i] : 2;
    // The fill byte cycles with the index, 0x40 + i % 32, e.g. frame 33 is filled with 0x41.
    f.data.assign(lengths[i], static_cast<uint8_t>(0x40 + i % 32));
    // Video begins with a start code; audio is µ-law bytes only.
    if (f.head.Type != 4 && f.data.size() >= 5) {
      // Only frames of at least 5 bytes get the 00 00 00 01 start code. The fifth byte is 0x65 for
      // Type 1 and 0x41 otherwise; shorter frames keep only fill bytes.
      f.data[0] = f.data[1] = f.data[2] = 0;
      f.data[3] = 1;
      f.data[4] = f.head.Type == 1 ? 0x65 : 0x41;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<SdTestFrame> H264Frames(uint64_t start, int pictures) {
  std::vector<SdTestFrame> frames;
  // MakeSegmentFrames takes whole seconds, so each PTS has that whole-second base removed and
  // start added back. For example, start 2500000 gives startSeconds 2, and a record at 2040000
  // becomes 2540000.
  const uint64_t startSeconds = start / 1000000;
  for (const SegmentFrame& s : MakeSegmentFrames(static_cast<int64_t>(startSeconds), pictures, true)) {
    SdTestFrame f;
    f.head.PTS = s.record.PTS - startSeconds * 1000000 + start;
    f.head.Len = s.record.Len;
    f.head.Type = static_cast<uint8_t>(s.record.Type);
    f.head.Attr = 1;
    f.data = s.data;
    frames.push_back(std::move(f));
  }
  return frames;
}

uint64_t TotalBytes(const std::vector<SdTestFrame>& frames) {
  uint64_t total = 0;
  for (const SdTestFrame& f : frames) total += f.head.Len;
  return total;
}

}  // namespace tavrin::testing
