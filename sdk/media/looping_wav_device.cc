// The looping WAV microphone (see looping_wav_device.h).
#include "sdk/media/looping_wav_device.h"

#include <algorithm>

#include "engine/audio_wav_file.h"

namespace tavrin {

namespace {
// Marks where the input path of a "wav:" setting ends and the output path begins.
constexpr char kOutMark[] = ";out=";
}  // namespace

std::unique_ptr<LoopingWavDevice> LoopingWavDevice::FromSetting(const std::string& setting) {
  // rfind takes the last marker, so an input path that itself holds ";out=" keeps that text. For
  // "a.wav;out=b.wav", mark is 5 and the output starts at 5 + 5 = 10, giving "b.wav"; sizeof
  // counts the terminating null, hence the minus one.
  const size_t mark = setting.rfind(kOutMark);
  // Without a marker the whole setting is the input path and the speaker's sound is discarded.
  if (mark == std::string::npos) return std::make_unique<LoopingWavDevice>(setting);
  return std::make_unique<LoopingWavDevice>(setting.substr(0, mark), Pacing::kRealTime,
                                            setting.substr(mark + sizeof(kOutMark) - 1));
}

int LoopingWavDevice::Init() {
  webrtc::WavReader reader;
  if (!reader.Open(path_, &error_)) return -1;
  // The buffer is first sized to at most kMaxSamples, then shrunk to the count Read really
  // delivered, so a short read leaves no trailing zeros.
  samples_.resize(std::min(reader.TotalSamples(), kMaxSamples));
  samples_.resize(reader.Read(samples_.data(), samples_.size()));
  // Rejecting an empty buffer here means a device that passed Init never reaches the modulo in
  // ReadCapture with a zero size.
  if (samples_.empty()) {
    error_ = "no samples in " + path_;
    return -1;
  }
  if (!playoutPath_.empty() && !playout_.Open(playoutPath_)) {
    error_ = "cannot create " + playoutPath_;
    return -1;
  }
  return 0;
}

// Fills one block from the looped samples, wrapping position_ to 0 at the end. With 3 samples and
// position_ at 2, the next sample taken is index 0. Before a successful Init the block is silence.
void LoopingWavDevice::ReadCapture(int16_t* block) {
  for (size_t i = 0; i < webrtc::kAudioBlockSamples; ++i) {
    block[i] = samples_.empty() ? int16_t{0} : samples_[position_];
    if (!samples_.empty()) position_ = (position_ + 1) % samples_.size();
  }
}

// Hands one speaker block of kAudioBlockSamples to the output writer on each tick.
void LoopingWavDevice::WritePlayout(const int16_t* block) { playout_.Write(block, webrtc::kAudioBlockSamples); }

}  // namespace tavrin
