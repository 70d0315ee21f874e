// Audio processing of the voice engine over the system's audio-processing
// library: on the capture side echo cancellation (fed with what is played),
// noise suppression and gain control; on the receive side a gain control per
// channel. The library's headers are included by audio_processing_apm.cc
// alone (they open the top-level namespace this code never opens); here are
// only our own types. Each object locks itself: the capture and playout
// threads may call it at once.
#pragma once

#include <cstdint>
#include <memory>

namespace tavrin::webrtc {

enum class NsLevel { kLow, kModerate, kHigh, kVeryHigh };
enum class AgcMode { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };

struct GainConfig {
  int targetLevelDbOv = 3;
  int compressionGainDb = 9;
  bool limiterEnabled = true;
};

class CaptureProcessing {
 public:
  static std::unique_ptr<CaptureProcessing> Create();
  virtual ~CaptureProcessing() = default;

  virtual int SetEchoCancellation(bool enable) = 0;
  virtual int SetNoiseSuppression(bool enable, NsLevel level) = 0;
  virtual int SetGainControl(bool enable, AgcMode mode) = 0;
  virtual int SetGainConfig(const GainConfig& config) = 0;
  virtual bool AnyEnabled() const = 0;
  virtual bool EchoCancellationEnabled() const = 0;

  // 10 ms at 8 kHz mono of what the speaker plays (the far end).
  virtual void ProcessRender(const int16_t* block) = 0;
  // 10 ms of microphone signal, processed in place. With adaptive analog
  // gain control the recommended level is applied as the microphone volume
  // of our devices (which have none of their own): a gain before processing.
  virtual void ProcessCapture(int16_t* block, int echoDelayMs) = 0;
};

class ReceiveGainControl {
 public:
  static std::unique_ptr<ReceiveGainControl> Create();
  virtual ~ReceiveGainControl() = default;
  virtual int SetStatus(bool enable, AgcMode mode) = 0;
  virtual int SetConfig(const GainConfig& config) = 0;
  virtual bool Enabled() const = 0;
  // 10 ms of a channel's decoded audio, in place.
  virtual void Process(int16_t* block) = 0;
};

}  // namespace tavrin::webrtc
