// Test fixture: a recorded segment made of real H.264 pictures from our
// encoder (768x576) and µ-law audio frames, as frame records, as the bytes
// of a segment file, and as the device's ML/MN wire stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/download/frame_record.h"

namespace tavrin::testing {

struct SegmentFrame {
  FrameRecord record;
  std::vector<uint8_t> data;
};

// `pictures` video frames at 15 fps from `startSeconds` (the first an IDR
// behind SPS and PPS, Type 1), each followed by a 160-byte audio frame
// (Type 4) when `audio` is set.
std::vector<SegmentFrame> MakeSegmentFrames(int64_t startSeconds, int pictures, bool audio);
// The frames as a segment file: record, data, record, data...
std::vector<uint8_t> SegmentFileBytes(const std::vector<SegmentFrame>& frames);
// The frames as the device sends them: per frame an ML header (kind 1 for
// the first frame when `newSegment`) and its data in MN packets of at most
// `maxPacket` bytes.
std::vector<uint8_t> WireBytes(const std::vector<SegmentFrame>& frames, bool newSegment,
                               size_t maxPacket = 4096);
void AppendMl(std::vector<uint8_t>& out, uint32_t kind, const FrameRecord& record);
void AppendMn(std::vector<uint8_t>& out, const uint8_t* data, int32_t len);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tavrin::testing
