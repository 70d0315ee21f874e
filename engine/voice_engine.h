// The voice engine's public interface: the engine object and the
// sub-interfaces the engine wrapper layer fetches from it (base, codec,
// file, network, audio processing, volume, hardware, RTP/RTCP). Each
// sub-interface is fetched with GetInterface, which counts a reference, and
// handed back with Release; VoiceEngine::Delete fails while any is held.
// Calls return 0 on success and -1 on failure unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/audio_codec_table.h"
#include "engine/rtp_transport.h"

namespace tavrin::webrtc {

class AudioDeviceModule;

enum OnHoldModes { kHoldSendAndPlay = 0, kHoldSendOnly = 1, kHoldPlayOnly = 2 };
enum NsModes {
  kNsUnchanged = 0, kNsDefault, kNsConference, kNsLowSuppression, kNsModerateSuppression,
  kNsHighSuppression, kNsVeryHighSuppression,
};
enum AgcModes { kAgcUnchanged = 0, kAgcDefault, kAgcAdaptiveAnalog, kAgcAdaptiveDigital, kAgcFixedDigital };
enum EcModes { kEcUnchanged = 0, kEcDefault, kEcConference, kEcAec, kEcAecm };

struct AgcConfig {
  unsigned short targetLeveldBOv = 3;
  unsigned short digitalCompressionGaindB = 9;
  bool limiterEnable = true;
};

// What a voice channel has sent and received.
struct VoiceChannelStats {
  uint64_t packetsSent = 0;
  uint64_t bytesSent = 0;
  uint64_t packetsReceived = 0;
  uint64_t bytesReceived = 0;
  int64_t packetsLost = 0;
  uint32_t jitterSamples = 0;
  uint64_t rtcpSent = 0;
  uint64_t rtcpReceived = 0;
  uint64_t droppedPackets = 0;  // malformed, refused codec, late
  uint64_t decodedSamples = 0;
  uint64_t concealedSamples = 0;
  int targetDelayMs = 0;
  int currentDelayMs = 0;
  int64_t rttMs = -1;
  bool haveRemoteSr = false;
  uint32_t remoteSrNtpSeconds = 0;
  uint32_t remoteSrNtpFraction = 0;
};

class VoiceEngine {
 public:
  static VoiceEngine* Create();
  // Deletes the engine and clears `engine`; false while sub-interfaces are
  // still held.
  static bool Delete(VoiceEngine*& engine);

 protected:
  virtual ~VoiceEngine() = default;
};

class VoEBase {
 public:
  static VoEBase* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // Without a device the engine picks PulseAudio or the null device. The
  // audio-processing argument is accepted for the call's shape and unused.
  virtual int Init(AudioDeviceModule* externalAdm = nullptr, void* audioProcessing = nullptr) = 0;
  virtual int Terminate() = 0;
  virtual int CreateChannel() = 0;
  virtual int DeleteChannel(int channel) = 0;
  virtual int StartReceive(int channel) = 0;
  virtual int StopReceive(int channel) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  virtual int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
  virtual int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) = 0;
  virtual int LastError() = 0;

 protected:
  virtual ~VoEBase() = default;
};

class VoECodec {
 public:
  static VoECodec* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
  virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
  // The codec of the last decoded packet.
  virtual int GetRecCodec(int channel, CodecInst& codec) = 0;

 protected:
  virtual ~VoECodec() = default;
};

class VoEFile {
 public:
  static VoEFile* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // Writes what the channel plays to a 16-bit 8 kHz WAV file.
  virtual int StartRecordingPlayout(int channel, const char* fileName) = 0;
  virtual int StopRecordingPlayout(int channel) = 0;

 protected:
  virtual ~VoEFile() = default;
};

class VoENetwork : public RtpPacketSink {
 public:
  static VoENetwork* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
  virtual int DeRegisterExternalTransport(int channel) = 0;

 protected:
  ~VoENetwork() override = default;
};

class VoEAudioProcessing {
 public:
  static VoEAudioProcessing* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetAgcConfig(AgcConfig config) = 0;
  virtual int GetAgcConfig(AgcConfig& config) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  virtual int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) = 0;
  virtual int SetRxAgcConfig(int channel, AgcConfig config) = 0;
  virtual int GetRxAgcConfig(int channel, AgcConfig& config) = 0;

 protected:
  virtual ~VoEAudioProcessing() = default;
};

class VoEVolumeControl {
 public:
  static VoEVolumeControl* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // 0..255; 255 plays at full level.
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(int channel, bool enable) = 0;
  virtual int GetInputMute(int channel, bool& enabled) = 0;

 protected:
  virtual ~VoEVolumeControl() = default;
};

class VoEHardware {
 public:
  static VoEHardware* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;

 protected:
  virtual ~VoEHardware() = default;
};

class VoERTP_RTCP {
 public:
  static VoERTP_RTCP* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
  virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
  virtual int SetLocalSSRC(int channel, unsigned int ssrc) = 0;
  virtual int GetLocalSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int GetChannelStatistics(int channel, VoiceChannelStats& stats) = 0;

 protected:
  virtual ~VoERTP_RTCP() = default;
};

}  // namespace tavrin::webrtc
