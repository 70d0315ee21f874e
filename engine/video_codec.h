// Settings of one video codec as the engine hands them to an encoder's
// InitEncode or a decoder's InitDecode, and the result codes every video
// codec returns.
#pragma once

#include <cstdint>

namespace tavrin::webrtc {

// Result codes of the video codec interfaces.
inline constexpr int32_t WEBRTC_VIDEO_CODEC_OK = 0;
inline constexpr int32_t WEBRTC_VIDEO_CODEC_ERROR = -1;
inline constexpr int32_t WEBRTC_VIDEO_CODEC_MEMORY = -3;
inline constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
inline constexpr int32_t WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;

enum VideoCodecType {
  kVideoCodecVP8 = 0,
  kVideoCodecH264 = 1,
  kVideoCodecI420 = 2,
  kVideoCodecGeneric = 3,
  kVideoCodecUnknown = 4,
};

inline constexpr int kPayloadNameSize = 32;

struct VideoCodec {
  VideoCodecType codecType = kVideoCodecUnknown;
  char plName[kPayloadNameSize] = {};
  uint8_t plType = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  // Bit rates in kbit/s.
  uint32_t startBitrate = 0;
  uint32_t maxBitrate = 0;
  uint32_t minBitrate = 0;
  uint32_t targetBitrate = 0;
  uint8_t maxFramerate = 0;
  uint32_t qpMax = 0;
};

}  // namespace tavrin::webrtc
