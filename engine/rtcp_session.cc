/*
 * Runs one RTP session's RTCP. OnRtpSent counts outgoing media, and BaseReport turns those
 * counters plus an optional receive-statistics source into an SR or RR with SDES. BuildReport or
 * BuildBye then append feedback or a BYE and serialise. OnRtcpPacket stores the remote SR's NTP
 * time and its arrival time, which feed the LSR and DLSR of later outgoing report blocks, and
 * updates the RTT and BYE flag.
 */
#include "engine/rtcp_session.h"

#include <chrono>

namespace tavrin::webrtc {

NtpTime NtpNow() {
  constexpr uint64_t kNtpEpochOffset = 2208988800ull;  // 1900 to 1970
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  NtpTime t;
  t.seconds = static_cast<uint32_t>(us / 1000000 + kNtpEpochOffset);
  // Microseconds scaled to units of 2^-32 s: 500000 us gives 0x80000000.
  t.fraction = static_cast<uint32_t>((uint64_t(us % 1000000) << 32) / 1000000);
  return t;
}

RtcpSession::RtcpSession(uint32_t localSsrc, std::string cname, int intervalMs, int clockRateHz)
    : localSsrc_(localSsrc), cname_(std::move(cname)), intervalMs_(intervalMs), clockRateHz_(clockRateHz) {}

void RtcpSession::OnRtpSent(size_t payloadBytes, uint32_t rtpTimestamp, int64_t nowMs) {
  ++sentPackets_;
  sentOctets_ += static_cast<uint32_t>(payloadBytes);
  lastSentRtp_ = rtpTimestamp;
  // A non-negative lastSentMs_ is what lets BaseReport build an SR rather than an RR.
  lastSentMs_ = nowMs;
}

RtcpCompound RtcpSession::BaseReport(int64_t nowMs, NtpTime ntpNow, bool sending,
                                     RtpReceiveStatistics* stats) {
  RtcpCompound c;
  std::vector<RtcpReportBlock> blocks;
  if (stats != nullptr && stats->HasSource()) {
    uint32_t lsr = 0, dlsr = 0;
    // LSR and DLSR stay 0 unless the last SR came from the very source these statistics track.
    if (haveRemoteSr_ && stats->Ssrc() == remoteSsrc_) {
      lsr = remoteSrNtp_.Middle();
      // On the clock the round trip is read on: the media clock (nowMs)
      // may run apart from the wall clock the reports' times come from.
      dlsr = ntpNow.Middle() - remoteSrArrivalNtp_.Middle();
    }
    blocks.push_back(stats->MakeReportBlock(lsr, dlsr));
  }
  // If sending is asked but nothing has been sent yet, an RR goes out instead.
  if (sending && lastSentMs_ >= 0) {
    RtcpSenderReport sr;
    sr.senderSsrc = localSsrc_;
    sr.ntpSeconds = ntpNow.seconds;
    sr.ntpFraction = ntpNow.fraction;
    // The RTP time of this instant, extrapolated from the last packet sent.
    sr.rtpTimestamp = lastSentRtp_ + static_cast<uint32_t>((nowMs - lastSentMs_) * clockRateHz_ / 1000);
    sr.packetCount = sentPackets_;
    sr.octetCount = sentOctets_;
    sr.blocks = std::move(blocks);
    c.senderReports.push_back(std::move(sr));
  } else {
    c.receiverReports.push_back({localSsrc_, std::move(blocks)});
  }
  c.sdes.push_back({localSsrc_, cname_});
  return c;
}

std::vector<uint8_t> RtcpSession::BuildReport(int64_t nowMs, NtpTime ntpNow, bool sending,
                                              RtpReceiveStatistics* stats,
                                              const std::vector<uint16_t>& nacks, bool pli) {
  RtcpCompound c = BaseReport(nowMs, ntpNow, sending, stats);
  // NACK and PLI name the statistics' source as media SSRC, or 0 when there are no statistics.
  const uint32_t media = stats != nullptr ? stats->Ssrc() : 0;
  if (!nacks.empty()) c.nacks.push_back({localSsrc_, media, nacks});
  if (pli) c.plis.push_back({localSsrc_, media});
  // Only BuildReport reschedules; BuildBye leaves the due time alone.
  nextReportMs_ = nowMs + intervalMs_;
  return BuildRtcpCompound(c);
}

std::vector<uint8_t> RtcpSession::BuildBye(int64_t nowMs, NtpTime ntpNow, bool sending,
                                           RtpReceiveStatistics* stats) {
  RtcpCompound c = BaseReport(nowMs, ntpNow, sending, stats);
  c.byes.push_back({{localSsrc_}, {}});
  return BuildRtcpCompound(c);
}

RtcpParseResult RtcpSession::OnRtcpPacket(const uint8_t* data, size_t len, NtpTime ntpNow,
                                          RtcpCompound* parsed) {
  const RtcpParseResult result = ParseRtcpCompound(data, len, parsed);
  if (result != RtcpParseResult::kOk) return result;
  std::vector<const RtcpReportBlock*> aboutUs;
  // With several SRs in one datagram, the last one's fields are kept.
  for (const auto& sr : parsed->senderReports) {
    haveRemoteSr_ = true;
    remoteSsrc_ = sr.senderSsrc;
    remoteSrNtp_ = {sr.ntpSeconds, sr.ntpFraction};
    remoteSrRtp_ = sr.rtpTimestamp;
    remoteSrArrivalNtp_ = ntpNow;
    for (const auto& b : sr.blocks) aboutUs.push_back(&b);
  }
  for (const auto& rr : parsed->receiverReports)
    for (const auto& b : rr.blocks) aboutUs.push_back(&b);
  for (const RtcpReportBlock* b : aboutUs) {
    // LSR 0 means the peer had no SR of ours to echo, so no round trip can be read.
    if (b->sourceSsrc != localSsrc_ || b->lastSr == 0) continue;
    // RTT = arrival - LSR - DLSR, all in 1/65536 s of the NTP middle word.
    const uint32_t rtt = ntpNow.Middle() - b->lastSr - b->delaySinceLastSr;
    // A difference that wrapped below zero reads at or above 2^31 and is skipped, keeping the
    // previous RTT.
    if (rtt < 0x80000000u) rttMs_ = int64_t{rtt} * 1000 / 65536;
  }
  for (const auto& bye : parsed->byes)
    for (uint32_t ssrc : bye.ssrcs)
      if (haveRemoteSr_ ? ssrc == remoteSsrc_ : true) byeReceived_ = true;
  return RtcpParseResult::kOk;
}

}  // namespace tavrin::webrtc
