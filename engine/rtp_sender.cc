/*
 * Builds outgoing RTP packets and counts the packets and bytes sent, headers included.
 */
#include "engine/rtp_sender.h"

#include "base/crypto_random.h"

namespace tavrin::webrtc {

RtpSender::RtpSender() : nextSequenceNumber_(static_cast<uint16_t>(rtc::CreateRandomUint32())) {}

std::vector<uint8_t> RtpSender::Build(uint32_t ssrc, uint8_t payloadType, bool marker, uint32_t timestamp,
                                      const uint8_t* payload, size_t payloadLength) {
  RtpHeader h;
  h.ssrc = ssrc;
  h.payloadType = payloadType;
  h.marker = marker;
  h.timestamp = timestamp;
  // Post-increment hands out the current number and wraps from 65535 to 0.
  h.sequenceNumber = nextSequenceNumber_++;
  auto packet = BuildRtpPacket(h, payload, payloadLength);
  ++packetsSent_;
  bytesSent_ += packet.size();
  return packet;
}

}  // namespace tavrin::webrtc
