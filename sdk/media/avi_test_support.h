// Helpers for the AVI tests: a settable wall clock, a real H.264 stream cut
// into NAL units, little-endian byte access, and the Debian ffprobe/ffmpeg
// tools as independent readers of the files written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/media/avi_wall_clock.h"

namespace tavrin::testing {

class FakeAviWallClock : public AviWallClock {
 public:
  explicit FakeAviWallClock(int64_t now) : now_(now) {}
  int64_t NowSeconds() override { return now_; }
  void Set(int64_t now) { now_ = now; }
  void Advance(int64_t seconds) { now_ += seconds; }

 private:
  int64_t now_;
};

using NalUnit = std::vector<uint8_t>;
// `count` pictures of width x height from our encoder, each as its NAL units
// (four-byte start codes); the first picture is SPS, PPS, IDR, and x264
// starts a new GOP (SPS, PPS, IDR) every 75 pictures.
std::vector<std::vector<NalUnit>> EncodePictures(int width, int height, int count);

uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);
std::string FourCCAt(const std::vector<uint8_t>& b, size_t at);

// Runs a shell command; returns its exit status and standard output.
int RunCommand(const std::string& command, std::string* output);

struct ProbedStream {
  std::string codecType;  // "video", "audio"
  std::string codecName;  // "h264", "pcm_mulaw"
  int packets = 0;
  int frames = 0;         // decoded frames (video) as ffprobe counts them
};
// ffprobe's view of the file's streams; empty when it cannot read it.
std::vector<ProbedStream> Probe(const std::string& path);
// Whether ffmpeg decodes the whole file without a single error line.
bool DecodesCleanly(const std::string& path);

// Number of video chunks AviFile reads from the file; 0 when it cannot open it.
int VideoChunksCount(const std::string& path);
// Every video chunk of the file, in order; empty when it cannot open it.
std::vector<std::vector<uint8_t>> VideoChunks(const std::string& path);
// ffmpeg's MD5 of every picture it decodes from the file's first video
// stream, in order; empty when it cannot read it.
std::vector<std::string> DecodedPictureHashes(const std::string& path);

std::vector<std::string> FilesIn(const std::string& dir);

}  // namespace tavrin::testing
