// Receive statistics of one incoming RTP stream (RFC 3550 appendix A.1, A.3,
// A.8): extended highest sequence number, expected and lost counts, the
// interarrival jitter, and the byte counts the engine reports. Used by the
// voice and video channels to fill their receiver report blocks.
#pragma once

#include <cstdint>

#include "engine/rtcp_packet.h"

namespace tavrin::webrtc {

class RtpReceiveStatistics {
 public:
  // `clockRateHz` converts arrival times into RTP timestamp units.
  explicit RtpReceiveStatistics(int clockRateHz) : clockRateHz_(clockRateHz) {}

  // One received packet; `arrivalMs` on the receiver's clock.
  void OnPacket(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp, size_t packetBytes,
                size_t payloadBytes, int64_t arrivalMs);

  bool HasSource() const { return received_ > 0; }
  uint32_t Ssrc() const { return ssrc_; }
  uint64_t ReceivedPackets() const { return received_; }
  uint64_t ReceivedBytes() const { return receivedBytes_; }
  uint64_t ReceivedPayloadBytes() const { return payloadBytes_; }
  uint32_t ExtendedHighestSeq() const { return (cycles_ << 16) | maxSeq_; }
  uint32_t Jitter() const { return static_cast<uint32_t>(jitterQ4_ >> 4); }
  int64_t CumulativeLost() const;

  // A report block for this source; advances the per-interval counters used
  // for the fraction lost. `lastSr`/`delaySinceLastSr` come from RtcpSession.
  RtcpReportBlock MakeReportBlock(uint32_t lastSr, uint32_t delaySinceLastSr);

 private:
  void Reset(uint32_t ssrc, uint16_t seq);

  const int clockRateHz_;
  uint32_t ssrc_ = 0;
  uint64_t received_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t payloadBytes_ = 0;
  uint16_t baseSeq_ = 0;
  uint16_t maxSeq_ = 0;
  uint32_t cycles_ = 0;
  int64_t jitterQ4_ = 0;  // jitter × 16, as A.8 keeps it
  bool haveTransit_ = false;
  int64_t lastTransit_ = 0;
  uint64_t expectedPrior_ = 0;
  uint64_t receivedPrior_ = 0;
  uint64_t sourcePackets_ = 0;  // packets since the last source reset
};

}  // namespace tavrin::webrtc
