// Helpers for codec tests and benchmarks: synthetic pictures, picture
// quality, callbacks that collect the codec's output, and an Annex-B stream
// cut into access units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/video_codec_interface.h"

namespace tavrin::webrtc::testing {

// A moving picture (gradients, a sliding block and a little texture) that
// x264 can encode at good quality. `extraStride` adds junk bytes after each
// row, so the frame's strides differ from its width.
I420VideoFrame MakeTestFrame(int width, int height, int index, int extraStride = 0);

// PSNR of the whole I420 picture in dB (128 for identical pictures); 0 when
// the sizes differ.
double Psnr(const I420VideoFrame& a, const I420VideoFrame& b);

// `frame` scaled to width x height (box filter).
I420VideoFrame Scaled(const I420VideoFrame& frame, int width, int height);

// The top-left width x height of `frame`.
I420VideoFrame Cropped(const I420VideoFrame& frame, int width, int height);

// Type of the NAL unit that follows the four-byte start code at `unit`.
int NalType(const uint8_t* unit, size_t length);

// One Encoded call as it arrived.
struct EncodedUnit {
  std::vector<uint8_t> bytes;
  VideoFrameType frameType = kDeltaFrame;
  uint32_t timestamp = 0;
  uint32_t width = 0, height = 0;
  std::vector<std::pair<size_t, size_t>> fragments;  // offset, length
};

class CollectingEncodeCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation) override;
  // Units of the Encode calls since the last Take, concatenated.
  std::vector<uint8_t> TakeAccessUnit();
  std::vector<EncodedUnit> units;
  size_t taken = 0;
};

class CollectingDecodeCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& frame) override {
    frames.push_back(frame);
    return 0;
  }
  std::vector<I420VideoFrame> frames;
};

// Cuts an Annex-B stream (three- or four-byte start codes) into access units:
// a new one begins at an access unit delimiter, SPS, PPS or SEI after a
// slice, or at a slice whose first macroblock is 0.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream);

std::vector<uint8_t> ReadBinaryFile(const std::string& path);

// Runs `argv` (argv[0] looked up on the PATH) and waits for it. Returns its
// exit status (-1 when it could not run); `cpuSeconds` gets the CPU time it
// used, user and system, `errorText` what it wrote to standard error.
int RunProgram(const std::vector<std::string>& argv, double* cpuSeconds, std::string* errorText);

// CPU seconds this process has used so far, user and system (`ffmpeg
// -benchmark` reports both, utime and stime: time in the kernel, such as
// page faults of fresh buffers, is part of a decoder's cost).
double ProcessCpuSeconds();

}  // namespace tavrin::webrtc::testing
