/*
 * Implements every voice-engine sub-interface on one VoiceEngineImpl object: GetInterface counts a
 * reference per interface and returns the engine itself, and Delete refuses while any count is
 * above zero. Channels live in a map of shared pointers under channelsLock_; each call looks a
 * channel up, works on its own copy of the pointer, and start/stop calls then run UpdateDevice so
 * the sound device plays and records only while some channel needs it. The device, capture
 * processing and engine-wide settings sit under engineLock_, and Terminate and UpdateDevice take
 * channelsLock_ before engineLock_. The device's two audio callbacks work through a snapshot of
 * the channels: capture feeds every channel's encoder and RTCP timer, and playout mixes every
 * channel that is playing.
 */
#include "engine/voice_engine_impl.h"

#include <algorithm>

#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

VoiceEngineImpl* Impl(VoiceEngine* engine) { return static_cast<VoiceEngineImpl*>(engine); }

// Counts one reference for `which` and returns the engine converted to the asked interface; a null
// engine gives null and counts nothing.
template <typename Interface>
Interface* Fetch(VoiceEngine* engine, VoiceInterfaceId which) {
  if (engine == nullptr) return nullptr;
  Impl(engine)->AddRef(which);
  return Impl(engine);
}

// kNsConference shares kNsHighSuppression's level; kNsDefault, kNsModerateSuppression and any
// other value give the moderate level.
NsLevel ToNsLevel(NsModes mode) {
  switch (mode) {
    case kNsLowSuppression: return NsLevel::kLow;
    case kNsHighSuppression:
    case kNsConference: return NsLevel::kHigh;
    case kNsVeryHighSuppression: return NsLevel::kVeryHigh;
    default: return NsLevel::kModerate;
  }
}

// kAgcUnchanged, kAgcDefault and kAgcAdaptiveAnalog all give the adaptive analog mode; callers
// resolve kAgcUnchanged beforehand.
AgcMode ToAgcMode(AgcModes mode) {
  switch (mode) {
    case kAgcAdaptiveDigital: return AgcMode::kAdaptiveDigital;
    case kAgcFixedDigital: return AgcMode::kFixedDigital;
    default: return AgcMode::kAdaptiveAnalog;
  }
}

AgcModes FromAgcMode(AgcMode mode) {
  switch (mode) {
    case AgcMode::kAdaptiveDigital: return kAgcAdaptiveDigital;
    case AgcMode::kFixedDigital: return kAgcFixedDigital;
    case AgcMode::kAdaptiveAnalog: return kAgcAdaptiveAnalog;
  }
  return kAgcAdaptiveAnalog;
}

GainConfig ToGainConfig(const AgcConfig& c) {
  return {c.targetLeveldBOv, c.digitalCompressionGaindB, c.limiterEnable};
}

}  // namespace

VoiceEngine* VoiceEngine::Create() { return new VoiceEngineImpl(); }

// On failure `engine` keeps its value, so the caller can Release what it holds and try again.
bool VoiceEngine::Delete(VoiceEngine*& engine) {
  if (engine == nullptr) return false;
  auto* impl = Impl(engine);
  if (impl->AnyInterfaceHeld()) {
    ENGINE_TRACE(kTraceError, kTraceVoice, -1, "VoiceEngine::Delete: sub-interfaces still held");
    return false;
  }
  delete impl;
  engine = nullptr;
  return true;
}

VoEBase* VoEBase::GetInterface(VoiceEngine* e) { return Fetch<VoEBase>(e, kBase); }
VoECodec* VoECodec::GetInterface(VoiceEngine* e) { return Fetch<VoECodec>(e, kCodec); }
VoEFile* VoEFile::GetInterface(VoiceEngine* e) { return Fetch<VoEFile>(e, kFile); }
VoENetwork* VoENetwork::GetInterface(VoiceEngine* e) { return Fetch<VoENetwork>(e, kNetwork); }
VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* e) {
  return Fetch<VoEAudioProcessing>(e, kApm);
}
VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* e) {
  return Fetch<VoEVolumeControl>(e, kVolume);
}
VoEHardware* VoEHardware::GetInterface(VoiceEngine* e) { return Fetch<VoEHardware>(e, kHardware); }
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* e) { return Fetch<VoERTP_RTCP>(e, kRtp); }

