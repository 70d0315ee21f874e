// The engine's built-in video codec list: VP8 on payload type 100 and H.264
// on payload type 96, both 352x288, 300/30/0 kbit/s, 30 frames/s, QP 56.
#pragma once
#include "engine/video_codec.h"

namespace tavrin::webrtc {

class VCMCodecDataBase {
 public:
  static constexpr int kNumberOfCodecs = 2;
  static constexpr uint8_t kVp8PayloadType = 100;
  static constexpr uint8_t kH264PayloadType = 96;

  // False for an index above 1 or another codec type.
  static bool Codec(int listId, VideoCodec* settings);
  static bool Codec(VideoCodecType codecType, VideoCodec* settings);
};

}  // namespace tavrin::webrtc
