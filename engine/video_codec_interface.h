// The interfaces between the engine and a video codec. The engine creates
// the codec, registers a callback, calls InitEncode / InitDecode and then
// Encode / Decode on its own coding thread; results come back through the
// callback during that call. All methods return the codes of video_codec.h.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codec_specific_info.h"
#include "engine/encoded_image.h"
#include "engine/fragmentation_header.h"
#include "engine/i420_video_frame.h"
#include "engine/video_codec.h"

namespace tavrin::webrtc {

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  // One piece of encoded output; `fragmentation` locates its NAL units.
  virtual int32_t Encoded(EncodedImage& encodedImage, const CodecSpecificInfo* codecSpecificInfo,
                          const RTPFragmentationHeader* fragmentation) = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  // One decoded picture; the frame's buffer may be reused after the call
  // unless the receiver keeps a copy of the frame (copies share the pixels).
  virtual int32_t Decoded(I420VideoFrame& decodedImage) = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoCodec* codecSettings, int32_t numberOfCores,
                             uint32_t maxPayloadSize) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Encode(const I420VideoFrame& inputImage,
                         const CodecSpecificInfo* codecSpecificInfo,
                         const std::vector<VideoFrameType>* frameTypes) = 0;
  virtual int32_t SetChannelParameters(uint32_t packetLoss, int64_t rtt) = 0;
  virtual int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) = 0;
  virtual int32_t SetPeriodicKeyFrames(bool enable) { (void)enable; return -1; }
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) {
    (void)buffer;
    (void)size;
    return -1;
  }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) = 0;
  virtual int32_t Decode(const EncodedImage& inputImage, bool missingFrames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codecSpecificInfo, int64_t renderTimeMs) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) {
    (void)buffer;
    (void)size;
    return -1;
  }
  // A fresh decoder with the same settings, or null when the codec cannot.
  virtual VideoDecoder* Copy() { return nullptr; }
};

}  // namespace tavrin::webrtc
