// 16-bit PCM WAV files for the file sound device: a reader that walks the
// RIFF chunks (every chunk length checked against the file, only 16-bit PCM
// at 8 kHz, mono or stereo mixed down to mono) and streams samples, and a
// writer that fixes up the RIFF and data lengths when closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::webrtc {

class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // False with `error` set when the file is missing or not 16-bit PCM at
  // 8 kHz with one or two channels.
  bool Open(const std::string& path, std::string* error);
  // Reads up to `count` mono samples; returns how many were read (0 at end).
  size_t Read(int16_t* out, size_t count);
  size_t TotalSamples() const { return dataBytes_ / (2 * channels_); }

 private:
  FILE* file_ = nullptr;
  int channels_ = 1;
  uint64_t dataBytes_ = 0;
  uint64_t remaining_ = 0;
};

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, int sampleRateHz = 8000);
  void Write(const int16_t* samples, size_t count);
  // Writes the final lengths and closes; also done by the destructor.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
};

// Whole-file helpers for tests and tools.
bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, std::string* error);
bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRateHz = 8000);

}  // namespace tavrin::webrtc
