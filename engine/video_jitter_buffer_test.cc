// The jitter buffer's frame sessions, NACK list and live-view decode rules.
#include <gtest/gtest.h>

#include <memory>
#include "engine/video_jitter_buffer.h"

namespace tavrin::webrtc {
namespace {

std::unique_ptr<VCMPacket> Packet(uint16_t seq, uint32_t ts, bool marker, bool first,
                                  VideoPacketFrameType type = kFrameDelta, size_t size = 100) {
  auto p = std::make_unique<VCMPacket>();
  p->seqNum = seq;
  p->timestamp = ts;
  p->markerBit = marker;
  p->isFirstPacket = first;
  p->frameType = type;
  p->codec = kPacketCodecH264;
  p->insertStartCode = true;
  p->h264.nalType = type == kFrameKey ? 5 : 1;
  p->sizeBytes = size;
  return p;
}

TEST(VCMSessionInfoTest, LimitsPacketsRejectsDuplicatesAndOrdersAcrossTheWrap) {
  VCMSessionInfo session;
  for (size_t i = 0; i < VCMSessionInfo::kMaxPackets; ++i)
    ASSERT_EQ(session.InsertPacket(Packet(static_cast<uint16_t>(65000 + i), 1, false, i == 0), 0),
              VCMSessionInfo::kInserted);
  EXPECT_EQ(session.InsertPacket(Packet(1000, 1, true, false), 0), VCMSessionInfo::kSizeError);
  session.Reset();

  EXPECT_EQ(session.InsertPacket(Packet(1, 7, true, false), 0), VCMSessionInfo::kInserted);
  EXPECT_EQ(session.InsertPacket(Packet(65535, 7, false, true), 0), VCMSessionInfo::kInserted);
  EXPECT_EQ(session.InsertPacket(Packet(1, 7, true, false), 0), VCMSessionInfo::kDuplicate);
  EXPECT_FALSE(session.complete());
  EXPECT_EQ(session.InsertPacket(Packet(0, 7, false, false), 0), VCMSessionInfo::kInserted);
  EXPECT_TRUE(session.complete());
  EXPECT_EQ(session.lowestSeq(), 65535);
  EXPECT_EQ(session.highestSeq(), 1);
}

TEST(VCMJitterBufferTest, DecodesCompleteFramesInOrderAndRefusesOldPackets) {
  VCMJitterBuffer jb(0);
  jb.InsertPacket(Packet(10, 3000, true, true, kFrameKey), 0);
  jb.InsertPacket(Packet(12, 9000, true, false), 0);  // frame 3 before frame 2
  auto first = jb.NextFrameToDecode(0, -1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp(), 3000u);
  EXPECT_EQ(first->length(), 104u);
  EXPECT_FALSE(jb.NextFrameToDecode(0, -1));  // 9000 waits for 6000
  jb.InsertPacket(Packet(11, 6000, true, false), 1);
  auto second = jb.NextFrameToDecode(1, -1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->timestamp(), 6000u);
  EXPECT_FALSE(second->missingFrame());
  auto third = jb.NextFrameToDecode(1, -1);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->timestamp(), 9000u);
  EXPECT_EQ(jb.InsertPacket(Packet(9, 2000, true, true), 2), VCMJitterBuffer::kOldPacket);
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
}

// A live stream of one-packet key pictures, 30 a second, each decoded as
// it arrives; strays go in between.
class LiveStream {
 public:
  explicit LiveStream(VCMJitterBuffer& jb) : jb_(jb) {}
  // The next picture, `ms` after the last; true when it was decoded.
  bool Next(int64_t ms = 33) {
    now += ms;
    jb_.InsertPacket(Packet(seq++, ts, true, true, kFrameKey), now);
    auto frame = jb_.NextFrameToDecode(now, -1);
    const bool decoded = frame && frame->timestamp() == ts;
    ts += 3000;
    return decoded;
  }
  int64_t now = 0;
  uint16_t seq = 100;
  uint32_t ts = 90000;

