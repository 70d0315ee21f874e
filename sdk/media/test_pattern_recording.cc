/*
 * Encodes a test-pattern clip with the H.264 encoder and writes it into one file through the AVI
 * writer. A fake wall clock advances frame by frame, so the writer names the file by start and
 * length. Each encoded unit goes from the collecting callback into the writer in the order the
 * encoder produced it.
 */
#include "sdk/media/test_pattern_recording.h"

#include "engine/capture_test_pattern.h"
#include "engine/i420_video_frame.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_encoder.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/avi_writer.h"

namespace tavrin::testing {

std::string TestPatternRecordingName(const TestPatternRecording& r) {
  // For start 1700000000 and 60 seconds this gives 1700000000-60.avi.
  return std::to_string(r.start) + "-" + std::to_string(r.seconds) + ".avi";
}

bool WriteTestPatternRecording(const std::string& dir, const TestPatternRecording& r) {
  using namespace webrtc;
  if (r.seconds <= 0 || r.fps <= 0) return false;
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(r.width);
  codec.height = static_cast<uint16_t>(r.height);
  codec.startBitrate = 300;
  codec.maxBitrate = 600;
  codec.maxFramerate = static_cast<uint8_t>(r.fps);
  H264Encoder encoder;
  webrtc::testing::CollectingEncodeCallback out;
  encoder.RegisterEncodeCompleteCallback(&out);
  if (encoder.InitEncode(&codec, 1, 1200) != 0) return false;

  FakeAviWallClock wall(r.start);
  AVIWriter writer(false, true, &wall);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  // The whole recording goes into one file: its limit is past its length.
  if (writer.Start(dir, r.seconds + 3600, r.width, r.height, r.fps, 300) != 0) return false;
  I420VideoFrame frame;
  bool ok = true;
  // Frame i belongs to second start + i / fps, so at 5 fps frames 0..4 fall in second start and
  // frames 5..9 in start + 1. Its ms is i * 1000 / fps, so frame 7 gets 1400.
  for (int i = 0; i < r.seconds * r.fps && ok; ++i) {
    const int64_t second = r.start + i / r.fps;
    wall.Set(second);
    const uint32_t ms = static_cast<uint32_t>(static_cast<int64_t>(i) * 1000 / r.fps);
    ok = CaptureTestPattern::Draw(frame, r.width, r.height, static_cast<uint32_t>(second), ms, true);
    const size_t before = out.units.size();
    ok = ok && encoder.Encode(frame, nullptr, nullptr) == 0;
    // Writes only the units this Encode call appended, however many there are.
    for (size_t u = before; ok && u < out.units.size(); ++u) {
      const webrtc::testing::EncodedUnit& unit = out.units[u];
      writer.WriteVideo(unit.bytes.data(), static_cast<int>(unit.bytes.size()), unit.frameType);
    }
  }
  encoder.Release();
  wall.Set(r.start + r.seconds);
  return writer.Stop(r.start + r.seconds) == 0 && ok;
}

}  // namespace tavrin::testing
