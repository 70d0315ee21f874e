/*
 * Encodes G.729 packets. Each Encode call adds one 10-ms block to a packet buffer. Once the buffer
 * holds a whole packet, its 10-ms chunks are encoded one after another into the output. The result
 * is stamped with the buffer's first timestamp and the configured payload type, and the buffer is
 * cleared for the next packet.
 */
#include "engine/audio_encoder_g729.h"

#include "engine/audio_check.h"

namespace tavrin::webrtc {

AudioEncoderG729::AudioEncoderG729(const Config& config)
    : numChannels_(config.numChannels),
      payloadType_(config.payloadType),
      framesPerPacket_(config.frameSizeMs / 10),
      fullFrameSamples_(size_t(config.numChannels) * config.frameSizeMs * 8000 / 1000),
      speechBuffer_(fullFrameSamples_) {
  // The packet's sample count is channels × ms × 8; a 20-ms stereo packet is 2 × 20 × 8 = 320.
  // This check keeps that count within the int16_t range.
  AUDIO_CHECK(fullFrameSamples_ <= 32767, "Frame size too large.");
  AUDIO_CHECK(config.frameSizeMs % 10 == 0, "Frame size must be an integer multiple of 10 ms.");
  AUDIO_CHECK(0 == WebRtcG729_CreateEncoder(&encoder_), "");
  AUDIO_CHECK(0 == WebRtcG729_EncoderInit(encoder_), "");
}

AudioEncoderG729::~AudioEncoderG729() { AUDIO_CHECK(0 == WebRtcG729_FreeEncoder(encoder_), ""); }

AudioEncoder::EncodedInfo AudioEncoderG729::Encode(uint32_t rtpTimestamp, const int16_t* audio,
                                                   size_t maxEncodedBytes, uint8_t* encoded) {
  EncodedInfo info;
  const size_t n = size_t(SampleRateHz() / 100) * numChannels_;
  // n is 80 samples per channel. Until Append reports true, the returned info keeps its defaults,
  // and each later encode call writes at offset bytes.
  if (!speechBuffer_.Append(rtpTimestamp, audio, n)) return info;
  const auto& speech = speechBuffer_.Samples();
  AUDIO_CHECK(speech.size() == fullFrameSamples_, "speech_buffer_.size() == full_frame_samples_");
  AUDIO_CHECK(maxEncodedBytes >= fullFrameSamples_, "max_encoded_bytes >= full_frame_samples_");
  // Every 10-ms frame of the packet, one behind the other (two at 20 ms).
  size_t bytes = 0;
  for (size_t pos = 0; pos < speech.size(); pos += n) {
    const int16_t ret = WebRtcG729_Encode(encoder_, speech.data() + pos, static_cast<int16_t>(n),
                                          encoded + bytes);
    AUDIO_CHECK(ret >= 0, "ret >= 0");
    bytes += ret;
  }
  info.encodedBytes = bytes;
  info.encodedTimestamp = speechBuffer_.FirstTimestamp();
  info.payloadType = payloadType_;
  speechBuffer_.Clear();
  return info;
}

}  // namespace tavrin::webrtc
