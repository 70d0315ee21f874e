// The media agent over the real engine (null sound device, test-pattern
// camera), its packet classification, its stream map and its codec helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "engine/capture_test_pattern.h"
#include "engine/audio_wav_file.h"
#include "sdk/media/looping_wav_device.h"
#include "sdk/media/media_agent_impl.h"
#include "sdk/media/media_history.h"
#include "sdk/media/media_packet.h"
#include "sdk/media/recording_render_target.h"
#include "sdk/media/video_stream_map.h"
#include "sdk/media/vie_wrapper.h"
#include "sdk/media/voe_wrapper.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(MediaCodecHelpers, NamesAndTypes) {
  NullMediaAgent agent;
  struct { int type; const char* audio; const char* video; } names[] = {
      {0, "opus", "vp8"}, {1, "pcmu", "h264"}, {2, "g729", "h264"}, {7, "pcmu", "h264"}, {-1, "pcmu", "h264"}};
  for (const auto& row : names) {
    EXPECT_EQ(agent.GetAudioCodecName(row.type), row.audio) << row.type;
    EXPECT_EQ(agent.GetVideoCodecName(row.type), row.video) << row.type;
  }
  struct { const char* name; int audio; int video; } types[] = {
      {"opus", 0, 1}, {"OPUS", 1, 1}, {"g729", 2, 1}, {"G729", 1, 1}, {"pcmu", 1, 1},
      {"vp8", 1, 0}, {"VP8", 1, 1}, {"", 1, 1}};
  for (const auto& row : types) {
    EXPECT_EQ(agent.GetAudioCodecType(row.name), row.audio) << row.name;
    EXPECT_EQ(agent.GetVideoCodecType(row.name), row.video) << row.name;
  }
}

TEST(MediaPacket, ClassifiesAndChecksLengths) {
  struct { uint8_t second; uint32_t len; bool rtcp; bool lengthOk; } cases[] = {
      {0xC8, 28, true, true},   // sender report
      {0xC9, 8, true, true},    // shortest receiver report header
      {0xC8, 7, true, false},   // RTCP under 8 bytes
      {0x5F, 8, true, true},    // 95 folds in as RTCP
      {0xDF, 8, true, true},    // 223 with marker
      {0xE0, 8, false, false},  // payload type 96 with marker, RTP under 12 bytes
      {0x60, 12, false, true},  // payload type 96
      {0x60, 11, false, false},
      {0x40, 12, true, true},   // 64: RTCP by the rule
      {0x3F, 12, false, true},
      {0xC8, 1, false, false},  // one byte: no second byte to read
  };
  for (const auto& c : cases) {
    const uint8_t packet[32] = {0x80, c.second};
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.second} << std::dec << " len " << c.len);
    EXPECT_EQ(IsRtcpPacket(packet, c.len), c.rtcp);
    EXPECT_EQ(MediaPacketLengthOk(IsRtcpPacket(packet, c.len), c.len), c.lengthOk);
  }
  EXPECT_FALSE(IsRtcpPacket(nullptr, 28));
  const uint8_t rtp[12] = {0x80, 0x60, 0, 1, 0, 0, 0, 9, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ReadStreamId(rtp, false), 0x12345678u);
  const uint8_t rtcp[8] = {0x80, 0xC8, 0, 6, 0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_EQ(ReadStreamId(rtcp, true), 0xCAFEBABEu);
}

TEST(MediaPacket, NtpCameraIndexAndRotation) {
  struct { uint32_t ntp; uint32_t unix; } ntp[] = {
      {0, 0}, {2208988800u, 0}, {2208988801u, 1}, {3913056000u, 1704067200u},  // 2024-01-01
      {1, 2085978497u}};  // before 1970: wraps modulo 2^32
  for (const auto& row : ntp) EXPECT_EQ(NtpSecondsToUnix(row.ntp), row.unix) << row.ntp;

  struct { bool front; int count; int index; } cameras[] = {
      {false, 1, 0}, {true, 1, 0}, {true, 2, 1}, {false, 2, 0}, {true, 3, 1}, {true, 0, 0}};
  for (const auto& row : cameras) EXPECT_EQ(CameraDeviceIndex(row.front, row.count), row.index);

  struct { int degrees; int applied; } rotations[] = {
      {0, 0}, {90, 90}, {180, 180}, {270, 270}, {45, 0}, {-90, 0}, {360, 0}};
  for (const auto& row : rotations) EXPECT_EQ(static_cast<int>(RotationFromDegrees(row.degrees)), row.applied);

  struct { int row; int pltype; const char* name; int rate; } audio[] = {
      {0, 120, "opus", 16000}, {1, 0, "PCMU", 64000}, {2, 18, "G729", 8000}, {9, 0, "PCMU", 64000}};
  for (const auto& row : audio) {
    const webrtc::CodecInst codec = AudioCodecForRow(row.row);
    EXPECT_EQ(codec.pltype, row.pltype);
    EXPECT_STREQ(codec.plname, row.name);
    EXPECT_EQ(codec.plfreq, 8000);
    EXPECT_EQ(codec.pacsize, 160);
    EXPECT_EQ(codec.rate, row.rate);
  }
}

