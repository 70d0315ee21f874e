// The one file that includes the audio-processing library: it adapts the
// library's AudioProcessing object to our CaptureProcessing and
// ReceiveGainControl. Its include path and defines are given to this file
// alone (engine/apm.cmake).
#include "engine/audio_processing.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/audio_device.h"
#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

namespace lib = ::webrtc;

// The microphone volume scale the analog gain control steers (0..255);
// 128 is unity gain.
constexpr int kAnalogMax = 255;
// With the level at kAnalogUnity the scaling in ProcessCapture is v * 128 / 128 = v, so the
// microphone signal passes unchanged.
constexpr int kAnalogUnity = 128;

// Returns null when the library cannot create its object. Otherwise the object is set up at
// kAudioRateHz and mono for capture input, capture output and the render stream, which matches the
// frames FillFrame builds.
std::unique_ptr<lib::AudioProcessing> NewApm() {
  // The library's newer gain controller would take over the gain control and
  // ignore its mode and configuration: the classic one is what is asked for.
  lib::Config config;
  config.Set<lib::ExperimentalAgc>(new lib::ExperimentalAgc(false));
  std::unique_ptr<lib::AudioProcessing> apm(lib::AudioProcessing::Create(config));
  if (apm) apm->Initialize(kAudioRateHz, kAudioRateHz, kAudioRateHz, lib::AudioProcessing::kMono,
                           lib::AudioProcessing::kMono, lib::AudioProcessing::kMono);
  return apm;
}

// Sets the rate, channel count and length on every call, so the shared frame describes one mono
// 10-ms block before each library call. `block` must hold kAudioBlockSamples samples.
void FillFrame(lib::AudioFrame* frame, const int16_t* block) {
  frame->sample_rate_hz_ = kAudioRateHz;
  frame->num_channels_ = 1;
  frame->samples_per_channel_ = kAudioBlockSamples;
  std::memcpy(frame->data_, block, kAudioBlockSamples * sizeof(int16_t));
}

// The enum values map one to one; the return after the switch is reached only for a value outside
// AgcMode.
lib::GainControl::Mode LibMode(AgcMode mode) {
  switch (mode) {
    case AgcMode::kAdaptiveAnalog: return lib::GainControl::kAdaptiveAnalog;
    case AgcMode::kAdaptiveDigital: return lib::GainControl::kAdaptiveDigital;
    case AgcMode::kFixedDigital: return lib::GainControl::kFixedDigital;
  }
  return lib::GainControl::kAdaptiveDigital;
}

// Applies the three settings in order and returns -1 at the first one the library rejects;
// settings applied before it stay applied.
int ApplyGainConfig(lib::GainControl* gc, const GainConfig& config) {
  if (gc->set_target_level_dbfs(config.targetLevelDbOv) != 0) return -1;
  if (gc->set_compression_gain_db(config.compressionGainDb) != 0) return -1;
  if (gc->enable_limiter(config.limiterEnabled) != 0) return -1;
  return 0;
}

// Every method takes apmLock_, so render calls from the playout thread and capture calls from the
// capture thread are serialized over the one library object and the shared frame_.
class ApmCaptureProcessing : public CaptureProcessing {
 public:
  explicit ApmCaptureProcessing(std::unique_ptr<lib::AudioProcessing> apm) : apm_(std::move(apm)) {
    // These limits match the clamp applied to the level the library recommends after each block.
    apm_->gain_control()->set_analog_level_limits(0, kAnalogMax);
    apm_->echo_cancellation()->enable_drift_compensation(false);
  }

