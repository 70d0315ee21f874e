/*
 * G.711 coding at a fixed 8 kHz. The encoder collects 10-ms blocks in a packet buffer sized for
 * the configured frame. When Append reports the packet complete, it compands each sample to one
 * byte, stamps the packet with the first block's timestamp and empties the buffer. The decoder
 * expands each byte back to a 16-bit sample. The configured law picks µ-law or A-law on both
 * sides.
 */
#include "engine/audio_codec_pcm.h"

#include "engine/audio_check.h"
#include "engine/audio_g711.h"

namespace tavrin::webrtc {

AudioEncoderPcm::AudioEncoderPcm(const Config& config)
    : config_(config), buffer_(size_t(config.numChannels) * config.frameSizeMs * 8) {
  // The encoder is fed 10-ms blocks, so only whole multiples of 10 ms can fill a packet exactly.
  AUDIO_CHECK(config.frameSizeMs > 0 && config.frameSizeMs % 10 == 0,
              "Frame size must be an integer multiple of 10 ms.");
  AUDIO_CHECK(config.numChannels == 1 || config.numChannels == 2, "Bad channel count.");
}

AudioEncoder::EncodedInfo AudioEncoderPcm::Encode(uint32_t rtpTimestamp, const int16_t* audio,
                                                  size_t maxEncodedBytes, uint8_t* encoded) {
  EncodedInfo info;
  // Each call brings 80 samples per channel (10 ms). Until the packet is complete, the default
  // EncodedInfo is returned and nothing is written to `encoded`.
  if (!buffer_.Append(rtpTimestamp, audio, size_t(80) * config_.numChannels)) return info;
  const auto& samples = buffer_.Samples();
  AUDIO_CHECK(maxEncodedBytes >= samples.size(), "Output too small.");
  for (size_t i = 0; i < samples.size(); ++i)
    encoded[i] = config_.law == G711Law::kUlaw ? LinearToUlaw(samples[i]) : LinearToAlaw(samples[i]);
  info.encodedBytes = samples.size();
  // The packet carries the timestamp of its first 10-ms block, not the one passed to the call that
  // completed it.
  info.encodedTimestamp = buffer_.FirstTimestamp();
  info.payloadType = config_.payloadType;
  // Clearing here makes the next call start a new packet with a new first timestamp.
  buffer_.Clear();
  return info;
}

int AudioDecoderPcm::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                            SpeechType* speechType) {
  *speechType = kSpeech;
  // Each byte is one sample, so `len` counts interleaved samples; for stereo, 321 bytes become 320
  // samples (160 per channel).
  len -= len % channels_;  // a trailing partial sample pair is ignored
  // Refuses the whole payload rather than writing a partial one when `out` is too small.
  if (len > maxSamples) return -1;
  for (size_t i = 0; i < len; ++i)
    out[i] = law_ == G711Law::kUlaw ? UlawToLinear(encoded[i]) : AlawToLinear(encoded[i]);
  return static_cast<int>(len);
}

}  // namespace tavrin::webrtc