class CapturedSamples : public webrtc::AudioTransport {
 public:
  void RecordedDataIsAvailable(const int16_t* samples, size_t count) override {
    captured.insert(captured.end(), samples, samples + count);
  }
  // Plays 1, 2, 3, ... so a recording shows each block once and in order.
  void NeedMorePlayData(size_t count, int16_t* out) override {
    for (size_t i = 0; i < count; ++i) out[i] = ++played;
  }
  std::vector<int16_t> captured;
  int16_t played = 0;
};

TEST(LoopingWavDevice, MicrophoneRepeatsTheFileAndRefusesBadOnes) {
  char dir[] = "/tmp/looping_wavXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/mic.wav";
  {
    webrtc::WavWriter wav;
    ASSERT_TRUE(wav.Open(path, 8000));
    std::vector<int16_t> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i + 1);
    wav.Write(ramp.data(), ramp.size());
  }
  CapturedSamples sink;
  {
    LoopingWavDevice device(path, webrtc::PacedAudioDevice::Pacing::kManual);
    ASSERT_EQ(device.Init(), 0);
    device.RegisterAudioCallback(&sink);
    device.StartPlayout();  // discarded: no output file named
    device.Tick();
    device.StopPlayout();
  }
  sink.played = 0;
  {
    LoopingWavDevice device(path, webrtc::PacedAudioDevice::Pacing::kManual);
    ASSERT_EQ(device.Init(), 0);
    device.RegisterAudioCallback(&sink);
    device.StartRecording();
    for (int i = 0; i < 3; ++i) device.Tick();
    device.StopRecording();
  }
  ASSERT_EQ(sink.captured.size(), 240u);
  for (size_t i = 0; i < sink.captured.size(); ++i) ASSERT_EQ(sink.captured[i], static_cast<int16_t>(i % 100 + 1)) << i;

  LoopingWavDevice missing(std::string(dir) + "/none.wav", webrtc::PacedAudioDevice::Pacing::kManual);
  EXPECT_EQ(missing.Init(), -1);
  FILE* text = std::fopen((std::string(dir) + "/text.wav").c_str(), "w");
  ASSERT_NE(text, nullptr);
  std::fputs("not a wav file", text);
  std::fclose(text);
  LoopingWavDevice bad(std::string(dir) + "/text.wav", webrtc::PacedAudioDevice::Pacing::kManual);
  EXPECT_EQ(bad.Init(), -1);
  LoopingWavDevice noFolder(path, webrtc::PacedAudioDevice::Pacing::kManual, std::string(dir) + "/none/out.wav");
  EXPECT_EQ(noFolder.Init(), -1);
  unlink(path.c_str());
  unlink((std::string(dir) + "/text.wav").c_str());
  rmdir(dir);
}

// "wav:<in>;out=<path>": the speaker's blocks land in the output file, in
// order, from its creation to the device's end.
TEST(LoopingWavDevice, PlayoutGoesToTheNamedFile) {
  char dir[] = "/tmp/looping_wavXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string mic = std::string(dir) + "/mic;1.wav";  // a ';' of the path is not the mark
  const std::string out = std::string(dir) + "/out.wav";
  ASSERT_TRUE(webrtc::WriteWavFile(mic, std::vector<int16_t>(80, 7)));
  CapturedSamples sink;
  {
    std::unique_ptr<LoopingWavDevice> device = LoopingWavDevice::FromSetting(mic + ";out=" + out);
    ASSERT_EQ(device->Init(), 0) << device->LastError();
    device->RegisterAudioCallback(&sink);
    device->StartPlayout();
    device->StartRecording();
    for (int i = 0; i < 3; ++i) device->Tick();
    device->StopPlayout();
    device->Tick();  // playout off: nothing written
    device->StopRecording();
  }
  EXPECT_EQ(sink.captured, std::vector<int16_t>(4 * webrtc::kAudioBlockSamples, 7));
  std::vector<int16_t> written;
  std::string error;
  ASSERT_TRUE(webrtc::ReadWavFile(out, &written, &error)) << error;
  ASSERT_EQ(written.size(), 3 * webrtc::kAudioBlockSamples);
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], static_cast<int16_t>(i + 1)) << i;
  unlink(mic.c_str());
  unlink(out.c_str());
  rmdir(dir);
}

