// The interface's shared bodies: codec helpers and the factory.
#include "sdk/media/media_agent.h"

namespace tavrin {

std::string MediaAgent::GetAudioCodecName(int type) {
  if (type == AUDIO_CODEC_OPUS) return "opus";
  if (type == AUDIO_CODEC_G729) return "g729";
  return "pcmu";
}

std::string MediaAgent::GetVideoCodecName(int type) { return type == VIDEO_CODEC_VP8 ? "vp8" : "h264"; }

int MediaAgent::GetAudioCodecType(const std::string& name) {
  if (name == "opus") return AUDIO_CODEC_OPUS;
  if (name == "g729") return AUDIO_CODEC_G729;
  return AUDIO_CODEC_PCMU;
}

int MediaAgent::GetVideoCodecType(const std::string& name) { return name == "vp8" ? VIDEO_CODEC_VP8 : VIDEO_CODEC_H264; }

// CreateMediaAgent lives with the engine-backed agent (media_agent_impl.cc).

}  // namespace tavrin