VoiceEngineImpl::VoiceEngineImpl() = default;

VoiceEngineImpl::~VoiceEngineImpl() { Terminate(); }

// The compare-exchange loop reloads `current` whenever another thread changed the count in
// between, so concurrent releases never take it below zero; the remaining count comes back, or -1
// when nothing was held.
int VoiceEngineImpl::ReleaseRef(Interface which) {
  int current = refs_[which].load();
  while (current > 0) {
    if (refs_[which].compare_exchange_weak(current, current - 1)) return current - 1;
  }
  ENGINE_TRACE(kTraceError, kTraceVoice, -1, "Release of an interface that is not held");
  return -1;
}

bool VoiceEngineImpl::AnyInterfaceHeld() const {
  for (const auto& r : refs_)
    if (r.load() > 0) return true;
  return false;
}

int VoiceEngineImpl::Fail(int error) {
  lastError_ = error;
  return -1;
}

// Times come from the device clock; with no active device (before Init, after Terminate) every
// timestamp handed to the channels is 0.
int64_t VoiceEngineImpl::NowMs() const {
  AudioDeviceModule* device = activeDevice_.load();
  return device != nullptr ? device->TimeMs() : 0;
}

// The returned pointer keeps the channel alive through the call even when DeleteChannel removes it
// from the map meanwhile.
std::shared_ptr<VoiceChannel> VoiceEngineImpl::Channel(int channel) {
  std::lock_guard<std::mutex> lock(channelsLock_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return nullptr;
  return it->second;
}

// Callers iterate this copy without channelsLock_, so channel work, and the transport calls made
// from it, never runs with that lock held.
std::vector<std::shared_ptr<VoiceChannel>> VoiceEngineImpl::Snapshot() {
  std::lock_guard<std::mutex> lock(channelsLock_);
  std::vector<std::shared_ptr<VoiceChannel>> out;
  out.reserve(channels_.size());
  for (auto& [id, ch] : channels_) out.push_back(ch);
  return out;
}

// ---- VoEBase ----

int VoiceEngineImpl::Init(AudioDeviceModule* externalAdm, void* /*audioProcessing*/) {
  std::lock_guard<std::mutex> lock(engineLock_);
  // A second Init is a no-op that returns 0, and a different externalAdm passed to it is ignored.
  if (device_ != nullptr) return 0;
  if (externalAdm != nullptr) {
    device_ = externalAdm;  // initialised by its owner
  } else {
    ownedDevice_ = CreateDefaultAudioDevice();
    if (ownedDevice_->Init() != 0) {
      ownedDevice_.reset();
      ENGINE_TRACE(kTraceError, kTraceVoice, -1, "Init: the sound device failed");
      return Fail(kErrorNotInitialized);
    }
    device_ = ownedDevice_.get();
  }
  // A missing capture processor does not fail Init; the noise, gain and echo setters then fail
  // with kErrorNotInitialized.
  capture_ = CaptureProcessing::Create();
  if (!capture_) ENGINE_TRACE(kTraceError, kTraceVoice, -1, "Init: audio processing unavailable");
  device_->RegisterAudioCallback(this);
  // Published last, so audio callbacks and NowMs see the device only once the callback is
  // registered.
  activeDevice_ = device_;
  return 0;
}

// Also run by the destructor; a second run finds no channels and no device and only returns 0.
int VoiceEngineImpl::Terminate() {
  std::vector<std::shared_ptr<VoiceChannel>> channels;
  {
    // Emptying the map first makes every later lookup by id fail while the detached channels are
    // being stopped.
    std::lock_guard<std::mutex> lock(channelsLock_);
    for (auto& [id, ch] : channels_) channels.push_back(ch);
    channels_.clear();
  }
  std::lock_guard<std::mutex> lock(engineLock_);
  if (device_ != nullptr) {
    device_->StopPlayout();
    device_->StopRecording();
    device_->RegisterAudioCallback(nullptr);
  }
  // The transports may be gone by now: drop them before stopping, so no
  // BYE goes out from here.
  for (auto& ch : channels) {
    ch->RegisterTransport(nullptr);
    ch->StopSend(NowMs());
  }
  activeDevice_ = nullptr;
  device_ = nullptr;
  // Destroys only the default device Init created; an external device stays with its owner.
  ownedDevice_.reset();
  return 0;
}

int VoiceEngineImpl::CreateChannel() {
  {
    // engineLock_ is released before channelsLock_ is taken, so the two are never held together
    // here.
    std::lock_guard<std::mutex> lock(engineLock_);
    if (device_ == nullptr) {
      ENGINE_TRACE(kTraceError, kTraceVoice, -1, "CreateChannel: not initialised");
      return Fail(kErrorNotInitialized);
    }
  }
  std::lock_guard<std::mutex> lock(channelsLock_);
  if (channels_.size() >= kMaxChannels) {
    ENGINE_TRACE(kTraceError, kTraceVoice, -1, "CreateChannel: at most %d channels", kMaxChannels);
    return Fail(8003);
  }
  // Ids only grow, so an id is never reused within one engine even after DeleteChannel.
  const int id = nextChannel_++;
  channels_.emplace(id, std::make_shared<VoiceChannel>(id));
  return id;
}

int VoiceEngineImpl::DeleteChannel(int channel) {
  std::shared_ptr<VoiceChannel> ch;
  {
    std::lock_guard<std::mutex> lock(channelsLock_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return Fail(kErrorChannelNotValid);
    ch = std::move(it->second);
    channels_.erase(it);
  }
  // StopSend runs while the transport is still registered, so a sending channel with RTCP on can
  // still send its BYE; only afterwards is the transport dropped.
  ch->StopSend(NowMs());
  ch->SetPlaying(false);
  ch->RegisterTransport(nullptr);
  UpdateDevice();
  return 0;
}

// The flags are read before engineLock_ is taken; the device is then started or stopped to match.
// A failed start is only traced and the caller still sees 0.
void VoiceEngineImpl::UpdateDevice() {
  bool anyPlaying = false, anySending = false;
  for (const auto& ch : Snapshot()) {
    anyPlaying |= ch->Playing();
    anySending |= ch->Sending();
  }
  std::lock_guard<std::mutex> lock(engineLock_);
  if (device_ == nullptr) return;
  if (anyPlaying && !device_->Playing() && device_->StartPlayout() != 0)
    ENGINE_TRACE(kTraceError, kTraceVoice, -1, "the sound device did not start playing");
  if (!anyPlaying && device_->Playing()) device_->StopPlayout();
  if (anySending && !device_->Recording() && device_->StartRecording() != 0)
    ENGINE_TRACE(kTraceError, kTraceVoice, -1, "the sound device did not start recording");
  if (!anySending && device_->Recording()) device_->StopRecording();
}

// Takes a plain function pointer, which the capture-less lambdas below convert to; `call` gets the
// current device time.
int VoiceEngineImpl::ChannelCall(int channel, void (*call)(VoiceChannel&, int64_t)) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  call(*ch, NowMs());
  UpdateDevice();
  return 0;
}

int VoiceEngineImpl::StartReceive(int channel) {
  return ChannelCall(channel, [](VoiceChannel& c, int64_t) { c.SetReceiving(true); });
}
int VoiceEngineImpl::StopReceive(int channel) {
  return ChannelCall(channel, [](VoiceChannel& c, int64_t) { c.SetReceiving(false); });
}
int VoiceEngineImpl::StartPlayout(int channel) {
  return ChannelCall(channel, [](VoiceChannel& c, int64_t) { c.SetPlaying(true); });
}
int VoiceEngineImpl::StopPlayout(int channel) {
  return ChannelCall(channel, [](VoiceChannel& c, int64_t) { c.SetPlaying(false); });
}
// Not a ChannelCall, because a channel without a send codec must be refused before it starts.
int VoiceEngineImpl::StartSend(int channel) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  CodecInst codec;
  if (ch->GetSendCodec(&codec) != 0) {
    ENGINE_TRACE(kTraceError, kTraceVoice, channel, "StartSend: no send codec");
    return Fail(8005);
  }
  ch->StartSend();
  UpdateDevice();
  return 0;
}
int VoiceEngineImpl::StopSend(int channel) {
  return ChannelCall(channel, [](VoiceChannel& c, int64_t now) { c.StopSend(now); });
}

