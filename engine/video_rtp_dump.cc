/*
 * Records packets in rtpdump form. Start opens the file and writes its headers, and Write appends
 * one record per packet with the milliseconds since Start. Stop closes the file, either when
 * called or once kMaxDurationMs has passed.
 */
#include "engine/video_rtp_dump.h"

#include <sys/time.h>

namespace tavrin::webrtc {

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}

}  // namespace

bool VideoRtpDump::Start(const std::string& path, int64_t nowMs) {
  // Starting again first closes any file already open.
  Stop();
  if (path.empty()) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  startMs_ = nowMs;
  static const char kFirstLine[] = "#!rtpplay1.0 0.0.0.0/0\n";
  std::fwrite(kFirstLine, 1, sizeof(kFirstLine) - 1, file_);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  uint8_t header[16] = {};
  // Wall-clock seconds and microseconds, big-endian; the last eight header bytes stay zero.
  Put32(header, static_cast<uint32_t>(tv.tv_sec));
  Put32(header + 4, static_cast<uint32_t>(tv.tv_usec));
  std::fwrite(header, 1, sizeof(header), file_);
  return true;
}

void VideoRtpDump::Stop() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
}

void VideoRtpDump::Write(const uint8_t* data, size_t len, bool rtcp, int64_t nowMs) {
  if (file_ == nullptr || len > kMaxPacketSize) return;
  if (nowMs - startMs_ > kMaxDurationMs) {
    Stop();
    return;
  }
  uint8_t record[8];
  // The record length includes its own 8 bytes, so a 1200-byte RTP packet writes 1208 and 1200.
  // kMaxPacketSize keeps len + 8 within 16 bits.
  Put16(record, static_cast<uint32_t>(len + 8));
  // RTCP records carry a packet length of 0, as rtpdump readers expect.
  Put16(record + 2, rtcp ? 0 : static_cast<uint32_t>(len));
  Put32(record + 4, static_cast<uint32_t>(nowMs - startMs_));
  std::fwrite(record, 1, sizeof(record), file_);
  std::fwrite(data, 1, len, file_);
}

}  // namespace tavrin::webrtc
