/*
 * Tests of the voice engine driven only through its public sub-interfaces, covering codecs, packet
 * loss, loopback, processing settings, echo, RTCP, hold, error returns, device directions,
 * reference counts, packet-drop tracing and concurrent use. Each test writes input WAV files into
 * a directory of its own, runs one or two endpoints by ticking their devices in 10 ms steps, then
 * reads the output WAVs back and measures onset, frequency and level with the test-signal helpers.
 * Calls that fail return -1, and the engine's LastError keeps the error code.
 */
#include "engine/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log_sampler.h"
#include "engine/audio_device_file.h"
#include "engine/audio_device_paced.h"
#include "engine/audio_test_signal.h"
#include "engine/audio_wav_file.h"
#include "engine/rtp_loopback_transport.h"
#include "engine/rtp_packet.h"
#include "engine/trace.h"
#include "engine/voice_test_harness.h"

namespace tavrin::webrtc {
namespace {

namespace fs = std::filesystem;
using testing::FirstOnset;
using testing::LongestQuietRun;
using testing::MakeTone;
using testing::MeasureFrequency;
using testing::RmsDbfs;

// Fixture giving each test an empty scratch directory, plus helpers to write the input tone and to
// check a decoded copy of it.
class VoiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized test names contain '/' (for example Codecs/VoiceCodecTest and a case suffix),
    // which would otherwise turn the name into nested directories, so it is replaced below.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id and full test name keep the directories of concurrent test processes apart.
    dir_ = fs::temp_directory_path() / ("voice_" + std::to_string(getpid()) + "_" + name);
    // Clearing first removes whatever a previous run of the same name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed read is a non-fatal failure carrying the reader's message; whatever the vector holds
  // is still returned, so later checks on it fail instead of the test stopping here.
  std::vector<int16_t> ReadWav(const std::string& path) {
    std::vector<int16_t> s;
    std::string error;
    EXPECT_TRUE(ReadWavFile(path, &s, &error)) << error;
    return s;
  }

  // A 1 kHz tone of 1.5 s at -12 dBFS after 100 ms of silence.
  std::vector<int16_t> WriteTone(const std::string& path, double seconds = 1.5) {
    auto tone = MakeTone(1000, 8000, seconds);
    // 800 zero samples are 100 ms at 8 samples per ms; the loopback test subtracts these 800
    // samples from the onset to get the delay.
    tone.insert(tone.begin(), 800, 0);
    EXPECT_TRUE(WriteWavFile(path, tone));
    return tone;
  }

  // Checks that `out` carries the 1 kHz tone at the input's level.
  void ExpectTone(const std::vector<int16_t>& out, const char* what, double levelToleranceDb) {
    // A negative onset means no tone was found, which the next assertion reports.
    const long onset = FirstOnset(out, 2000);
    ASSERT_GE(onset, 0) << what << ": no tone";
    // At 8 samples per ms, 1600 samples is 0.2 s and 9600 is 1.2 s, so the window skips the
    // codec's start-up and needs at least 1.2 s of output after the onset.
    const size_t from = size_t(onset) + 1600, to = size_t(onset) + 9600;  // 0.2 s to 1.2 s in
    ASSERT_LE(to, out.size()) << what;
    EXPECT_NEAR(MeasureFrequency(out, from, to), 1000.0, 10.0) << what;  // within 1 %
    // Expected level is the RMS of a sine of peak 8000 against full scale 32768: 8000 / 1.414 ≈
    // 5657, and 20·log10(5657 / 32768) ≈ -15.3 dBFS.
    const double inputDb = 20 * std::log10(8000 / std::sqrt(2.0) / 32768);
    EXPECT_NEAR(RmsDbfs(out, from, to), inputDb, levelToleranceDb) << what;
  }

