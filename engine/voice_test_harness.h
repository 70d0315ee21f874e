// Test and benchmark support: voice engines on file sound devices paced by
// hand, joined by transports that can lose packets, so a tone can be sent
// from one engine's input file to another's output file deterministically.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/audio_device_file.h"
#include "engine/voice_engine.h"

namespace tavrin::webrtc::testing {

// Hands packets to a channel of an engine, dropping `lossPercent` of the RTP
// packets (seeded, so a run repeats) and optionally every RTCP packet.
class LinkTransport : public Transport {
 public:
  LinkTransport(VoENetwork* target, int targetChannel, int lossPercent = 0, uint32_t seed = 1);
  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;
  int dropped() const { return dropped_; }
  int sent() const { return sent_; }
  int rtcpSent() const { return rtcpSent_; }
  // Length of the longest run of consecutive dropped RTP packets.
  int longestLossRun() const { return longestRun_; }

 private:
  VoENetwork* const target_;
  const int targetChannel_;
  const int lossPercent_;
  std::mt19937 random_;
  int dropped_ = 0, sent_ = 0, rtcpSent_ = 0, run_ = 0, longestRun_ = 0;
};

// One engine with a file device and one channel.
class VoiceEndpoint {
 public:
  VoiceEndpoint(const std::string& input, const std::string& output);
  ~VoiceEndpoint();
  bool ok() const { return ok_; }

  AudioDeviceFile& device() { return *device_; }
  VoiceEngine* engine() { return engine_; }
  VoEBase* base() { return base_; }
  VoECodec* codec() { return codec_; }
  VoENetwork* network() { return network_; }
  VoEAudioProcessing* apm() { return apm_; }
  VoERTP_RTCP* rtp() { return rtp_; }
  int channel() const { return channel_; }

  // Sets the send codec and starts receive, playout and send.
  bool Start(const CodecInst& codec, Transport* transport);
  VoiceChannelStats Stats();
  // Stops the device and finishes the output file.
  void Finish();

 private:
  std::unique_ptr<AudioDeviceFile> device_;
  VoiceEngine* engine_ = nullptr;
  VoEBase* base_ = nullptr;
  VoECodec* codec_ = nullptr;
  VoENetwork* network_ = nullptr;
  VoEAudioProcessing* apm_ = nullptr;
  VoERTP_RTCP* rtp_ = nullptr;
  int channel_ = -1;
  bool ok_ = false;
};

// Two endpoints A and B talking both ways; an input file the test has not
// written is taken as silence.
class VoiceCall {
 public:
  VoiceCall(const std::string& dir, int lossPercent = 0);
  bool Start(const CodecInst& codec);
  // Runs `ms` of time in 10-ms ticks, A then B.
  void Run(int ms);
  void Finish();

  std::string inA, outA, inB, outB;
  std::unique_ptr<VoiceEndpoint> a, b;
  std::unique_ptr<LinkTransport> aToB, bToA;
  int lossPercent;
};

// The table's three send codecs of the program: Opus, PCMU, G.729; and
// iLBC in packets of `packetSamples` (160 or 320: 20-ms frames; 240 or 480:
// 30-ms frames).
CodecInst OpusCodec();
CodecInst PcmuCodec();
CodecInst G729Codec();
CodecInst IlbcCodec(int packetSamples);

}  // namespace tavrin::webrtc::testing