// Hold changes the channel alone and leaves the device as it is.
int VoiceEngineImpl::SetOnHoldStatus(int channel, bool enable, OnHoldModes mode) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->SetHold(enable, mode);
  return 0;
}

int VoiceEngineImpl::GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->GetHold(&enabled, &mode);
  return 0;
}

// ---- VoECodec ----

int VoiceEngineImpl::NumOfCodecs() { return kAcmCodecCount; }

int VoiceEngineImpl::GetCodec(int index, CodecInst& codec) {
  if (index < 0 || index >= kAcmCodecCount) return Fail(8006);
  const AcmCodecRow& row = AcmCodecTable()[index];
  codec = MakeCodecInst(row.payloadType, row.name, row.rateHz, row.packetSamples, row.channels, row.rateBps);
  return 0;
}

int VoiceEngineImpl::SetSendCodec(int channel, const CodecInst& codec) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  // Any non-zero result from the channel becomes one engine error; GetSendCodec below passes the
  // channel's result through without setting LastError.
  return ch->SetSendCodec(codec) == 0 ? 0 : Fail(8006);
}

int VoiceEngineImpl::GetSendCodec(int channel, CodecInst& codec) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  return ch->GetSendCodec(&codec);
}

int VoiceEngineImpl::GetRecCodec(int channel, CodecInst& codec) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  return ch->GetRecCodec(&codec);
}

