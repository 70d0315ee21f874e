// The sound device interface of the voice engine: 8 kHz mono, 10-ms blocks
// of 80 samples. The device calls its AudioTransport from its own threads:
// NeedMorePlayData for each block it plays, RecordedDataIsAvailable for each
// block it captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrin::webrtc {

inline constexpr int kAudioRateHz = 8000;
inline constexpr size_t kAudioBlockSamples = 80;  // 10 ms

class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  virtual void RecordedDataIsAvailable(const int16_t* samples, size_t count) = 0;
  virtual void NeedMorePlayData(size_t count, int16_t* out) = 0;
};

class AudioDeviceModule {
 public:
  virtual ~AudioDeviceModule() = default;
  virtual int Init() = 0;
  // Set before starting; the transport must outlive the device's streams.
  virtual void RegisterAudioCallback(AudioTransport* transport) = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int StartRecording() = 0;
  virtual int StopRecording() = 0;
  virtual bool Recording() const = 0;
  // No device of ours has an echo canceller of its own.
  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual int EnableBuiltInAEC(bool /*enable*/) { return -1; }
  // The device's time line in ms; the engine stamps arrivals and schedules
  // RTCP with it, so paced test devices give deterministic timing.
  virtual int64_t TimeMs() const = 0;
  // Delay between playing a block and capturing its echo, for the canceller.
  virtual int EchoPathDelayMs() const { return 0; }
};

// PulseAudio when a server answers, else the null device; the environment
// variable TAVRIN_AUDIO_DEVICE=null forces the null device.
std::unique_ptr<AudioDeviceModule> CreateDefaultAudioDevice();

}  // namespace tavrin::webrtc
