// What the camera role needs of the media agent that hosts it. The agent
// implements it; tests use a fake. Calls come from the worker thread, and
// SendMsg also from the playback thread. None of them may call back into
// the camera role synchronously, except EnableMike and EnableSpeaker, which
// may ask CameraRole::IsReading.
#pragma once

#include <string>

#include "sdk/media/media_agent.h"

namespace tavrin {

namespace webrtc {
class H264Encoder;
class ViEExternalCapture;
}  // namespace webrtc

class CameraRoleHost {
 public:
  virtual ~CameraRoleHost() = default;

  // A packed signalling message (MediaAgentObserver::SendMsg).
  virtual bool SendMsg(const std::string& packed) = 0;
  // The parameters of SetDefaultVideoParameter.
  virtual VideoParameters GetVideoParameters() = 0;
  // The H.264 encoder whose output is recorded and replaced by playback.
  virtual webrtc::H264Encoder* Encoder() = 0;
  // Whether a call media context exists, i.e. the encoder has the engine's
  // consumer registered. The host calls CameraRole::OnMediaContextCreated
  // and OnMediaContextReleased as that changes.
  virtual bool MediaRunning() = 0;

  // The agent's own operations, as the history messages use them.
  virtual void EnableMike(bool on) = 0;
  virtual void EnableSpeaker(bool on) = 0;
  virtual int CreateMediaContext(const MediaContext& context, bool rtcp) = 0;
  virtual void StartCamera(bool front) = 0;
  virtual void StartMediaSendAndRecv() = 0;

  // An engine capture device fed from outside, connected to the main video
  // channel and made the agent's camera. 0, or -1 (no main video channel,
  // or the engine refused).
  virtual int CreateExternalCapture(webrtc::ViEExternalCapture** capture) = 0;
};

}  // namespace tavrin
