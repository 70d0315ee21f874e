#include "engine/audio_jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "engine/audio_decoder_opus.h"
#include "engine/audio_encoder_opus.h"
#include "engine/audio_g711.h"
#include "engine/audio_test_signal.h"

namespace tavrin::webrtc {
namespace {

using testing::LongestQuietRun;
using testing::MakeTone;
using testing::MeasureFrequency;

// 20-ms packets of a 1 kHz tone in a chosen codec, numbered from 0.
class ToneSource {
 public:
  explicit ToneSource(int payloadType = 0) : payloadType_(payloadType), tone_(MakeTone(1000, 8000, 10.0)) {
    if (payloadType == 120) opus_ = std::make_unique<AudioEncoderOpus>(AudioEncoderOpus::Config{});
  }
  RtpHeader Header(int i) const {
    RtpHeader h;
    h.payloadType = static_cast<uint8_t>(payloadType_);
    h.sequenceNumber = static_cast<uint16_t>(1000 + i);
    h.timestamp = 0xFFFFF000u + 160u * i;  // wraps after a few packets
    h.ssrc = 42;
    return h;
  }
  // Payloads must be made in order for Opus (the encoder has state).
  std::vector<uint8_t> Payload(int i) {
    const int16_t* pcm = tone_.data() + 160 * i;
    if (opus_) {
      std::vector<uint8_t> out(1500);
      opus_->Encode(0, pcm, out.size(), out.data());
      const auto info = opus_->Encode(80, pcm + 80, out.size(), out.data());
      out.resize(info.encodedBytes);
      return out;
    }
    std::vector<uint8_t> out(160);
    for (int k = 0; k < 160; ++k) out[k] = LinearToUlaw(pcm[k]);
    return out;
  }

