/*
 * Wraps one libavcodec audio decoder. Open looks up the decoder by AVCodecID, allocates the
 * context, packet and frame, sets 8 kHz mono and block_align, and opens the codec. Decode copies
 * each packet into the owned AVPacket, sends it, then drains every frame it yields. The libavcodec
 * free calls null the pointers they free, so Close may run repeatedly and Open can reopen.
 */
#include "engine/av_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

namespace tavrin::webrtc {

AvAudioDecoder::~AvAudioDecoder() { Close(); }

bool AvAudioDecoder::Open(int codecId, int blockAlign) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    Close();
    return false;
  }
  context_->sample_rate = 8000;
  context_->block_align = blockAlign;
  av_channel_layout_default(&context_->ch_layout, 1);
  // Rejects a decoder whose output is not packed 16-bit, because Decode copies data[0] straight
  // into `out`.
  if (avcodec_open2(context_, codec, nullptr) != 0 || context_->sample_fmt != AV_SAMPLE_FMT_S16) {
    Close();
    return false;
  }
  return true;
}

void AvAudioDecoder::Close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

int AvAudioDecoder::Decode(const uint8_t* data, size_t size, int16_t* out, size_t maxSamples) {
  // Empty packets and packets over 65536 bytes are refused before any copy.
  if (context_ == nullptr || size == 0 || size > 0x10000) return -1;
  if (av_new_packet(packet_, static_cast<int>(size)) != 0) return -1;
  std::memcpy(packet_->data, data, size);
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent != 0) return -1;
  size_t written = 0;
  bool fits = true;
  // A packet may give more than one frame; all are taken so none is left
  // for the next packet.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    const size_t samples = static_cast<size_t>(frame_->nb_samples);
    // Once a frame is not mono or would overflow maxSamples, `fits` stays false; later frames are
    // still drained but dropped, and the call returns -1.
    if (fits && frame_->ch_layout.nb_channels == 1 && written + samples <= maxSamples) {
      std::memcpy(out + written, frame_->data[0], samples * sizeof(int16_t));
      written += samples;
    } else {
      fits = false;
    }
    av_frame_unref(frame_);
  }
  return fits && written > 0 ? static_cast<int>(written) : -1;
}

}  // namespace tavrin::webrtc