// Stream map: binding, strays, a restarted camera, the main stream's return,
// the bound on further streams and their release.
class StreamMapTest : public ::testing::Test {
 protected:
  // One RTP packet (RTCP with `rtcp`) of stream `id`; the channel it goes to.
  int Route(uint32_t id, uint16_t seq, int64_t now, bool rtcp = false) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0};
    VideoStreamMap::Packet p;
    p.streamId = id;
    p.rtcp = rtcp;
    p.sequence = seq;
    p.data = bytes;
    p.length = sizeof bytes;
    VideoStreamMap::ChannelOps ops;
    ops.create = [this] { return next_ < 0 ? -1 : next_++; };
    ops.release = [this](int channel) { released_.push_back(channel); };
    VideoStreamMap::Routed r = map_.Route(p, "peer" + std::to_string(id), kMain, now, ops);
    earlier_ = r.earlier.size();
    return r.channel;
  }
  // kConfirmPackets in sequence from `seq` on; the channel of the last.
  int Stream(uint32_t id, uint16_t seq, int64_t now) {
    int channel = -1;
    for (int i = 0; i < VideoStreamMap::kConfirmPackets; ++i) channel = Route(id, static_cast<uint16_t>(seq + i), now);
    return channel;
  }
  static constexpr int kMain = 5;
  VideoStreamMap map_;
  int next_ = 100;
  size_t earlier_ = 0;
  std::vector<int> released_;
};

TEST_F(StreamMapTest, FirstStreamBindsMainAtOnceAGenuineSecondStreamGetsItsOwn) {
  EXPECT_EQ(Route(0xAAAA, 1, 1000), kMain);
  EXPECT_EQ(earlier_, 0u);
  EXPECT_EQ(Stream(0xAAAA, 2, 1000), kMain);
  // A second stream is believed on its third packet in sequence, and
  // the two before it are handed back.
  EXPECT_EQ(Route(0xBBBB, 65534, 1100), -1);
  EXPECT_EQ(Route(0xBBBB, 65535, 1100), -1);
  EXPECT_EQ(Route(0xBBBB, 0, 1100), 100);
  EXPECT_EQ(earlier_, 2u);
  EXPECT_EQ(Route(0xAAAA, 5, 1200), kMain);
  EXPECT_EQ(Route(0xBBBB, 1, 1300), 100);
  EXPECT_EQ(map_.mainStreamId(), 0xAAAAu);
  EXPECT_EQ(map_.PeerOfChannel(kMain), "peer43690");
  EXPECT_EQ(map_.PeerOfChannel(100), "peer48059");
  EXPECT_EQ(map_.PeerOfChannel(7), "");
  EXPECT_EQ(map_.ReceiveOnlyChannels(kMain), std::vector<int>{100});
  // Falling silent releases it; coming back later is a new stream.
  Route(0xAAAA, 6, 1300 + VideoStreamMap::kReceiveOnlySilenceMs);
  EXPECT_EQ(released_, std::vector<int>{100});
  EXPECT_EQ(map_.ChannelOf(0xBBBB), -1);
  EXPECT_TRUE(map_.ReceiveOnlyChannels(kMain).empty());
}

// A stray that comes before the camera binds the main channel, but only
// until the camera's stream has shown itself; a report binds nothing.
TEST_F(StreamMapTest, StrayBeforeTheCameraLosesTheMainChannelAtOnce) {
  EXPECT_EQ(Route(0x5555, 0, 1000, true), -1);
  EXPECT_FALSE(map_.mainBound());
  EXPECT_EQ(Route(0x6666, 40000, 1000), kMain);
  EXPECT_EQ(Stream(0xCA, 7, 1010), kMain);
  EXPECT_EQ(earlier_, 2u);
  EXPECT_EQ(map_.mainStreamId(), 0xCAu);
  EXPECT_EQ(map_.ChannelOf(0x6666), -1);
  // The stray never gets it back, and a proven main keeps it.
  EXPECT_EQ(Route(0x6666, 40001, 1020), -1);
  EXPECT_EQ(Stream(0x7777, 1, 1030), 100);
  EXPECT_EQ(map_.mainStreamId(), 0xCAu);
}

