// LoopingWavDevice: the "wav:<path>[;out=<path>]" sound device. The
// microphone plays the WAV file (16-bit PCM, 8 kHz) over and over from
// memory, so a call that lasts longer than the file still sends its sound.
// What the speaker plays goes to the output WAV file when one is named (its
// lengths are final once the device is destroyed), else it is discarded.
// Files over kMaxSamples are cut there. Paced in real time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio_device_paced.h"
#include "engine/audio_wav_file.h"

namespace tavrin {

class LoopingWavDevice : public webrtc::PacedAudioDevice {
 public:
  static constexpr size_t kMaxSamples = 8000 * 600;  // ten minutes

  explicit LoopingWavDevice(std::string path, Pacing pacing = Pacing::kRealTime, std::string playoutPath = {})
      : PacedAudioDevice(pacing), path_(std::move(path)), playoutPath_(std::move(playoutPath)) {}
  ~LoopingWavDevice() override { Shutdown(); }

  // The device a "wav:" setting names (the text after the prefix); the
  // output part is the text after the last ";out=".
  static std::unique_ptr<LoopingWavDevice> FromSetting(const std::string& setting);

  // Loads the file and creates the output file; -1 when the input is not a
  // usable WAV file or holds no sample, or the output cannot be created.
  int Init() override;
  const std::string& LastError() const { return error_; }

 protected:
  void ReadCapture(int16_t* block) override;
  void WritePlayout(const int16_t* block) override;

 private:
  const std::string path_;
  const std::string playoutPath_;  // empty: playout discarded
  std::string error_;
  webrtc::WavWriter playout_;  // written by the tick only
  std::vector<int16_t> samples_;
  size_t position_ = 0;  // touched by the tick only
};

}  // namespace tavrin
