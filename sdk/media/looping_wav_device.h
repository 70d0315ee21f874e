// LoopingWavDevice: the "wav:<path>" sound device. The microphone plays the
// WAV file (16-bit PCM, 8 kHz) over and over from memory, so a call that
// lasts longer than the file still sends its sound; what the speaker plays is
// discarded. Files over kMaxSamples are cut there. Paced in real time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/audio_device_paced.h"

namespace tavrin {

class LoopingWavDevice : public webrtc::PacedAudioDevice {
 public:
  static constexpr size_t kMaxSamples = 8000 * 600;  // ten minutes

  explicit LoopingWavDevice(std::string path, Pacing pacing = Pacing::kRealTime)
      : PacedAudioDevice(pacing), path_(std::move(path)) {}
  ~LoopingWavDevice() override { Shutdown(); }

  // Loads the file; -1 when it is not a usable WAV file or holds no sample.
  int Init() override;
  const std::string& LastError() const { return error_; }

 protected:
  void ReadCapture(int16_t* block) override;
  void WritePlayout(const int16_t* /*block*/) override {}

 private:
  const std::string path_;
  std::string error_;
  std::vector<int16_t> samples_;
  size_t position_ = 0;  // touched by the tick only
};

}  // namespace tavrin
