/*
 * Turns each frame of 16-bit samples into an iLBC frame and keeps the speech a decoder would
 * rebuild from it. Encode slides the high-passed history, QuantiseFilters fills the LSF indices
 * and one filter per sub-block, and ComputeResidual inverse-filters the frame. EncodeExcitation
 * then codes the start state and the codebook blocks into params_, writing the decoder's
 * excitation, and Synthesise filters that excitation into decodedSpeech_. The filter memories, the
 * previous LSFs and the history carry over between frames, so frames must be passed in order.
 */
#include "engine/ilbc_frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ilbc_codebook.h"
#include "engine/ilbc_codebook_search.h"
#include "engine/ilbc_lpc.h"
#include "engine/ilbc_lsf_quantiser.h"
#include "engine/ilbc_start_state.h"

namespace tavrin::webrtc::ilbc {
namespace {

// Stride of the `filters` arrays: one a[0..10] set per sub-block, stored one sub-block after
// another.
constexpr int kFilterSize = kLpcOrder + 1;
constexpr int kWindowLength = 240;
// Analysis filters are widened before quantisation, as the LSF codebook
// was trained on such filters.
constexpr float kAnalysisChirp = 0.9025f;

// Hann window rising over `rise` samples and falling over the rest.
void MakeWindow(int rise, float* window) {
  // The +0.5 offsets keep both ends off zero. With rise 120, the window climbs over samples 0..119
  // and falls over 120..239. With rise 200, it falls over only the last 40 samples.
  for (int n = 0; n < kWindowLength; ++n) {
    if (n < rise)
      window[n] = 0.5f - 0.5f * std::cos(float(M_PI) * (n + 0.5f) / rise);
    else
      window[n] = 0.5f + 0.5f * std::cos(float(M_PI) * (n - rise + 0.5f) / (kWindowLength - rise));
  }
}

// Built once, on the first call of AnalysisWindows, through its function-local static.
struct Windows {
  float symmetric[kWindowLength];
  float late[kWindowLength];  // peaks near its end: for the frame's last LSFs
  Windows() {
    MakeWindow(kWindowLength / 2, symmetric);
    MakeWindow(200, late);
  }
};
const Windows& AnalysisWindows() {
  static const Windows windows;
  return windows;
}

}  // namespace

// previousLsf_ starts at kLsfMean, the LSFs a decoder starts from, so the first frame's
// interpolation begins where a decoder's does.
FrameEncoder::FrameEncoder(Mode mode) : mode_(mode), layout_(LayoutOf(mode)) {
  std::memcpy(previousLsf_, kLsfMean, sizeof previousLsf_);
}

void FrameEncoder::HighPass(const int16_t* samples, float* out) {
  // Removes DC and rumble below about 60 Hz.
  constexpr float b0 = 0.92727436f, b1 = -1.8544941f, b2 = 0.92727436f;
  constexpr float a1 = -1.9059465f, a2 = 0.9114024f;
  for (int n = 0; n < layout_.frameSamples; ++n) {
    const float x = samples[n];
    // a1 and a2 are subtracted, so the denominator is 1 + a1 z^-1 + a2 z^-2. Input and output
    // memories persist across frames.
    const float y = b0 * x + b1 * highPassIn_[0] + b2 * highPassIn_[1] - a1 * highPassOut_[0] -
                    a2 * highPassOut_[1];
    highPassIn_[1] = highPassIn_[0];
    highPassIn_[0] = x;
    highPassOut_[1] = highPassOut_[0];
    highPassOut_[0] = y;
    out[n] = y;
  }
}

void FrameEncoder::QuantiseFilters(float* filters) {
  // history_ holds kLookback past samples, then this frame.
  const int n = layout_.frameSamples;
  // One past the frame's last sample.
  const float* frameEnd = history_ + kLookback + n;
  const Windows& w = AnalysisWindows();
  float lsf[2 * kLpcOrder];
  for (int set = 0; set < layout_.lsfSets; ++set) {
    const bool last = set == layout_.lsfSets - 1;
    // The last set's window ends with the frame; the 30-ms frame's first
    // set is centred on its second sub-block.
    const float* begin = last ? frameEnd - kWindowLength : history_ + kLookback + 60 - kWindowLength / 2;
    const float* window = last ? w.late : w.symmetric;
    float windowed[kWindowLength], a[kFilterSize], widened[kFilterSize];
    for (int i = 0; i < kWindowLength; ++i) windowed[i] = begin[i] * window[i];
    AnalyseLpc(windowed, kWindowLength, a);
    BandwidthExpand(a, kAnalysisChirp, widened);
    // When root finding fails, the previous frame's quantised LSFs replace the kLsfMean that
    // LpcToLsf wrote.
    if (!LpcToLsf(widened, lsf + set * kLpcOrder))
      std::memcpy(lsf + set * kLpcOrder, previousLsf_, sizeof previousLsf_);
  }
  float quantised[2 * kLpcOrder];
  for (int set = 0; set < layout_.lsfSets; ++set) {
    // Each set writes kLsfSplits indices into params_.lsf.
    QuantiseLsf(lsf + set * kLpcOrder, params_.lsf + set * kLsfSplits, quantised + set * kLpcOrder);
    StabiliseLsf(quantised + set * kLpcOrder);
  }
  InterpolateFilters(mode_, previousLsf_, quantised, filters);
  // Only the frame's last quantised set is carried into the next frame's interpolation.
  std::memcpy(previousLsf_, quantised + (layout_.lsfSets - 1) * kLpcOrder, sizeof previousLsf_);
}

// Applies A(z) of each 40-sample sub-block without resetting its memory at sub-block edges.
// analysisMemory_ supplies the previous frame's last kLpcOrder samples, so the filter runs on
// across frames.
void FrameEncoder::ComputeResidual(const float* speech, const float* filters, float* residual) {
  float buffer[kLpcOrder + kMaxFrameSamples];
  std::memcpy(buffer, analysisMemory_, sizeof analysisMemory_);
  std::memcpy(buffer + kLpcOrder, speech, sizeof(float) * layout_.frameSamples);
  for (int n = 0; n < layout_.frameSamples; ++n) {
    const float* a = filters + (n / kSubblockLength) * kFilterSize;
    float sum = 0;
    for (int k = 0; k <= kLpcOrder; ++k) sum += a[k] * buffer[kLpcOrder + n - k];
    residual[n] = sum;
  }
  // buffer[frameSamples .. frameSamples+9] are the frame's last kLpcOrder speech samples.
  std::memcpy(analysisMemory_, buffer + layout_.frameSamples, sizeof analysisMemory_);
}

void FrameEncoder::Encode(const int16_t* samples, uint8_t* out) {
  const int n = layout_.frameSamples;
  // frameSamples is at least 160, so the kept samples all come from the previous frame's end.
  std::memmove(history_, history_ + n, sizeof(float) * kLookback);
  HighPass(samples, history_ + kLookback);
  float filters[kMaxSubblocks * kFilterSize];
  QuantiseFilters(filters);
  float residual[kMaxFrameSamples];
  ComputeResidual(history_ + kLookback, filters, residual);
  if (firstFrame_) {
    // Decoders differ in the LSFs they interpolate from before their first
    // frame; a silent first frame keeps that from being heard.
    std::fill(residual, residual + n, 0.0f);
    firstFrame_ = false;
  }
  float decoded[kMaxFrameSamples] = {};
  // params_ is filled by QuantiseFilters and EncodeExcitation before PackFrame reads it.
  // Synthesise needs the finished excitation.
  EncodeExcitation(residual, filters, decoded);
  Synthesise(decoded, filters);
  PackFrame(mode_, params_, out);
}

void FrameEncoder::Synthesise(const float* decoded, const float* filters) {
  for (int n = 0; n < layout_.frameSamples; ++n) {
    const float* a = filters + (n / kSubblockLength) * kFilterSize;
    float v = decoded[n];
    // For n < kLpcOrder, past outputs come from synthesisMemory_, whose last entry is the previous
    // frame's final sample.
    for (int k = 1; k <= kLpcOrder; ++k) v -= a[k] * (n - k >= 0 ? decodedSpeech_[n - k] : synthesisMemory_[kLpcOrder + n - k]);
    decodedSpeech_[n] = v;
  }
  // Saved in time order, which the indexing above relies on.
  for (int k = 0; k < kLpcOrder; ++k) synthesisMemory_[k] = decodedSpeech_[layout_.frameSamples - kLpcOrder + k];
}

void FrameEncoder::EncodeExcitation(const float* residual, const float* filters, float* decoded) {
  const int subblocks = layout_.subblocks;
  const int shortLength = layout_.stateShortLength;
  const int adaptiveLength = kStateLength - shortLength;

  // The state goes where the residual is strongest.
  int start = 1;
  float bestEnergy = -1;
  // 20-ms example: s = 1, 2, 3 weigh samples 0-79, 40-119 and 80-159. A tie keeps the earlier s,
  // because the test is strict.
  for (int s = 1; s < subblocks; ++s) {
    float e = 0;
    for (int i = (s - 1) * kSubblockLength; i < (s + 1) * kSubblockLength; ++i) e += residual[i] * residual[i];
    if (e > bestEnergy) {
      bestEnergy = e;
      start = s;
    }
  }
  // The state region spans sub-blocks start-1 and start, kStateLength samples.
  const int regionStart = (start - 1) * kSubblockLength;
  float headEnergy = 0, tailEnergy = 0;
  // Compares the region's first shortLength samples with its last shortLength samples. 30-ms
  // example: shortLength 58 and adaptiveLength 22, so head is 0..57 and tail is 22..79.
  for (int i = 0; i < shortLength; ++i) {
    headEnergy += residual[regionStart + i] * residual[regionStart + i];
    const float t = residual[regionStart + adaptiveLength + i];
    tailEnergy += t * t;
  }
  params_.start = start;
  params_.stateFirst = headEnergy > tailEnergy ? 1 : 0;
  // The scalar part sits at the stronger end; the other adaptiveLength samples are coded
  // adaptively.
  const int statePos = params_.stateFirst ? regionStart : regionStart + adaptiveLength;

  const StateIndices state =
      QuantiseState(residual + statePos, filters + (start - 1) * kFilterSize, shortLength, decoded + statePos);
  params_.scaleIndex = state.scaleIndex;
  std::copy(state.samples, state.samples + shortLength, params_.state);

  // The adaptive part of the state region, from the scalar part outwards.
  float memory[kCodebookMemory] = {};
  float target[kSubblockLength], block[kSubblockLength];
  float* extraMemory = memory + kCodebookMemory - kExtraCodebookMemory;
  BlockChoice extra;
  if (params_.stateFirst) {
    // The adaptive part follows the scalar part. The codebook's memory ends with the decoded
    // scalar samples and is searched with sub-block start's filter, since region offsets 57 and
    // above lie in the second sub-block.
    std::copy(decoded + statePos, decoded + statePos + shortLength, memory + kCodebookMemory - shortLength);
    const Codebook codebook(extraMemory, kExtraCodebookMemory, adaptiveLength);
    extra = SearchCodebook(codebook, residual + statePos + shortLength, filters + start * kFilterSize,
                           IndexLimit::kAll, decoded + statePos + shortLength);
  } else {
    // The adaptive part precedes the scalar part. Memory and target are reversed, so the search
    // runs away from the state. Sub-block start-1's filter is used, and the result is reversed
    // back below.
    for (int k = 0; k < shortLength; ++k) memory[kCodebookMemory - 1 - k] = decoded[statePos + k];
    for (int k = 0; k < adaptiveLength; ++k) target[k] = residual[statePos - 1 - k];
    const Codebook codebook(extraMemory, kExtraCodebookMemory, adaptiveLength);
    extra = SearchCodebook(codebook, target, filters + (start - 1) * kFilterSize, IndexLimit::kAll, block);
    for (int k = 0; k < adaptiveLength; ++k) decoded[statePos - 1 - k] = block[k];
  }
  std::copy(extra.index, extra.index + kStages, params_.extraIndex);
  std::copy(extra.gain, extra.gain + kStages, params_.extraGain);

  int coded = 0;
  auto record = [&](const BlockChoice& choice) {
    for (int s = 0; s < kStages; ++s) {
      // The first coded block's later stages are stored through ToSevenBitIndex, matching the
      // kSevenBitSet limit it was searched with.
      params_.index[coded][s] = coded == 0 && s > 0 ? ToSevenBitIndex(choice.index[s]) : choice.index[s];
      params_.gain[coded][s] = choice.gain[s];
    }
    ++coded;
  };
  // Only the first recorded block, forwards or backwards, uses the restricted set.
  auto limit = [&] { return coded == 0 ? IndexLimit::kSevenBitSet : IndexLimit::kAll; };

  // Forwards: memory is the state region, then each block as it is coded.
  std::fill(memory, memory + kCodebookMemory, 0.0f);
  // The 80-sample region goes at memory's end, with the 67 samples before it zero.
  std::copy(decoded + regionStart, decoded + regionStart + kStateLength, memory + kCodebookMemory - kStateLength);
  for (int sb = start + 1; sb < subblocks; ++sb) {
    const Codebook codebook(memory, kCodebookMemory, kSubblockLength);
    float* out = decoded + sb * kSubblockLength;
    record(SearchCodebook(codebook, residual + sb * kSubblockLength, filters + sb * kFilterSize, limit(), out));
    // Drops the oldest sub-block and appends the block just coded, so the next search can reach
    // it.
    std::memmove(memory, memory + kSubblockLength, sizeof(float) * (kCodebookMemory - kSubblockLength));
    std::copy(out, out + kSubblockLength, memory + kCodebookMemory - kSubblockLength);
  }

  // Backwards, in reversed time: memory is what follows, reversed.
  const int backward = start - 1;
  if (backward > 0) {
    std::fill(memory, memory + kCodebookMemory, 0.0f);
    // Samples from the region's start to the frame's end, capped at the memory. Example: 30 ms
    // with start 2 gives 200, capped to 147.
    const int known = std::min(kCodebookMemory, kSubblockLength * (subblocks + 1 - start));
    // Reversed: memory's last element is the region's first sample.
    for (int k = 0; k < known; ++k) memory[kCodebookMemory - 1 - k] = decoded[regionStart + k];
    for (int b = 0; b < backward; ++b) {
      // Block b covers sub-block start-2-b, read backwards from just before the region.
      for (int k = 0; k < kSubblockLength; ++k) target[k] = residual[regionStart - 1 - (b * kSubblockLength + k)];
      const Codebook codebook(memory, kCodebookMemory, kSubblockLength);
      const int sb = start - 2 - b;
      record(SearchCodebook(codebook, target, filters + sb * kFilterSize, limit(), block));
      // The block is written back in forward time order.
      for (int k = 0; k < kSubblockLength; ++k) decoded[regionStart - 1 - (b * kSubblockLength + k)] = block[k];
      std::memmove(memory, memory + kSubblockLength, sizeof(float) * (kCodebookMemory - kSubblockLength));
      std::copy(block, block + kSubblockLength, memory + kCodebookMemory - kSubblockLength);
    }
  }
}

}  // namespace tavrin::webrtc::ilbc