// ---- VoEFile ----

int VoiceEngineImpl::StartRecordingPlayout(int channel, const char* fileName) {
  auto ch = Channel(channel);
  // A null file name is reported with the same error as an unknown channel.
  if (!ch || fileName == nullptr) return Fail(kErrorChannelNotValid);
  return ch->StartRecordingPlayout(fileName);
}

int VoiceEngineImpl::StopRecordingPlayout(int channel) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->StopRecordingPlayout();
  return 0;
}

// ---- VoENetwork ----

int VoiceEngineImpl::RegisterExternalTransport(int channel, Transport& transport) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->RegisterTransport(&transport);
  return 0;
}

int VoiceEngineImpl::DeRegisterExternalTransport(int channel) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->RegisterTransport(nullptr);
  return 0;
}

int VoiceEngineImpl::ReceivedRTPPacket(int channel, const void* data, size_t len) {
  auto ch = Channel(channel);
  if (!ch || data == nullptr) return Fail(kErrorChannelNotValid);
  // The channel's 0 or -1 is returned as it stands; a dropped packet does not set LastError.
  return ch->ReceivedRtp(static_cast<const uint8_t*>(data), len, NowMs());
}

int VoiceEngineImpl::ReceivedRTCPPacket(int channel, const void* data, size_t len) {
  auto ch = Channel(channel);
  if (!ch || data == nullptr) return Fail(kErrorChannelNotValid);
  return ch->ReceivedRtcp(static_cast<const uint8_t*>(data), len);
}

// ---- VoEAudioProcessing ----

int VoiceEngineImpl::SetNsStatus(bool enable, NsModes mode) {
  std::lock_guard<std::mutex> lock(engineLock_);
  if (!capture_) return Fail(kErrorNotInitialized);
  // kNsUnchanged keeps the stored mode; the stored state changes only after capture processing
  // accepts it, e.g. kNsConference is stored as such while kHigh is applied.
  const NsModes next = mode == kNsUnchanged ? nsMode_ : mode;
  if (capture_->SetNoiseSuppression(enable, ToNsLevel(next)) != 0) return -1;
  nsEnabled_ = enable;
  nsMode_ = next;
  return 0;
}

int VoiceEngineImpl::GetNsStatus(bool& enabled, NsModes& mode) {
  std::lock_guard<std::mutex> lock(engineLock_);
  enabled = nsEnabled_;
  mode = nsMode_;
  return 0;
}

