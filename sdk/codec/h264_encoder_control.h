// The encoder's second interface, for the camera role: it puts its own
// consumer in front of the engine's (reading the registered callback and
// registering its own) and installs a key-frame request hook.
#pragma once

#include "engine/video_codec_interface.h"
#include "sdk/codec/key_frame_request_hook.h"

namespace tavrin::webrtc {

class H264EncoderControl {
 public:
  virtual ~H264EncoderControl() = default;
  virtual EncodedImageCallback* GetEncodeCompleteCallback() = 0;
  // Null removes the hook. The hook must outlive its installation.
  virtual void SetKeyFrameRequestHook(KeyFrameRequestHook* hook) = 0;
};

}  // namespace tavrin::webrtc