 private:
  VCMJitterBuffer& jb_;
};

// A packet off the current timeline (too far ahead, behind the decoded
// picture, or with a sequence number far off) is held back and never
// moves the timeline: the live pictures that follow are decoded, nothing
// resynchronises and no key frame is asked for.
TEST(VCMJitterBufferTest, PacketsOffTheTimelineAreHeldBackAndNeverMoveIt) {
  const int64_t kAhead = VCMJitterBuffer::kMaxAheadTicks;
  const int kStep = VCMJitterBuffer::kMaxSeqStep;
  const struct {
    const char* what;
    int seqBy;       // from the next live sequence number
    int64_t tsBy;    // from the next live timestamp
    int expected;
  } cases[] = {
      {"just over the ahead bound", 0, kAhead + 3001, VCMJitterBuffer::kHeldBack},
      {"0.75 * 2^30 ahead", 7000, int64_t{3} << 28, VCMJitterBuffer::kHeldBack},
      {"2^28 ahead, sequence in step", 0, int64_t{1} << 28, VCMJitterBuffer::kHeldBack},
      {"2^30 behind", 0, -(int64_t{1} << 30), VCMJitterBuffer::kOldPacket},
      {"an hour behind", 0, -int64_t{3600} * 90000, VCMJitterBuffer::kOldPacket},
      {"sequence 30000 ahead, same timestamp", 30000, 0, VCMJitterBuffer::kHeldBack},
      {"sequence over the step behind", -kStep - 5, 0, VCMJitterBuffer::kHeldBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VCMJitterBuffer jb(0);
    LiveStream live(jb);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(live.Next());
    for (int i = 0; i < 30; ++i) {
      // Two strays in sequence, the second half as far again: a walk.
      for (int k = 0; k < 2; ++k) {
        const uint16_t seq = static_cast<uint16_t>(live.seq + c.seqBy + k);
        const uint32_t ts = static_cast<uint32_t>(live.ts + c.tsBy + k * (c.tsBy / 2));
        EXPECT_EQ(jb.InsertPacket(Packet(seq, ts, true, true, kFrameKey), live.now), c.expected);
      }
      EXPECT_TRUE(live.Next()) << "picture " << i;
    }
    EXPECT_EQ(jb.Outliers(), 60u);
    EXPECT_EQ(jb.Resyncs(), 0u);
    EXPECT_FALSE(jb.TakeResync());
    EXPECT_FALSE(jb.TakeKeyFrameRequest());
  }
}

// Near the timeline is still on it: a picture up to the ahead bound after
// a gap, and a sequence number up to the step away, are decoded.
TEST(VCMJitterBufferTest, PacketsNearTheTimelineAreTaken) {
  VCMJitterBuffer jb(0);
  LiveStream live(jb);
  ASSERT_TRUE(live.Next());
  live.ts += static_cast<uint32_t>(VCMJitterBuffer::kMaxAheadTicks - 3000);
  ASSERT_TRUE(live.Next(VCMJitterBuffer::kMaxAheadMs));
  // A gap in the sequence (the picture waits for its repairs, but is kept).
  live.seq += VCMJitterBuffer::kMaxSeqStep - 1;
  EXPECT_GE(jb.InsertPacket(Packet(live.seq, live.ts, true, true), live.now + 33), 0);
  EXPECT_EQ(jb.FrameCount(), 1u);
  EXPECT_EQ(jb.Outliers(), 0u);
}

// The ahead bound grows with the time the timeline has been quiet, up to
// its cap: a picture stamped within it after the quiet time is decoded,
// one just past it is held back.
TEST(VCMJitterBufferTest, TheAheadBoundGrowsWithTheQuietTimeUpToItsCap) {
  const int64_t kCap = VCMJitterBuffer::kMaxQuietGrowthMs;
  const struct {
    int64_t quietMs;
    int64_t boundMs;  // ahead of the newest timestamp taken
  } cases[] = {
      {0, VCMJitterBuffer::kMaxAheadMs},
      {1000, VCMJitterBuffer::kMaxAheadMs + 1000},
      {kCap, VCMJitterBuffer::kMaxAheadMs + kCap},
      {kCap + 5000, VCMJitterBuffer::kMaxAheadMs + kCap},
  };
  for (const auto& c : cases) {
    for (bool past : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.quietMs << " ms quiet" << (past ? ", just past the bound" : ""));
      VCMJitterBuffer jb(0);
      LiveStream live(jb);
      ASSERT_TRUE(live.Next());
      live.ts += static_cast<uint32_t>(c.boundMs * 90 - 3000 + (past ? 1 : 0));
      EXPECT_EQ(live.Next(c.quietMs), !past);
      EXPECT_EQ(jb.Outliers(), 0u);
    }
  }
}

// A complete key picture on another timeline (a copy moved far ahead, or a
// second sender on the same SSRC) is never decoded while the current
// timeline keeps arriving, however many packets in sequence it has.
TEST(VCMJitterBufferTest, ASecondTimelineIsDroppedWhileTheCurrentOneGoesOn) {
  VCMJitterBuffer jb(0);
  LiveStream live(jb);
  ASSERT_TRUE(live.Next());
  uint16_t otherSeq = 5000;
  uint32_t otherTs = live.ts + (1u << 29);
  for (int i = 0; i < 60; ++i) {
    // The other sender's key picture, three packets in sequence.
    jb.InsertPacket(Packet(otherSeq++, otherTs, false, true, kFrameKey), live.now + 10);
    jb.InsertPacket(Packet(otherSeq++, otherTs, false, false, kFrameKey), live.now + 11);
    jb.InsertPacket(Packet(otherSeq++, otherTs, true, false, kFrameKey), live.now + 12);
    otherTs += 3000;
    ASSERT_TRUE(live.Next()) << "picture " << i;
  }
  EXPECT_EQ(jb.Resyncs(), 0u);
  EXPECT_EQ(jb.Outliers(), 180u);
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
}

// A camera that restarted keeps its SSRC, with a new clock and sequence:
// once the current timeline has been silent for the silence bound, packets
// in sequence on the new one are believed. A key frame is asked for as soon
// as the silence looks like a restart, and the new timeline's key picture,
// held meanwhile, is the first picture decoded on it; strays between the
// new timeline's packets change none of that.
TEST(VCMJitterBufferTest, ANewTimelineIsBelievedOnceTheCurrentOneFallsSilent) {
  const struct {
    const char* what;
    int seqBy;
    int64_t tsBy;
    bool oldTimelineFar;  // from the new one, once that is taken
  } cases[] = {
      {"an hour behind", 12345, -int64_t{3600} * 90000, true},
      {"a second behind, sequence near", -40, -90000, false},
      {"2^31 - 1 ahead", 0, 0x7FFFFFFF, true},
      {"seconds ahead, sequence in step", 0, 3 * 90000, true},
  };
  for (const auto& c : cases) {
    for (bool strays : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (strays ? ", with strays" : ""));
      VCMJitterBuffer jb(0);
      LiveStream live(jb);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(live.Next());
      const int64_t silentFrom = live.now;
      uint16_t straySeq = 30000;
      uint16_t seq = static_cast<uint16_t>(live.seq + c.seqBy);
      uint32_t ts = static_cast<uint32_t>(live.ts + c.tsBy);
      int64_t now = silentFrom;
      // Delta pictures in sequence on the new timeline, one packet each.
      auto delta = [&] {
        now += 33;
        const int result = jb.InsertPacket(Packet(seq++, ts, true, false), now);
        if (strays) {
          straySeq += 7;
          EXPECT_LT(jb.InsertPacket(Packet(straySeq, ts + (3u << 28), true, true, kFrameKey), now), 0);
        }
        ts += 3000;
        return result;
      };
      while (now + 33 < silentFrom + VCMJitterBuffer::kEarlyKeyFrameMs) {
        EXPECT_LT(delta(), 0);
        EXPECT_FALSE(jb.TakeKeyFrameRequest());
      }
      EXPECT_LT(delta(), 0);
      EXPECT_TRUE(jb.TakeKeyFrameRequest()) << "a restart is likely: the key frame is asked for early";
      // The answer: a key picture of three packets, held like the rest.
      now += 33;
      for (int k = 0; k < 3; ++k) EXPECT_LT(jb.InsertPacket(Packet(seq++, ts, k == 2, k == 0, kFrameKey), now), 0);
      const uint32_t keyTs = ts;
      ts += 3000;
      while (now + 33 < silentFrom + VCMJitterBuffer::kSilenceMs) EXPECT_LT(delta(), 0);
      EXPECT_FALSE(jb.NextFrameToDecode(now, -1));
      EXPECT_EQ(jb.Resyncs(), 0u);
      EXPECT_GE(delta(), 0);
      EXPECT_EQ(jb.Resyncs(), 1u);
      EXPECT_TRUE(jb.TakeResync());
      auto frame = jb.NextFrameToDecode(now, -1);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->timestamp(), keyTs);
      EXPECT_TRUE(frame->keyFrame());
      EXPECT_TRUE(frame->complete());
      // The deltas after it follow; the old timeline is now off it.
      EXPECT_TRUE(jb.NextFrameToDecode(now, -1));
      if (c.oldTimelineFar) {
        EXPECT_LT(jb.InsertPacket(Packet(live.seq, live.ts, true, true, kFrameKey), now), 0);
      }
    }
  }
}

