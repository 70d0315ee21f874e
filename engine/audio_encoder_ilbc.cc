/*
 * Encodes iLBC packets. Blocks of 80 mono samples gather until the packet is full. The packet is
 * then split into the mode's frames, and each frame is encoded into its own fixed-size slot of the
 * output.
 */
#include "engine/audio_encoder_ilbc.h"

#include "engine/audio_check.h"

namespace tavrin::webrtc {
namespace {

// 20 and 40 ms packets carry one or two 20-ms frames; 30 and 60 ms packets
// one or two 30-ms frames: a 60-ms packet is two 50-byte frames, at the
// 30-ms mode's 13.33 kbit/s.
ilbc::Mode ModeFor(int packetMs) {
  return packetMs == 30 || packetMs == 60 ? ilbc::Mode::k30Ms : ilbc::Mode::k20Ms;
}

}  // namespace

bool AudioEncoderIlbc::PacketSizeSupported(int frameSizeMs) {
  return frameSizeMs == 20 || frameSizeMs == 30 || frameSizeMs == 40 || frameSizeMs == 60;
}

// The members are built before the size check below, so an unsupported length still picks the
// 20-ms mode. framesPerPacket is the packet's samples (8 per ms, for example 480 at 60 ms) divided
// by the mode's frame length.
AudioEncoderIlbc::AudioEncoderIlbc(const Config& config)
    : packetMs_(config.frameSizeMs),
      payloadType_(config.payloadType),
      frameEncoder_(ModeFor(config.frameSizeMs)),
      framesPerPacket_(config.frameSizeMs * 8 / frameEncoder_.layout().frameSamples),
      speechBuffer_(size_t(config.frameSizeMs) * 8) {
  AUDIO_CHECK(PacketSizeSupported(config.frameSizeMs), "iLBC packets are 20, 30, 40 or 60 ms.");
}

size_t AudioEncoderIlbc::MaxEncodedBytes() const {
  return size_t(framesPerPacket_) * frameEncoder_.layout().frameBytes;
}

AudioEncoder::EncodedInfo AudioEncoderIlbc::Encode(uint32_t rtpTimestamp, const int16_t* audio,
                                                   size_t maxEncodedBytes, uint8_t* encoded) {
  EncodedInfo info;
  if (!speechBuffer_.Append(rtpTimestamp, audio, size_t(SampleRateHz() / 100))) return info;
  AUDIO_CHECK(maxEncodedBytes >= MaxEncodedBytes(), "max_encoded_bytes >= MaxEncodedBytes()");
  const auto& speech = speechBuffer_.Samples();
  const auto& layout = frameEncoder_.layout();
  for (int f = 0; f < framesPerPacket_; ++f)
    frameEncoder_.Encode(speech.data() + f * layout.frameSamples, encoded + f * layout.frameBytes);
  // The byte count is fixed: frames per packet times the mode's frame bytes, the same value
  // MaxEncodedBytes reports and the check above requires room for.
  info.encodedBytes = MaxEncodedBytes();
  info.encodedTimestamp = speechBuffer_.FirstTimestamp();
  info.payloadType = payloadType_;
  speechBuffer_.Clear();
  return info;
}

}  // namespace tavrin::webrtc