  int SetEchoCancellation(bool enable) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return apm_->echo_cancellation()->Enable(enable) == 0 ? 0 : -1;
  }
  int SetNoiseSuppression(bool enable, NsLevel level) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    static constexpr lib::NoiseSuppression::Level kLevels[] = {
        lib::NoiseSuppression::kLow, lib::NoiseSuppression::kModerate, lib::NoiseSuppression::kHigh,
        lib::NoiseSuppression::kVeryHigh};
    // kLevels is indexed by NsLevel's order. The level is set even when disabling, and if it is
    // rejected Enable is not attempted.
    if (apm_->noise_suppression()->set_level(kLevels[static_cast<int>(level)]) != 0) return -1;
    return apm_->noise_suppression()->Enable(enable) == 0 ? 0 : -1;
  }
  int SetGainControl(bool enable, AgcMode mode) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    if (apm_->gain_control()->set_mode(LibMode(mode)) != 0) return -1;
    // analog_ changes only after the mode was accepted. ProcessCapture also checks is_enabled, so
    // a remembered analog mode does nothing while gain control is off.
    analog_ = mode == AgcMode::kAdaptiveAnalog;
    return apm_->gain_control()->Enable(enable) == 0 ? 0 : -1;
  }
  int SetGainConfig(const GainConfig& config) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return ApplyGainConfig(apm_->gain_control(), config);
  }
  bool AnyEnabled() const override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return apm_->echo_cancellation()->is_enabled() || apm_->noise_suppression()->is_enabled() ||
           apm_->gain_control()->is_enabled();
  }
  bool EchoCancellationEnabled() const override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return apm_->echo_cancellation()->is_enabled();
  }

  void ProcessRender(const int16_t* block) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    FillFrame(&frame_, block);
    if (apm_->ProcessReverseStream(&frame_) != 0)
      ENGINE_TRACE(kTraceWarning, kTraceAudioProcessing, -1, "ProcessReverseStream failed");
  }

  void ProcessCapture(int16_t* block, int echoDelayMs) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    // Read once under the lock, so the scaling and the level read-back within this call agree.
    const bool analog = analog_ && apm_->gain_control()->is_enabled();
    FillFrame(&frame_, block);
    if (analog) {
      // Our devices have no volume of their own: the level is a gain here.
      for (size_t i = 0; i < kAudioBlockSamples; ++i) {
        // The product is computed in int and then clamped. For example, at level 192 a sample of
        // 20000 becomes 30000, while 25000 would become 37500 and is clamped to 32767.
        const int v = frame_.data_[i] * analogLevel_ / kAnalogUnity;
        frame_.data_[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
      }
      // Reports the level just applied, so the next recommendation starts from the gain this block
      // actually had.
      apm_->gain_control()->set_stream_analog_level(analogLevel_);
    }
    // The echo delay is given on every block, before ProcessStream.
    apm_->set_stream_delay_ms(echoDelayMs);
    if (apm_->ProcessStream(&frame_) != 0) {
      ENGINE_TRACE(kTraceWarning, kTraceAudioProcessing, -1, "ProcessStream failed");
      // On failure the block is left as captured and the analog level keeps its value.
      return;
    }
    // Held at 1 or more: at level 0 every later block would scale to all zeros before the library
    // saw it.
    if (analog) analogLevel_ = std::clamp(apm_->gain_control()->stream_analog_level(), 1, kAnalogMax);
    std::memcpy(block, frame_.data_, kAudioBlockSamples * sizeof(int16_t));
  }

 private:
  mutable std::mutex apmLock_;  // guards apm_, frame_ and the analog level
  std::unique_ptr<lib::AudioProcessing> apm_;
  lib::AudioFrame frame_;
  bool analog_ = false;
  // Starts at unity, so the first blocks are not scaled.
  int analogLevel_ = kAnalogUnity;
};

// Uses its own library object per channel, with only gain control; no render stream is fed to it.
class ApmReceiveGainControl : public ReceiveGainControl {
 public:
  explicit ApmReceiveGainControl(std::unique_ptr<lib::AudioProcessing> apm) : apm_(std::move(apm)) {}

  int SetStatus(bool enable, AgcMode mode) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    if (apm_->gain_control()->set_mode(LibMode(mode)) != 0) return -1;
    return apm_->gain_control()->Enable(enable) == 0 ? 0 : -1;
  }
  int SetConfig(const GainConfig& config) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return ApplyGainConfig(apm_->gain_control(), config);
  }
  bool Enabled() const override {
    std::lock_guard<std::mutex> lock(apmLock_);
    return apm_->gain_control()->is_enabled();
  }
  void Process(int16_t* block) override {
    std::lock_guard<std::mutex> lock(apmLock_);
    // When gain control is off the block is returned untouched, with no library call.
    if (!apm_->gain_control()->is_enabled()) return;
    FillFrame(&frame_, block);
    // If processing fails the block keeps its input samples.
    if (apm_->ProcessStream(&frame_) == 0)
      std::memcpy(block, frame_.data_, kAudioBlockSamples * sizeof(int16_t));
  }

 private:
  mutable std::mutex apmLock_;  // guards apm_ and frame_
  std::unique_ptr<lib::AudioProcessing> apm_;
  lib::AudioFrame frame_;
};

}  // namespace

// Passes on null when the library object could not be made, so callers must check the result.
std::unique_ptr<CaptureProcessing> CaptureProcessing::Create() {
  auto apm = NewApm();
  if (!apm) return nullptr;
  return std::make_unique<ApmCaptureProcessing>(std::move(apm));
}

std::unique_ptr<ReceiveGainControl> ReceiveGainControl::Create() {
  auto apm = NewApm();
  if (!apm) return nullptr;
  return std::make_unique<ApmReceiveGainControl>(std::move(apm));
}

}  // namespace tavrin::webrtc
