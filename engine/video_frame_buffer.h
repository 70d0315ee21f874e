// One frame of the jitter buffer: its session of packets while they arrive,
// then, after PrepareForDecode, the picture as Annex-B data with four-byte
// start codes. The buffer holds no picture bytes before that call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include "engine/video_session_info.h"

namespace tavrin::webrtc {

class VCMFrameBuffer {
 public:
  // Pictures above this size are still decoded; the trace notes them.
  static constexpr size_t kBigImageBytes = 30720;

  VCMFrameBuffer(uint32_t timestamp, int64_t firstArrivalMs)
      : timestamp_(timestamp), firstArrivalMs_(firstArrivalMs) {}

  int InsertPacket(std::unique_ptr<VCMPacket> packet, int64_t nowMs, int id);
  void PrepareForDecode(bool continuous, int id);

  VCMSessionInfo& session() { return session_; }
  const VCMSessionInfo& session() const { return session_; }
  uint32_t timestamp() const { return timestamp_; }
  int64_t ntpTimeMs() const { return ntpTimeMs_; }
  int64_t firstArrivalMs() const { return firstArrivalMs_; }
  int64_t latestPacketMs() const { return latestPacketMs_; }
  bool complete() const { return session_.complete(); }
  bool keyFrame() const { return session_.frameType() == kFrameKey; }
  bool missingFrame() const { return missingFrame_; }
  int retransmittedPackets() const { return retransmitted_; }
  const uint8_t* data() const { return buffer_.data(); }
  size_t length() const { return length_; }

 private:
  VCMSessionInfo session_;
  const uint32_t timestamp_;
  int64_t ntpTimeMs_ = 0;
  const int64_t firstArrivalMs_;
  int64_t latestPacketMs_ = 0;
  int retransmitted_ = 0;
  bool missingFrame_ = false;
  std::vector<uint8_t> buffer_;
  size_t length_ = 0;
};

}  // namespace tavrin::webrtc
