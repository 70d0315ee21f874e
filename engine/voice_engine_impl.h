// The voice engine: one object behind all eight sub-interfaces, owning the
// channels, the capture-side audio processing and the sound device, and
// serving as the device's AudioTransport (mixing the playing channels,
// feeding the captured block to the sending ones).
// Locks: engineLock_ guards the device, its start state and the processing
// settings and is never held while a channel or the device calls back;
// channelsLock_ guards the channel table only. The device threads take a
// snapshot of the channels under channelsLock_ and work on it without the
// lock, so a loopback transport can re-enter ReceivedRTPPacket. Deleting a
// channel stops its sending first (see VoiceChannel), so no device thread
// uses its transport after DeleteChannel returns.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio_device.h"
#include "engine/audio_processing.h"
#include "engine/voice_channel.h"
#include "engine/voice_engine.h"

namespace tavrin::webrtc {

enum VoiceInterfaceId { kBase, kCodec, kFile, kNetwork, kApm, kVolume, kHardware, kRtp, kInterfaceCount };

// Gives each sub-interface a Release of its own that counts down its own
// references (the sub-interfaces' Release methods share one signature).
template <class I, VoiceInterfaceId kId>
class CountedInterface : public I {
 public:
  int Release() final { return ReleaseInterface(kId); }

 protected:
  virtual int ReleaseInterface(VoiceInterfaceId which) = 0;
};

class VoiceEngineImpl : public VoiceEngine,
                        public CountedInterface<VoEBase, kBase>,
                        public CountedInterface<VoECodec, kCodec>,
                        public CountedInterface<VoEFile, kFile>,
                        public CountedInterface<VoENetwork, kNetwork>,
                        public CountedInterface<VoEAudioProcessing, kApm>,
                        public CountedInterface<VoEVolumeControl, kVolume>,
                        public CountedInterface<VoEHardware, kHardware>,
                        public CountedInterface<VoERTP_RTCP, kRtp>,
                        public AudioTransport {
 public:
  using Interface = VoiceInterfaceId;
  static constexpr int kMaxChannels = 32;
  static constexpr int kErrorChannelNotValid = 8002;
  static constexpr int kErrorNotInitialized = 8026;

  VoiceEngineImpl();
  ~VoiceEngineImpl() override;

  void AddRef(Interface which) { refs_[which].fetch_add(1); }
  int ReleaseRef(Interface which);
  bool AnyInterfaceHeld() const;

  // VoEBase
  int Init(AudioDeviceModule* externalAdm, void* audioProcessing) override;
  int Terminate() override;
  int CreateChannel() override;
  int DeleteChannel(int channel) override;
  int StartReceive(int channel) override;
  int StopReceive(int channel) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;
  int StartSend(int channel) override;
  int StopSend(int channel) override;
  int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode) override;
  int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) override;
  int LastError() override { return lastError_.load(); }

  // VoECodec
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(int channel, const CodecInst& codec) override;
  int GetSendCodec(int channel, CodecInst& codec) override;
  int GetRecCodec(int channel, CodecInst& codec) override;

  // VoEFile
  int StartRecordingPlayout(int channel, const char* fileName) override;
  int StopRecordingPlayout(int channel) override;

  // VoENetwork
  int RegisterExternalTransport(int channel, Transport& transport) override;
  int DeRegisterExternalTransport(int channel) override;
  int ReceivedRTPPacket(int channel, const void* data, size_t len) override;
  int ReceivedRTCPPacket(int channel, const void* data, size_t len) override;

  // VoEAudioProcessing
  int SetNsStatus(bool enable, NsModes mode) override;
  int GetNsStatus(bool& enabled, NsModes& mode) override;
  int SetAgcStatus(bool enable, AgcModes mode) override;
  int GetAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetAgcConfig(AgcConfig config) override;
  int GetAgcConfig(AgcConfig& config) override;
  int SetEcStatus(bool enable, EcModes mode) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int SetRxAgcStatus(int channel, bool enable, AgcModes mode) override;
  int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) override;
  int SetRxAgcConfig(int channel, AgcConfig config) override;
  int GetRxAgcConfig(int channel, AgcConfig& config) override;

  // VoEVolumeControl
  int SetSpeakerVolume(unsigned int volume) override;
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetInputMute(int channel, bool enable) override;
  int GetInputMute(int channel, bool& enabled) override;

  // VoEHardware
  bool BuiltInAECIsAvailable() const override;
  int EnableBuiltInAEC(bool enable) override;

  // VoERTP_RTCP
  int SetRTCPStatus(int channel, bool enable) override;
  int GetRTCPStatus(int channel, bool& enabled) override;
  int SetLocalSSRC(int channel, unsigned int ssrc) override;
  int GetLocalSSRC(int channel, unsigned int& ssrc) override;
  int GetChannelStatistics(int channel, VoiceChannelStats& stats) override;

  // AudioTransport, from the device threads.
  void RecordedDataIsAvailable(const int16_t* samples, size_t count) override;
  void NeedMorePlayData(size_t count, int16_t* out) override;

  int ReleaseInterface(VoiceInterfaceId which) override { return ReleaseRef(which); }

 private:
  std::shared_ptr<VoiceChannel> Channel(int channel);
  std::vector<std::shared_ptr<VoiceChannel>> Snapshot();
  int Fail(int error);
  int64_t NowMs() const;
  // Starts or stops the device's directions to match the channels.
  void UpdateDevice();
  int ChannelCall(int channel, void (*call)(VoiceChannel&, int64_t));

  std::atomic<int> refs_[kInterfaceCount] = {};
  std::atomic<int> lastError_{0};

  mutable std::mutex engineLock_;  // device_, ownedDevice_, the processing settings
  AudioDeviceModule* device_ = nullptr;
  std::unique_ptr<AudioDeviceModule> ownedDevice_;
  std::atomic<AudioDeviceModule*> activeDevice_{nullptr};
  std::unique_ptr<CaptureProcessing> capture_;
  bool nsEnabled_ = false;
  NsModes nsMode_ = kNsModerateSuppression;
  bool agcEnabled_ = false;
  AgcModes agcMode_ = kAgcAdaptiveAnalog;
  AgcConfig agcConfig_;
  bool ecEnabled_ = false;
  std::atomic<unsigned> speakerVolume_{255};

  std::mutex channelsLock_;  // channels_, nextChannel_
  std::map<int, std::shared_ptr<VoiceChannel>> channels_;
  int nextChannel_ = 0;
};

}  // namespace tavrin::webrtc
