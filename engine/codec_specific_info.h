// Codec-specific facts an encoder passes along with an encoded image (and a
// packetizer back to the decoder). H.264 carries none beyond its type.
#pragma once

#include "engine/video_codec.h"

namespace tavrin::webrtc {

struct CodecSpecificInfoVP8 {
  bool hasReceivedSLI = false;
  uint8_t pictureIdSLI = 0;
  bool hasReceivedRPSI = false;
  uint64_t pictureIdRPSI = 0;
  int16_t pictureId = -1;
  bool nonReference = false;
  uint8_t simulcastIdx = 0;
  uint8_t temporalIdx = 0;
  bool layerSync = false;
  int tl0PicIdx = -1;
  int8_t keyIdx = -1;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 VP8;
};

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  CodecSpecificInfoUnion codecSpecific{CodecSpecificInfoVP8{}};
};

}  // namespace tavrin::webrtc
