// Packets any sender at the call's address can send at will, 1,000 a second
// beside a live camera: each line they provoke in the engine trace is
// written at most the sampler's lines a minute, however many packets come,
// and the trace of a minute stays under 100 KB.
// (The same flood with the real H.264 decoder, whose lines these strays
// reach too, is in the codec's tests: the engine does not link it.)
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/log_sampler.h"
#include "engine/video_flood_receiver.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc::video_flood {
namespace {

constexpr int kFloodPerSecond = 1000;
constexpr int kFloodPackets = 10000;

struct FloodRow {
  const char* what;
  Stray stray;
  std::vector<const char*> lines;  // the sites it reaches, by their text
};

TEST(VideoLogFloodTest, EachSiteWritesTheSamplersLinesAMinute) {
  const auto offTimelineKey = [](FloodedReceiver& r) {
    r.Rtp(NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + 7000), r.timestamp() + (1u << 30), 0x65));
  };
  const auto rtcpPastItsEnd = [](FloodedReceiver& r) { r.Rtcp({0x80, 200, 0x00, 0x20, 0, 0, 0, 1}); };
  // Strays sharing the timestamp of the camera's next quarter second, in
  // sequence numbers ahead of it: four big frames a second.
  const auto sharedTimestamp = [](FloodedReceiver& r) {
    const int by = static_cast<int>(r.random()() % 900) + 1;
    const uint32_t nextQuarter = (r.timestamp() / 22500 + 1) * 22500;
    r.Rtp(NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + by), nextQuarter, 0x41, false));
  };
  // Strays each with a timestamp of its own, within the timeline's window.
  const auto ownTimestamps = [](FloodedReceiver& r) {
    const int by = static_cast<int>(r.random()() % 400) + 1;
    const uint32_t ahead = r.random()() % (90 * 1500) + 1;
    r.Rtp(NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + by), r.timestamp() + ahead, 0x41, false));
  };
  // Strays each 300 sequence numbers past the last: a NACK list too long.
  const auto seqJumps = [by = 0](FloodedReceiver& r) mutable {
    by += 300;
    r.Rtp(NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + by), r.timestamp(), 0x41, false));
  };
  // Strays of the next whole second in sequence: more than a frame holds.
  const auto oneFullFrame = [k = 0](FloodedReceiver& r) mutable {
    const uint32_t nextSecond = (r.timestamp() / 90000 + 1) * 90000;
    r.Rtp(NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + 1 + k++ % 950), nextSecond, 0x41, false));
  };
  const auto oversized = [](FloodedReceiver& r) {
    Bytes p = NalPacket(kCameraSsrc, static_cast<uint16_t>(r.seq() + 1), r.timestamp(), 0x41, false);
    p.resize(p.size() + 1400, 0x5A);
    r.Rtp(p);
  };
  const FloodRow rows[] = {
      {"key-type packets of the live SSRC off the timeline", offTimelineKey, {"ParseRtpPacket: seq = "}},
      {"RTCP with a length past its end", rtcpPastItsEnd, {"received RTCP dropped"}},
      {"in-window strays sharing one timestamp",
       sharedTimestamp,
       {"PrintFrameInfo", "ExtractAndSetDecode: last decoded seq", "get frame from incomplete_frames_",
        "BIG IMAGE"}},
      {"in-window strays with timestamps of their own", ownTimestamps, {"jitter buffer full"}},
      {"in-window strays 300 sequence numbers apart", seqJumps, {"NACK list has grown too large"}},
      {"in-window strays filling one frame", oneFullFrame, {"Max number of packets per frame"}},
      {"packets larger than a packet record", oversized, {"exceeds the packet record"}},
  };
  for (const FloodRow& row : rows) {
    SCOPED_TRACE(row.what);
    ShowingDecoder decoder;
    const std::string text = TraceOfFlood(decoder, row.stray, kFloodPackets * 1000 / kFloodPerSecond);
    for (const char* line : row.lines) {
      EXPECT_GE(Lines(text, line).lines, 1u) << line << " not reached";
      EXPECT_LE(Lines(text, line).lines, LogSampler::kPerWindow) << line;
    }
    // Within one sampling window: all a minute of it writes, whatever line
    // it reaches.
    EXPECT_LT(text.size(), 100u * 1000);
    std::printf("%s, %d a second for %d s: %zu bytes of trace\n", row.what, kFloodPerSecond,
                kFloodPackets / kFloodPerSecond, text.size());
  }
}

}  // namespace
}  // namespace tavrin::webrtc::video_flood
