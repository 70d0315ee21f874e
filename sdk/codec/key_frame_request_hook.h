// Lets another component take over key-frame requests aimed at the encoder
// (the camera role answers them from its recording).
#pragma once

namespace tavrin::webrtc {

class KeyFrameRequestHook {
 public:
  virtual ~KeyFrameRequestHook() = default;
  // True when a requested key frame is taken care of elsewhere: the encoder
  // then does not force one.
  virtual bool OnKeyFrameRequest() = 0;
};

}  // namespace tavrin::webrtc
