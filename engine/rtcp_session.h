// The RTCP side of one RTP session, used by every voice and video channel:
// when the next compound report is due, the sender and receiver reports with
// the SDES CNAME (and, for video, NACK and PLI items) it carries, and what
// arrives: the last sender report's NTP time and the round-trip time from
// report blocks about our own stream. Not thread-safe: the owning channel
// serialises calls under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rtcp_packet.h"
#include "engine/rtp_receive_statistics.h"

namespace tavrin::webrtc {

struct NtpTime {
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  uint32_t Middle() const { return (seconds << 16) | (fraction >> 16); }
};

// Wall-clock time in NTP format (seconds since 1900).
NtpTime NtpNow();

class RtcpSession {
 public:
  RtcpSession(uint32_t localSsrc, std::string cname, int intervalMs, int clockRateHz);

  uint32_t LocalSsrc() const { return localSsrc_; }
  void SetLocalSsrc(uint32_t ssrc) { localSsrc_ = ssrc; }

  // Counts one sent RTP packet for the sender report.
  void OnRtpSent(size_t payloadBytes, uint32_t rtpTimestamp, int64_t nowMs);

  // True when a regular report is due at `nowMs`; the first one falls half
  // an interval after the first question.
  bool ReportDue(int64_t nowMs) {
    if (nextReportMs_ < 0) nextReportMs_ = nowMs + intervalMs_ / 2;
    return nowMs >= nextReportMs_;
  }

  // When the next regular report falls due (`nowMs` before the first
  // ReportDue question).
  int64_t NextReportMs(int64_t nowMs) const { return nextReportMs_ < 0 ? nowMs : nextReportMs_; }

  // A compound report: SR when `sending`, else RR; report block from `stats`
  // when it has a source; SDES CNAME; then `nacks` and a PLI when asked.
  // Schedules the next regular report.
  std::vector<uint8_t> BuildReport(int64_t nowMs, NtpTime ntpNow, bool sending,
                                   RtpReceiveStatistics* stats,
                                   const std::vector<uint16_t>& nacks = {}, bool pli = false);
  // RR/SR + SDES + BYE, sent when the channel stops sending.
  std::vector<uint8_t> BuildBye(int64_t nowMs, NtpTime ntpNow, bool sending,
                                RtpReceiveStatistics* stats);

  // Takes an incoming compound packet; anything but kOk leaves the session
  // untouched. The parsed content is handed back for feedback handling.
  RtcpParseResult OnRtcpPacket(const uint8_t* data, size_t len, NtpTime ntpNow, RtcpCompound* parsed);

  bool HasRemoteSr() const { return haveRemoteSr_; }
  NtpTime LastRemoteSrNtp() const { return remoteSrNtp_; }
  uint32_t LastRemoteSrRtpTimestamp() const { return remoteSrRtp_; }
  uint32_t RemoteSsrc() const { return remoteSsrc_; }
  // Round-trip time from the last report block about our stream; -1 unknown.
  int64_t RttMs() const { return rttMs_; }
  bool ByeReceived() const { return byeReceived_; }
  uint32_t SentPackets() const { return sentPackets_; }
  uint32_t SentOctets() const { return sentOctets_; }

 private:
  RtcpCompound BaseReport(int64_t nowMs, NtpTime ntpNow, bool sending, RtpReceiveStatistics* stats);

  uint32_t localSsrc_;
  const std::string cname_;
  const int intervalMs_;
  const int clockRateHz_;
  int64_t nextReportMs_ = -1;

  uint32_t sentPackets_ = 0;
  uint32_t sentOctets_ = 0;
  uint32_t lastSentRtp_ = 0;
  int64_t lastSentMs_ = -1;

  bool haveRemoteSr_ = false;
  NtpTime remoteSrNtp_;
  uint32_t remoteSrRtp_ = 0;
  NtpTime remoteSrArrivalNtp_;
  uint32_t remoteSsrc_ = 0;
  int64_t rttMs_ = -1;
  bool byeReceived_ = false;
};

}  // namespace tavrin::webrtc
