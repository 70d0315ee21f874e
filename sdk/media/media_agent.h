// MediaAgent: the SDK's media pipeline, one per SDK instance. The conductor
// creates it, feeds it each call's packets and receives everything it sends
// through one MediaAgentObserver. The interface has a body for every
// operation, so NullMediaAgent (a call without media) keeps them all.
//
// Operations marked "worker" run on the conductor's "WorkerThread": an
// implementation runs them there synchronously (a blocking invoke from any
// other thread). The codec helpers are plain functions of their argument.
#pragma once

#include <msgpack/object_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/render_target.h"
#include "sdk/include/snapshot.h"
#include "sdk/include/media_settings.h"

namespace tavrin {

namespace rtc {
class Thread;
}
class MediaHistory;
class PeerConnection;
struct MsgHeader;

// The role fixed at creation: the client (0) or a camera serving its
// recordings (1).
constexpr int ROLE_CLIENT = 0;
constexpr int ROLE_CAMERA = 1;

// Audio codec rows of the call media context and the video codec values.
constexpr int AUDIO_CODEC_OPUS = 0;
constexpr int AUDIO_CODEC_PCMU = 1;
constexpr int AUDIO_CODEC_G729 = 2;
constexpr int VIDEO_CODEC_VP8 = 0;
constexpr int VIDEO_CODEC_H264 = 1;

// The codec pair of one call.
struct MediaContext {
  int32_t audioCodec = AUDIO_CODEC_OPUS;  // row of the audio codec table
  int32_t videoCodec = VIDEO_CODEC_H264;  // 0 VP8, anything else H.264
};

// Video set-up for channels created afterwards, recording and playback.
struct VideoParameters {
  int32_t width = 320;
  int32_t height = 240;
  int32_t maxFramerate = 10;
  int32_t startBitrate = 150;  // kbit/s
  int32_t minBitrate = 30;
  int32_t maxBitrate = 300;
  int32_t rotation = 0;  // degrees, applied to the local camera
};

// Implemented by the conductor. Called on "WorkerThread" and on engine
// threads (capture, decoding, encoding); the receiver makes its state safe.
class MediaAgentObserver {
 public:
  virtual ~MediaAgentObserver() = default;
  virtual void OnNotifyResolution(const std::string& peerId, int width, int height) = 0;
  virtual void OnMediaError() {}
  virtual void OnOutgoingFrameRate(uint32_t frameRate, uint32_t bitRate) = 0;
  virtual void OnNotifyRtcp(uint32_t frameRate, uint32_t bitRate) = 0;
  // One RTP or RTCP packet towards the call's peer; returns bytes sent or -1.
  virtual int SendAudioPacket(const uint8_t* data, int len, bool rtcp) = 0;
  virtual int SendVideoPacket(const uint8_t* data, int len, bool rtcp) = 0;
  virtual void OnReserved(uint8_t captureFrameRate) = 0;
  virtual void OnNoPictureAlarm() = 0;
  virtual void OnMDAlarm(float motion) = 0;
  // A packed signalling message to the server; true when it was accepted.
  virtual bool SendMsg(const std::string& packed) = 0;
};

class MediaAgent {
 public:
  virtual ~MediaAgent() = default;

  virtual MediaHistory* GetHistory() { return nullptr; }
  virtual void EnableSpeaker(bool /*on*/) {}                                   // worker
  virtual void EnableMike(bool /*on*/) {}                                      // worker
  virtual void StartCamera(bool /*front*/) {}                                  // worker
  virtual void StopCamera() {}                                                 // worker
  virtual void StartRenderLocalView(RenderHandle /*window*/) {}                // worker
  virtual void StartRenderRemoteView(uint32_t /*streamId*/, RenderHandle /*window*/) {}  // worker
  virtual void StopRenderLocalView() {}                                        // worker
  virtual void StopRenderRemoteView(uint32_t /*streamId*/) {}                  // worker
  // Received RTP bytes of the main video channel; -1 without one.
  virtual int GetReceivedBytes(uint32_t* /*out*/) { return -1; }
  // The last rendered local or remote picture; the caller owns the result
  // (FreeSnapShot). Null when there is none.
  virtual SnapShot* TakeSnapShot(bool /*local*/) { return nullptr; }          // worker
  virtual void SetRotate(bool /*local*/, int /*degrees*/) {}                   // worker
  // Camera role: a history message from a peer; true when it was handled.
  virtual bool HandleHistoryMsg(const MsgHeader& /*header*/, const msgpack::object& /*body*/) { return false; }  // worker
  virtual void SetDefaultVideoParameter(const VideoParameters* /*params*/) {}  // worker
  virtual void startMediaService(const MediaContext* /*context*/) {}           // worker
  virtual void StartAudioLoopback(int /*audioCodec*/) {}                       // worker
  virtual void EnableMDAlarm(bool /*enable*/, float /*threshold*/) {}          // worker
  virtual void EnableHwEncoder(bool /*on*/) {}                                 // worker

  // Codec helpers: 0 "opus", 2 "g729", else "pcmu"; 0 "vp8", else "h264".
  // The type helpers match exactly (case included); anything else is PCMU
  // or H.264.
  virtual std::string GetAudioCodecName(int type);
  virtual std::string GetVideoCodecName(int type);
  virtual int GetAudioCodecType(const std::string& name);
  virtual int GetVideoCodecType(const std::string& name);

  virtual void Release() {}                // worker
  virtual void StartMediaSendAndRecv() {}  // worker
  // Unix seconds of the last RTCP sender report received; 0 before one.
  virtual uint32_t GetRemoteNtpTime() { return 0; }
  virtual int CreateMediaContext(const MediaContext& /*context*/, bool /*rtcp*/) { return 0; }  // worker
  virtual void ReleaseMediaContext() {}                                                        // worker
  // One received media packet of the call (RTP or RTCP).
  virtual void OnAudioPacket(PeerConnection* /*from*/, const uint8_t* /*data*/, uint32_t /*len*/) {}
  virtual void OnVideoPacket(PeerConnection* /*from*/, const uint8_t* /*data*/, uint32_t /*len*/) {}
};

// An agent without media: every operation keeps the interface's body.
class NullMediaAgent : public MediaAgent {};

// A NullMediaAgent when noMedia is set, otherwise the engine-backed agent.
// `worker` is the conductor's "WorkerThread" (borrowed); `mode` is
// ROLE_CLIENT or ROLE_CAMERA; `settings` names the devices it opens.
std::unique_ptr<MediaAgent> CreateMediaAgent(MediaAgentObserver* observer, const std::string& workDir,
                                             rtc::Thread* worker, int mode, bool noMedia,
                                             const MediaSettings& settings = {});

}  // namespace tavrin
