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

// Late packets of a live stream stay late packets: a few old ones, or
// many that keep arriving between new ones, never restart the stream; a
// steady run of old ones over the run time does.
TEST(VCMJitterBufferTest, OnlyARunOfOldPacketsResynchronises) {
  VCMJitterBuffer jb(0);
  uint16_t seq = 100;
  uint32_t ts = 90000;
  int64_t now = 0;
  auto decodeNext = [&] {
    jb.InsertPacket(Packet(seq++, ts, true, true, kFrameKey), now);
    ts += 3000;
    ASSERT_TRUE(jb.NextFrameToDecode(now, -1));
  };
  decodeNext();
  // Late packets mixed with the live stream for a second.
  for (int i = 0; i < 30; ++i) {
    now += 33;
    EXPECT_EQ(jb.InsertPacket(Packet(50, 1000, true, true), now), VCMJitterBuffer::kOldPacket);
    decodeNext();
  }
  // Fewer than the run needs, however long they take.
  for (int i = 1; i < VCMJitterBuffer::kResyncOldPackets; ++i)
    EXPECT_EQ(jb.InsertPacket(Packet(50, 1000, true, true), now += 100), VCMJitterBuffer::kOldPacket);
  EXPECT_EQ(jb.Resyncs(), 0u);
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
  // The run completes: the packet anchors a new timeline.
  EXPECT_NE(jb.InsertPacket(Packet(7, 1000, true, true, kFrameKey), now += 100), VCMJitterBuffer::kOldPacket);
  EXPECT_EQ(jb.Resyncs(), 1u);
  EXPECT_TRUE(jb.TakeResync());
  EXPECT_TRUE(jb.TakeKeyFrameRequest());
  auto frame = jb.NextFrameToDecode(now, -1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->timestamp(), 1000u);
}

// A packet whose timestamp jumps is held back: alone, or with packets of
// the current timeline between it and the next jumped one, it is dropped
// and the stream goes on; packets in sequence on the new timeline make it
// the stream, and are kept.
TEST(VCMJitterBufferTest, AJumpIsBelievedOnlyWhenPacketsInSequenceFollowIt) {
  VCMJitterBuffer jb(0);
  uint16_t seq = 100;
  uint32_t ts = 90000;
  auto decodeNext = [&] {
    jb.InsertPacket(Packet(seq++, ts, true, true, kFrameKey), 0);
    ts += 3000;
    ASSERT_TRUE(jb.NextFrameToDecode(0, -1));
  };
  decodeNext();
  const uint32_t far = ts + 0x80000000u;
  EXPECT_EQ(jb.InsertPacket(Packet(5000, far, true, true, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
  decodeNext();
  // Two in sequence, then the current timeline again.
  EXPECT_EQ(jb.InsertPacket(Packet(6000, far, false, true, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
  EXPECT_EQ(jb.InsertPacket(Packet(6001, far, true, false, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
  decodeNext();
  // Jumped packets out of sequence with each other.
  for (uint16_t s : {7000, 7002, 7001}) EXPECT_EQ(jb.InsertPacket(Packet(s, far, true, true), 0), VCMJitterBuffer::kHeldBack);
  decodeNext();
  EXPECT_EQ(jb.Outliers(), 6u);
  EXPECT_EQ(jb.Resyncs(), 0u);
  EXPECT_FALSE(jb.TakeResync());
  EXPECT_FALSE(jb.TakeKeyFrameRequest());
  // A new timeline: its first key frame, three packets, is the next frame.
  EXPECT_EQ(jb.InsertPacket(Packet(8000, far, false, true, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
  EXPECT_EQ(jb.InsertPacket(Packet(8001, far, false, false, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
  EXPECT_GE(jb.InsertPacket(Packet(8002, far, true, false, kFrameKey), 0), 0);
  EXPECT_EQ(jb.Resyncs(), 1u);
  EXPECT_TRUE(jb.TakeResync());
  auto frame = jb.NextFrameToDecode(0, -1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->timestamp(), far);
  EXPECT_TRUE(frame->complete());
  // The old timeline is now the jump.
  EXPECT_EQ(jb.InsertPacket(Packet(seq, ts, true, true, kFrameKey), 0), VCMJitterBuffer::kHeldBack);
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
