/*
 * Fills a VideoCodec with the engine's built-in settings for one codec, chosen either by list
 * position (0 is VP8, 1 is H.264) or by codec type. Both lookups end in the type-based one, which
 * builds a fresh VideoCodec and copies it to the caller only when the type is known.
 */
#include "engine/video_codec_database.h"

#include <cstring>

namespace tavrin::webrtc {

bool VCMCodecDataBase::Codec(int listId, VideoCodec* settings) {
  if (settings == nullptr) return false;
  switch (listId) {
    case 0:
      return Codec(kVideoCodecVP8, settings);
    case 1:
      return Codec(kVideoCodecH264, settings);
    default:
      return false;
  }
}

bool VCMCodecDataBase::Codec(VideoCodecType codecType, VideoCodec* settings) {
  if (settings == nullptr) return false;
  // Built locally, so a refused type leaves *settings as it was.
  VideoCodec codec;
  switch (codecType) {
    case kVideoCodecVP8:
      // strncpy stops one byte short of the array and plName starts zeroed, so the name always
      // keeps a terminator.
      std::strncpy(codec.plName, "VP8", kPayloadNameSize - 1);
      codec.plType = kVp8PayloadType;
      break;
    case kVideoCodecH264:
      std::strncpy(codec.plName, "H264", kPayloadNameSize - 1);
      codec.plType = kH264PayloadType;
      break;
    default:
      return false;
  }
  codec.codecType = codecType;
  codec.width = 352;
  codec.height = 288;
  codec.startBitrate = 300;
  codec.minBitrate = 30;
  codec.maxBitrate = 0;
  codec.maxFramerate = 30;
  codec.qpMax = 56;
  *settings = codec;
  return true;
}

}  // namespace tavrin::webrtc
