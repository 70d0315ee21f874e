// Encodes 20-ms or 30-ms frames of 8-kHz speech into iLBC frames
// (RFC 3951). Per frame: high-pass, LPC analysis and split-VQ of the LSFs,
// the residual through the interpolated quantised filters, the start state
// at the most energetic pair of sub-blocks, then the adaptive codebook
// forwards from the state to the frame's end and backwards to its start.
// The encoder keeps the decoder's view of everything it sends.
#pragma once

#include <cstdint>

#include "engine/ilbc_bit_packing.h"
#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

class FrameEncoder {
 public:
  explicit FrameEncoder(Mode mode);
  Mode mode() const { return mode_; }
  const ModeLayout& layout() const { return layout_; }

  // `samples`: layout().frameSamples samples; `out`: layout().frameBytes.
  void Encode(const int16_t* samples, uint8_t* out);
  // The parameters of the last frame, and the speech a decoder without
  // post-processing makes of it, for tests.
  const FrameParameters& LastParameters() const { return params_; }
  const float* LastDecodedSpeech() const { return decodedSpeech_; }

 private:
  void HighPass(const int16_t* samples, float* out);
  void QuantiseFilters(float* filters);
  void ComputeResidual(const float* speech, const float* filters, float* residual);
  void EncodeExcitation(const float* residual, const float* filters, float* decoded);
  void Synthesise(const float* decoded, const float* filters);

  static constexpr int kLookback = 80;  // past samples the analysis window reaches
  const Mode mode_;
  const ModeLayout& layout_;
  float history_[kLookback + kMaxFrameSamples] = {};  // high-passed speech
  float highPassIn_[2] = {}, highPassOut_[2] = {};
  float analysisMemory_[kLpcOrder] = {};
  float previousLsf_[kLpcOrder];
  float synthesisMemory_[kLpcOrder] = {};
  float decodedSpeech_[kMaxFrameSamples] = {};
  bool firstFrame_ = true;
  FrameParameters params_;
};

}  // namespace tavrin::webrtc::ilbc
