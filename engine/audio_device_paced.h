// A sound device paced by a 10-ms tick: each tick plays one block (asks the
// transport, hands it to WritePlayout) and then captures one (ReadCapture,
// then the transport). Ticks come from its own thread in real time or as
// fast as possible, or from the test (manual). The tick runs under
// `tickLock_`, so Stop* returns only once no tick uses the transport.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/audio_device.h"

namespace tavrin::webrtc {

class PacedAudioDevice : public AudioDeviceModule {
 public:
  enum class Pacing { kRealTime, kFreeRun, kManual };

  explicit PacedAudioDevice(Pacing pacing) : pacing_(pacing) {}
  ~PacedAudioDevice() override;

  int Init() override { return 0; }
  void RegisterAudioCallback(AudioTransport* transport) override;
  int StartPlayout() override;
  int StopPlayout() override;
  bool Playing() const override { return playing_.load(); }
  int StartRecording() override;
  int StopRecording() override;
  bool Recording() const override { return recording_.load(); }
  int64_t TimeMs() const override { return ticks_.load() * 10; }

  // One 10-ms step (manual pacing; harmless otherwise).
  void Tick();
  // Stops the tick thread; subclasses call it first in their destructors.
  void Shutdown();

 protected:
  virtual void ReadCapture(int16_t* block) = 0;
  virtual void WritePlayout(const int16_t* block) = 0;

 private:
  void UpdateThread();
  void Run();

  const Pacing pacing_;
  std::mutex tickLock_;  // guards transport_ and the subclass's streams during a tick
  AudioTransport* transport_ = nullptr;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  std::atomic<int64_t> ticks_{0};

  std::mutex threadLock_;  // guards thread_ and stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tavrin::webrtc
