// One encoded picture (or one NAL unit of it) as encoders hand it out and
// decoders take it in. The image does not own its buffer: whoever fills it
// keeps the bytes alive for the duration of the call that passes it on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::webrtc {

enum VideoFrameType {
  kKeyFrame = 0,
  kDeltaFrame = 1,
};

struct EncodedImage {
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, size_t length, size_t size)
      : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;  // RTP time stamp, 90 kHz
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = kDeltaFrame;
  uint8_t* _buffer = nullptr;
  size_t _length = 0;  // bytes used
  size_t _size = 0;    // bytes the buffer holds
  bool _completeFrame = false;
};

}  // namespace tavrin::webrtc