int VoiceEngineImpl::SetAgcStatus(bool enable, AgcModes mode) {
  std::lock_guard<std::mutex> lock(engineLock_);
  if (!capture_) return Fail(kErrorNotInitialized);
  // kAgcDefault is stored as kAgcAdaptiveAnalog, so GetAgcStatus afterwards reports the analog
  // mode, not kAgcDefault.
  const AgcModes next = mode == kAgcUnchanged ? agcMode_ : (mode == kAgcDefault ? kAgcAdaptiveAnalog : mode);
  if (capture_->SetGainControl(enable, ToAgcMode(next)) != 0) return -1;
  agcEnabled_ = enable;
  agcMode_ = next;
  return 0;
}

int VoiceEngineImpl::GetAgcStatus(bool& enabled, AgcModes& mode) {
  std::lock_guard<std::mutex> lock(engineLock_);
  enabled = agcEnabled_;
  mode = agcMode_;
  return 0;
}

int VoiceEngineImpl::SetAgcConfig(AgcConfig config) {
  std::lock_guard<std::mutex> lock(engineLock_);
  if (!capture_) return Fail(kErrorNotInitialized);
  if (capture_->SetGainConfig(ToGainConfig(config)) != 0) return -1;
  agcConfig_ = config;
  return 0;
}

int VoiceEngineImpl::GetAgcConfig(AgcConfig& config) {
  std::lock_guard<std::mutex> lock(engineLock_);
  config = agcConfig_;
  return 0;
}

// Apart from the refused kEcAecm the mode is ignored; GetEcStatus always reports kEcAec.
int VoiceEngineImpl::SetEcStatus(bool enable, EcModes mode) {
  if (mode == kEcAecm) {
    ENGINE_TRACE(kTraceError, kTraceVoice, -1, "SetEcStatus: the mobile echo control is not offered");
    return -1;
  }
  std::lock_guard<std::mutex> lock(engineLock_);
  if (!capture_) return Fail(kErrorNotInitialized);
  if (capture_->SetEchoCancellation(enable) != 0) return -1;
  ecEnabled_ = enable;
  return 0;
}

int VoiceEngineImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  std::lock_guard<std::mutex> lock(engineLock_);
  enabled = ecEnabled_;
  mode = kEcAec;
  return 0;
}

int VoiceEngineImpl::SetRxAgcStatus(int channel, bool enable, AgcModes mode) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  // Fails without setting LastError; every other mode except kAgcFixedDigital, kAgcUnchanged
  // included, becomes the adaptive digital mode.
  if (mode == kAgcAdaptiveAnalog) return -1;  // the receive side has no analog level
  const AgcMode m = mode == kAgcFixedDigital ? AgcMode::kFixedDigital : AgcMode::kAdaptiveDigital;
  return ch->SetRxAgc(enable, m);
}

int VoiceEngineImpl::GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  AgcMode m;
  GainConfig config;
  ch->GetRxAgc(&enabled, &m, &config);
  mode = FromAgcMode(m);
  return 0;
}

int VoiceEngineImpl::SetRxAgcConfig(int channel, AgcConfig config) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  return ch->SetRxAgcConfig(ToGainConfig(config));
}

int VoiceEngineImpl::GetRxAgcConfig(int channel, AgcConfig& config) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  bool enabled;
  AgcMode m;
  GainConfig c;
  ch->GetRxAgc(&enabled, &m, &c);
  // The channel's values are narrowed to unsigned short for the older structure.
  config.targetLeveldBOv = static_cast<unsigned short>(c.targetLevelDbOv);
  config.digitalCompressionGaindB = static_cast<unsigned short>(c.compressionGainDb);
  config.limiterEnable = c.limiterEnabled;
  return 0;
}

// ---- VoEVolumeControl ----

int VoiceEngineImpl::SetSpeakerVolume(unsigned int volume) {
  // speakerVolume_ is read by the playout callback without a lock, so the new value takes effect
  // on the next block.
  if (volume > 255) return -1;
  speakerVolume_ = volume;
  return 0;
}

int VoiceEngineImpl::GetSpeakerVolume(unsigned int& volume) {
  volume = speakerVolume_;
  return 0;
}

