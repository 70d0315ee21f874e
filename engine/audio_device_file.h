// The file sound device: the microphone reads a WAV file (silence after its
// end), the speaker writes a WAV file. For tests and for machines without
// sound; it has no echo canceller of its own.
#pragma once

#include <atomic>
#include <string>

#include "engine/audio_device_paced.h"
#include "engine/audio_wav_file.h"

namespace tavrin::webrtc {

class AudioDeviceFile : public PacedAudioDevice {
 public:
  // Either path may be empty: no input (silence) or no output file.
  AudioDeviceFile(std::string inputPath, std::string outputPath, Pacing pacing);
  ~AudioDeviceFile() override;

  // Opens the files; -1 when the input is not a usable WAV file or the output
  // cannot be created.
  int Init() override;
  bool InputFinished() const { return inputFinished_.load(); }
  // Stops both directions and finishes the output file.
  void Finish();
  const std::string& LastError() const { return error_; }

 protected:
  void ReadCapture(int16_t* block) override;
  void WritePlayout(const int16_t* block) override;

 private:
  const std::string inputPath_;
  const std::string outputPath_;
  std::string error_;
  WavReader reader_;
  WavWriter writer_;
  bool haveInput_ = false;
  std::atomic<bool> inputFinished_{false};
};

}  // namespace tavrin::webrtc
