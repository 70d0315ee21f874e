/*
 * Sets up two voice engines on hand-paced file devices, each with one channel, and joins them with
 * LinkTransports that pass each RTP and RTCP packet straight to the other engine's network
 * interface. VoiceCall::Start builds both endpoints before their transports, because each
 * transport needs the peer's network and channel. Run then ticks both devices, and Finish closes
 * the output files.
 */
#include "engine/voice_test_harness.h"

#include <filesystem>

namespace tavrin::webrtc::testing {

LinkTransport::LinkTransport(VoENetwork* target, int targetChannel, int lossPercent, uint32_t seed)
    : target_(target), targetChannel_(targetChannel), lossPercent_(lossPercent), random_(seed) {}

int LinkTransport::SendPacket(int /*channel*/, const void* data, int len) {
  ++sent_;
  // random_() % 100 gives 0 to 99, so a lossPercent of 30 drops draws 0 to 29 (about 30%), and 100
  // or more drops every RTP packet.
  if (lossPercent_ > 0 && static_cast<int>(random_() % 100) < lossPercent_) {
    ++dropped_;
    // run_ counts consecutive drops and is reset when a packet gets through.
    longestRun_ = std::max(longestRun_, ++run_);
    // Reports the full length, so the sending engine treats a dropped packet as sent.
    return len;
  }
  run_ = 0;
  target_->ReceivedRTPPacket(targetChannel_, data, static_cast<size_t>(len));
  return len;
}

int LinkTransport::SendRTCPPacket(int /*channel*/, const void* data, int len) {
  ++rtcpSent_;
  target_->ReceivedRTCPPacket(targetChannel_, data, static_cast<size_t>(len));
  return len;
}

VoiceEndpoint::VoiceEndpoint(const std::string& input, const std::string& output)
    : device_(std::make_unique<AudioDeviceFile>(input, output, PacedAudioDevice::Pacing::kManual)) {
  // On failure engine_ stays null and ok_ false, so the destructor skips engine teardown.
  if (device_->Init() != 0) return;
  engine_ = VoiceEngine::Create();
  base_ = VoEBase::GetInterface(engine_);
  codec_ = VoECodec::GetInterface(engine_);
  network_ = VoENetwork::GetInterface(engine_);
  apm_ = VoEAudioProcessing::GetInterface(engine_);
  rtp_ = VoERTP_RTCP::GetInterface(engine_);
  if (base_->Init(device_.get()) != 0) return;
  channel_ = base_->CreateChannel();
  ok_ = channel_ >= 0;
}

VoiceEndpoint::~VoiceEndpoint() {
  Finish();
  if (engine_ == nullptr) return;
  base_->Terminate();
  base_->Release();
  codec_->Release();
  network_->Release();
  apm_->Release();
  rtp_->Release();
  VoiceEngine::Delete(engine_);
}

bool VoiceEndpoint::Start(const CodecInst& codec, Transport* transport) {
  // The && chain stops at the first failing step; transport must be non-null.
  return codec_->SetSendCodec(channel_, codec) == 0 &&
         network_->RegisterExternalTransport(channel_, *transport) == 0 &&
         base_->StartReceive(channel_) == 0 && base_->StartPlayout(channel_) == 0 &&
         base_->StartSend(channel_) == 0;
}

VoiceChannelStats VoiceEndpoint::Stats() {
  VoiceChannelStats s;
  rtp_->GetChannelStatistics(channel_, s);
  return s;
}

void VoiceEndpoint::Finish() {
  if (device_) device_->Finish();
}

VoiceCall::VoiceCall(const std::string& dir, int loss)
    : inA(dir + "/a_in.wav"), outA(dir + "/a_out.wav"), inB(dir + "/b_in.wav"), outB(dir + "/b_out.wav"),
      lossPercent(loss) {}

bool VoiceCall::Start(const CodecInst& codec) {
  // An input the test did not write is silence.
  auto input = [](const std::string& path) { return std::filesystem::exists(path) ? path : std::string(); };
  a = std::make_unique<VoiceEndpoint>(input(inA), outA);
  b = std::make_unique<VoiceEndpoint>(input(inB), outB);
  if (!a->ok() || !b->ok()) return false;
  // Different fixed seeds make the two directions lose different packets, yet each repeats across
  // runs.
  aToB = std::make_unique<LinkTransport>(b->network(), b->channel(), lossPercent, 7);
  bToA = std::make_unique<LinkTransport>(a->network(), a->channel(), lossPercent, 11);
  return a->Start(codec, aToB.get()) && b->Start(codec, bToA.get());
}

void VoiceCall::Run(int ms) {
  // A duration that is not a multiple of 10 rounds up: 25 ms gives ticks at 0, 10 and 20.
  for (int t = 0; t < ms; t += 10) {
    a->device().Tick();
    b->device().Tick();
  }
}

void VoiceCall::Finish() {
  a->Finish();
  b->Finish();
}

CodecInst OpusCodec() { return MakeCodecInst(120, "opus", 8000, 160, 1, 16000); }
CodecInst PcmuCodec() { return MakeCodecInst(0, "PCMU", 8000, 160, 1, 64000); }
CodecInst G729Codec() { return MakeCodecInst(18, "G729", 8000, 160, 1, 8000); }

CodecInst IlbcCodec(int packetSamples) {
  // Multiples of 240 (30-ms frames) get 13300 bps; 320 % 240 = 80, so 320 gets 15200.
  return MakeCodecInst(102, "ILBC", 8000, packetSamples, 1, packetSamples % 240 == 0 ? 13300 : 15200);
}

}  // namespace tavrin::webrtc::testing
