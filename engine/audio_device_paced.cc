/*
 * Drives playback and capture in 10-ms ticks from one thread, or from the caller under manual
 * pacing. The start and stop calls set the direction flags, and UpdateThread starts or joins the
 * thread to match. tickLock_ serialises ticks against stopping and transport changes. ticks_ is
 * the device's clock.
 */
#include "engine/audio_device_paced.h"

#include <chrono>

namespace tavrin::webrtc {

PacedAudioDevice::~PacedAudioDevice() { Shutdown(); }

void PacedAudioDevice::RegisterAudioCallback(AudioTransport* transport) {
  std::lock_guard<std::mutex> lock(tickLock_);
  transport_ = transport;
}

int PacedAudioDevice::StartPlayout() {
  playing_ = true;
  UpdateThread();
  return 0;
}

int PacedAudioDevice::StopPlayout() {
  {
    std::lock_guard<std::mutex> lock(tickLock_);  // waits for a running tick
    playing_ = false;
  }
  UpdateThread();
  return 0;
}

int PacedAudioDevice::StartRecording() {
  // Like StartPlayout, this sets the flag without tickLock_; a tick already running simply sees it
  // on its next pass.
  recording_ = true;
  UpdateThread();
  return 0;
}

int PacedAudioDevice::StopRecording() {
  {
    std::lock_guard<std::mutex> lock(tickLock_);
    recording_ = false;
  }
  UpdateThread();
  return 0;
}

void PacedAudioDevice::Tick() {
  std::lock_guard<std::mutex> lock(tickLock_);
  // One buffer serves both directions, because playout finishes with it before capture fills it.
  int16_t block[kAudioBlockSamples];
  if (playing_ && transport_ != nullptr) {
    transport_->NeedMorePlayData(kAudioBlockSamples, block);
    WritePlayout(block);
  }
  if (recording_ && transport_ != nullptr) {
    ReadCapture(block);
    transport_->RecordedDataIsAvailable(block, kAudioBlockSamples);
  }
  // Each tick is one step of TimeMs: three ticks read as 30 ms.
  ticks_.fetch_add(1);
}

// The thread runs while either direction is on (never in manual pacing).
void PacedAudioDevice::UpdateThread() {
  if (pacing_ == Pacing::kManual) return;
  const bool wanted = playing_ || recording_;
  std::unique_lock<std::mutex> lock(threadLock_);
  if (wanted && !thread_.joinable()) {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  } else if (!wanted && thread_.joinable()) {
    stop_ = true;
    wake_.notify_all();
    // The join happens outside threadLock_ because Run takes that lock on every pass; holding it
    // would deadlock.
    std::thread t = std::move(thread_);
    lock.unlock();
    t.join();
  }
}

void PacedAudioDevice::Shutdown() {
  playing_ = false;
  recording_ = false;
  UpdateThread();
}

void PacedAudioDevice::Run() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(threadLock_);
      if (pacing_ == Pacing::kRealTime) {
        // Deadlines advance from the start, not from now, so a late tick makes the next wait
        // shorter and the average stays 10 ms. Under kFreeRun there is no wait, only the stop
        // check.
        next += std::chrono::milliseconds(10);
        wake_.wait_until(lock, next, [this] { return stop_; });
      }
      if (stop_) return;
    }
    Tick();
  }
}

}  // namespace tavrin::webrtc
