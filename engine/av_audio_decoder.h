// One libavcodec audio decoder context at 8 kHz mono, fed one packet at a
// time, giving 16-bit samples. The codec's own parameters (iLBC's frame
// size) are fixed when it opens.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tavrin::webrtc {

class AvAudioDecoder {
 public:
  AvAudioDecoder() = default;
  ~AvAudioDecoder();
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  // `codecId` is an AVCodecID; `blockAlign` 0 when the codec needs none.
  // Reopens when already open. False when the codec cannot be opened.
  bool Open(int codecId, int blockAlign);
  void Close();
  bool IsOpen() const { return context_ != nullptr; }

  // Decodes one packet into `out`; the samples written, or -1 when the
  // packet does not decode or its samples do not fit in `maxSamples`.
  int Decode(const uint8_t* data, size_t size, int16_t* out, size_t maxSamples);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace tavrin::webrtc
