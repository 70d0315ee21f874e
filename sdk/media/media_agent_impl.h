// MediaAgentImpl: the engine-backed media agent. It owns the engine pair's
// lifetime (through the wrapper layer), the local camera, the render
// targets, snapshots, the audio switches and the call media context: the
// voice channel, the main video channel and the receive-only channels of
// further streams, with their transports towards the conductor.
//
// Threads: the operations marked "worker" in media_agent.h run on the
// worker thread (an invoke from elsewhere, inline when already there);
// OnAudioPacket / OnVideoPacket are called there too. Engine threads call
// the observer interfaces below and the transports; they read only the
// stream map (its own lock) and the observer. Channel and camera ids are
// atomics because GetReceivedBytes / GetRemoteNtpTime run on the caller's
// thread. Release must run before destruction: destroying an agent whose
// engines or media still run is a programming error and ends the process.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/message_handler.h"
#include "base/thread.h"
#include "engine/audio_codec_table.h"
#include "engine/video_codec.h"
#include "engine/video_engine.h"
#include "sdk/media/camera_role.h"
#include "sdk/media/camera_role_host.h"
#include "sdk/media/media_agent.h"
#include "sdk/media/media_transport.h"
#include "sdk/media/video_stream_map.h"

namespace tavrin {

namespace webrtc {
class H264Encoder;
class H264Decoder;
}  // namespace webrtc

// The voice channel's send codec for each audio codec row.
webrtc::CodecInst AudioCodecForRow(int row);

class MediaAgentImpl : public MediaAgent,
                       public rtc::MessageHandler,
                       public CameraRoleHost,
                       private webrtc::ViECaptureObserver,
                       private webrtc::ViEDecoderObserver,
                       private webrtc::ViEEncoderObserver,
                       private LoopbackTarget {
 public:
  static constexpr int H264_PAYLOAD_TYPE = 96;
  static constexpr unsigned VIDEO_MTU = 1400;
  static constexpr int64_t kDumpLimitMs = 300000;
  static constexpr char kDumpFileName[] = "video_incoming.rtp";

  MediaAgentImpl(MediaAgentObserver* observer, std::string workDir, rtc::Thread* worker, int mode,
                 MediaSettings settings);
  ~MediaAgentImpl() override;

  MediaHistory* GetHistory() override { return &cameraRole_; }
  bool HandleHistoryMsg(const MsgHeader& header, const msgpack::object& body) override;
  // Sends the desktop in place of the camera (camera role).
  void StartDesktopCapture();

  void EnableSpeaker(bool on) override;
  void EnableMike(bool on) override;
  void StartCamera(bool front) override;
  void StopCamera() override;
  void StartRenderLocalView(RenderHandle window) override;
  void StartRenderRemoteView(uint32_t streamId, RenderHandle window) override;
  void StopRenderLocalView() override;
  void StopRenderRemoteView(uint32_t streamId) override;
  int GetReceivedBytes(uint32_t* out) override;
  SnapShot* TakeSnapShot(bool local) override;
  void SetRotate(bool local, int degrees) override;
  void SetDefaultVideoParameter(const VideoParameters* params) override;
  void startMediaService(const MediaContext* context) override;
  void StartAudioLoopback(int audioCodec) override;
  void EnableMDAlarm(bool enable, float threshold) override;
  void EnableHwEncoder(bool on) override;
  void Release() override;
  void StartMediaSendAndRecv() override;
  uint32_t GetRemoteNtpTime() override;
  int CreateMediaContext(const MediaContext& context, bool rtcp) override;
  void ReleaseMediaContext() override;
  // On the worker thread.
  void OnAudioPacket(PeerConnection* from, const uint8_t* data, uint32_t len) override;
  void OnVideoPacket(PeerConnection* from, const uint8_t* data, uint32_t len) override;

  void OnMessage(rtc::Message* msg) override;

  // State for tests and the camera role.
  int audioChannel() const { return audioChanId_.load(); }
  int videoChannel() const { return videoChanId_.load(); }
  int cameraId() const { return cameraId_.load(); }
  int numberOfCameras() const { return cameraCount_; }
  bool mediaInited() const { return mediaInited_; }
  bool mediaRunning() const { return mediaRunning_; }
  CameraRole& cameraRole() { return cameraRole_; }
  const VideoStreamMap& streams() const { return streams_; }
  std::string dumpPath() const { return workDir_ + "/" + kDumpFileName; }

 private:
  // CameraRoleHost.
  bool SendMsg(const std::string& packed) override;
  VideoParameters GetVideoParameters() override;
  webrtc::H264Encoder* Encoder() override { return encoder_.get(); }
  bool MediaRunning() override { return mediaRunning_; }
  int CreateExternalCapture(webrtc::ViEExternalCapture** capture) override;

  enum MessageId : uint32_t { kMsgStopDump = 0, kMsgLoopVoice = 1, kMsgLoopVideo = 2 };

  template <class F>
  auto OnWorker(F&& f) {
    using R = decltype(f());
    if (worker_ == nullptr) return f();
    return worker_->Invoke<R>(std::forward<F>(f));
  }

  void StartEngines();
  int DoCreateMediaContext(const MediaContext& context, bool rtcp);
  void DoStartMediaSendAndRecv();
  void DoReleaseMediaContext();
  void DoEnableSpeaker(bool on);
  void DoEnableMike(bool on);
  // Camera role: keeps a switch asked for before the call's voice channel
  // exists; ApplyPendingAudio sets it once the channel is there.
  void KeepUntilVoiceChannel(std::optional<bool>* pending, bool on);
  void ApplyPendingAudio();
  void DoStopRenderLocalView();
  void DoSetRotate(bool local, int degrees);
  int CreateVoiceChannel();
  int CreateMainVideoChannel();
  int CreateReceiveOnlyChannel();
  void DeleteReceiveOnlyChannel(int channel);
  // The codec walk and parameters shared by both kinds of video channel.
  bool FindVideoCodec(webrtc::VideoCodec* codec) const;
  void ConfigureReceiving(int channel);
  int RemoteChannel(uint32_t streamId) const;

  // ViECaptureObserver
  void BrightnessAlarm(int captureId, webrtc::Brightness brightness) override;
  void CapturedFrameRate(int captureId, unsigned char frameRate) override;
  void NoPictureAlarm(int captureId, webrtc::CaptureAlarm alarm) override;
  void MotionAlarm(int captureId, float motion) override;
  // ViEDecoderObserver
  void IncomingCodecChanged(int videoChannel, const webrtc::VideoCodec& videoCodec) override;
  void IncomingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) override;
  void RequestNewKeyFrame(int videoChannel) override;
  // ViEEncoderObserver
  void OutgoingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) override;
  // LoopbackTarget
  void LoopPacket(bool voice, const uint8_t* data, int len) override;

  MediaAgentObserver* const observer_;
  const std::string workDir_;
  rtc::Thread* const worker_;
  const int mode_;
  const MediaSettings settings_;

  std::unique_ptr<webrtc::H264Encoder> encoder_;
  std::unique_ptr<webrtc::H264Decoder> decoder_;  // the main channel's
  // Receive-only channels' decoders: each channel decodes on its own.
  std::map<int, std::unique_ptr<webrtc::H264Decoder>> receiveDecoders_;

  bool mediaInited_ = false;
  std::atomic<bool> mediaRunning_{false};  // read by the camera role off the worker
  bool dumping_ = false;
  std::atomic<int> audioChanId_{-1};
  std::atomic<int> videoChanId_{-1};
  std::atomic<int> cameraId_{-1};
  int cameraCount_ = 0;
  bool localViewActive_ = false;
  bool remoteViewActive_ = false;
  VideoParameters videoParams_;
  MediaContext context_;
  // A camera's peer asks for its sound as it calls, which can overtake the
  // answer that creates the voice channel: the request waits for the
  // channel and goes with the call's media (worker thread only).
  std::optional<bool> pendingMike_;
  std::optional<bool> pendingSpeaker_;

  VideoStreamMap streams_;
  MediaTransport voiceTransport_;
  MediaTransport videoTransport_;
  std::mutex snapshotLock_;  // held by TakeSnapShot
  // Last: its threads are stopped before the encoder and transports go.
  CameraRole cameraRole_;
};

}  // namespace tavrin
