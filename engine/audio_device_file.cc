/*
 * Binds the paced device's per-tick hooks to a WAV reader for capture and a WAV writer for
 * playout. Init must open both before ticks run, and Finish stops ticking before it closes the
 * output file.
 */
#include "engine/audio_device_file.h"

#include <algorithm>

#include "engine/trace.h"

namespace tavrin::webrtc {

AudioDeviceFile::AudioDeviceFile(std::string inputPath, std::string outputPath, Pacing pacing)
    : PacedAudioDevice(pacing), inputPath_(std::move(inputPath)), outputPath_(std::move(outputPath)) {}

// Stops the tick thread while reader_ and writer_ still exist; a tick during base destruction
// would reach the already destroyed subclass.
AudioDeviceFile::~AudioDeviceFile() { Finish(); }

int AudioDeviceFile::Init() {
  if (!inputPath_.empty()) {
    if (!reader_.Open(inputPath_, &error_)) {
      ENGINE_TRACE(kTraceError, kTraceAudioDevice, -1, "file device input: %s", error_.c_str());
      return -1;
    }
    haveInput_ = true;
  } else {
    // With no input, capture is silence from the start and the input counts as finished at once.
    inputFinished_ = true;
  }
  if (!outputPath_.empty() && !writer_.Open(outputPath_)) {
    error_ = "cannot create " + outputPath_;
    ENGINE_TRACE(kTraceError, kTraceAudioDevice, -1, "file device output: %s", error_.c_str());
    return -1;
  }
  return 0;
}

void AudioDeviceFile::Finish() {
  Shutdown();
  writer_.Close();
}

void AudioDeviceFile::ReadCapture(int16_t* block) {
  size_t got = haveInput_ ? reader_.Read(block, kAudioBlockSamples) : 0;
  // A short read pads the rest of the block with zeros. For example, with 120 input samples the
  // second tick reads 40, pads 40 and sets the flag.
  if (got < kAudioBlockSamples) inputFinished_ = true;
  std::fill(block + got, block + kAudioBlockSamples, int16_t{0});
}

void AudioDeviceFile::WritePlayout(const int16_t* block) { writer_.Write(block, kAudioBlockSamples); }

}  // namespace tavrin::webrtc