// Silence alone is not enough: packets off the timeline that are not in
// sequence with each other are never believed, however long the silence.
TEST(VCMJitterBufferTest, StraysOutOfSequenceAreNotBelievedAfterSilence) {
  VCMJitterBuffer jb(0);
  LiveStream live(jb);
  ASSERT_TRUE(live.Next());
  int64_t now = live.now;
  for (uint16_t s : {7000, 7002, 7004, 7001, 7010, 7003}) {
    now += VCMJitterBuffer::kSilenceMs;
    EXPECT_EQ(jb.InsertPacket(Packet(s, live.ts + (1u << 29), true, true, kFrameKey), now),
              VCMJitterBuffer::kHeldBack);
  }
  EXPECT_EQ(jb.Resyncs(), 0u);
  live.now = now;
  EXPECT_TRUE(live.Next());
}

// The held candidate is bounded: a long run in sequence during a short
// silence keeps only the newest packets.
TEST(VCMJitterBufferTest, HeldPacketsAreBounded) {
  VCMJitterBuffer jb(0);
  LiveStream live(jb);
  ASSERT_TRUE(live.Next());
  const uint32_t far = live.ts + (1u << 29);
  for (size_t i = 0; i < VCMJitterBuffer::kMaxHeldPackets + 10; ++i)
    jb.InsertPacket(Packet(static_cast<uint16_t>(5000 + i), far, false, false), live.now + 1);
  EXPECT_EQ(jb.Outliers(), 10u);
  EXPECT_TRUE(live.Next());
  EXPECT_EQ(jb.Outliers(), VCMJitterBuffer::kMaxHeldPackets + 10);
}

