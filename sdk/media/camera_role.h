// The media agent's camera role: records what its H.264 encoder produces,
// lists the recordings, plays them back over a call in place of live video
// as the history messages ask, rewrites outgoing RTCP sender reports to the
// playback position, keeps a media service running and captures the
// desktop. It reaches the agent only through CameraRoleHost.
//
// Interposition: once asked (by a recording or a history start) and once a
// call media context exists, the role registers itself as the encoder's
// consumer and key-frame hook, keeping the engine's consumer; every encoded
// frame then passes the role (written while recording, dropped while
// playing back, otherwise forwarded). OnMediaContextReleased gives the
// engine's consumer back.
//
// Threads: the MediaHistory operations, HandleHistoryMsg and the start
// operations run on the agent's worker; Encoded and OnKeyFrameRequest on the
// encoding thread; OnRtcpPacket on the RTCP thread; the reader's frames and
// FileReaderObserver calls on the reader's thread. stateLock_ guards the
// role's state. The reader is stopped (its thread joined) and the host and
// the engine's consumer are called without it held; the writer is written
// and stopped under it, so a frame never reaches a freed writer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "engine/video_codec_interface.h"
#include "sdk/codec/key_frame_request_hook.h"
#include "sdk/media/avi_wall_clock.h"
#include "sdk/media/camera_role_host.h"
#include "sdk/media/file_reader.h"
#include "sdk/media/media_history.h"
#include "sdk/media/rtcp_time_hook.h"

namespace tavrin {

class AVIWriter;
class VideoFileIndex;
class WindowCapturer;
struct MsgHeader;

class CameraRole : public MediaHistory,
                   public webrtc::EncodedImageCallback,
                   public webrtc::KeyFrameRequestHook,
                   public FileReaderObserver,
                   public RtcpTimeHook {
 public:
  // Seconds from 1900 (NTP) to 1970.
  static constexpr uint32_t kNtpUnixOffset = 2208988800u;

  // `role` is ROLE_CLIENT or ROLE_CAMERA; `wallClock` names recordings.
  CameraRole(CameraRoleHost* host, int role, AviWallClock* wallClock = SystemAviWallClock());
  ~CameraRole() override;

  // MediaHistory.
  void SetVideoDir(const std::string& dir) override;
  void StartRecord(const std::string& dir, int durationSeconds) override;
  void StopRecord() override;
  void StartReadHistory() override;
  void StopReadHistory() override;
  bool IsRecording() override;
  int OpenHistoryFile(const std::string& file, int offsetSeconds, int endTime) override;
  int GetVideoList(std::vector<std::pair<int32_t, int32_t>>* out) override;

  // A signalling message offered before the conductor handles it; true when
  // the role consumed it.
  bool HandleHistoryMsg(const MsgHeader& header, const msgpack::object& body);
  void StartMediaService(const MediaContext* context);
  void StartDesktopCapture();

  // From the host, as the call media context comes and goes.
  void OnMediaContextCreated();
  // Ends playback and desktop capture and gives the encoder its consumer
  // back. A recording goes on with the next context.
  void OnMediaContextReleased();

  bool IsReading() override;
  bool ServiceMode();

  // Encoder output (encoding thread).
  int32_t Encoded(webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                  const webrtc::RTPFragmentationHeader* fragmentation) override;
  bool OnKeyFrameRequest() override;
  // Reader (its own thread).
  void OnReadEOF(const std::string& file) override;
  void OnReadTime(int seconds) override;
  void OnReadFileError(const std::string& file) override;
  // Outgoing RTCP (RTCP thread).
  void OnRtcpPacket(int channel, uint8_t* data, int len) override;

 private:
  // The reader's frames: forwarded to the engine's consumer, or dropped
  // while there is none.
  class PlaybackSink : public webrtc::EncodedImageCallback {
   public:
    explicit PlaybackSink(CameraRole* role) : role_(role) {}
    int32_t Encoded(webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                    const webrtc::RTPFragmentationHeader* fragmentation) override;

   private:
    CameraRole* const role_;
  };

  bool CheckCameraRole(const char* operation);
  // Stops and drops the writer (under stateLock_); a recording the disk could
  // not hold whole is logged (the writer has named its parts truthfully).
  void StopWriterLocked();
  // Becomes the encoder's consumer now, or when the context exists.
  void Interpose();
  void StartHistory(const MsgHeader& header);
  void PlayFromTime(const MsgHeader& header, int32_t time);
  void SendStatus(const std::string& from, const std::string& to, int32_t time, int32_t code);
  // Whether a message of `caller` may steer the running playback.
  bool FromPlaybackPeer(const MsgHeader& header, const char* what);

  CameraRoleHost* const host_;
  const int role_;
  AviWallClock* const wallClock_;
  PlaybackSink playbackSink_{this};

  std::mutex stateLock_;  // guards every field below
  std::string videoDir_;
  bool reading_ = false;
  bool recording_ = false;
  bool serviceMode_ = false;
  bool interposeWanted_ = false;
  bool interposed_ = false;
  std::unique_ptr<FileReader> reader_;
  std::unique_ptr<AVIWriter> writer_;
  std::unique_ptr<VideoFileIndex> index_;
  std::unique_ptr<WindowCapturer> capturer_;
  webrtc::EncodedImageCallback* savedCallback_ = nullptr;
  std::string localId_;
  std::string peerId_;
};

}  // namespace tavrin