  fs::path dir_;
};

// One codec under test; packetMs sets the expected packet count and the loss gap that the two
// codec tests allow, and is 20 unless a case gives 30.
struct CodecCase {
  const char* name;
  CodecInst (*codec)();
  double levelToleranceDb;
  int packetMs = 20;
};

class VoiceCodecTest : public VoiceEngineTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VoiceCodecTest, ToneCrossesBothWaysAtItsFrequencyAndLevel) {
  testing::VoiceCall call(dir_.string());
  WriteTone(call.inA);
  WriteTone(call.inB);
  ASSERT_TRUE(call.Start(GetParam().codec()));
  call.Run(2000);
  call.Finish();
  ExpectTone(ReadWav(call.outB), "A to B", GetParam().levelToleranceDb);
  ExpectTone(ReadWav(call.outA), "B to A", GetParam().levelToleranceDb);
  const auto stats = call.b->Stats();
  // 2000 ms divided by the packet time: 100 packets at 20 ms, and 66 at 30 ms (integer division).
  // Zero concealment shows that this link, made without a loss argument, lost nothing.
  EXPECT_EQ(stats.packetsReceived, 2000u / GetParam().packetMs);  // 2 s of packets
  EXPECT_EQ(stats.concealedSamples, 0u);
}

// 10 % of the packets are lost. The tone never falls quiet
// for longer than a loss burst outlasts the 60 ms of concealment.
TEST_P(VoiceCodecTest, TenPercentLossLeavesNoGapBeyondConcealment) {
  // The second argument gives the link its loss rate.
  testing::VoiceCall call(dir_.string(), 10);
  WriteTone(call.inA, 4.0);
  ASSERT_TRUE(call.Start(GetParam().codec()));
  call.Run(4500);
  call.Finish();
  const auto out = ReadWav(call.outB);
  const long onset = FirstOnset(out, 2000);
  ASSERT_GE(onset, 0);
  const int burst = call.aToB->longestLossRun();
  // More than ten drops makes sure the loss really happened, so the gap check below does not pass
  // on a clean link.
  ASSERT_GT(call.aToB->dropped(), 10);
  // Worked case: 20 ms packets with a longest burst of 5 give 100 − 60 = 40 ms plus 10 ms slack,
  // so 50 ms, which is 400 samples; a burst shorter than the concealment is clamped to 0 and
  // leaves only the 10 ms.
  const size_t allowedMs = size_t(std::max(0, GetParam().packetMs * burst - 60) + 10);
  // Quiet: below -60 dBFS, a gap a listener hears as a drop-out.
  EXPECT_LE(LongestQuietRun(out, size_t(onset), size_t(onset) + 3800 * 8, 30), allowedMs * 8)
      << "longest loss burst " << burst;
  EXPECT_GT(call.b->Stats().concealedSamples, 0u);
  // Frequency is measured from 0.2 s to 3 s after the onset, across many loss events.
  EXPECT_NEAR(MeasureFrequency(out, size_t(onset) + 1600, size_t(onset) + 3 * 8000), 1000.0, 10.0);
}