TEST_F(StreamMapTest, StreamIdZeroStillBindsMainOnce) {
  EXPECT_EQ(Stream(0, 1, 1000), kMain);
  EXPECT_EQ(Stream(7, 1, 1001), 100);
}

// Packets of unknown streams that are not several in sequence bind nothing,
// not even while the main stream is silent, and take no channel from a
// genuine second stream.
TEST_F(StreamMapTest, StraysBindNothing) {
  EXPECT_EQ(Stream(1, 10, 0), kMain);
  const int64_t silent = VideoStreamMap::kMainSilenceMs + 1;
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, bool>> packets;  // sequence, rtcp
  } strays[] = {
      {"one packet", {{7, false}}},
      {"two in sequence", {{7, false}, {8, false}}},
      {"out of sequence", {{7, false}, {9, false}, {8, false}, {7, false}}},
      {"reports only", {{0, true}, {0, true}, {0, true}, {0, true}}},
  };
  uint32_t id = 1000;
  for (int64_t now : {int64_t{1}, silent}) {
    for (const auto& stray : strays) {
      SCOPED_TRACE(stray.name);
      ++id;
      for (const auto& [seq, rtcp] : stray.packets) EXPECT_EQ(Route(id, seq, now, rtcp), -1);
      EXPECT_EQ(map_.ChannelOf(id), -1);
    }
  }
  // A thousand stream ids, one packet each.
  for (uint32_t spray = 5000; spray < 6000; ++spray) EXPECT_EQ(Route(spray, 1, silent), -1);
  EXPECT_EQ(map_.size(), 1u);
  EXPECT_EQ(map_.mainStreamId(), 1u);
  EXPECT_EQ(next_, 100) << "no channel made";
  // The main stream's own reports keep going to it.
  EXPECT_EQ(Route(1, 0, silent, true), kMain);
}

// The camera restarts with a new SSRC after its stream went quiet: the new
// stream takes the main view. Should the old one resume (it was only a
// pause, and a stranger's stream took over), it gets the view back at once.
TEST_F(StreamMapTest, SilentMainIsTakenOverAndGetsItsViewBackWhenItResumes) {
  EXPECT_EQ(Stream(1, 98, 1000), kMain);
  // Still talking: a second stream is a further stream.
  EXPECT_EQ(Stream(2, 1, 1000 + VideoStreamMap::kMainSilenceMs - 1), 100);
  const int64_t later = 1000 + VideoStreamMap::kMainSilenceMs;
  EXPECT_EQ(Stream(3, 50, later), kMain);
  EXPECT_EQ(earlier_, 2u);
  EXPECT_EQ(map_.mainStreamId(), 3u);
  EXPECT_EQ(map_.ChannelOf(1), -1);
  EXPECT_EQ(Route(3, 53, later + 10), kMain);
  // The old main stream resumes: its first packet is shown.
  EXPECT_EQ(Route(1, 180, later + 20), kMain);
  EXPECT_EQ(map_.mainStreamId(), 1u);
  EXPECT_EQ(map_.ChannelOf(3), -1);
  EXPECT_EQ(Route(3, 54, later + 30), -1);
  EXPECT_EQ(Route(1, 181, later + 40), kMain);
}

// A peer sending stream after stream while the main stream pauses: every
// one takes the main channel over, and the log gets the first ten lines of
// the minute.
class StreamMapLogTest : public testing::LogTest {};

TEST_F(StreamMapLogTest, TakeoversDoNotFloodTheLog) {
  rtc::ScopedFakeClock clock;
  auto lines = Capture(LS_INFO);
  VideoStreamMap map;
  VideoStreamMap::ChannelOps ops;
  ops.create = [] { return 100; };
  const uint8_t bytes[12] = {};
  for (uint32_t id = 1; id <= 2002; ++id) {
    int channel = -1;
    for (uint16_t seq = 0; seq < VideoStreamMap::kConfirmPackets; ++seq) {
      VideoStreamMap::Packet p;
      p.streamId = id;
      p.sequence = seq;
      p.data = bytes;
      p.length = sizeof bytes;
      channel = map.Route(p, "peer", 5, id * VideoStreamMap::kMainSilenceMs, ops).channel;
    }
    EXPECT_EQ(channel, 5);
  }
  size_t takeovers = 0;
  for (const std::string& line : lines->Lines()) takeovers += line.find("takes the main channel") != std::string::npos;
  EXPECT_EQ(takeovers, LogSampler::kPerWindow);
}

