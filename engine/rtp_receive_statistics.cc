/*
 * Tracks one incoming RTP source. OnPacket restarts the per-source state on the first packet or on
 * an SSRC change, moves the highest sequence number forward across 16-bit wraps, and updates the
 * A.8 jitter, kept scaled by 16. CumulativeLost and MakeReportBlock derive the expected and lost
 * counts from that state. MakeReportBlock also moves the interval baselines, so each block's
 * fraction lost covers only the packets since the previous block.
 */
#include "engine/rtp_receive_statistics.h"

#include <algorithm>
#include <cstdlib>

namespace tavrin::webrtc {

// Clears only the per-source state. The total packet and byte counters keep counting across SSRC
// changes.
void RtpReceiveStatistics::Reset(uint32_t ssrc, uint16_t seq) {
  ssrc_ = ssrc;
  baseSeq_ = seq;
  maxSeq_ = seq;
  cycles_ = 0;
  jitterQ4_ = 0;
  haveTransit_ = false;
  expectedPrior_ = 0;
  receivedPrior_ = 0;
  sourcePackets_ = 0;
}

void RtpReceiveStatistics::OnPacket(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp,
                                    size_t packetBytes, size_t payloadBytes, int64_t arrivalMs) {
  if (received_ == 0 || ssrc != ssrc_) Reset(ssrc, seq);
  ++received_;
  ++sourcePackets_;
  receivedBytes_ += packetBytes;
  payloadBytes_ += payloadBytes;

  // A forward distance below 0x8000 counts as newer. If maxSeq_ is 65535 and seq is 2, delta is 3,
  // seq is smaller, and a cycle is added. If maxSeq_ is 10 and seq is 8, delta is 65534 and the
  // late packet is ignored; a duplicate gives 0 and is ignored too.
  const uint16_t delta = static_cast<uint16_t>(seq - maxSeq_);
  if (delta != 0 && delta < 0x8000) {
    if (seq < maxSeq_) ++cycles_;  // wrapped forward
    maxSeq_ = seq;
  }

  // Interarrival jitter in timestamp units (A.8), kept ×16.
  const int64_t arrivalTs = arrivalMs * clockRateHz_ / 1000;
  const int64_t transit = arrivalTs - static_cast<int64_t>(rtpTimestamp);
  if (haveTransit_) {
    int64_t d = transit - lastTransit_;
    // Timestamps wrap at 2^32; fold the difference back into range.
    d = static_cast<int32_t>(static_cast<uint32_t>(d));
    d = std::llabs(d);
    // This is J += (|D| - J) / 16 in the scaled form. Starting from 0 with |D| = 160, jitterQ4_
    // becomes 160 and Jitter() returns 10.
    jitterQ4_ += d - ((jitterQ4_ + 8) >> 4);
  }
  lastTransit_ = transit;
  haveTransit_ = true;
}

int64_t RtpReceiveStatistics::CumulativeLost() const {
  if (sourcePackets_ == 0) return 0;
  // With base 100 and extended highest 109, 10 packets were expected. If 8 arrived, 2 were lost;
  // duplicates can make the result negative.
  const uint64_t expected = uint64_t{ExtendedHighestSeq()} - baseSeq_ + 1;
  return static_cast<int64_t>(expected) - static_cast<int64_t>(sourcePackets_);
}

RtcpReportBlock RtpReceiveStatistics::MakeReportBlock(uint32_t lastSr, uint32_t delaySinceLastSr) {
  RtcpReportBlock block;
  block.sourceSsrc = ssrc_;
  block.extendedHighestSeq = ExtendedHighestSeq();
  block.jitter = Jitter();
  block.lastSr = lastSr;
  block.delaySinceLastSr = delaySinceLastSr;
  // The report field is a signed 24-bit value, so larger counts saturate at its limits.
  block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(CumulativeLost(), -0x800000, 0x7FFFFF));
  const uint64_t expected = sourcePackets_ == 0 ? 0 : uint64_t{ExtendedHighestSeq()} - baseSeq_ + 1;
  const int64_t expectedInterval = static_cast<int64_t>(expected - expectedPrior_);
  const int64_t receivedInterval = static_cast<int64_t>(sourcePackets_ - receivedPrior_);
  expectedPrior_ = expected;
  receivedPrior_ = sourcePackets_;
  const int64_t lostInterval = expectedInterval - receivedInterval;
  // If the interval expected 100 and 90 arrived, 10 × 256 / 100 gives 25. When nothing was lost,
  // or duplicates outnumber losses, the field is not set here.
  if (expectedInterval > 0 && lostInterval > 0)
    block.fractionLost = static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  return block;
}

}  // namespace tavrin::webrtc