// Cases are named after their codec. The iLBC packet sizes of 160 and 240 samples are 20 and 30 ms
// at 8 kHz, matching packetMs.
INSTANTIATE_TEST_SUITE_P(Codecs, VoiceCodecTest,
                         ::testing::Values(CodecCase{"Opus", testing::OpusCodec, 2.0},
                                           CodecCase{"PCMU", testing::PcmuCodec, 1.0},
                                           CodecCase{"G729", testing::G729Codec, 3.0},
                                           CodecCase{"Ilbc20Ms", [] { return testing::IlbcCodec(160); }, 3.0, 20},
                                           CodecCase{"Ilbc30Ms", [] { return testing::IlbcCodec(240); }, 3.0, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceEngineTest, EngineLoopbackReturnsTheChannelsOwnPackets) {
  const std::string in = (dir_ / "in.wav").string(), out = (dir_ / "out.wav").string();
  WriteTone(in);
  testing::VoiceEndpoint e(in, out);
  ASSERT_TRUE(e.ok());
  // The loopback transport hands each packet the channel sends straight back to the same engine's
  // network interface, re-entering ReceivedRTPPacket from the device thread.
  LoopbackTransport loopback(e.network());
  ASSERT_TRUE(e.Start(testing::OpusCodec(), &loopback));
  VoEFile* file = VoEFile::GetInterface(e.engine());
  const std::string recorded = (dir_ / "channel.wav").string();
  ASSERT_EQ(file->StartRecordingPlayout(e.channel(), recorded.c_str()), 0);
  // 200 manual ticks of 10 ms each is 2 s of audio.
  for (int t = 0; t < 2000; t += 10) e.device().Tick();
  ASSERT_EQ(file->StopRecordingPlayout(e.channel()), 0);
  // 0 shows that the reference taken just above was the only one on VoEFile.
  EXPECT_EQ(file->Release(), 0);
  e.Finish();
  const auto played = ReadWav(out);
  EXPECT_EQ(ReadWav(recorded), played) << "the channel's own recording matches the device's";
  ExpectTone(played, "loopback", 2.0);
  // Mouth to ear: the jitter buffer's 80 ms plus a block or two.
  const long delayMs = (FirstOnset(played, 2000) - 800) / 8;
  EXPECT_GE(delayMs, 70);
  EXPECT_LE(delayMs, 130);
}

// The engine set up the way the media layer drives it: noise suppression
// (very high), echo control and adaptive analog gain control on capture, the
// receive gain control at 8 dBOv on the channel. Bursts of the tone still
// cross at their frequency.
TEST_F(VoiceEngineTest, ToneCrossesWithTheMediaLayersProcessingSettings) {
  testing::VoiceCall call(dir_.string());
  auto bursts = MakeTone(1000, 8000, 4.0);
  // 2400 samples is 300 ms, so every odd 300 ms block is zeroed.
  for (size_t i = 0; i < bursts.size(); ++i)
    if ((i / 2400) % 2 == 1) bursts[i] = 0;  // 300 ms on, 300 ms off
  ASSERT_TRUE(WriteWavFile(call.inA, bursts));
  ASSERT_TRUE(call.Start(testing::PcmuCodec()));
  for (testing::VoiceEndpoint* e : {call.a.get(), call.b.get()}) {
    VoEAudioProcessing* apm = e->apm();
    ASSERT_EQ(apm->SetNsStatus(true, kNsVeryHighSuppression), 0);
    ASSERT_EQ(apm->SetEcStatus(true, kEcAec), 0);
    ASSERT_EQ(apm->SetAgcStatus(true, kAgcAdaptiveAnalog), 0);
    AgcConfig agc;
    agc.targetLeveldBOv = 8;
    agc.digitalCompressionGaindB = 9;
    agc.limiterEnable = true;
    ASSERT_EQ(apm->SetAgcConfig(agc), 0);
    ASSERT_EQ(apm->SetRxAgcStatus(e->channel(), true, kAgcAdaptiveDigital), 0);
    ASSERT_EQ(apm->SetRxAgcConfig(e->channel(), agc), 0);
    bool enabled = false;
    NsModes ns;
    ASSERT_EQ(apm->GetNsStatus(enabled, ns), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(ns, kNsVeryHighSuppression);
    AgcModes mode;
    ASSERT_EQ(apm->GetRxAgcStatus(e->channel(), enabled, mode), 0);
    EXPECT_EQ(mode, kAgcAdaptiveDigital);
  }
  // Receive-side gain control accepts the adaptive digital mode but refuses analog.
  EXPECT_EQ(call.a->apm()->SetRxAgcStatus(call.a->channel(), true, kAgcAdaptiveAnalog), -1);
  call.Run(4200);
  call.Finish();
  const auto out = ReadWav(call.outB);
  // The third burst (1.2 s to 1.5 s of input), found by its onset.
  const long onset = FirstOnset(out, 1000);
  ASSERT_GE(onset, 0);
  // 4800 samples is one 600 ms on/off period, so two periods after the first onset is the third
  // burst; the extra 400 samples (50 ms) and the 1600-sample window keep the measurement inside
  // the 300 ms burst.
  const size_t from = size_t(onset) + 2 * 4800 + 400, to = from + 1600;
  EXPECT_NEAR(MeasureFrequency(out, from, to), 1000.0, 10.0);
  // A steady tone is what noise suppression is there to remove: it comes
  // through weakened (about 20 dB here), not gone.
  EXPECT_GT(RmsDbfs(out, from, to), -45.0);
  CodecInst received;
  // The receiving side reports the codec it decoded, which shows the packets reached B's decoder.
  ASSERT_EQ(call.b->codec()->GetRecCodec(call.b->channel(), received), 0);
  EXPECT_STREQ(received.plname, "PCMU");
}

// A room: the microphone hears what the speaker played 40 ms earlier at
// half its level.
class EchoRoomDevice : public PacedAudioDevice {
 public:
  // The 320 zero samples prefilled into the line are the 40 ms delay; each capture block pops as
  // many samples as each playout block pushes, so the delay holds while the two alternate.
  EchoRoomDevice() : PacedAudioDevice(Pacing::kManual), line_(40 * 8, 0) {}
  ~EchoRoomDevice() override { Shutdown(); }
  // Reports the same 40 ms that the line adds.
  int EchoPathDelayMs() const override { return 40; }

 protected:
  void WritePlayout(const int16_t* block) override {
    // Halving each sample is the half level, about -6 dB.
    for (size_t i = 0; i < kAudioBlockSamples; ++i) line_.push_back(static_cast<int16_t>(block[i] / 2));
  }
  void ReadCapture(int16_t* block) override {
    for (size_t i = 0; i < kAudioBlockSamples; ++i) {
      block[i] = line_.front();
      line_.pop_front();
    }
  }

 private:
  std::deque<int16_t> line_;
};

// B talks to A, whose speaker echoes into its microphone. With A's echo
// cancellation on, what returns to B is at least 10 dB weaker than without.
TEST_F(VoiceEngineTest, EchoCancellationKeepsTheFarEndsToneFromComingBack) {
  const std::string in = (dir_ / "b_in.wav").string();
  WriteTone(in, 6.0);
  double returned[2];
  // Two rounds with a fresh engine A each time: ec 0 runs without echo cancellation, ec 1 with it,
  // and only that setting differs.
  for (int ec = 0; ec < 2; ++ec) {
    const std::string out = (dir_ / ("b_out" + std::to_string(ec) + ".wav")).string();
    EchoRoomDevice room;
    VoiceEngine* engineA = VoiceEngine::Create();
    VoEBase* baseA = VoEBase::GetInterface(engineA);
    VoECodec* codecA = VoECodec::GetInterface(engineA);
    VoENetwork* networkA = VoENetwork::GetInterface(engineA);
    VoEAudioProcessing* apmA = VoEAudioProcessing::GetInterface(engineA);
    ASSERT_EQ(baseA->Init(&room), 0);
    const int chA = baseA->CreateChannel();
    ASSERT_EQ(apmA->SetEcStatus(ec == 1, kEcAec), 0);
    {
      testing::VoiceEndpoint b(in, out);
      ASSERT_TRUE(b.ok());
      // aToB delivers A's packets into B's channel and bToA delivers B's into A's channel, so B's
      // tone plays in A's room and its echo returns to B.
      testing::LinkTransport aToB(b.network(), b.channel()), bToA(networkA, chA);
      ASSERT_EQ(codecA->SetSendCodec(chA, testing::PcmuCodec()), 0);
      ASSERT_EQ(networkA->RegisterExternalTransport(chA, aToB), 0);
      ASSERT_EQ(baseA->StartReceive(chA), 0);
      ASSERT_EQ(baseA->StartPlayout(chA), 0);
      ASSERT_EQ(baseA->StartSend(chA), 0);
      ASSERT_TRUE(b.Start(testing::PcmuCodec(), &bToA));
      // Both devices advance 10 ms per step, for 6 s in all.
      for (int t = 0; t < 6000; t += 10) {
        b.device().Tick();
        room.Tick();
      }
      b.Finish();
      // The channel is deleted inside the scope, before the link transports are destroyed;
      // deleting stops its sending, so nothing uses aToB afterwards.
      baseA->DeleteChannel(chA);
    }
    // The echo level that returns is measured over the last 3 s of the 6 s run, in B's output.
    returned[ec] = RmsDbfs(ReadWav(out), 3 * 8000, 6 * 8000);
    baseA->Terminate();
    for (int r : {baseA->Release(), codecA->Release(), networkA->Release(), apmA->Release()}) EXPECT_EQ(r, 0);
    EXPECT_TRUE(VoiceEngine::Delete(engineA));
  }
  EXPECT_GT(returned[0], -30.0) << "without cancellation the echo comes back";
  EXPECT_LE(returned[1], returned[0] - 10.0) << "echo returned: " << returned[0] << " dBFS without, "
                                             << returned[1] << " dBFS with cancellation";
}

TEST_F(VoiceEngineTest, RtcpReportsFlowAndCanBeSwitchedOff) {
  testing::VoiceCall call(dir_.string());
  ASSERT_TRUE(call.Start(testing::PcmuCodec()));
  // The round trip of each report A receives: on this in-process link it
  // is only the wall-clock time the reports spend in these calls, which a
  // busy machine stretches now and then by stopping this thread; the
  // quickest of five shows the figure itself (a wrong delay since the last
  // report, or a wrong unit, is off by far more in every one).
  std::vector<int64_t> roundTrips;
  uint64_t reportsIn = 0;
  // Runs for at least 12 s, then keeps going until five round trips are collected, giving up at
  // 120 s.
  for (int t = 0; t < 120000 && (t < 12000 || roundTrips.size() < 5); t += 10) {
    call.Run(10);
    const auto stats = call.a->Stats();
    // A round trip is recorded only when a new report has arrived and the figure is non-negative.
    if (stats.rtcpReceived != reportsIn && stats.rttMs >= 0) roundTrips.push_back(stats.rttMs);
    reportsIn = stats.rtcpReceived;
    // 11990 is the last step of the first 12 s.
    if (t == 11990) {
      EXPECT_GE(stats.rtcpSent, 2u);
      EXPECT_GE(stats.rtcpReceived, 2u);
      EXPECT_TRUE(stats.haveRemoteSr);
    }
  }
  ASSERT_GE(roundTrips.size(), 5u);
  const int64_t quickest = *std::min_element(roundTrips.begin(), roundTrips.end());
  EXPECT_GE(quickest, 0);
  EXPECT_LE(quickest, 20) << ::testing::PrintToString(roundTrips);
  // With A's RTCP off, A's report count on its link must stay fixed for 12 s, while B's reports
  // keep flowing.
  ASSERT_EQ(call.a->rtp()->SetRTCPStatus(call.a->channel(), false), 0);
  const int before = call.aToB->rtcpSent();
  call.Run(12000);
  EXPECT_EQ(call.aToB->rtcpSent(), before);
  EXPECT_GT(call.bToA->rtcpSent(), 0);
}

TEST_F(VoiceEngineTest, HoldStopsSendingOrPlayingAsAsked) {
  testing::VoiceCall call(dir_.string());
  WriteTone(call.inA, 3.0);
  ASSERT_TRUE(call.Start(testing::PcmuCodec()));
  call.Run(500);
  auto* base = call.a->base();
  const int ch = call.a->channel();
  // Send-only hold must freeze A's sent-packet count for the next 500 ms.
  ASSERT_EQ(base->SetOnHoldStatus(ch, true, kHoldSendOnly), 0);
  const uint64_t sent = call.a->Stats().packetsSent;
  call.Run(500);
  EXPECT_EQ(call.a->Stats().packetsSent, sent);
  bool enabled = false;
  // Starting from a different mode proves that GetOnHoldStatus wrote the mode it returns.
  OnHoldModes mode = kHoldSendAndPlay;
  ASSERT_EQ(base->GetOnHoldStatus(ch, enabled, mode), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(mode, kHoldSendOnly);
  // Two-argument form, leaving the mode at its default; sending must resume afterwards.
  ASSERT_EQ(base->SetOnHoldStatus(ch, false), 0);
  call.Run(500);
  EXPECT_GT(call.a->Stats().packetsSent, sent);
}

TEST_F(VoiceEngineTest, CallsOnMissingChannelsAndBadSetUpFail) {
  testing::VoiceEndpoint e("", "");
  ASSERT_TRUE(e.ok());
  // 77 is not among the ids created for this endpoint.
  const int bad = 77;
  AgcConfig agc;
  CodecInst codec;
  bool flag;
  unsigned ssrc;
  VoiceChannelStats stats;
  const int results[] = {
      e.base()->DeleteChannel(bad),          e.base()->StartSend(bad),
      e.base()->StartPlayout(bad),           e.base()->SetOnHoldStatus(bad, true),
      e.codec()->SetSendCodec(bad, testing::PcmuCodec()), e.codec()->GetSendCodec(bad, codec),
      e.network()->ReceivedRTPPacket(bad, "x", 1),        e.network()->DeRegisterExternalTransport(bad),
      e.apm()->SetRxAgcStatus(bad, true, kAgcAdaptiveDigital), e.apm()->SetRxAgcConfig(bad, agc),
      e.rtp()->SetRTCPStatus(bad, false),    e.rtp()->GetRTCPStatus(bad, flag),
      e.rtp()->GetLocalSSRC(bad, ssrc),      e.rtp()->GetChannelStatistics(bad, stats),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], -1) << "call " << i;
  // 8002 is the engine's channel-not-valid code, kept after the calls above.
  EXPECT_EQ(e.base()->LastError(), 8002);

  const int ch = e.channel();
  // Sending needs a send codec first.
  EXPECT_EQ(e.base()->StartSend(ch), -1) << "no send codec yet";
  // These two packet sizes are refused while the same codecs at 240 samples are accepted below,
  // and the refused calls leave no send codec behind, as the GetSendCodec check that follows
  // shows.
  EXPECT_EQ(e.codec()->SetSendCodec(ch, MakeCodecInst(18, "G729", 8000, 240, 1, 8000)), -1);
  EXPECT_EQ(e.codec()->SetSendCodec(ch, MakeCodecInst(102, "ILBC", 8000, 200, 1, 13300)), -1);
  EXPECT_EQ(e.codec()->GetSendCodec(ch, codec), -1);
  ASSERT_EQ(e.codec()->SetSendCodec(ch, testing::G729Codec()), 0);
  ASSERT_EQ(e.codec()->GetSendCodec(ch, codec), 0);
  EXPECT_STREQ(codec.plname, "G729");
  ASSERT_EQ(e.codec()->SetSendCodec(ch, MakeCodecInst(102, "ILBC", 8000, 240, 1, 13300)), 0) << "iLBC is sent";
  ASSERT_EQ(e.codec()->GetSendCodec(ch, codec), 0);
  EXPECT_STREQ(codec.plname, "ILBC");
  EXPECT_EQ(codec.pacsize, 240);

  // The codec list has 11 entries; index 5 carries payload type 18, and index 11 is one past the
  // end.
  ASSERT_EQ(e.codec()->NumOfCodecs(), 11);
  ASSERT_EQ(e.codec()->GetCodec(5, codec), 0);
  EXPECT_EQ(codec.pltype, 18);
  EXPECT_EQ(e.codec()->GetCodec(11, codec), -1);
  VoEHardware* hardware = VoEHardware::GetInterface(e.engine());
  EXPECT_FALSE(hardware->BuiltInAECIsAvailable());
  EXPECT_EQ(hardware->EnableBuiltInAEC(true), -1);
  EXPECT_EQ(hardware->Release(), 0);
}

// The sound device plays while any channel plays and records while any
// channel sends.
TEST_F(VoiceEngineTest, DeviceDirectionsFollowTheChannels) {
  testing::VoiceEndpoint e("", "");
  ASSERT_TRUE(e.ok());
  VoEBase* base = e.base();
  // A second channel, so the device's directions can be seen to depend on more than one channel.
  const int first = e.channel(), second = base->CreateChannel();
  ASSERT_GE(second, 0);
  ASSERT_EQ(e.codec()->SetSendCodec(second, testing::PcmuCodec()), 0);
  EXPECT_FALSE(e.device().Playing());
  ASSERT_EQ(base->StartPlayout(first), 0);
  ASSERT_EQ(base->StartPlayout(second), 0);
  EXPECT_TRUE(e.device().Playing());
  ASSERT_EQ(base->StopPlayout(first), 0);
  // Still playing because the second channel plays.
  EXPECT_TRUE(e.device().Playing());
  ASSERT_EQ(base->StartSend(second), 0);
  EXPECT_TRUE(e.device().Recording());
  ASSERT_EQ(base->DeleteChannel(second), 0);
  // Deleting the only playing and sending channel stops both directions, and its id is no longer
  // valid afterwards.
  EXPECT_FALSE(e.device().Playing());
  EXPECT_FALSE(e.device().Recording());
  EXPECT_EQ(base->StartPlayout(second), -1);
}

TEST_F(VoiceEngineTest, EngineCannotBeDeletedWhileAnInterfaceIsHeld) {
  VoiceEngine* engine = VoiceEngine::Create();
  VoEFile* file = VoEFile::GetInterface(engine);
  VoEBase* base = VoEBase::GetInterface(engine);
  // Creating a channel before Init fails.
  EXPECT_EQ(base->CreateChannel(), -1) << "before Init";
  EXPECT_EQ(base->Release(), 0);
  // A second release of the same interface returns -1.
  EXPECT_EQ(base->Release(), -1) << "released twice";
  // Delete refuses while VoEFile is still held and leaves the pointer as it is; on success it sets
  // the pointer to null.
  EXPECT_FALSE(VoiceEngine::Delete(engine));
  EXPECT_NE(engine, nullptr);
  EXPECT_EQ(file->Release(), 0);
  EXPECT_TRUE(VoiceEngine::Delete(engine));
  EXPECT_EQ(engine, nullptr);
}

TEST_F(VoiceEngineTest, UnsupportedAndMalformedPacketsAreDroppedWithATraceLine) {
  // The sampler's count is shared across the process, so lines logged by earlier tests would
  // otherwise use up this test's allowance.
  LogSampler::ResetAll();  // the drop lines are sampled process-wide
  const std::string trace = (dir_ / "trace.txt").string();
  ASSERT_TRUE(Trace::SetTraceFile(trace));
  Trace::SetLevelFilter(kTraceAll);
  testing::VoiceEndpoint e("", "");
  ASSERT_TRUE(e.ok());
  ASSERT_EQ(e.base()->StartReceive(e.channel()), 0);
  ASSERT_EQ(e.base()->StartPlayout(e.channel()), 0);
  RtpHeader h;
  h.ssrc = 5;
  std::vector<uint8_t> payload(38, 1);
  // Payload type 96 is sent twice to show its drop is traced only once.
  for (int pt : {96, 96, 101}) {
    h.payloadType = static_cast<uint8_t>(pt);
    const auto packet = BuildRtpPacket(h, payload.data(), payload.size());
    EXPECT_EQ(e.network()->ReceivedRTPPacket(e.channel(), packet.data(), packet.size()), -1);
  }
  // 11 bytes is shorter than the 12-byte fixed RTP header.
  const uint8_t shortPacket[11] = {0x80};
  EXPECT_EQ(e.network()->ReceivedRTPPacket(e.channel(), shortPacket, sizeof shortPacket), -1);
  const uint8_t badRtcp[8] = {0x80, 201, 0, 7};
  EXPECT_EQ(e.network()->ReceivedRTCPPacket(e.channel(), badRtcp, sizeof badRtcp), -1);
  EXPECT_EQ(e.Stats().droppedPackets, 4u);
  // Any sender can make every RTCP packet a bad one: the line is sampled
  // (this run takes far less than the sampler's minute).
  for (int i = 0; i < 10000; ++i) e.network()->ReceivedRTCPPacket(e.channel(), badRtcp, sizeof badRtcp);
  // An empty name closes the trace file so it can be read back complete.
  Trace::SetTraceFile("");
  Trace::SetLevelFilter(kEngineTraceFilter);
  std::ifstream f(trace);
  std::stringstream text;
  text << f.rdbuf();
  const std::string lines = text.str();
  EXPECT_NE(lines.find("payload type 96"), std::string::npos) << lines;
  // The first and last match being at the same position means exactly one line.
  EXPECT_EQ(lines.find("payload type 96"), lines.rfind("payload type 96")) << "traced once";
  EXPECT_NE(lines.find("payload type 101"), std::string::npos);
  EXPECT_NE(lines.find("too short"), std::string::npos);
  size_t rtcpLines = 0;
  for (size_t at = lines.find("received RTCP dropped"); at != std::string::npos;
       at = lines.find("received RTCP dropped", at + 1))
    ++rtcpLines;
  EXPECT_GE(rtcpLines, 1u);
  EXPECT_LE(rtcpLines, LogSampler::kPerWindow);
}

// The device thread runs the engine flat out while this thread changes the
// channel's settings and feeds it packets: the lock order of channel and
// engine must hold (run under ThreadSanitizer too).
TEST_F(VoiceEngineTest, DeviceThreadAndApiCallsRunTogether) {
  const std::string in = (dir_ / "in.wav").string();
  WriteTone(in, 30.0);
  // A free-running device drives the engine from its own thread, with no ticks from this thread.
  auto device = std::make_unique<AudioDeviceFile>(in, "", PacedAudioDevice::Pacing::kFreeRun);
  ASSERT_EQ(device->Init(), 0);
  VoiceEngine* engine = VoiceEngine::Create();
  auto* base = VoEBase::GetInterface(engine);
  auto* codec = VoECodec::GetInterface(engine);
  auto* network = VoENetwork::GetInterface(engine);
  auto* rtp = VoERTP_RTCP::GetInterface(engine);
  auto* apm = VoEAudioProcessing::GetInterface(engine);
  ASSERT_EQ(base->Init(device.get()), 0);
  const int ch = base->CreateChannel();
  LoopbackTransport loopback(network);
  ASSERT_EQ(network->RegisterExternalTransport(ch, loopback), 0);
  ASSERT_EQ(codec->SetSendCodec(ch, testing::OpusCodec()), 0);
  ASSERT_EQ(base->StartReceive(ch), 0);
  ASSERT_EQ(base->StartPlayout(ch), 0);
  ASSERT_EQ(base->StartSend(ch), 0);
  const CodecInst codecs[] = {testing::OpusCodec(), testing::PcmuCodec(), testing::G729Codec()};
  const uint8_t junk[12] = {0x80, 0, 0, 1};
  // Stops after 200 rounds or once the 30 s input is used up, whichever comes first.
  for (int i = 0; i < 200 && !device->InputFinished(); ++i) {
    codec->SetSendCodec(ch, codecs[i % 3]);
    // Hold is switched on every seventh round and off again in the others.
    base->SetOnHoldStatus(ch, i % 7 == 0, kHoldSendAndPlay);
    apm->SetNsStatus(i % 2 == 0, kNsVeryHighSuppression);
    apm->SetRxAgcStatus(ch, true, kAgcAdaptiveDigital);
    network->ReceivedRTPPacket(ch, junk, sizeof junk);
    VoiceChannelStats stats;
    rtp->GetChannelStatistics(ch, stats);
    // Sending is restarted at rounds 25, 75, 125 and 175.
    if (i % 50 == 25) {
      base->StopSend(ch);
      base->StartSend(ch);
    }
  }
  VoiceChannelStats stats;
  rtp->GetChannelStatistics(ch, stats);
  // The channel is deleted before the device is finished and the engine terminated.
  EXPECT_EQ(base->DeleteChannel(ch), 0);
  device->Finish();
  base->Terminate();
  for (int r : {base->Release(), codec->Release(), network->Release(), rtp->Release(), apm->Release()})
    EXPECT_EQ(r, 0);
  EXPECT_TRUE(VoiceEngine::Delete(engine));
}

}  // namespace
}  // namespace tavrin::webrtc
