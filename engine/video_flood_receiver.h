// Test helpers for log floods on the video receive path: a receiving channel
// fed by a camera one picture of one packet every kFrameMs (a key picture
// every kKeyEvery), beside whatever a stray sender sends each millisecond,
// and the engine trace such a flood writes. The channel decodes with the
// decoder it is given, so the codec's own tests can flood the real one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fake_clock.h"
#include "base/log_rotation.h"
#include "base/log_sampler.h"
#include "engine/trace.h"
#include "engine/video_channel.h"
#include "engine/video_test_stream.h"

namespace tavrin::webrtc::video_flood {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kCameraSsrc = 0x1234;
inline constexpr int64_t kFrameMs = 40;
inline constexpr uint32_t kFrameTicks = 3600;
inline constexpr uint32_t kTicksPerMs = 90;
inline constexpr int kKeyEvery = 50;  // pictures: a key picture every 2 s

class DroppingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// The camera's payload for its picture `index` (key or not, as the index
// says): by default a NAL header and filler, which a real decoder refuses.
using CameraPayload = std::function<Bytes(int index, bool key)>;

inline Bytes FillerPayload(int, bool key) {
  Bytes payload = {static_cast<uint8_t>(key ? 0x65 : 0x41)};
  payload.insert(payload.end(), 200, 0x5A);
  return payload;
}

class FloodedReceiver {
 public:
  explicit FloodedReceiver(VideoDecoder& decoder, CameraPayload camera = FillerPayload)
      : camera_(std::move(camera)) {
    EXPECT_EQ(channel_.RegisterSendTransport(&transport_), 0);
    EXPECT_EQ(channel_.RegisterExternalDecoder(96, &decoder), 0);
    EXPECT_EQ(channel_.SetNackStatus(true), 0);
    EXPECT_EQ(channel_.StartReceive(), 0);
  }
  ~FloodedReceiver() { channel_.Shutdown(); }

  // One millisecond: the camera's picture when one is due, `stray`, and
  // the channel's processing every 10 ms.
  void Millisecond(const std::function<void(FloodedReceiver&)>& stray) {
    if (ms_ % kFrameMs == 0) {
      const Bytes p = PayloadPacket(kCameraSsrc, seq_, timestamp_, camera_(pictures_, pictures_ % kKeyEvery == 0), true);
      channel_.ReceivedRtpPacket(p.data(), p.size());
      ++seq_;
      lastTimestamp_ = timestamp_;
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
  // A one-packet picture of the camera's SSRC in the camera's sequence: it
  // takes the next sequence number, and a timestamp between the camera's
  // last picture and its next (one per millisecond).
  void InSequencePicture(const Bytes& payload) {
    Rtp(PayloadPacket(kCameraSsrc, seq_++, lastTimestamp_ + kTicksPerMs * static_cast<uint32_t>(ms_ % kFrameMs) + 1,
                  payload, true));
  }
  // The camera's next sequence number and timestamp.
  uint16_t seq() const { return seq_; }
  uint32_t timestamp() const { return timestamp_; }
  std::mt19937& random() { return random_; }

 private:
  rtc::ScopedFakeClock clock_;
  DroppingTransport transport_;
  CameraPayload camera_;
  VideoChannel channel_{1, true, nullptr};
  std::mt19937 random_{7};
  uint16_t seq_ = 100;
  uint32_t timestamp_ = 90000;
  uint32_t lastTimestamp_ = 90000;
  int pictures_ = 0;
  int64_t ms_ = 0;
};

using Stray = std::function<void(FloodedReceiver&)>;

// The engine trace (at the program's level filter) of `ms` milliseconds of
// a camera's stream with `stray` beside it, every sampler starting afresh.
inline std::string TraceOfFlood(VideoDecoder& decoder, const Stray& stray, int ms,
                                CameraPayload camera = FillerPayload) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("video_flood_trace_" + std::to_string(getpid()) + ".txt");
  fs::remove(file);
  Trace::SetLevelFilter(kEngineTraceFilter);
  EXPECT_TRUE(Trace::SetTraceFile(file.string()));
  LogSampler::ResetAll();
  {
    FloodedReceiver receiver(decoder, std::move(camera));
    for (int i = 0; i < ms; ++i) receiver.Millisecond(stray);
  }
  Trace::SetTraceFile("");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(file);
  return text.str();
}

// The lines of `text` holding `what`, and their bytes.
struct LinesOf {
  size_t lines = 0;
  size_t bytes = 0;
};
inline LinesOf Lines(const std::string& text, const std::string& what) {
  LinesOf found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (std::string_view(text).substr(start, end - start).find(what) != std::string_view::npos) {
      ++found.lines;
      found.bytes += end - start;
    }
    start = end;
  }
  return found;
}

}  // namespace tavrin::webrtc::video_flood
