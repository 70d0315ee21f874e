/*
 * Builds test inputs for one recorded segment from pictures encoded once and cached.
 * MakeSegmentFrames turns each picture into a video frame record, optionally followed by a
 * synthetic audio frame. SegmentFileBytes and WireBytes then lay those frames out either as packed
 * record plus data, or as ML headers and MN packets. PutBe supplies the big-endian fields that
 * AppendMl and AppendMn write.
 */
#include "client/download/segment_file_fixture.h"

#include <fstream>
#include <mutex>

#include "sdk/media/avi_test_support.h"

namespace tavrin::testing {
namespace {

// Appends the low `bytes` bytes of value, most significant first; value 0x0102 with bytes 4 gives
// 00 00 01 02.
void PutBe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Encodes only when more pictures are asked for than are cached, so smaller requests reuse the
// earlier encoding; the mutex lets tests on several threads share it.
const std::vector<std::vector<NalUnit>>& Pictures(int count) {
  static std::mutex lock;
  static std::vector<std::vector<NalUnit>> cache;
  std::lock_guard<std::mutex> guard(lock);
  if (static_cast<int>(cache.size()) < count) cache = EncodePictures(768, 576, count);
  return cache;
}

}  // namespace

std::vector<SegmentFrame> MakeSegmentFrames(int64_t startSeconds, int pictures, bool audio) {
  const auto& encoded = Pictures(pictures);
  std::vector<SegmentFrame> frames;
  for (int i = 0; i < pictures; ++i) {
    SegmentFrame video;
    for (const NalUnit& unit : encoded[i]) video.data.insert(video.data.end(), unit.begin(), unit.end());
    // A picture counts as key when it has more than one unit and its first unit's header byte
    // (after a four-byte start code) has type 7 in its low five bits.
    const bool key = encoded[i].size() > 1 && encoded[i][0].size() > 4 && (encoded[i][0][4] & 0x1f) == 7;
    // Timestamps are in microseconds, 66666 apart (about 15 per second); picture 3 from
    // startSeconds 10 gets 10000000 + 199998.
    video.record.PTS = static_cast<uint64_t>(startSeconds) * 1000000 + static_cast<uint64_t>(i) * 66666;
    video.record.Len = static_cast<uint32_t>(video.data.size());
    video.record.Type = key ? kFrameTypeKey : 2;
    frames.push_back(video);
    if (audio) {
      SegmentFrame sound;
      sound.data.assign(160, 0);
      // Bytes vary with position and picture index and stay within 0x80..0xBF.
      for (size_t k = 0; k < sound.data.size(); ++k) sound.data[k] = static_cast<uint8_t>(0x80 + (k * 7 + i) % 64);
      // One millisecond after its picture, so the audio sorts after it.
      sound.record.PTS = video.record.PTS + 1000;
      sound.record.Len = 160;
      sound.record.Type = kFrameTypeAudio;
      frames.push_back(sound);
    }
  }
  return frames;
}

std::vector<uint8_t> SegmentFileBytes(const std::vector<SegmentFrame>& frames) {
  std::vector<uint8_t> out;
  for (const SegmentFrame& frame : frames) {
    uint8_t head[kFrameRecordSize];
    PackFrameRecord(frame.record, head);
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
  }
  return out;
}

// Header layout, big-endian: "ML", 4-byte kind, 8 zero bytes, 8-byte PTS, 4-byte Len, 4-byte Attr,
// 1-byte Type, 7 zero bytes, 38 bytes in all.
void AppendMl(std::vector<uint8_t>& out, uint32_t kind, const FrameRecord& record) {
  out.push_back('M');
  out.push_back('L');
  PutBe(out, kind, 4);
  PutBe(out, 0, 8);
  PutBe(out, record.PTS, 8);
  PutBe(out, record.Len, 4);
  PutBe(out, record.Attr, 4);
  out.push_back(record.Type);
  PutBe(out, 0, 7);
}

// A zero length writes only the 6-byte head, "MN" and the length.
void AppendMn(std::vector<uint8_t>& out, const uint8_t* data, int32_t len) {
  out.push_back('M');
  out.push_back('N');
  PutBe(out, static_cast<uint32_t>(len), 4);
  if (len > 0) out.insert(out.end(), data, data + len);
}

// Only the very first frame can carry kind 1; 10000 data bytes with maxPacket 4096 become packets
// of 4096, 4096 and 1808, and a frame with no data gets a header alone.
std::vector<uint8_t> WireBytes(const std::vector<SegmentFrame>& frames, bool newSegment, size_t maxPacket) {
  std::vector<uint8_t> out;
  bool first = true;
  for (const SegmentFrame& frame : frames) {
    AppendMl(out, first && newSegment ? 1 : 0, frame.record);
    first = false;
    for (size_t at = 0; at < frame.data.size(); at += maxPacket) {
      const size_t n = std::min(maxPacket, frame.data.size() - at);
      AppendMn(out, frame.data.data() + at, static_cast<int32_t>(n));
    }
  }
  return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrin::testing
