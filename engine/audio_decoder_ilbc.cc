/*
 * Decodes iLBC through an AvAudioDecoder that handles one frame per call. FrameBytes infers the
 * frame mode from the packet length alone, and PacketDuration turns that into a sample count.
 * Decode reopens the decoder only when the mode differs from the one it holds, then feeds it the
 * packet frame by frame.
 */
#include "engine/audio_decoder_ilbc.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tavrin::webrtc {
namespace {

constexpr int kSamples20Ms = 160;
constexpr int kSamples30Ms = 240;

int FrameSamples(size_t frameBytes) {
  return frameBytes == AudioDecoderIlbc::kFrameBytes20Ms ? kSamples20Ms : kSamples30Ms;
}

}  // namespace

// For example, 76 bytes gives 38 (two 20-ms frames) and 100 bytes gives 50 (two 30-ms frames). 150
// bytes, which would be three 30-ms frames, gives 0.
size_t AudioDecoderIlbc::FrameBytes(size_t len) {
  // 20-ms frames: up to three (60 ms); 30-ms frames: up to two.
  if (len > 0 && len % kFrameBytes20Ms == 0 && len / kFrameBytes20Ms <= 3) return kFrameBytes20Ms;
  if (len > 0 && len % kFrameBytes30Ms == 0 && len / kFrameBytes30Ms <= 2) return kFrameBytes30Ms;
  return 0;
}

int AudioDecoderIlbc::Init() {
  // Forgetting the open mode forces the next Decode to reopen the decoder.
  decoder_.Close();
  openFrameBytes_ = 0;
  return 0;
}

int AudioDecoderIlbc::PacketDuration(const uint8_t*, size_t len) const {
  const size_t frameBytes = FrameBytes(len);
  // For example, 100 bytes is two 50-byte frames of 240 samples each, so the duration is 480.
  return frameBytes == 0 ? 0 : static_cast<int>(len / frameBytes) * FrameSamples(frameBytes);
}

int AudioDecoderIlbc::Decode(const uint8_t* encoded, size_t len, int16_t* out, size_t maxSamples,
                             SpeechType* speechType) {
  *speechType = kSpeech;
  const size_t frameBytes = FrameBytes(len);
  if (frameBytes == 0 || static_cast<size_t>(PacketDuration(encoded, len)) > maxSamples) return -1;
  // A failed open leaves openFrameBytes_ at 0, so the next packet tries to open again.
  if (frameBytes != openFrameBytes_) {
    if (!decoder_.Open(AV_CODEC_ID_ILBC, static_cast<int>(frameBytes))) {
      openFrameBytes_ = 0;
      return -1;
    }
    openFrameBytes_ = frameBytes;
  }
  int written = 0;
  for (size_t at = 0; at < len; at += frameBytes) {
    const int n = decoder_.Decode(encoded + at, frameBytes, out + written, maxSamples - written);
    // Any frame that yields a different sample count fails the whole packet, even though earlier
    // frames may already be in `out`.
    if (n != FrameSamples(frameBytes)) return -1;
    written += n;
  }
  return written;
}

}  // namespace tavrin::webrtc
