// H.264 encoder of the engine over x264. The x264 encoder is one for the
// whole process: the last InitEncode of any H264Encoder sets it up for all,
// and the Release of the encoder that opened it closes it. Each Encode hands
// out one NAL unit per callback call, always behind a four-byte start code;
// SEI units are not delivered. A key frame is forced at most once every
// 2,500 ms; a request through a zero-size frame waits for that and is kept.
// Frames of any size and strides are accepted: they are read through their
// own strides and scaled to the codec size when they differ from it. An odd
// codec size is encoded one smaller, as 4:2:0 H.264 needs even sizes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/i420_video_frame.h"
#include "engine/video_codec_interface.h"
#include "sdk/codec/h264_encoder_control.h"

namespace tavrin::webrtc {

class H264Encoder : public VideoEncoder, public H264EncoderControl {
 public:
  // Closest two forced key frames may be (ms of the engine clock).
  static constexpr int64_t kMinKeyFrameIntervalMs = 2500;

  H264Encoder();
  ~H264Encoder() override;

  // VideoEncoder. InitEncode: 0, -4 for bad settings, -1 when x264 refuses.
  int32_t InitEncode(const VideoCodec* codecSettings, int32_t numberOfCores,
                     uint32_t maxPayloadSize) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // A frame of another size than the codec's is scaled to it; 0, -4 or -7.
  int32_t Encode(const I420VideoFrame& inputImage, const CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t SetChannelParameters(uint32_t packetLoss, int64_t rtt) override;
  // Checks its arguments only: x264 keeps the rates of InitEncode.
  int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) override;
  int32_t SetPeriodicKeyFrames(bool enable) override;
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
  int32_t Reset();
  // Copies "H264 version 0.9\n" into `version`; 17, or -4 when length < 17.
  int32_t GetVersion(char* version, int32_t length) const;

  // H264EncoderControl.
  EncodedImageCallback* GetEncodeCompleteCallback() override { return callback_.load(); }
  void SetKeyFrameRequestHook(KeyFrameRequestHook* hook) override { hook_.store(hook); }

 private:
  void ReleaseX264();
  // Points `planes`/`strides` at a picture of the codec's (even) size: the
  // frame itself when it has that size or one more, else a scaled copy in
  // `staging_`. False when scaling fails.
  bool PreparePicture(const I420VideoFrame& frame, int codecWidth, int codecHeight,
                      uint8_t* planes[3], int strides[3]);
  int32_t Deliver(EncodedImageCallback* callback, const CodecSpecificInfo* codecSpecificInfo);

  EncodedImage encodedImage_;
  std::vector<uint8_t> encodedBuffer_;
  // Start and length of each NAL unit staged in encodedBuffer_ by Encode.
  std::vector<std::pair<size_t, size_t>> nalUnits_;
  // Swapped by other threads while Encode runs (a consumer placed in front
  // of the engine's, or cleared at de-registration): read once per use.
  std::atomic<EncodedImageCallback*> callback_{nullptr};
  int width_ = 0;
  int height_ = 0;
  uint32_t maxBitrate_ = 0;
  uint32_t maxFramerate_ = 0;
  bool inited_ = false;
  bool needIFrame_ = false;
  int64_t lastKeyFrameMs_ = 0;
  int64_t lastHookKeyFrameMs_ = 0;  // when the hook last took a request
  std::atomic<KeyFrameRequestHook*> hook_{nullptr};
  I420VideoFrame staging_;
};

}  // namespace tavrin::webrtc