 private:
  int payloadType_;
  std::vector<int16_t> tone_;
  std::unique_ptr<AudioEncoderOpus> opus_;
};

// Runs `packets` packets through a buffer in real-time order (one packet per
// two 10-ms pulls), skipping those `lost` says, and returns the output.
std::vector<int16_t> Play(AudioJitterBuffer& jb, ToneSource& src, int packets,
                          const std::function<bool(int)>& lost, int extraBlocks = 10) {
  std::vector<int16_t> out;
  int16_t block[80];
  for (int i = 0; i < packets; ++i) {
    const auto payload = src.Payload(i);
    if (!lost(i)) jb.InsertPacket(src.Header(i), payload.data(), payload.size(), 20 * i);
    for (int k = 0; k < 2; ++k) {
      jb.GetAudio(block);
      out.insert(out.end(), block, block + 80);
    }
  }
  for (int k = 0; k < extraBlocks; ++k) {
    jb.GetAudio(block);
    out.insert(out.end(), block, block + 80);
  }
  return out;
}

TEST(AudioJitterBufferTest, StartsAfterAbout80MsAndPlaysTheToneAcrossTheTimestampWrap) {
  AudioJitterBuffer jb;
  ToneSource src;
  const auto out = Play(jb, src, 100, [](int) { return false; }, 0);
  const long onset = testing::FirstOnset(out, 1000);
  // Four 20-ms packets are buffered before playing; the first arrived at 0.
  EXPECT_GE(onset, 60 * 8);
  EXPECT_LE(onset, 100 * 8);
  EXPECT_NEAR(MeasureFrequency(out, size_t(onset), out.size()), 1000.0, 5.0);
  EXPECT_EQ(LongestQuietRun(out, size_t(onset), out.size()), 0u);
  EXPECT_EQ(jb.GetStats().concealedSamples, 0u);
}

TEST(AudioJitterBufferTest, RepeatAndFadeCoversAShortLossAndFadesOutALongOne) {
  AudioJitterBuffer jb;
  ToneSource src;
  // Packet 30 lost alone; packets 60..69 (200 ms) lost together.
  const auto out = Play(jb, src, 100, [](int i) { return i == 30 || (i >= 60 && i < 70); }, 0);
  const size_t start = size_t(testing::FirstOnset(out, 1000));
  // The single loss leaves no quiet stretch around it.
  EXPECT_EQ(LongestQuietRun(out, start, start + 50 * 160), 0u);
  // The long loss is concealed for 60 ms, then silent for the rest of it.
  const size_t quiet = LongestQuietRun(out, start, out.size());
  EXPECT_GE(quiet, size_t(200 - 60 - 10) * 8);
  EXPECT_LE(quiet, size_t(200 - 60 + 10) * 8);
  const auto stats = jb.GetStats();
  EXPECT_GE(stats.concealedSamples, 160u + 480u);
}

TEST(AudioJitterBufferTest, OpusConcealsWithItsOwnDecoder) {
  AudioJitterBuffer jb;
  ToneSource src(120);
  const auto out = Play(jb, src, 60, [](int i) { return i == 20 || i == 21; });
  const size_t start = size_t(testing::FirstOnset(out, 1000));
  EXPECT_EQ(LongestQuietRun(out, start, start + 40 * 160, 100), 0u);
  EXPECT_GE(jb.GetStats().concealedSamples, 320u);
}

TEST(AudioJitterBufferTest, ReorderedPacketsPlayInOrder) {
  AudioJitterBuffer inOrder, shuffled;
  ToneSource src1, src2;
  const auto expected = Play(inOrder, src1, 60, [](int) { return false; });
  // Swap each pair of packets on arrival.
  std::vector<int16_t> out;
  int16_t block[80];
  for (int i = 0; i < 60; i += 2) {
    const auto p0 = src2.Payload(i), p1 = src2.Payload(i + 1);
    shuffled.InsertPacket(src2.Header(i + 1), p1.data(), p1.size(), 20 * i);
    shuffled.InsertPacket(src2.Header(i), p0.data(), p0.size(), 20 * i + 20);
    for (int k = 0; k < 4; ++k) {
      shuffled.GetAudio(block);
      out.insert(out.end(), block, block + 80);
    }
  }
  EXPECT_EQ(shuffled.GetStats().concealedSamples, 0u);
  // Same samples once both play (the shuffled one may start a block apart).
  const long a = testing::FirstOnset(expected, 1), b = testing::FirstOnset(out, 1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(out.size(), size_t(b) + 3200);
  EXPECT_TRUE(std::equal(expected.begin() + a, expected.begin() + a + 3200, out.begin() + b));
}

TEST(AudioJitterBufferTest, TargetDelayFollowsArrivalJitter) {
  AudioJitterBuffer jb;
  ToneSource src;
  int16_t block[80];
  // Every other packet arrives 100 ms late.
  for (int i = 0; i < 100; ++i) {
    const auto payload = src.Payload(i);
    jb.InsertPacket(src.Header(i), payload.data(), payload.size(), 20 * i + (i % 2 ? 100 : 0));
    jb.GetAudio(block);
    jb.GetAudio(block);
  }
  EXPECT_GE(jb.GetStats().targetDelayMs, 100);
  // Then steady arrivals: once the window has forgotten the jitter the
  // target falls to its floor.
  for (int i = 100; i < 300; ++i) {
    const auto payload = src.Payload(i);
    jb.InsertPacket(src.Header(i), payload.data(), payload.size(), 20 * i);
    jb.GetAudio(block);
    jb.GetAudio(block);
  }
  EXPECT_EQ(jb.GetStats().targetDelayMs, 40);
}

// Packets 0..packets-1 each arriving `lateMs(i)` late: the clock steps 10 ms
// at a time, hands the buffer every packet that has arrived by then in
// arrival order, and pulls one block. The stats are kept at `markMs` in
// `atMark` and returned at the end.
AudioJitterBuffer::Stats RunLink(AudioJitterBuffer& jb, ToneSource& src, int packets,
                                 const std::function<int(int)>& lateMs, int64_t markMs,
                                 AudioJitterBuffer::Stats& atMark) {
  std::vector<std::pair<int64_t, int>> arrivals;  // (arrival ms, packet)
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < packets; ++i) {
    arrivals.emplace_back(20 * i + lateMs(i), i);
    payloads.push_back(src.Payload(i));
  }
  std::stable_sort(arrivals.begin(), arrivals.end());
  int16_t block[80];
  size_t next = 0;
  for (int64_t now = 0; now < 20 * packets; now += 10) {
    if (now == markMs) atMark = jb.GetStats();
    for (; next < arrivals.size() && arrivals[next].first <= now; ++next) {
      const int i = arrivals[next].second;
      jb.InsertPacket(src.Header(i), payloads[i].data(), payloads[i].size(), arrivals[next].first);
    }
    jb.GetAudio(block);
  }
  return jb.GetStats();
}

// Uniform lateness of 0 to `jitterMs` from packet `from` on (none before),
// seeded so a run repeats.
std::function<int(int)> Jitter(int jitterMs, uint32_t seed, int from = 0) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [=](int i) { return i < from ? 0 : std::uniform_int_distribution<int>(0, jitterMs)(*random); };
}

// On a clean link the buffer drains from its 80-ms start to its 40-ms floor
// within 3 s, without concealing anything; with arrival jitter the target
// covers it and nearly nothing is concealed after the first 3 s, also when
// the jitter comes only in the middle of a call.
TEST(AudioJitterBufferTest, DrainsToTheTargetAndConcealsLittleUnderJitter) {
  const struct {
    const char* name;
    int jitterMs;
    uint32_t seed;
    int from;       // first packet that comes late
    int minTarget;  // the target at the end at least: most of the spread and a packet
    int maxDelay;   // the buffer's level at the end at most
  } cases[] = {
      {"clean", 0, 1, 0, 40, 50},
      {"30 ms jitter", 30, 7, 0, 47, 110},
      {"30 ms jitter, another seed", 30, 11, 0, 47, 110},
      {"60 ms jitter from 3 s on", 60, 3, 150, 74, 160},
  };
  for (const auto& c : cases) {
    AudioJitterBuffer jb;
    ToneSource src;
    AudioJitterBuffer::Stats mark;
    const int64_t markMs = c.from == 0 ? 3000 : 5000;  // once the target has learnt the jitter
    const auto end = RunLink(jb, src, 495, Jitter(c.jitterMs, c.seed, c.from), markMs, mark);
    if (c.jitterMs == 0) EXPECT_LE(mark.currentDelayMs, 50) << c.name;
    const double played = double(end.decodedSamples - mark.decodedSamples + end.concealedSamples -
                                 mark.concealedSamples);
    const double concealed = double(end.concealedSamples - mark.concealedSamples);
    EXPECT_GE(played, 0.9 * (9900 - markMs) * 8) << c.name;
    EXPECT_LE(concealed / played, c.jitterMs == 0 ? 0.0 : 0.01) << c.name << ": " << concealed;
    EXPECT_GE(end.targetDelayMs, c.minTarget) << c.name;
    EXPECT_LE(end.currentDelayMs, c.maxDelay) << c.name;
  }
}

// After a stall a burst of packets arrives at once; the buffer then holds
// far more than its target and drops blocks until it is back near it.
TEST(AudioJitterBufferTest, BufferShrinksBackAfterABurst) {
  AudioJitterBuffer jb;
  ToneSource src;
  int16_t block[80];
  int i = 0;
  auto feed = [&](int64_t arrival) {
    const auto payload = src.Payload(i);
    jb.InsertPacket(src.Header(i), payload.data(), payload.size(), arrival);
    ++i;
  };
  while (i < 50) {  // feed() advances i
    feed(20 * i);
    jb.GetAudio(block);
    jb.GetAudio(block);
  }
  // 300 ms without packets (the buffer runs dry and stretches), then the
  // fifteen held-back packets at once.
  for (int k = 0; k < 30; ++k) jb.GetAudio(block);
  while (i < 65) feed(1000 + 300);
  const int peak = jb.GetStats().currentDelayMs;
  EXPECT_GE(peak, 200);
  while (i < 250) {
    feed(20 * i);
    jb.GetAudio(block);
    jb.GetAudio(block);
  }
  const auto stats = jb.GetStats();
  EXPECT_GT(stats.acceleratedSamples, 0u);
  EXPECT_LE(stats.currentDelayMs, stats.targetDelayMs + 60) << "peak " << peak;
}

TEST(AudioJitterBufferTest, PayloadTypesWithoutSetUp) {
  const std::vector<uint8_t> ulaw(160, 0x80);  // loud constant
  struct Case {
    const char* name;
    int payloadType;
    std::vector<uint8_t> payload;
    AudioJitterBuffer::InsertResult expected;
  };
  std::vector<uint8_t> red = {0x80 | 0, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB};  // one redundant block of 2, primary PCMU
  red.insert(red.end(), ulaw.begin(), ulaw.end());
  const std::vector<uint8_t> redIlbc = {102, 1, 2, 3};
  const std::vector<uint8_t> redCut = {0x80, 0x00, 0x00};
  const std::vector<uint8_t> redLong = {0x80, 0x00, 0x03, 0xFF, 0x00, 1, 2};  // 1023 redundant bytes claimed
  const Case cases[] = {
      {"PCMU", 0, ulaw, AudioJitterBuffer::InsertResult::kOk},
      {"PCMA", 8, ulaw, AudioJitterBuffer::InsertResult::kOk},
      {"PCMU stereo", 110, ulaw, AudioJitterBuffer::InsertResult::kOk},
      {"G.729", 18, std::vector<uint8_t>(20, 1), AudioJitterBuffer::InsertResult::kOk},
      {"CN", 13, {40}, AudioJitterBuffer::InsertResult::kOk},
      {"CN 16 kHz", 98, {40}, AudioJitterBuffer::InsertResult::kOk},
      {"RED around PCMU", 127, red, AudioJitterBuffer::InsertResult::kOk},
      {"RED around iLBC", 127, redIlbc, AudioJitterBuffer::InsertResult::kOk},
      {"RED header cut", 127, redCut, AudioJitterBuffer::InsertResult::kBadPayload},
      {"RED lengths past end", 127, redLong, AudioJitterBuffer::InsertResult::kBadPayload},
      {"iLBC", 102, std::vector<uint8_t>(38, 1), AudioJitterBuffer::InsertResult::kOk},
      {"telephone event", 101, {1, 2, 3, 4}, AudioJitterBuffer::InsertResult::kRefusedCodec},
      {"empty", 0, {}, AudioJitterBuffer::InsertResult::kBadPayload},
      {"oversized", 0, std::vector<uint8_t>(4096, 0), AudioJitterBuffer::InsertResult::kBadPayload},
  };
  for (const auto& c : cases) {
    AudioJitterBuffer jb;
    RtpHeader h;
    h.payloadType = static_cast<uint8_t>(c.payloadType);
    EXPECT_EQ(jb.InsertPacket(h, c.payload.data(), c.payload.size(), 0), c.expected) << c.name;
  }
}

// The header of packet i of a 20-ms stream from one sender.
RtpHeader StreamHeader(int payloadType, int i) {
  RtpHeader h;
  h.ssrc = 1;
  h.payloadType = static_cast<uint8_t>(payloadType);
  h.sequenceNumber = static_cast<uint16_t>(i);
  h.timestamp = 160u * static_cast<uint32_t>(i);
  return h;
}

// Plays one packet's time: two 10-ms pulls, kept in `out` when given.
void PlayPacketTime(AudioJitterBuffer& jb, std::vector<int16_t>* out) {
  int16_t block[80];
  for (int k = 0; k < 2; ++k) {
    jb.GetAudio(block);
    if (out != nullptr) out->insert(out->end(), block, block + 80);
  }
}

// RED plays its primary payload; after it a SID packet at -40 dBov brings
// noise at that level, kept up with no packet arriving, until the next SID
// (-25 dBov) changes it; speech then takes over again.
TEST(AudioJitterBufferTest, RedPlaysItsPrimaryAndComfortNoiseLastsUntilSpeech) {
  AudioJitterBuffer jb;
  std::vector<int16_t> out;
  for (int i = 0; i < 80; ++i) {
    int payloadType = 127;
    std::vector<uint8_t> payload;
    if (i < 10 || i >= 70) {
      payload = {0x00};  // primary PCMU, no redundancy
      payload.insert(payload.end(), 160, 0x80);
    } else if (i == 10 || i == 40) {
      payloadType = 13;
      payload = {static_cast<uint8_t>(i == 10 ? 40 : 25), 100, 140, 120};
    }
    if (!payload.empty()) jb.InsertPacket(StreamHeader(payloadType, i), payload.data(), payload.size(), 20 * i);
    PlayPacketTime(jb, &out);
  }
  const long onset = testing::FirstOnset(out, 10000);
  ASSERT_GE(onset, 0);
  EXPECT_EQ(out[size_t(onset) + 100], UlawToLinear(0x80));
  const size_t noiseStart = size_t(onset) + 10 * 160;
  for (size_t at = noiseStart; at < noiseStart + 30 * 160; at += 800)
    EXPECT_NEAR(testing::RmsDbfs(out, at, at + 800), -40.0, 3.0) << at;
  for (size_t at = noiseStart + 30 * 160; at < noiseStart + 60 * 160; at += 800)
    EXPECT_NEAR(testing::RmsDbfs(out, at, at + 800), -25.0, 3.0) << at;
  EXPECT_EQ(out[noiseStart + 60 * 160 + 100], UlawToLinear(0x80)) << "speech again";
  EXPECT_GE(jb.GetStats().comfortNoiseSamples, 60u * 160u);
  EXPECT_EQ(jb.GetStats().concealedSamples, 0u);
}

// iLBC in 20-ms (38-byte) packets: a lost packet is concealed by repeating
// the last block, and the stream goes on.
TEST(AudioJitterBufferTest, IlbcPlaysAndALossIsConcealed) {
  AudioJitterBuffer jb;
  std::vector<int16_t> out;
  std::vector<uint8_t> payload(38);
  for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(k * 37 + 11);
  for (int i = 0; i < 40; ++i) {
    if (i != 20)
      ASSERT_EQ(jb.InsertPacket(StreamHeader(102, i), payload.data(), payload.size(), 20 * i),
                AudioJitterBuffer::InsertResult::kOk);
    PlayPacketTime(jb, &out);
  }
  const auto stats = jb.GetStats();
  EXPECT_EQ(stats.concealedSamples, 160u);
  EXPECT_GE(stats.decodedSamples, 30u * 160u);
  const long onset = testing::FirstOnset(out, 1000);
  ASSERT_GE(onset, 0);
  EXPECT_EQ(LongestQuietRun(out, size_t(onset), out.size() - 10 * 160, 100), 0u);
}

// Opus with in-band FEC: a lost packet whose successor is already buffered
// is rebuilt from that successor; one whose successor is lost too is
// concealed.
TEST(AudioJitterBufferTest, OpusRebuildsALostPacketFromTheNextOnesFec) {
  AudioEncoderOpus::Config config;
  config.bitrateBps = 32000;
  config.fecEnabled = true;
  AudioEncoderOpus enc(config);
  enc.SetProjectedPacketLossRate(0.2);
  const std::vector<int16_t> tone = testing::MakeSteppedTone(80);
  AudioJitterBuffer jb;
  for (int i = 0; i < 80; ++i) {
    std::vector<uint8_t> packet(1500);
    enc.Encode(0, tone.data() + 160 * i, packet.size(), packet.data());
    const auto info = enc.Encode(80, tone.data() + 160 * i + 80, packet.size(), packet.data());
    if (i != 30 && i != 50 && i != 51) jb.InsertPacket(StreamHeader(120, i), packet.data(), info.encodedBytes, 20 * i);
    PlayPacketTime(jb, nullptr);
  }
  const auto stats = jb.GetStats();
  EXPECT_EQ(stats.recoveredSamples, 320u) << "packets 30 and 51";
  EXPECT_EQ(stats.concealedSamples, 160u) << "packet 50";
}

TEST(AudioJitterBufferTest, LateDuplicateAndNewSenderHandling) {
  AudioJitterBuffer jb;
  ToneSource src;
  Play(jb, src, 30, [](int) { return false; }, 0);
  const auto p5 = src.Payload(5);
  EXPECT_EQ(jb.InsertPacket(src.Header(5), p5.data(), p5.size(), 600), AudioJitterBuffer::InsertResult::kLate);
  const auto p31 = src.Payload(31);
  EXPECT_EQ(jb.InsertPacket(src.Header(31), p31.data(), p31.size(), 620), AudioJitterBuffer::InsertResult::kOk);
  EXPECT_EQ(jb.InsertPacket(src.Header(31), p31.data(), p31.size(), 620),
            AudioJitterBuffer::InsertResult::kDuplicate);
  // A new SSRC starts over: it buffers again before playing.
  RtpHeader other = src.Header(0);
  other.ssrc = 99;
  EXPECT_EQ(jb.InsertPacket(other, p5.data(), p5.size(), 640), AudioJitterBuffer::InsertResult::kOk);
  EXPECT_EQ(jb.GetStats().currentDelayMs, 0);
  EXPECT_EQ(jb.GetStats().latePackets, 1u);
  // A third sender before the second started playing replaces its packets:
  // playback starts only once the new one has 80 ms of its own.
  RtpHeader third = src.Header(0);
  third.ssrc = 100;
  third.timestamp = 5;
  EXPECT_EQ(jb.InsertPacket(third, p5.data(), p5.size(), 660), AudioJitterBuffer::InsertResult::kOk);
  for (int i = 1; i < 4; ++i) {
    int16_t block[80];
    jb.GetAudio(block);
    EXPECT_EQ(jb.GetStats().currentDelayMs, 0) << "still buffering after packet " << i;
    third.timestamp += 160;
    jb.InsertPacket(third, p5.data(), p5.size(), 660 + 20 * i);
  }
  int16_t block[80];
  jb.GetAudio(block);
  EXPECT_GT(jb.GetStats().currentDelayMs, 0);
}

}  // namespace
}  // namespace tavrin::webrtc
