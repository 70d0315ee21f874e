// Voice path figures, each with a reference from the same run:
// 1. Mouth-to-ear latency through the engine loopback (a tone's onset in
//    the input file to its onset in the output file) in steady state, the
//    onset 3 s into the call, median over onsets at every millisecond of a
//    packet, per codec; the reference is the floor: one packet (20 ms) plus
//    the codec's own delay.
//    Beside it, the share of played audio concealed from 3 s on when every
//    packet arrives 0 to 30 ms late (uniform, seeded per round).
// 2. CPU per second of two-way Opus audio (two engines, both sending,
//    everything but the sound card), against the bare libopus encode and
//    decode of the same audio in both directions.
// 3. CPU per second of audio of our iLBC encoder (20- and 30-ms frames) on a
//    vowel-like signal, against bcg729's G.729 encoder on the same audio,
//    in alternating rounds.
#include <opus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "engine/audio_codec_table.h"
#include "engine/audio_test_signal.h"
#include "engine/audio_wav_file.h"
#include "engine/rtp_loopback_transport.h"
#include "engine/voice_test_harness.h"

using namespace tavrin::webrtc;
namespace fs = std::filesystem;

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A loopback that holds each RTP packet back 0 to `jitterMs` (uniform) and
// hands it in when the clock passes its arrival time; RTCP goes straight.
class JitteryLoopback : public Transport {
 public:
  JitteryLoopback(VoENetwork* network, const AudioDeviceModule& clock, int jitterMs, uint32_t seed)
      : network_(network), clock_(clock), late_(0, jitterMs), random_(seed) {}

