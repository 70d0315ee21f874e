// Packets any sender at the call's address can send at will, 1,000 a second
// beside a live camera: each line they provoke in the engine trace is
// written at most the sampler's lines a minute, however many packets come,
// and the trace of a minute stays under 100 KB.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_rotation.h"
#include "base/log_sampler.h"
#include "engine/trace.h"
#include "engine/video_channel.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCameraSsrc = 0x1234;
constexpr int64_t kFrameMs = 40;
constexpr uint32_t kFrameTicks = 3600;
constexpr int kKeyEvery = 50;  // pictures: a key picture every 2 s
constexpr int kFloodPerSecond = 1000;
constexpr int kFloodPackets = 10000;

class DroppingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// A receiving channel fed one picture of one packet every kFrameMs by a
// camera, with a key picture every kKeyEvery.
class FloodedReceiver {
 public:
  FloodedReceiver() {
    EXPECT_EQ(channel_.RegisterSendTransport(&transport_), 0);
    EXPECT_EQ(channel_.RegisterExternalDecoder(96, &decoder_), 0);
    EXPECT_EQ(channel_.SetNackStatus(true), 0);
    EXPECT_EQ(channel_.StartReceive(), 0);
  }
  ~FloodedReceiver() { channel_.Shutdown(); }

  // One millisecond: the camera's picture when one is due, `stray`, and
  // the channel's processing every 10 ms.
  void Millisecond(const std::function<void(FloodedReceiver&)>& stray) {
    if (ms_ % kFrameMs == 0) {
      const uint8_t nal = pictures_ % kKeyEvery == 0 ? 0x65 : 0x41;
      const Bytes p = NalPacket(kCameraSsrc, seq_, timestamp_, nal);
      channel_.ReceivedRtpPacket(p.data(), p.size());
      ++seq_;
      timestamp_ += kFrameTicks;
      ++pictures_;
    }
    stray(*this);
    if (ms_ % 10 == 0) channel_.Process();
    clock_.AdvanceMs(1);
    ++ms_;
  }
  void Rtp(const Bytes& p) { channel_.ReceivedRtpPacket(p.data(), p.size()); }
  void Rtcp(const Bytes& p) { channel_.ReceivedRtcpPacket(p.data(), p.size()); }
  // The camera's next sequence number and timestamp.
  uint16_t seq() const { return seq_; }
  uint32_t timestamp() const { return timestamp_; }
  std::mt19937& random() { return random_; }

 private:
  rtc::ScopedFakeClock clock_;
  DroppingTransport transport_;
  ShowingDecoder decoder_;
  VideoChannel channel_{1, true, nullptr};
  std::mt19937 random_{7};
  uint16_t seq_ = 100;
  uint32_t timestamp_ = 90000;
  int pictures_ = 0;
  int64_t ms_ = 0;
};

std::string ReadTraceFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct FloodRow {
  const char* what;
  std::function<void(FloodedReceiver&)> stray;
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
  const fs::path dir = fs::temp_directory_path() / ("video_log_flood_" + std::to_string(getpid()));
  fs::create_directories(dir);
  Trace::SetLevelFilter(kEngineTraceFilter);
  for (const FloodRow& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path file = dir / "trace.txt";
    fs::remove(file);
    ASSERT_TRUE(Trace::SetTraceFile(file.string()));
    LogSampler::ResetAll();
    {
      FloodedReceiver receiver;
      for (int i = 0; i < kFloodPackets * 1000 / kFloodPerSecond; ++i) receiver.Millisecond(row.stray);
    }
    Trace::SetTraceFile("");
    const std::string text = ReadTraceFile(file);
    for (const char* line : row.lines) {
      EXPECT_GE(Occurrences(text, line), 1u) << line << " not reached";
      EXPECT_LE(Occurrences(text, line), LogSampler::kPerWindow) << line;
    }
    // Within one sampling window: all a minute of it writes, whatever line
    // it reaches.
    EXPECT_LT(text.size(), 100u * 1000);
    std::printf("%s, %d a second for %d s: %zu bytes of trace\n", row.what, kFloodPerSecond,
                kFloodPackets / kFloodPerSecond, text.size());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::webrtc
