/*
 * Encodes G.711 packets. Blocks of 10 ms gather in a packet buffer, and each full packet is
 * companded sample by sample with µ-law or A-law, as the config selects. The output has one byte
 * per interleaved sample.
 */
#include "engine/audio_encoder_pcm.h"

#include "engine/audio_check.h"

namespace tavrin::webrtc {

AudioEncoderPcm::AudioEncoderPcm(const Config& config)
    : config_(config), buffer_(size_t(config.numChannels) * config.frameSizeMs * 8) {
  AUDIO_CHECK(config.frameSizeMs > 0 && config.frameSizeMs % 10 == 0,
              "Frame size must be an integer multiple of 10 ms.");
  AUDIO_CHECK(config.numChannels == 1 || config.numChannels == 2, "Bad channel count.");
}

AudioEncoder::EncodedInfo AudioEncoderPcm::Encode(uint32_t rtpTimestamp, const int16_t* audio,
                                                  size_t maxEncodedBytes, uint8_t* encoded) {
  EncodedInfo info;
  if (!buffer_.Append(rtpTimestamp, audio, size_t(80) * config_.numChannels)) return info;
  const auto& samples = buffer_.Samples();
  // The output takes one byte per sample, for example 320 bytes for a 20-ms stereo packet (2 × 20
  // × 8).
  AUDIO_CHECK(maxEncodedBytes >= samples.size(), "Output too small.");
  for (size_t i = 0; i < samples.size(); ++i)
    encoded[i] = config_.law == G711Law::kUlaw ? LinearToUlaw(samples[i]) : LinearToAlaw(samples[i]);
  info.encodedBytes = samples.size();
  info.encodedTimestamp = buffer_.FirstTimestamp();
  info.payloadType = config_.payloadType;
  buffer_.Clear();
  return info;
}

}  // namespace tavrin::webrtc
