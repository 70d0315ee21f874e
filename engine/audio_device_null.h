// The null sound device: captures silence and drops what it plays, in real
// time. For machines without sound.
#pragma once

#include <algorithm>

#include "engine/audio_device_paced.h"

namespace tavrin::webrtc {

class AudioDeviceNull : public PacedAudioDevice {
 public:
  explicit AudioDeviceNull(Pacing pacing = Pacing::kRealTime) : PacedAudioDevice(pacing) {}
  ~AudioDeviceNull() override { Shutdown(); }

 protected:
  void ReadCapture(int16_t* block) override { std::fill(block, block + kAudioBlockSamples, int16_t{0}); }
  void WritePlayout(const int16_t* /*block*/) override {}
};

}  // namespace tavrin::webrtc