int VoiceEngineImpl::SetInputMute(int channel, bool enable) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->SetMute(enable);
  return 0;
}

int VoiceEngineImpl::GetInputMute(int channel, bool& enabled) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  enabled = ch->Muted();
  return 0;
}

// ---- VoEHardware ----

bool VoiceEngineImpl::BuiltInAECIsAvailable() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  // Without a device the built-in echo control is reported as unavailable and enabling it returns
  // -1.
  return device_ != nullptr && device_->BuiltInAECIsAvailable();
}

int VoiceEngineImpl::EnableBuiltInAEC(bool enable) {
  std::lock_guard<std::mutex> lock(engineLock_);
  return device_ != nullptr ? device_->EnableBuiltInAEC(enable) : -1;
}

// ---- VoERTP_RTCP ----

int VoiceEngineImpl::SetRTCPStatus(int channel, bool enable) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->SetRtcp(enable);
  return 0;
}

int VoiceEngineImpl::GetRTCPStatus(int channel, bool& enabled) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  enabled = ch->RtcpEnabled();
  return 0;
}

int VoiceEngineImpl::SetLocalSSRC(int channel, unsigned int ssrc) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ch->SetLocalSsrc(ssrc);
  return 0;
}

int VoiceEngineImpl::GetLocalSSRC(int channel, unsigned int& ssrc) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  ssrc = ch->LocalSsrc();
  return 0;
}

int VoiceEngineImpl::GetChannelStatistics(int channel, VoiceChannelStats& stats) {
  auto ch = Channel(channel);
  if (!ch) return Fail(kErrorChannelNotValid);
  stats = ch->Stats();
  return 0;
}

// ---- AudioTransport ----

void VoiceEngineImpl::RecordedDataIsAvailable(const int16_t* samples, size_t count) {
  // Any buffer that is not exactly one block is ignored; the copy lets capture processing change
  // the samples while `samples` stays const.
  if (count != kAudioBlockSamples) return;
  int16_t block[kAudioBlockSamples];
  std::copy(samples, samples + count, block);
  AudioDeviceModule* device = activeDevice_.load();
  if (capture_ && capture_->AnyEnabled())
    capture_->ProcessCapture(block, device != nullptr ? device->EchoPathDelayMs() : 0);
  const int64_t now = NowMs();
  // Each channel encodes the processed block and then gets its RTCP timer checked with the same
  // timestamp.
  for (const auto& ch : Snapshot()) {
    ch->ProcessCapture(block, now);
    ch->ProcessRtcp(now);
  }
}

void VoiceEngineImpl::NeedMorePlayData(size_t count, int16_t* out) {
  if (count != kAudioBlockSamples) {
    std::fill(out, out + count, int16_t{0});
    return;
  }
  // 32-bit sums keep several full-scale channels from wrapping before the clamp.
  int32_t mix[kAudioBlockSamples] = {};
  int16_t block[kAudioBlockSamples];
  const auto channels = Snapshot();
  for (const auto& ch : channels) {
    if (!ch->GetPlayout(block)) continue;
    for (size_t i = 0; i < kAudioBlockSamples; ++i) mix[i] += block[i];
  }
  const int volume = static_cast<int>(speakerVolume_.load());
  // The mix is scaled by volume/255 and then clamped: two channels at 20000 sum to 40000, which at
  // volume 128 gives 40000*128/255 = 20078 and at 255 clamps to 32767.
  for (size_t i = 0; i < kAudioBlockSamples; ++i)
    out[i] = static_cast<int16_t>(std::clamp(mix[i] * volume / 255, -32768, 32767));
  // What the speaker plays is the far end the echo canceller subtracts.
  if (capture_ && capture_->EchoCancellationEnabled()) capture_->ProcessRender(out);
  const int64_t now = NowMs();
  AudioDeviceModule* device = activeDevice_.load();
  // With the device not recording no capture callbacks arrive, so the playout callback drives each
  // channel's RTCP timer instead.
  if (device == nullptr || !device->Recording())
    for (const auto& ch : channels) ch->ProcessRtcp(now);
}

}  // namespace tavrin::webrtc
