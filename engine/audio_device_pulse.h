// The PulseAudio sound device: one capture and one playback stream of 8 kHz
// mono 16-bit samples in 10-ms blocks, each served by its own thread
// (blocking reads and writes through the simple API). No echo canceller of
// its own is reported.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/audio_device.h"

namespace tavrin::webrtc {

class AudioDevicePulse : public AudioDeviceModule {
 public:
  AudioDevicePulse() = default;
  ~AudioDevicePulse() override;

  // 0 when a PulseAudio server accepts a playback stream.
  int Init() override;
  void RegisterAudioCallback(AudioTransport* transport) override;
  int StartPlayout() override;
  int StopPlayout() override;
  bool Playing() const override { return playing_.load(); }
  int StartRecording() override;
  int StopRecording() override;
  bool Recording() const override { return recording_.load(); }
  int64_t TimeMs() const override;
  int EchoPathDelayMs() const override { return 60; }

 private:
  void PlayoutLoop(void* stream);
  void RecordLoop(void* stream);

  std::mutex transportLock_;  // guards transport_
  AudioTransport* transport_ = nullptr;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  std::thread playoutThread_;
  std::thread recordThread_;
};

}  // namespace tavrin::webrtc
