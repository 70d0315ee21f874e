#include "engine/rtcp_session.h"

#include <gtest/gtest.h>

namespace tavrin::webrtc {
namespace {

NtpTime AtMs(int64_t ms) {
  NtpTime t;
  t.seconds = 3900000000u + static_cast<uint32_t>(ms / 1000);
  t.fraction = static_cast<uint32_t>(((ms % 1000) << 32) / 1000);
  return t;
}

TEST(RtcpSessionTest, SenderReportTimeAndRoundTripAcrossTwoSessions) {
  RtcpSession a(0xA, "a", 5000, 8000);
  RtcpSession b(0xB, "b", 5000, 8000);
  RtpReceiveStatistics bStats(8000);
  // A sends 50 packets of 20 ms; B receives them.
  for (int i = 0; i < 50; ++i) {
    a.OnRtpSent(160, 1000 + 160 * i, 20 * i);
    bStats.OnPacket(0xA, static_cast<uint16_t>(i), 1000 + 160 * i, 172, 160, 20 * i + 5);
  }
  EXPECT_FALSE(a.ReportDue(0));
  EXPECT_FALSE(a.ReportDue(2499));
  EXPECT_TRUE(a.ReportDue(2500));
  const auto sr = a.BuildReport(1000, AtMs(1000), true, nullptr);
  EXPECT_FALSE(a.ReportDue(5999));
  EXPECT_TRUE(a.ReportDue(6000));

  RtcpCompound parsed;
  ASSERT_EQ(b.OnRtcpPacket(sr.data(), sr.size(), AtMs(1040), &parsed), RtcpParseResult::kOk);
  ASSERT_TRUE(b.HasRemoteSr());
  EXPECT_EQ(b.LastRemoteSrNtp().seconds, AtMs(1000).seconds);
  // 20 ms after the last packet (ts 1000+49*160) the RTP clock is 160 further.
  EXPECT_EQ(b.LastRemoteSrRtpTimestamp(), 1000u + 50 * 160);
  EXPECT_EQ(parsed.senderReports[0].packetCount, 50u);
  EXPECT_EQ(parsed.sdes[0].cname, "a");

  // B answers 100 ms later; A receives it 40 ms after that: RTT 80 ms.
  const auto rr = b.BuildReport(1140, AtMs(1140), false, &bStats);
  ASSERT_EQ(a.OnRtcpPacket(rr.data(), rr.size(), AtMs(1180), &parsed), RtcpParseResult::kOk);
  ASSERT_EQ(parsed.receiverReports.size(), 1u);
  const auto& block = parsed.receiverReports[0].blocks[0];
  EXPECT_EQ(block.sourceSsrc, 0xAu);
  EXPECT_EQ(block.extendedHighestSeq, 49u);
  EXPECT_EQ(block.cumulativeLost, 0);
  EXPECT_NEAR(a.RttMs(), 80, 1);
}

// The delay since the last report is told on the wall clock the round trip
// is read on, whatever the media clock did meanwhile: B's media clock runs
// 100 ms between the report and its answer, the wall clock 1100 ms (a
// device that fell behind), or 10 ms (a device run faster than real time).
TEST(RtcpSessionTest, RoundTripKeepsToTheWallClockWhenTheMediaClockRunsApart) {
  for (const int64_t answeredAtMs : {2140, 1050}) {
    SCOPED_TRACE(answeredAtMs);
    RtcpSession a(0xA, "a", 5000, 8000);
    RtcpSession b(0xB, "b", 5000, 8000);
    RtpReceiveStatistics bStats(8000);
    a.OnRtpSent(160, 1000, 0);
    bStats.OnPacket(0xA, 0, 1000, 172, 160, 5);
    RtcpCompound parsed;
    const auto sr = a.BuildReport(1000, AtMs(1000), true, nullptr);
    ASSERT_EQ(b.OnRtcpPacket(sr.data(), sr.size(), AtMs(1040), &parsed), RtcpParseResult::kOk);
    const auto rr = b.BuildReport(1140, AtMs(answeredAtMs), false, &bStats);
    ASSERT_EQ(a.OnRtcpPacket(rr.data(), rr.size(), AtMs(answeredAtMs + 40), &parsed), RtcpParseResult::kOk);
    EXPECT_NEAR(a.RttMs(), 80, 1);
  }
}

TEST(RtcpSessionTest, ReceiveStatisticsCountLossAndSequenceWrap) {
  RtpReceiveStatistics stats(8000);
  uint16_t seq = 65530;
  for (int i = 0; i < 20; ++i, ++seq) {
    if (i % 5 == 2) continue;  // every fifth packet lost
    stats.OnPacket(7, seq, 160 * i, 32, 20, 20 * i);
  }
  EXPECT_EQ(stats.ExtendedHighestSeq(), (1u << 16) | 13u);
  EXPECT_EQ(stats.CumulativeLost(), 4);
  const auto block = stats.MakeReportBlock(0, 0);
  EXPECT_EQ(block.fractionLost, 4 * 256 / 20);
  EXPECT_EQ(stats.ReceivedBytes(), 16u * 32u);
  EXPECT_EQ(stats.Jitter(), 0u);  // perfectly paced
  // A second report with nothing new reports no loss for its interval.
  EXPECT_EQ(stats.MakeReportBlock(0, 0).fractionLost, 0);
}

TEST(RtcpSessionTest, ByeIsBuiltAndNoticed) {
  RtcpSession a(1, "a", 5000, 8000), b(2, "b", 5000, 8000);
  const auto bye = a.BuildBye(0, AtMs(0), false, nullptr);
  RtcpCompound parsed;
  ASSERT_EQ(b.OnRtcpPacket(bye.data(), bye.size(), AtMs(0), &parsed), RtcpParseResult::kOk);
  EXPECT_TRUE(b.ByeReceived());
  const uint8_t junk[] = {0x80, 201, 0, 9, 0, 0, 0, 1};
  EXPECT_EQ(b.OnRtcpPacket(junk, sizeof junk, AtMs(0), &parsed), RtcpParseResult::kLengthOverrun);
}

// What the video path asks of a report: NACKed sequence numbers and a
// picture loss indication about the stream it receives.
TEST(RtcpSessionTest, ReportCarriesNackAndPliAboutTheReceivedStream) {
  RtcpSession session(0x51, "v", 1000, 90000);
  RtpReceiveStatistics stats(90000);
  stats.OnPacket(0x77, 10, 0, 1200, 1188, 0);
  const auto bytes = session.BuildReport(0, AtMs(0), false, &stats, {11, 12, 40}, true);
  RtcpCompound parsed;
  ASSERT_EQ(ParseRtcpCompound(bytes.data(), bytes.size(), &parsed), RtcpParseResult::kOk);
  ASSERT_EQ(parsed.receiverReports.size(), 1u);
  EXPECT_EQ(parsed.receiverReports[0].blocks[0].sourceSsrc, 0x77u);
  ASSERT_EQ(parsed.nacks.size(), 1u);
  EXPECT_EQ(parsed.nacks[0].mediaSsrc, 0x77u);
  EXPECT_EQ(parsed.nacks[0].sequenceNumbers, (std::vector<uint16_t>{11, 12, 40}));
  ASSERT_EQ(parsed.plis.size(), 1u);
  EXPECT_EQ(parsed.plis[0].senderSsrc, 0x51u);
  EXPECT_EQ(parsed.sdes[0].cname, "v");
}

}  // namespace
}  // namespace tavrin::webrtc
