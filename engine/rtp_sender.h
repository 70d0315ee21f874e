// The sending half of an RTP stream, shared by voice and video channels:
// numbers packets from a random start (RFC 3550 5.1), stamps the stream's
// SSRC and counts what was sent. The caller owns the timestamp clock (8 kHz
// for voice, 90 kHz for video) and the payload type. Not thread-safe: the
// owning channel calls it under its send lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtp_packet.h"

namespace tavrin::webrtc {

class RtpSender {
 public:
  RtpSender();
  explicit RtpSender(uint16_t firstSequenceNumber) : nextSequenceNumber_(firstSequenceNumber) {}

  // A packet with the next sequence number and the given header fields.
  std::vector<uint8_t> Build(uint32_t ssrc, uint8_t payloadType, bool marker, uint32_t timestamp,
                             const uint8_t* payload, size_t payloadLength);

  uint16_t NextSequenceNumber() const { return nextSequenceNumber_; }
  uint64_t PacketsSent() const { return packetsSent_; }
  uint64_t BytesSent() const { return bytesSent_; }

 private:
  uint16_t nextSequenceNumber_;
  uint64_t packetsSent_ = 0;
  uint64_t bytesSent_ = 0;
};

}  // namespace tavrin::webrtc