  int SendPacket(int channel, const void* data, int len) override {
    if (len < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    held_.emplace(std::make_pair(clock_.TimeMs() + late_(random_), order_++),
                  Held{channel, std::vector<uint8_t>(bytes, bytes + len)});
    return len;
  }
  int SendRTCPPacket(int channel, const void* data, int len) override {
    if (len < 0) return -1;
    network_->ReceivedRTCPPacket(channel, data, static_cast<size_t>(len));
    return len;
  }
  // Hands in every packet due by now, in arrival order.
  void Release() {
    const int64_t now = clock_.TimeMs();
    while (!held_.empty() && held_.begin()->first.first <= now) {
      const Held& h = held_.begin()->second;
      network_->ReceivedRTPPacket(h.channel, h.bytes.data(), h.bytes.size());
      held_.erase(held_.begin());
    }
  }

 private:
  struct Held {
    int channel;
    std::vector<uint8_t> bytes;
  };
  VoENetwork* const network_;
  const AudioDeviceModule& clock_;
  std::uniform_int_distribution<int> late_;
  std::mt19937 random_;
  std::map<std::pair<int64_t, uint64_t>, Held> held_;  // by (arrival, send order)
  uint64_t order_ = 0;
};

// Share of the audio played from 3 s on that was concealed, over 10 s of a
// tone through a loopback with 30 ms of arrival jitter.
double ConcealedShareUnderJitter(const fs::path& dir, const CodecInst& codec, uint32_t seed) {
  const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
  WriteWavFile(in, testing::MakeTone(1000, 8000, 10.0));
  testing::VoiceEndpoint e(in, out);
  JitteryLoopback link(e.network(), e.device(), 30, seed);
  if (!e.ok() || !e.Start(codec, &link)) return -1;
  VoiceChannelStats mark;
  for (int t = 0; t < 10000; t += 10) {
    if (t == 3000) mark = e.Stats();
    link.Release();
    e.device().Tick();
  }
  const VoiceChannelStats end = e.Stats();
  e.Finish();
  const double concealed = double(end.concealedSamples - mark.concealedSamples);
  const double played = double(end.decodedSamples - mark.decodedSamples) + concealed;
  return played > 0 ? 100.0 * concealed / played : -1;
}

// One loopback run: silence, then a tone starting at `onsetSample`.
double LoopbackLatencyMs(const fs::path& dir, const CodecInst& codec, size_t onsetSample) {
  const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
  auto signal = testing::MakeTone(1000, 8000, 0.6);
  signal.insert(signal.begin(), onsetSample, 0);
  WriteWavFile(in, signal);
  {
    testing::VoiceEndpoint e(in, out);
    LoopbackTransport loopback(e.network());
    if (!e.ok() || !e.Start(codec, &loopback)) return -1;
    const int ms = int(signal.size() / 8) + 300;
    for (int t = 0; t < ms; t += 10) e.device().Tick();
    e.Finish();
  }
  std::vector<int16_t> played;
  std::string error;
  if (!ReadWavFile(out, &played, &error)) return -1;
  const long onset = testing::FirstOnset(played, 2000);
  const long inputOnset = testing::FirstOnset(signal, 2000);
  return onset < 0 ? -1 : double(onset - inputOnset) / 8.0;
}

double TwoWayOpusCpuPerSecond(const fs::path& dir, int seconds) {
  testing::VoiceCall call(dir.string());
  WriteWavFile(call.inA, testing::MakeTone(1000, 8000, seconds));
  WriteWavFile(call.inB, testing::MakeTone(700, 8000, seconds));
  if (!call.Start(testing::OpusCodec())) return -1;
  const double start = CpuSeconds();
  call.Run(seconds * 1000);
  const double used = CpuSeconds() - start;
  call.Finish();
  return used / seconds;
}

double BareOpusCpuPerSecond(int seconds) {
  const auto tone = testing::MakeTone(1000, 8000, seconds);
  int error = 0;
  double used = 0;
  for (int direction = 0; direction < 2; ++direction) {
    OpusEncoder* enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* dec = opus_decoder_create(8000, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(9));
    opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
    unsigned char packet[1500];
    int16_t pcm[960];
    const double start = CpuSeconds();
    for (size_t pos = 0; pos + 160 <= tone.size(); pos += 160) {
      const int n = opus_encode(enc, tone.data() + pos, 160, packet, sizeof packet);
      if (opus_decode(dec, packet, n, pcm, 960, 0) < 0) return -1;
    }
    used += CpuSeconds() - start;
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
  }
  return used / seconds;
}

// Encodes `audio` in 10-ms blocks through the table's encoder for `codec`.
double EncodeCpuPerSecond(const CodecInst& codec, const std::vector<int16_t>& audio) {
  auto encoder = CreateAudioEncoder(codec);
  if (!encoder) return -1;
  std::vector<uint8_t> packet(encoder->MaxEncodedBytes());
  size_t bytes = 0;
  const double start = CpuSeconds();
  for (size_t pos = 0; pos + 80 <= audio.size(); pos += 80)
    bytes += encoder->Encode(uint32_t(pos), audio.data() + pos, packet.size(), packet.data()).encodedBytes;
  const double used = CpuSeconds() - start;
  return bytes == 0 ? -1 : used / (double(audio.size()) / 8000);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("voice_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);

  tavrin::bench::PrintLoadAverage("start");
  std::printf("mouth-to-ear latency on the engine loopback, onset 3 s into the call\n"
              "(floor: 20 ms packet + the codec's own delay; aims: Opus and PCMU <= 50 ms, G.729 <= 60 ms)\n");
  const struct {
    const char* name;
    CodecInst codec;
    double floorMs;  // the packet and the codec's look-ahead
  } codecs[] = {{"opus", testing::OpusCodec(), 26.5},
                {"PCMU", testing::PcmuCodec(), 20},
                {"G729", testing::G729Codec(), 33.5}};
  for (const auto& c : codecs) {
    std::vector<double> latencies;
    for (size_t k = 0; k < 40; ++k) latencies.push_back(LoopbackLatencyMs(dir, c.codec, 24000 + k * 4));
    const auto f = tavrin::bench::PrintFigures((std::string("  ") + c.name).c_str(), latencies, "ms", true);
    std::printf("  %s floor %.1f ms, ratio of the median to the floor: %.2f\n", c.name, c.floorMs,
                f.median / c.floorMs);
  }
  std::printf("concealed share of the audio from 3 s on, 30 ms uniform arrival jitter (aim <= 1 %%)\n");
  for (const auto& c : codecs) {
    std::vector<double> shares;
    for (uint32_t seed = 1; seed <= 5; ++seed) shares.push_back(ConcealedShareUnderJitter(dir, c.codec, seed));
    tavrin::bench::PrintFigures((std::string("  ") + c.name).c_str(), shares, "%");
  }

  constexpr int kSeconds = 20;
  std::vector<double> ours, bare;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(TwoWayOpusCpuPerSecond(dir, kSeconds));
    bare.push_back(BareOpusCpuPerSecond(kSeconds));
  }
  for (std::vector<double>* v : {&ours, &bare})
    for (double& seconds : *v) seconds *= 1000;
  std::printf("two-way Opus audio, CPU per second of audio\n");
  const auto a = tavrin::bench::PrintFigures("  engine", ours, "ms");
  const auto r = tavrin::bench::PrintFigures("  bare libopus both ways", bare, "ms");
  tavrin::bench::PrintRatio("  engine / bare libopus", a, r);

  const auto speech = testing::MakeVowel(kSeconds);
  std::vector<double> ilbc20, ilbc30, g729;
  for (int round = 0; round < 5; ++round) {
    ilbc20.push_back(EncodeCpuPerSecond(testing::IlbcCodec(160), speech) * 1000);
    g729.push_back(EncodeCpuPerSecond(testing::G729Codec(), speech) * 1000);
    ilbc30.push_back(EncodeCpuPerSecond(testing::IlbcCodec(240), speech) * 1000);
  }
  std::printf("encoder CPU per second of speech-like audio\n");
  const auto i20 = tavrin::bench::PrintFigures("  iLBC 20 ms", ilbc20, "ms");
  const auto i30 = tavrin::bench::PrintFigures("  iLBC 30 ms", ilbc30, "ms");
  const auto g = tavrin::bench::PrintFigures("  G.729 (bcg729)", g729, "ms");
  tavrin::bench::PrintRatio("  iLBC 20 ms / G.729", i20, g);
  tavrin::bench::PrintRatio("  iLBC 30 ms / G.729", i30, g);
  fs::remove_all(dir);
  tavrin::bench::PrintLoadAverage("end");
  return 0;
}