TEST_F(StreamMapTest, FurtherStreamsAreBoundedAndFailuresNotKept) {
  EXPECT_EQ(Stream(1, 0, 0), kMain);
  std::set<int> channels;
  for (uint32_t id = 2; id < 2 + VideoStreamMap::kMaxReceiveOnlyStreams; ++id) channels.insert(Stream(id, 0, 1));
  EXPECT_EQ(channels.size(), VideoStreamMap::kMaxReceiveOnlyStreams);
  EXPECT_EQ(channels.count(-1), 0u);
  for (uint32_t id = 1000; id < 1100; ++id) EXPECT_EQ(Stream(id, 0, 2), -1);
  EXPECT_EQ(map_.size(), 1 + VideoStreamMap::kMaxReceiveOnlyStreams);

  map_.Clear();
  EXPECT_FALSE(map_.mainBound());
  EXPECT_EQ(Stream(1, 0, 0), kMain);
  next_ = -1;  // the engine refuses the channel
  EXPECT_EQ(Stream(2, 0, 1), -1);
  EXPECT_EQ(map_.ChannelOf(2), -1);
  EXPECT_EQ(map_.size(), 1u);
}

class CountingObserver : public MediaAgentObserver {
 public:
  void OnNotifyResolution(const std::string&, int width, int height) override {
    width_ = width;
    height_ = height;
  }
  void OnOutgoingFrameRate(uint32_t, uint32_t) override { ++outgoingRates_; }
  void OnNotifyRtcp(uint32_t, uint32_t) override { ++incomingRates_; }
  int SendAudioPacket(const uint8_t*, int len, bool) override {
    ++audioSent_;
    return len;
  }
  int SendVideoPacket(const uint8_t*, int len, bool) override {
    ++videoSent_;
    return len;
  }
  void OnReserved(uint8_t) override { ++captureRates_; }
  void OnNoPictureAlarm() override {}
  void OnMDAlarm(float) override {}
  bool SendMsg(const std::string&) override { return true; }

  std::atomic<int> width_{0}, height_{0};
  std::atomic<int> outgoingRates_{0}, incomingRates_{0}, audioSent_{0}, videoSent_{0}, captureRates_{0};
};

// Polls `done` until it holds or 20 s passed (a guard against hanging, not
// a timing requirement).
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::vector<uint8_t> RtpPacket(uint32_t ssrc, uint16_t seq, size_t len = 40) {
  std::vector<uint8_t> p(std::max<size_t>(len, 12), 0);
  p[0] = 0x80;
  p[1] = 0x60;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[8] = static_cast<uint8_t>(ssrc >> 24);
  p[9] = static_cast<uint8_t>(ssrc >> 16);
  p[10] = static_cast<uint8_t>(ssrc >> 8);
  p[11] = static_cast<uint8_t>(ssrc);
  if (len > 12) p[12] = 0x65;  // an IDR NAL header followed by zeros
  p.resize(len);
  return p;
}

class MediaAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.Start());
    char dir[] = "/tmp/media_agent_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (agent_) agent_->Release();
    agent_.reset();
    worker_.Stop();
    EXPECT_FALSE(VoE_Exists());
    EXPECT_FALSE(ViE_Exists());
    rmdir(dir_.c_str());
  }
  void Create(bool dump = false, int mode = ROLE_CLIENT) {
    MediaSettings settings;
    settings.soundDevice = "null";
    settings.dumpIncomingVideo = dump;
    agent_ = std::make_unique<MediaAgentImpl>(&observer_, dir_, &worker_, mode, settings);
  }
  void FeedVideo(const std::vector<uint8_t>& packet) {
    worker_.Invoke([&] { agent_->OnVideoPacket(nullptr, packet.data(), static_cast<uint32_t>(packet.size())); });
  }

  rtc::Thread worker_{"WorkerThread"};
  std::string dir_;
  CountingObserver observer_;
  std::unique_ptr<MediaAgentImpl> agent_;
};

TEST_F(MediaAgentTest, WithoutEnginesOperationsFailQuietly) {
  Create();
  EXPECT_EQ(agent_->TakeSnapShot(true), nullptr);
  EXPECT_EQ(agent_->TakeSnapShot(false), nullptr);
  uint32_t bytes = 7;
  EXPECT_EQ(agent_->GetReceivedBytes(&bytes), -1);
  EXPECT_EQ(agent_->GetRemoteNtpTime(), 0u);
  agent_->EnableSpeaker(true);
  agent_->EnableMike(true);
  agent_->StopCamera();
  agent_->StartRenderRemoteView(1, nullptr);
  agent_->ReleaseMediaContext();  // no context: only the flags
  EXPECT_FALSE(agent_->mediaRunning());
  EXPECT_FALSE(agent_->mediaInited());
  agent_->Release();
  EXPECT_FALSE(VoE_Exists());
  EXPECT_FALSE(ViE_Exists());
}

