// Writes received RTP and RTCP packets to a file in the rtpdump format
// (text line "#!rtpplay1.0 0.0.0.0/0", a 16-byte file header, then per
// packet an 8-byte record header: length, packet length, milliseconds since
// the start). Writing stops by itself after kMaxDurationMs. Not thread-safe:
// the channel calls it under its lock.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrin::webrtc {

class VideoRtpDump {
 public:
  static constexpr int64_t kMaxDurationMs = 5 * 60 * 1000;
  static constexpr size_t kMaxPacketSize = 65535 - 8;

  VideoRtpDump() = default;
  VideoRtpDump(const VideoRtpDump&) = delete;
  VideoRtpDump& operator=(const VideoRtpDump&) = delete;
  ~VideoRtpDump() { Stop(); }

  bool Start(const std::string& path, int64_t nowMs);
  void Stop();
  bool active() const { return file_ != nullptr; }
  void Write(const uint8_t* data, size_t len, bool rtcp, int64_t nowMs);

 private:
  std::FILE* file_ = nullptr;
  int64_t startMs_ = 0;
};

}  // namespace tavrin::webrtc
