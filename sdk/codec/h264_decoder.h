// H.264 decoder of the engine over libavcodec. Every H264Decoder has its own
// codec context, error flag and output buffer, so video channels decode
// independently. A decode during which libavcodec reports a warning or an
// error, or which it refuses, resets the decoder and returns -1: decoding
// restarts cleanly at the next key frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/i420_video_frame.h"
#include "engine/video_codec_interface.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tavrin::webrtc {

class H264Decoder : public VideoDecoder {
 public:
  // Largest picture (width x height) the decoder accepts from a stream.
  static constexpr int64_t kMaxPixels = 4096 * 2304;

  // `maxPixels`: the largest picture accepted; the fuzzer lowers it so that
  // its inputs explore the parser rather than spend their time on huge
  // concealed pictures.
  explicit H264Decoder(int64_t maxPixels = kMaxPixels);
  ~H264Decoder() override;

  int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) override;
  // Decodes one access unit (or a part of one); only `inputImage` is used.
  int32_t Decode(const EncodedImage& inputImage, bool missingFrames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codecSpecificInfo, int64_t renderTimeMs) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) override;
  VideoDecoder* Copy() override;

 private:
  // Hands the decoded picture to the callback in decodedImage_: an I420
  // picture as it is, held by a reference (copies of the frame keep it
  // valid), other formats converted to I420 with tight strides. False when
  // its pixel format cannot be shown.
  bool DeliverFrame(uint32_t timestamp);

  I420VideoFrame decodedImage_;
  DecodedImageCallback* callback_ = nullptr;
  bool inited_ = false;
  VideoCodec codec_;
  int32_t numberOfCores_ = 1;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  // Input copied with AV_INPUT_BUFFER_PADDING_SIZE zero bytes behind it.
  std::vector<uint8_t> input_;
  bool decodeError_ = false;
  const int64_t maxPixels_;
};

}  // namespace tavrin::webrtc