TEST(VCMJitterBufferTest, TakesAnIncompleteFrameAfterTheWaitAndAsksForAKeyFrame) {
  VCMJitterBuffer jb(0);
  jb.InsertPacket(Packet(1, 100, true, true, kFrameKey), 0);
  ASSERT_TRUE(jb.NextFrameToDecode(0, -1));
  jb.InsertPacket(Packet(2, 200, false, false), 10);  // 3 is lost
  jb.InsertPacket(Packet(4, 300, true, false), 20);
  EXPECT_FALSE(jb.NextFrameToDecode(20, -1));
  auto frame = jb.NextFrameToDecode(10 + VCMJitterBuffer::kMinIncompleteWaitMs, -1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->timestamp(), 200u);
  EXPECT_FALSE(frame->complete());
  EXPECT_TRUE(jb.TakeKeyFrameRequest());
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
}

TEST(VCMJitterBufferTest, KeyFrameFurtherOnResynchronisesAtOnce) {
  VCMJitterBuffer jb(0);
  jb.InsertPacket(Packet(1, 100, true, true, kFrameKey), 0);
  ASSERT_TRUE(jb.NextFrameToDecode(0, -1));
  jb.InsertPacket(Packet(3, 200, true, false), 0);  // 2 lost
  jb.InsertPacket(Packet(5, 300, true, true, kFrameKey), 0);  // 4 lost too, but 5 is a key frame
  auto frame = jb.NextFrameToDecode(0, -1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->timestamp(), 300u);
  EXPECT_TRUE(frame->keyFrame());
  EXPECT_EQ(jb.FrameCount(), 0u);
}

TEST(VCMJitterBufferTest, NackListAsksForGapsPacedByRttAndBounded) {
  VCMJitterBuffer jb(0);
  jb.SetNackMode(true);
  jb.InsertPacket(Packet(100, 1, true, true, kFrameKey), 0);
  jb.InsertPacket(Packet(104, 2, true, false), 0);
  EXPECT_EQ(jb.GetNackList(0, 50), (std::vector<uint16_t>{101, 102, 103}));
  EXPECT_TRUE(jb.GetNackList(30, 50).empty());  // not again before an RTT
  jb.InsertPacket(Packet(102, 2, false, false), 40);
  EXPECT_EQ(jb.GetNackList(60, 50), (std::vector<uint16_t>{101, 103}));
  // Each entry is asked for a bounded number of times.
  int64_t now = 60;
  for (int i = 0; i < VCMJitterBuffer::kMaxNackRetries; ++i) jb.GetNackList(now += 100, 50);
  EXPECT_EQ(jb.NackListSize(), 0u);

  // A gap larger than the list may hold clears it and asks for a key frame.
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
  jb.InsertPacket(Packet(static_cast<uint16_t>(105 + VCMJitterBuffer::kMaxNackListSize + 1), 9, true, true), now);
  EXPECT_EQ(jb.NackListSize(), 0u);
  EXPECT_TRUE(jb.TakeKeyFrameRequest());
}

TEST(VCMJitterBufferTest, FlushesWhenFramesPileUp) {
  VCMJitterBuffer jb(0);
  // No first packet ever: nothing decodes, frames accumulate.
  for (uint32_t i = 0; i < VCMJitterBuffer::kMaxFrames; ++i)
    ASSERT_GE(jb.InsertPacket(Packet(static_cast<uint16_t>(2 * i + 1), 100 + i, false, false), 0), 0);
  EXPECT_EQ(jb.InsertPacket(Packet(500, 100000, false, false), 0), VCMJitterBuffer::kFlushed);
  EXPECT_EQ(jb.FrameCount(), 0u);
  EXPECT_TRUE(jb.TakeKeyFrameRequest());
}

}  // namespace
}  // namespace tavrin::webrtc