TEST_F(MediaAgentTest, ContextKeepsItsChannelsAndReleasesThem) {
  Create();
  EXPECT_EQ(agent_->CreateMediaContext({AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, true), 0);
  const int audio = agent_->audioChannel();
  const int video = agent_->videoChannel();
  ASSERT_GE(audio, 0);
  ASSERT_GE(video, 0);
  EXPECT_TRUE(agent_->mediaRunning());
  // A second engine pair is refused and the running one is left alone.
  worker_.Invoke([&] {
    EXPECT_FALSE(VoE_Create());
    EXPECT_EQ(ViE_GetVideoEngine(), -1);
    EXPECT_EQ(ViE_StartIncomingRTPDump(video, ""), -1);
    EXPECT_EQ(ViE_StartIncomingRTPDump(video, nullptr), -1);
  });
  EXPECT_TRUE(VoE_Exists());
  EXPECT_EQ(agent_->CreateMediaContext({AUDIO_CODEC_OPUS, VIDEO_CODEC_VP8}, true), 0);
  EXPECT_EQ(agent_->audioChannel(), audio);
  EXPECT_EQ(agent_->videoChannel(), video);
  uint32_t bytes = 1;
  EXPECT_EQ(agent_->GetReceivedBytes(&bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(agent_->GetRemoteNtpTime(), 0u);  // no sender report yet
  agent_->StartMediaSendAndRecv();
  agent_->ReleaseMediaContext();
  EXPECT_EQ(agent_->audioChannel(), -1);
  EXPECT_EQ(agent_->videoChannel(), -1);
  EXPECT_FALSE(agent_->mediaRunning());
  EXPECT_TRUE(agent_->mediaInited());
}

TEST_F(MediaAgentTest, VideoPacketsGoToTheirStreamsChannel) {
  Create();
  agent_->CreateMediaContext({}, true);
  const int main = agent_->videoChannel();
  for (uint16_t seq = 1; seq <= VideoStreamMap::kConfirmPackets; ++seq) FeedVideo(RtpPacket(0x1111, seq));
  EXPECT_EQ(agent_->streams().ChannelOf(0x1111), main);
  // A second stream is believed once several of its packets came in sequence.
  FeedVideo(RtpPacket(0x2222, 1));
  FeedVideo(RtpPacket(0x2222, 2));
  EXPECT_EQ(agent_->streams().ChannelOf(0x2222), -1);
  FeedVideo(RtpPacket(0x2222, 3));
  const int second = agent_->streams().ChannelOf(0x2222);
  EXPECT_GE(second, 0);
  EXPECT_NE(second, main);
  FeedVideo(RtpPacket(0x1111, 4));
  EXPECT_EQ(agent_->streams().ChannelOf(0x1111), main);
  // Too short to read a stream id: dropped before the map.
  FeedVideo(RtpPacket(0x3333, 1, 11));
  std::vector<uint8_t> shortRtcp = {0x80, 0xC8, 0, 1, 0, 0, 0x44, 0x44};
  shortRtcp.pop_back();
  FeedVideo(shortRtcp);
  EXPECT_EQ(agent_->streams().size(), 2u);
  // A peer spraying stream ids gets no channel; streams in sequence get a
  // bounded number of them.
  for (uint32_t ssrc = 0x5000; ssrc < 0x5040; ++ssrc) FeedVideo(RtpPacket(ssrc, 1));
  EXPECT_EQ(agent_->streams().size(), 2u);
  for (uint32_t ssrc = 0x6000; ssrc < 0x6010; ++ssrc) {
    for (uint16_t seq = 1; seq <= VideoStreamMap::kConfirmPackets; ++seq) FeedVideo(RtpPacket(ssrc, seq));
  }
  EXPECT_EQ(agent_->streams().size(), 1 + VideoStreamMap::kMaxReceiveOnlyStreams);
  // A remote view asked for a stream id the map holds renders that channel.
  RecordingRenderTarget target;
  agent_->StartRenderRemoteView(0x2222, &target);
  agent_->StopRenderRemoteView(0x2222);
  agent_->ReleaseMediaContext();
  EXPECT_EQ(agent_->streams().size(), 0u);
}

// A peer sending packets that cannot be taken costs a few log lines a
// minute, not a line per packet.
TEST_F(MediaAgentTest, UnacceptablePacketsDoNotFloodTheLog) {
  struct Log : testing::LogTest {
    using LogTest::Capture;
    using LogTest::Reset;
  };
  Log::Reset();
  auto lines = Log::Capture(LS_INFO);
  Create();
  agent_->CreateMediaContext({}, true);
  const std::vector<uint8_t> shortRtcp = {0x80, 0xC8, 0, 1, 0, 0, 0x44};
  for (int i = 0; i < 2000; ++i) {
    FeedVideo(RtpPacket(0x1111, static_cast<uint16_t>(i), 11));
    FeedVideo(shortRtcp);
  }
  size_t logged = 0;
  for (const std::string& line : lines->Lines()) logged += line.find("MediaAgent|invalid length:") != std::string::npos;
  // One window, or two should the machine stall for a minute.
  EXPECT_GE(logged, LogSampler::kPerWindow);
  EXPECT_LE(logged, 2 * LogSampler::kPerWindow);
  agent_->ReleaseMediaContext();
  Log::Reset();
}

TEST_F(MediaAgentTest, IncomingDumpOnlyWhenAskedAndRemovedAtRelease) {
  for (bool dump : {false, true}) {
    SCOPED_TRACE(dump);
    Create(dump);
    agent_->CreateMediaContext({}, true);
    FeedVideo(RtpPacket(0x1111, 1));
    EXPECT_EQ(access(agent_->dumpPath().c_str(), F_OK) == 0, dump);
    agent_->ReleaseMediaContext();
    EXPECT_NE(access(agent_->dumpPath().c_str(), F_OK), 0);
    agent_->Release();
    agent_.reset();
  }
}

TEST_F(MediaAgentTest, LocalCameraRendersAndSnapshotsThePattern) {
  Create();
  agent_->StartCamera(false);
  ASSERT_GE(agent_->numberOfCameras(), 1);
  const int camera = agent_->cameraId();
  ASSERT_GE(camera, 0);
  agent_->StartCamera(false);  // already running: the same camera
  EXPECT_EQ(agent_->cameraId(), camera);
  RecordingRenderTarget target;
  agent_->StartRenderLocalView(&target);
  ASSERT_TRUE(target.WaitForFrames(3, 20s));
  RecordingRenderTarget::Picture picture = target.Last();
  uint32_t counter = 0, timeMs = 0;
  EXPECT_TRUE(webrtc::CaptureTestPattern::ReadArgb(picture.argb.data(), picture.width, picture.height,
                                                    picture.width * 4, &counter, &timeMs));
  SnapShot* shot = agent_->TakeSnapShot(true);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->height, 480);
  EXPECT_EQ(shot->size, 640u * 480u * 4u);
  uint32_t shotCounter = 0;
  EXPECT_TRUE(webrtc::CaptureTestPattern::ReadArgb(shot->data, shot->width, shot->height, shot->width * 4,
                                                    &shotCounter, &timeMs));
  EXPECT_EQ(shot->data[3], 0xFF);  // alpha of the first pixel
  FreeSnapShot(shot);
  EXPECT_EQ(agent_->TakeSnapShot(false), nullptr);  // no remote picture
  // The view reopened in another window: pictures move there, the first
  // window gets no more.
  RecordingRenderTarget second;
  agent_->StartRenderLocalView(&second);
  ASSERT_TRUE(second.WaitForFrames(2, 20s));
  const int64_t firstFrames = target.frames();
  ASSERT_TRUE(second.WaitForFrames(second.frames() + 3, 20s));
  EXPECT_EQ(target.frames(), firstFrames);
  EXPECT_EQ(target.clears(), 1);
  agent_->SetRotate(true, 45);
  agent_->StopRenderLocalView();
  agent_->StopCamera();
  EXPECT_EQ(agent_->cameraId(), -1);
  EXPECT_EQ(agent_->TakeSnapShot(true), nullptr);
}

TEST_F(MediaAgentTest, AudioLoopbackComesBackIntoItsOwnChannel) {
  Create();
  agent_->StartAudioLoopback(AUDIO_CODEC_PCMU);
  const int channel = agent_->audioChannel();
  ASSERT_GE(channel, 0);
  VoiceStatsView stats;
  EXPECT_TRUE(Eventually([&] {
    return worker_.Invoke<bool>([&] { return VoE_GetChannelStatistics(channel, &stats) == 0; }) &&
           stats.packetsReceived >= 5;
  }));
  EXPECT_EQ(observer_.audioSent_.load(), 0);  // nothing left for the peer
}

// A camera's peer asks for its sound as it calls; the request can arrive
// before the answer creates the voice channel. It takes effect with the
// channel, and a call whose media ended takes its request along.
TEST_F(MediaAgentTest, CameraKeepsTheSoundRequestUntilTheVoiceChannelExists) {
  Create(false, ROLE_CAMERA);
  agent_->EnableMike(true);
  ASSERT_EQ(agent_->CreateMediaContext({AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, true), 0);
  agent_->StartMediaSendAndRecv();
  EXPECT_TRUE(Eventually([&] { return observer_.audioSent_.load() >= 5; })) << "the microphone was not switched on";
  agent_->ReleaseMediaContext();

  agent_->EnableMike(true);
  agent_->ReleaseMediaContext();  // that call ended before it was answered
  ASSERT_EQ(agent_->CreateMediaContext({AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, true), 0);
  agent_->StartMediaSendAndRecv();
  const int sent = observer_.audioSent_.load();
  // The call's media runs: pictures go out (about half a second of them)
  // while no sound does.
  const int pictures = observer_.videoSent_.load();
  ASSERT_TRUE(Eventually([&] { return observer_.videoSent_.load() >= pictures + 5; }));
  EXPECT_EQ(observer_.audioSent_.load(), sent) << "the next call inherited the request";
  agent_->EnableMike(true);
  EXPECT_TRUE(Eventually([&] { return observer_.audioSent_.load() >= sent + 5; }));
}

// The camera role inside the agent: the media service keeps one context
// sending the camera through the calls, a recording started while the
// encoder runs takes its output without stopping what is sent, and only
// Release ends the service.
TEST_F(MediaAgentTest, CameraServiceRecordsWhileSendingAndOutlivesCalls) {
  Create(false, ROLE_CAMERA);
  MediaHistory* history = agent_->GetHistory();
  ASSERT_NE(history, nullptr);
  const std::string records = dir_ + "/records";
  ASSERT_EQ(mkdir(records.c_str(), 0700), 0);
  history->SetVideoDir(records);
  const MediaContext context{AUDIO_CODEC_PCMU, VIDEO_CODEC_H264};
  agent_->startMediaService(&context);
  const int video = agent_->videoChannel();
  ASSERT_GE(video, 0);
  ASSERT_GE(agent_->cameraId(), 0);
  ASSERT_TRUE(Eventually([&] { return observer_.videoSent_.load() >= 5; }));
  // Interposed while the encoding thread runs.
  history->StartRecord(records, 60);
  EXPECT_TRUE(history->IsRecording());
  const int sentBefore = observer_.videoSent_.load();
  EXPECT_TRUE(Eventually([&] { return observer_.videoSent_.load() >= sentBefore + 10; }));
  // A call ends: the service's context and camera stay.
  agent_->ReleaseMediaContext();
  EXPECT_EQ(agent_->videoChannel(), video);
  EXPECT_TRUE(agent_->mediaRunning());
  const int sentAfterCall = observer_.videoSent_.load();
  EXPECT_TRUE(Eventually([&] { return observer_.videoSent_.load() >= sentAfterCall + 10; }));
  history->StopRecord();
  EXPECT_FALSE(history->IsRecording());
  // Nothing is read: the audio switches work as ever.
  agent_->EnableMike(true);
  agent_->Release();
  EXPECT_EQ(agent_->videoChannel(), -1);
  EXPECT_FALSE(agent_->mediaRunning());
  std::filesystem::remove_all(records);
}

TEST_F(MediaAgentTest, RepeatedCallsAndAgentsStartAndStopCleanly) {
  for (int agentRound = 0; agentRound < 3; ++agentRound) {
    Create();
    for (int call = 0; call < 34; ++call) {
      ASSERT_EQ(agent_->CreateMediaContext({call % 3, VIDEO_CODEC_H264}, true), 0);
      if (call % 5 == 0) agent_->StartCamera(false);  // the slowest part: every fifth call
      agent_->StartMediaSendAndRecv();
      agent_->EnableMike(true);
      agent_->EnableSpeaker(true);
      FeedVideo(RtpPacket(0x1000u + static_cast<uint32_t>(call), 1));
      agent_->ReleaseMediaContext();
      ASSERT_EQ(agent_->videoChannel(), -1);
      ASSERT_EQ(agent_->cameraId(), -1);
    }
    agent_->Release();
    EXPECT_FALSE(VoE_Exists());
    agent_.reset();
  }
}

}  // namespace
}  // namespace tavrin
