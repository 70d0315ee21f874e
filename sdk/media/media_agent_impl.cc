// The engine-backed media agent (see media_agent_impl.h).
#include "sdk/media/media_agent_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log_sampler.h"
#include "base/logging.h"
#include "engine/i420_video_frame.h"
#include "engine/video_render_module.h"
#include "sdk/codec/h264_decoder.h"
#include "sdk/codec/h264_encoder.h"
#include "sdk/media/media_packet.h"
#include "sdk/media/vie_wrapper.h"
#include "sdk/media/voe_wrapper.h"
#include "sdk/p2p/peer_connection.h"

namespace tavrin {

namespace {

// Prefix put before every log line this agent writes, through the two macros below.
constexpr char kTag[] = "MediaAgent|";

#define AGENT_LOG(sev) TAVRIN_LOG(sev) << kTag
#define AGENT_LOG_SAMPLED(sev, sampler) TAVRIN_LOG_SAMPLED(sev, sampler) << kTag

// Destroying a running agent would leave engine threads calling into freed
// memory: stop at once and say why.
void CheckOrDie(bool condition, const char* text) {
  // Writes the failed condition to the log and to stderr, then aborts; a false condition never
  // returns.
  if (condition) return;
  AGENT_LOG(LS_ERROR) << "Check failed: " << text;
  std::fprintf(stderr, "Check failed: %s\n", text);
  std::abort();
}

using MessagePacket = rtc::TypedMessageData<std::vector<uint8_t>>;

}  // namespace

// Maps a MediaContext audio row to the engine's send codec. Any row other than opus or G.729 gives
// PCMU, the same fallback the name helpers use, so an unknown row still yields a codec.
webrtc::CodecInst AudioCodecForRow(int row) {
  switch (row) {
    case AUDIO_CODEC_OPUS: return webrtc::MakeCodecInst(120, "opus", 8000, 160, 1, 16000);
    case AUDIO_CODEC_G729: return webrtc::MakeCodecInst(18, "G729", 8000, 160, 1, 8000);
    default: return webrtc::MakeCodecInst(0, "PCMU", 8000, 160, 1, 64000);
  }
}

std::unique_ptr<MediaAgent> CreateMediaAgent(MediaAgentObserver* observer, const std::string& workDir,
                                             rtc::Thread* worker, int mode, bool noMedia,
                                             const MediaSettings& settings) {
  // With noMedia the observer, worker and settings are not used at all.
  if (noMedia) return std::make_unique<NullMediaAgent>();
  return std::make_unique<MediaAgentImpl>(observer, workDir, worker, mode, settings);
}

// The H.264 encoder and decoder made here serve the main video channel only; receive-only channels
// get their own decoders, and Release resets both of these.
MediaAgentImpl::MediaAgentImpl(MediaAgentObserver* observer, std::string workDir, rtc::Thread* worker, int mode,
                               MediaSettings settings)
    : observer_(observer),
      workDir_(std::move(workDir)),
      worker_(worker),
      mode_(mode),
      settings_(std::move(settings)),
      encoder_(std::make_unique<webrtc::H264Encoder>()),
      decoder_(std::make_unique<webrtc::H264Decoder>()),
      voiceTransport_(observer, true),
      videoTransport_(observer, false),
      cameraRole_(this, mode) {
  // Outgoing sender reports carry the playback position while history plays.
  if (mode_ == ROLE_CAMERA) videoTransport_.SetRtcpHook(&cameraRole_);
}

// The RTCP hook is removed first. Then the agent aborts unless it was released: mediaRunning_ is
// cleared by Release or DoReleaseMediaContext, but mediaInited_ only by Release, so Release must
// run on the worker before destruction.
MediaAgentImpl::~MediaAgentImpl() {
  videoTransport_.SetRtcpHook(nullptr);
  CheckOrDie(!mediaRunning_, "!mediaRunning_");
  CheckOrDie(!mediaInited_, "!mediaInited_");
}

// Engine start-up: the caller marks the engines started whatever happens.
void MediaAgentImpl::StartEngines() {
  // The sound device from the settings is handed over before the voice engine is created and
  // initialised.
  VoE_SetSoundDevice(settings_.soundDevice);
  // Each failure only logs and falls through. Noise suppression, echo cancellation and gain
  // control are switched on only when both create and init succeed. The video engine is tried
  // whatever the voice result.
  if (!VoE_Create()) {
    AGENT_LOG(LS_ERROR) << "VoE_Create() failed";
  } else if (VoE_Init() != 0) {
    AGENT_LOG(LS_ERROR) << "VoE_Init() failed";
  } else {
    VoE_SetNSStatus(true);
    VoE_SetECStatus(true);
    VoE_SetAGCStatus(true);
  }
  if (ViE_GetVideoEngine() != 0) {
    AGENT_LOG(LS_ERROR) << "ViE_GetVideoEngine() failed";
  } else if (ViE_Init() != 0) {
    AGENT_LOG(LS_ERROR) << "ViE_Init() failed";
  }
  // The camera count is read even when the video engine failed; StartCamera refuses to start a
  // camera when it is zero or less.
  cameraCount_ = ViE_NumberOfCaptureDevices();
  AGENT_LOG(LS_INFO) << "NumberOfCamera:" << cameraCount_;
}

void MediaAgentImpl::EnableSpeaker(bool on) {
  // OnWorker runs the lambda synchronously, which is why capturing `on` by reference works here
  // and in the other worker wrappers.
  OnWorker([&] { DoEnableSpeaker(on); });
}

void MediaAgentImpl::DoEnableSpeaker(bool on) {
  AGENT_LOG(LS_INFO) << "enable speaker:" << on;
  const int channel = audioChanId_.load();
  // There is no voice channel yet. The camera role keeps the request for ApplyPendingAudio, and
  // the client role drops it.
  if (channel < 0) {
    AGENT_LOG(LS_INFO) << "audioChanId_ invalid";
    KeepUntilVoiceChannel(&pendingSpeaker_, on);
    return;
  }
  // This check comes after the pending check, so a speaker request made during history playback
  // before the channel exists is still kept.
  if (cameraRole_.IsReading()) {
    AGENT_LOG(LS_INFO) << "ignore EnableSpeaker in reading history state";
    return;
  }
  if (on) {
    // Listening and playout are switched together, and so are their stops.
    VoE_StartListen(channel);
    VoE_StartPlayout(channel);
  } else {
    VoE_StopListen(channel);
    VoE_StopPlayout(channel);
  }
}

void MediaAgentImpl::EnableMike(bool on) {
  OnWorker([&] { DoEnableMike(on); });
}

void MediaAgentImpl::DoEnableMike(bool on) {
  AGENT_LOG(LS_INFO) << "enable mike:" << on;
  // Unlike the speaker, the mike check for history playback comes first, so during playback a mike
  // request is never kept for later.
  if (cameraRole_.IsReading()) {
    AGENT_LOG(LS_INFO) << "ignore EnableMike in reading history state";
    return;
  }
  const int channel = audioChanId_.load();
  if (channel < 0) {
    AGENT_LOG(LS_INFO) << "audioChanId_ invalid";
    KeepUntilVoiceChannel(&pendingMike_, on);
    return;
  }
  if (on) {
    VoE_StartSend(channel);
  } else {
    VoE_StopSend(channel);
  }
}

// Only the camera: its switches come from the calling peer, whose request
// belongs to the call being set up. A client's own switches between calls
// are not carried into its next call.
void MediaAgentImpl::KeepUntilVoiceChannel(std::optional<bool>* pending, bool on) {
  // A client's request is dropped here without being stored.
  if (mode_ != ROLE_CAMERA) return;
  AGENT_LOG(LS_INFO) << "kept until the voice channel exists";
  *pending = on;
}

// Called at the end of DoCreateMediaContext. std::exchange clears each kept value before it is
// applied, so a kept request takes effect once. The mike is applied before the speaker.
void MediaAgentImpl::ApplyPendingAudio() {
  if (audioChanId_.load() < 0) return;
  const std::optional<bool> mike = std::exchange(pendingMike_, std::nullopt);
  const std::optional<bool> speaker = std::exchange(pendingSpeaker_, std::nullopt);
  if (mike) DoEnableMike(*mike);
  if (speaker) DoEnableSpeaker(*speaker);
}

void MediaAgentImpl::StartCamera(bool front) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "StartCamera front:" << front;
    // Engines start lazily on first use, and mediaInited_ is set even when start-up failed, so a
    // failed start is not retried until Release clears the flag.
    if (!mediaInited_) {
      StartEngines();
      mediaInited_ = true;
    }
    if (cameraCount_ <= 0) {
      AGENT_LOG(LS_ERROR) << "no camera exist";
      return;
    }
    // An already running camera is reused. Only the observer registration below is repeated, and
    // the rotation is applied only on a fresh start.
    if (cameraId_.load() < 0) {
      const int id = ViE_StartCamera(CameraDeviceIndex(front, cameraCount_));
      if (id < 0) {
        AGENT_LOG(LS_INFO) << "StartCamera failed";
        return;
      }
      cameraId_ = id;
      // DoSetRotate with local=true targets cameraId_, which is why the id is stored just before.
      if (videoParams_.rotation != 0) {
        AGENT_LOG(LS_INFO) << "set video rotate:" << videoParams_.rotation;
        DoSetRotate(true, videoParams_.rotation);
      }
    }
    // Sends the capture alarms and frame-rate reports of the camera to this agent's callbacks.
    ViE_RegisterObserver(cameraId_.load(), this);
  });
}

void MediaAgentImpl::StopCamera() {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "StopCamera";
    const int camera = cameraId_.load();
    if (camera < 0) {
      AGENT_LOG(LS_ERROR) << "cameraid invalid";
      return;
    }
    // The local preview is stopped before the camera. The video channel passed may be -1 when no
    // call is set up.
    DoStopRenderLocalView();
    ViE_StopCamera(videoChanId_.load(), camera);
    // The capture device is gone: so is its preview stream.
    ViE_RemoveRenderer(camera);
    // -1 tells every other camera operation that no capture device exists.
    cameraId_ = -1;
  });
}

void MediaAgentImpl::StartRenderLocalView(RenderHandle window) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "StartRendeLocalView";
    const int camera = cameraId_.load();
    if (camera < 0) {
      AGENT_LOG(LS_ERROR) << "invalid cameraId:" << camera;
      return;
    }
    // Stopping first lets a second call move the preview to a new window.
    ViE_StopRender(camera);
    ViE_AddRenderer(camera, window);
    ViE_StartRender(camera);
    localViewActive_ = true;
  });
}

void MediaAgentImpl::StopRenderLocalView() {
  OnWorker([&] { DoStopRenderLocalView(); });
}

void MediaAgentImpl::DoStopRenderLocalView() {
  AGENT_LOG(LS_INFO) << "StopRendeLocalView";
  const int camera = cameraId_.load();
  if (camera < 0) {
    AGENT_LOG(LS_ERROR) << "invalid cameraId:" << camera;
    return;
  }
  ViE_StopRender(camera);
  localViewActive_ = false;
}

// Returns the channel of a known stream, or else the main video channel. An unknown streamId
// therefore falls back to the main channel, and the result is -1 only when that too is missing.
int MediaAgentImpl::RemoteChannel(uint32_t streamId) const {
  const int channel = streams_.ChannelOf(streamId);
  return channel >= 0 ? channel : videoChanId_.load();
}

void MediaAgentImpl::StartRenderRemoteView(uint32_t streamId, RenderHandle window) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "StartRendeRemoteView";
    const int channel = RemoteChannel(streamId);
    if (channel < 0) {
      AGENT_LOG(LS_ERROR) << "invalid videoChanId:" << channel;
      return;
    }
    ViE_AddRenderer(channel, window);
    ViE_StartRender(channel);
    remoteViewActive_ = true;
  });
}

void MediaAgentImpl::StopRenderRemoteView(uint32_t streamId) {
  OnWorker([&] {
    const int channel = RemoteChannel(streamId);
    if (channel < 0) {
      AGENT_LOG(LS_ERROR) << "invalid videoChanId:" << channel;
      return;
    }
    ViE_StopRender(channel);
    remoteViewActive_ = false;
  });
}

int MediaAgentImpl::GetReceivedBytes(uint32_t* out) {
  const int channel = videoChanId_.load();
  // This runs on the calling thread and reads only the atomic channel id.
  if (channel < 0) return -1;
  return ViE_GetReceivedRTPStatistics(channel, out);
}

SnapShot* MediaAgentImpl::TakeSnapShot(bool local) {
  return OnWorker([&]() -> SnapShot* {
    // The local picture comes from the capture device, the remote one from the main video channel.
    const int renderId = local ? cameraId_.load() : videoChanId_.load();
    if (renderId < 0) {
      AGENT_LOG(LS_ERROR) << "renderId negative,TakeSnapShot failed";
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(snapshotLock_);
    webrtc::I420VideoFrame frame;
    if (ViE_GetLastRenderedFrame(renderId, &frame) != 0 || frame.IsZeroSize()) {
      AGENT_LOG(LS_ERROR) << "failed to GetLastRenderedFrame";
      return nullptr;
    }
    auto shot = std::make_unique<SnapShot>();
    shot->width = frame.width();
    shot->height = frame.height();
    // ARGB takes 4 bytes per pixel: 320x240 gives 307200 bytes, with a row stride of 1280.
    shot->size = static_cast<uint32_t>(frame.width()) * static_cast<uint32_t>(frame.height()) * 4u;
    shot->data = new uint8_t[shot->size];
    if (!webrtc::ConvertI420ToArgb(frame, shot->data, frame.width() * 4)) {
      AGENT_LOG(LS_ERROR) << "converting failed";
      // On a failed conversion the buffer is freed here, so the caller never receives a partial
      // picture.
      FreeSnapShot(shot.release());
      return nullptr;
    }
    AGENT_LOG(LS_INFO) << "TakeSnapshot success";
    return shot.release();
  });
}

void MediaAgentImpl::SetRotate(bool local, int degrees) {
  OnWorker([&] { DoSetRotate(local, degrees); });
}

void MediaAgentImpl::DoSetRotate(bool local, int degrees) {
  AGENT_LOG(LS_INFO) << "SetRotate degree:" << degrees;
  // With no camera, or no main channel for a remote rotation, nothing happens.
  const int target = local ? cameraId_.load() : videoChanId_.load();
  if (target >= 0) ViE_SetRotation(target, degrees);
}

void MediaAgentImpl::SetDefaultVideoParameter(const VideoParameters* params) {
  // A null pointer is ignored before any thread hop. The copy only shapes channels created later,
  // through FindVideoCodec, and the rotation of a camera started later.
  if (params == nullptr) return;
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "SetDefaultVideoParameter:" << ",width:" << params->width << ",height:" << params->height
                       << ",fps:" << params->maxFramerate << ",startBitrates:" << params->startBitrate
                       << ",minBitrates:" << params->minBitrate << ",maxBitrates:" << params->maxBitrate;
    videoParams_ = *params;
  });
}

bool MediaAgentImpl::HandleHistoryMsg(const MsgHeader& header, const msgpack::object& body) {
  return OnWorker([&] { return cameraRole_.HandleHistoryMsg(header, body); });
}

void MediaAgentImpl::startMediaService(const MediaContext* context) {
  OnWorker([&] { cameraRole_.StartMediaService(context); });
}

void MediaAgentImpl::StartDesktopCapture() {
  OnWorker([&] { cameraRole_.StartDesktopCapture(); });
}

bool MediaAgentImpl::SendMsg(const std::string& packed) {
  // Returns false when there is no observer.
  return observer_ != nullptr && observer_->SendMsg(packed);
}

VideoParameters MediaAgentImpl::GetVideoParameters() {
  return OnWorker([&] { return videoParams_; });
}

int MediaAgentImpl::CreateExternalCapture(webrtc::ViEExternalCapture** capture) {
  return OnWorker([&] {
    const int channel = videoChanId_.load();
    // An external capture needs the main video channel. Its id then replaces cameraId_, so
    // StopCamera, the previews and the alarms act on it.
    if (channel < 0 || capture == nullptr) return -1;
    int captureId = -1;
    if (ViE_CreateExternalCapture(channel, &captureId, capture) != 0) return -1;
    cameraId_ = captureId;
    return 0;
  });
}

void MediaAgentImpl::StartAudioLoopback(int audioCodec) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "StartAudioLoopback audio:" << audioCodec;
    // Points the voice transport back at this agent. The context is then created with RTCP,
    // started, and the mike and speaker are opened in that order.
    voiceTransport_.SetLoopback(this);
    context_.audioCodec = audioCodec;
    DoCreateMediaContext(context_, true);
    DoStartMediaSendAndRecv();
    DoEnableMike(true);
    DoEnableSpeaker(true);
  });
}

void MediaAgentImpl::EnableMDAlarm(bool enable, float threshold) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "EnableMDAalrm:" << enable << ",threshold:" << threshold;
    const int camera = cameraId_.load();
    if (camera < 0) {
      AGENT_LOG(LS_INFO) << "invalid cameraid:" << camera;
      return;
    }
    ViE_EnableMDAlarm(camera, enable, threshold);
  });
}

void MediaAgentImpl::EnableHwEncoder(bool on) {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "enable hw encoder:" << on;
    // Every call ends in this error log; the setting has no effect.
    AGENT_LOG(LS_ERROR) << "hw encoder not support on this platform";
  });
}

void MediaAgentImpl::Release() {
  OnWorker([&] {
    AGENT_LOG(LS_INFO) << "Release";
    // Clearing this first stops DoReleaseMediaContext from taking its early return for a camera in
    // service mode.
    mediaRunning_ = false;  // ends even the media service's context
    DoReleaseMediaContext();
    if (mediaInited_) {
      VoE_Delete();
      ViE_Terminate();
      mediaInited_ = false;
    }
    // The encoder and decoder are reset only after the channels that used them have been deleted.
    encoder_.reset();
    decoder_.reset();
  });
}

uint32_t MediaAgentImpl::GetRemoteNtpTime() {
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  // Returns 0 when there is no main channel or no sender report has been read. Otherwise the NTP
  // seconds are converted to Unix seconds.
  if (ViE_GetRTCPNTPS(videoChanId_.load(), &seconds, &fraction) != 0) return 0;
  return NtpSecondsToUnix(seconds);
}

int MediaAgentImpl::CreateMediaContext(const MediaContext& context, bool rtcp) {
  return OnWorker([&] { return DoCreateMediaContext(context, rtcp); });
}

// Existing channels are kept, so only missing ones are created. context_ is stored first because
// CreateVoiceChannel and FindVideoCodec read it. mediaRunning_ becomes true even if a channel
// could not be made, and the result is always 0.
int MediaAgentImpl::DoCreateMediaContext(const MediaContext& context, bool rtcp) {
  AGENT_LOG(LS_INFO) << "CreateMediaContext";
  if (!mediaInited_) {
    StartEngines();
    mediaInited_ = true;
  }
  context_ = context;
  if (audioChanId_.load() < 0) {
    audioChanId_ = CreateVoiceChannel();
    // Without rtcp, RTCP is switched off only on a channel created in this call.
    if (!rtcp && audioChanId_.load() >= 0) VoE_DisableRTCPMode(audioChanId_.load());
  }
  if (videoChanId_.load() < 0) {
    // Video comes after audio because its channel is created against the voice channel's id.
    videoChanId_ = CreateMainVideoChannel();
    if (!rtcp && videoChanId_.load() >= 0) ViE_DisableRTCPMode(videoChanId_.load());
  }
  mediaRunning_ = true;
  cameraRole_.OnMediaContextCreated();
  ApplyPendingAudio();
  return 0;
}

// Every failed step deletes the new channel and returns -1, so a caller never holds a half-set-up
// channel.
int MediaAgentImpl::CreateVoiceChannel() {
  const int channel = VoE_CreateChannel();
  if (channel < 0) {
    AGENT_LOG(LS_ERROR) << "VoE_CreateChannel() failed";
    return -1;
  }
  if (VoE_SetSendCodec(channel, AudioCodecForRow(context_.audioCodec)) != 0) {
    AGENT_LOG(LS_ERROR) << "SetSendCodec()  failed";
    VoE_DeleteChannel(channel);
    return -1;
  }
  VoE_SetRxAgcStatus(channel, false);
  if (VoE_RegisterExternalTransport(channel, &voiceTransport_) != 0) {
    AGENT_LOG(LS_ERROR) << "RegisterExternalTransport()  failed";
    VoE_DeleteChannel(channel);
    return -1;
  }
  return channel;
}

// VP8 is chosen only for exactly VIDEO_CODEC_VP8, any other value gives H.264. The first engine
// codec of that type is taken, and then its size, bitrates and frame rate are replaced by
// videoParams_.
bool MediaAgentImpl::FindVideoCodec(webrtc::VideoCodec* codec) const {
  const webrtc::VideoCodecType type =
      context_.videoCodec != VIDEO_CODEC_VP8 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecVP8;
  const int count = ViE_NumberOfCodecs();
  bool found = false;
  // The loop stops at the first match. Entries that cannot be read are skipped.
  for (int i = 0; i < count && !found; ++i) {
    webrtc::VideoCodec candidate;
    if (ViE_GetCodec(i, &candidate) != 0) {
      AGENT_LOG(LS_ERROR) << "ViE_GetCodec() failed";
      continue;
    }
    if (candidate.codecType == type) {
      *codec = candidate;
      found = true;
    }
  }
  if (!found) {
    AGENT_LOG(LS_ERROR) << "got codec  failed, codecType = " << static_cast<int>(type);
    return false;
  }
  codec->width = static_cast<uint16_t>(videoParams_.width);
  codec->height = static_cast<uint16_t>(videoParams_.height);
  codec->startBitrate = static_cast<uint32_t>(videoParams_.startBitrate);
  codec->maxBitrate = static_cast<uint32_t>(videoParams_.maxBitrate);
  codec->minBitrate = static_cast<uint32_t>(videoParams_.minBitrate);
  codec->maxFramerate = static_cast<uint8_t>(videoParams_.maxFramerate);
  return true;
}

// Shared by the main and the receive-only channels: NACK, PLI, the MTU, receiving and color
// enhancement.
void MediaAgentImpl::ConfigureReceiving(int channel) {
  ViE_EnableNACK(channel, true);
  ViE_EnablePLI(channel, true);
  ViE_SetMTU(channel, VIDEO_MTU);
  ViE_StartReceive(channel);
  ViE_EnableColorEnhancement(channel, true);
}

int MediaAgentImpl::CreateMainVideoChannel() {
  const int channel = ViE_CreateChannel(audioChanId_.load());
  if (channel < 0) {
    AGENT_LOG(LS_ERROR) << "ViE_CreateChannel() failed";
    return -1;
  }
  // Set-up failures delete the channel at once rather than leak it.
  auto fail = [channel] {
    ViE_DeleteChannel(channel);
    return -1;
  };
  if (ViE_RegisterEncoder(channel, H264_PAYLOAD_TYPE, encoder_.get()) != 0) {
    AGENT_LOG(LS_ERROR) << "failed to register video encoder.";
    return fail();
  }
  if (ViE_RegisterDecoder(channel, H264_PAYLOAD_TYPE, decoder_.get()) != 0) {
    AGENT_LOG(LS_ERROR) << "failed to register video decoder.";
    return fail();
  }
  webrtc::VideoCodec codec;
  if (!FindVideoCodec(&codec)) return fail();
  if (ViE_SetReceiveCodec(channel, codec) != 0) {
    AGENT_LOG(LS_ERROR) << "ViE_SetReceiveCodec()  failed";
    return fail();
  }
  if (ViE_SetSendCodec(channel, codec) != 0) {
    AGENT_LOG(LS_ERROR) << "ViE_SetSendCodec()  failed";
    return fail();
  }
  ConfigureReceiving(channel);
  if (ViE_RegisterSendTransport(channel, &videoTransport_) != 0) {
    AGENT_LOG(LS_ERROR) << "RegisterExternalTransport()  failed";
    return fail();
  }
  ViE_SetCallback(channel, this, this);
  // Incoming RTP is dumped only in the client role with the setting and a worker. The stop message
  // is posted after kDumpLimitMs even when the dump failed to start; OnMessage then sees dumping_
  // false and does nothing.
  if (mode_ == ROLE_CLIENT && settings_.dumpIncomingVideo && worker_ != nullptr) {
    dumping_ = ViE_StartIncomingRTPDump(channel, dumpPath().c_str()) == 0;
    worker_->PostDelayed(kDumpLimitMs, this, kMsgStopDump);
  }
  // A fresh main channel starts with no stream routes.
  streams_.Clear();
  return channel;
}

void MediaAgentImpl::DeleteReceiveOnlyChannel(int channel) {
  // The callback is cleared first so the channel stops reporting while it is torn down.
  ViE_ClearCallback(channel);
  ViE_StopReceive(channel);
  ViE_RemoveRenderer(channel);
  ViE_DeRegisterDecoder(channel, H264_PAYLOAD_TYPE);
  ViE_DeleteChannel(channel);
  receiveDecoders_.erase(channel);  // after its channel, which used it
}

int MediaAgentImpl::CreateReceiveOnlyChannel() {
  // Each receive-only channel is tied to the main one and gets its own decoder. The decoder is
  // stored in receiveDecoders_ only on success; on any failure the unique_ptr frees it.
  const int channel = ViE_CreateRecvChannel(videoChanId_.load());
  if (channel < 0) {
    AGENT_LOG(LS_ERROR) << "ViE_CreateRecvChannel() failed";
    return -1;
  }
  auto decoder = std::make_unique<webrtc::H264Decoder>();
  webrtc::VideoCodec codec;
  if (ViE_RegisterDecoder(channel, H264_PAYLOAD_TYPE, decoder.get()) != 0) {
    AGENT_LOG(LS_ERROR) << "failed to register video decoder.";
    ViE_DeleteChannel(channel);
    return -1;
  }
  if (!FindVideoCodec(&codec) || ViE_SetReceiveCodec(channel, codec) != 0) {
    if (codec.codecType != webrtc::kVideoCodecUnknown) AGENT_LOG(LS_ERROR) << "ViE_SetReceiveCodec()  failed";
    ViE_DeRegisterDecoder(channel, H264_PAYLOAD_TYPE);
    ViE_DeleteChannel(channel);
    return -1;
  }
  ConfigureReceiving(channel);
  ViE_SetCallback(channel, this, this);
  receiveDecoders_[channel] = std::move(decoder);
  return channel;
}

void MediaAgentImpl::StartMediaSendAndRecv() {
  OnWorker([&] { DoStartMediaSendAndRecv(); });
}

void MediaAgentImpl::DoStartMediaSendAndRecv() {
  AGENT_LOG(LS_INFO) << "StartMediaSendAndRecv";
  // Negative ids are only logged, and the calls below still receive them.
  const int audio = audioChanId_.load();
  const int video = videoChanId_.load();
  if (audio < 0) AGENT_LOG(LS_ERROR) << "ERROR, audioChanId = " << audio;
  if (video < 0) AGENT_LOG(LS_ERROR) << "ERROR, videoChanId = " << video;
  // In the camera role the voice channel is taken off hold.
  if (mode_ == ROLE_CAMERA) VoE_SetAudioHoldStatus(audio, false, 0);
  // The capture device is connected to the main channel only when cameraId_ is above 0.
  if (cameraId_.load() > 0) ViE_ConnectCaptureDevice(cameraId_.load(), video);
  ViE_StartSend(video);
}

void MediaAgentImpl::ReleaseMediaContext() {
  OnWorker([&] { DoReleaseMediaContext(); });
}

void MediaAgentImpl::DoReleaseMediaContext() {
  AGENT_LOG(LS_INFO) << "ReleaseMediaContext";
  // What the ended call's peer asked for is not the next call's.
  pendingMike_.reset();
  pendingSpeaker_.reset();
  // A camera stops any history playback. In service mode with media running it keeps every
  // channel, which Release gets round by clearing mediaRunning_ first.
  if (mode_ == ROLE_CAMERA) {
    if (cameraRole_.IsReading()) cameraRole_.StopReadHistory();
    // The media service keeps its context through the calls.
    if (cameraRole_.ServiceMode() && mediaRunning_) return;
  }
  // Before the encoder is de-registered: the engine's consumer goes back to
  // it first, so the de-registration clears it for good.
  cameraRole_.OnMediaContextReleased();
  const int camera = cameraId_.load();
  const int video = videoChanId_.load();
  // Previews are removed only when they were started, and each flag is cleared even if its id was
  // already gone.
  if (localViewActive_) {
    if (camera >= 0) {
      ViE_StopRender(camera);
      ViE_RemoveRenderer(camera);
    }
    localViewActive_ = false;
  }
  if (remoteViewActive_) {
    if (video >= 0) {
      ViE_StopRender(video);
      ViE_RemoveRenderer(video);
    }
    remoteViewActive_ = false;
  }
  if (video >= 0) {
    if (camera >= 0) ViE_StopCamera(video, camera);
    ViE_ClearCallback(video);
    ViE_StopRender(video);
    ViE_RemoveRenderer(camera);
    cameraId_ = -1;
    ViE_StopReceive(video);
    ViE_RemoveRenderer(video);
    ViE_DeRegisterEncoder(video, H264_PAYLOAD_TYPE);
    ViE_DeRegisterDecoder(video, H264_PAYLOAD_TYPE);
    ViE_DeRegisterRenderCallback(video);
    if (dumping_) {
      ViE_StopIncomingRTPDump(video);
      dumping_ = false;
    }
    // Receive-only channels are deleted before the main channel they were created from, and the
    // routes and decoders are cleared after it.
    for (int channel : streams_.ReceiveOnlyChannels(video)) DeleteReceiveOnlyChannel(channel);
    ViE_DeleteChannel(video);
    streams_.Clear();
    receiveDecoders_.clear();
    videoChanId_ = -1;
  }
  // The dump file is removed on every release while the setting is on, whether or not a dump ran.
  if (settings_.dumpIncomingVideo) ::unlink(dumpPath().c_str());
  const int audio = audioChanId_.load();
  if (audio >= 0) {
    VoE_StopSend(audio);
    VoE_StopListen(audio);
    VoE_StopPlayout(audio);
    VoE_DeleteChannel(audio);
    audioChanId_ = -1;
  }
  // Cancels the dump timer and queued loopback packets, so none of them reach the next call's
  // channels.
  if (mode_ == ROLE_CLIENT && worker_ != nullptr) worker_->Clear(this, kMsgStopDump);
  if (worker_ != nullptr) {
    worker_->Clear(this, kMsgLoopVoice);
    worker_->Clear(this, kMsgLoopVideo);
  }
  mediaRunning_ = false;
}

void MediaAgentImpl::OnAudioPacket(PeerConnection* /*from*/, const uint8_t* data, uint32_t len) {
  const int channel = audioChanId_.load();
  // Packets arriving without a voice channel, or with null data, are dropped.
  if (channel < 0 || data == nullptr) return;
  // The length is clamped to INT_MAX so the cast to int can never turn negative.
  const int length = static_cast<int>(std::min<uint32_t>(len, 0x7FFFFFFF));
  if (IsRtcpPacket(data, len)) {
    VoE_ReceivedRTCPPacket(channel, data, length);
  } else {
    VoE_ReceivedRTPPacket(channel, data, length);
  }
}

void MediaAgentImpl::OnVideoPacket(PeerConnection* from, const uint8_t* data, uint32_t len) {
  const int main = videoChanId_.load();
  if (main < 0 || data == nullptr) return;
  const bool rtcp = IsRtcpPacket(data, len);
  // A peer can send any packet, so these lines are sampled.
  static LogSampler badLengthLog, badRtcpLog, badRtpLog;
  // A packet whose length is invalid for its kind is dropped before any channel sees it.
  if (!MediaPacketLengthOk(rtcp, len)) {
    AGENT_LOG_SAMPLED(LS_ERROR, badLengthLog) << "invalid length:" << len << ", for rtcp:" << rtcp;
    return;
  }
  const auto deliver = [&](int channel, const uint8_t* bytes, size_t n) {
    const int length = static_cast<int>(std::min<size_t>(n, 0x7FFFFFFF));
    if (rtcp) {
      if (ViE_ReceivedRTCPPacket(channel, bytes, length) < 0)
        AGENT_LOG_SAMPLED(LS_ERROR, badRtcpLog) << "failed to receive rtcp package";
    } else {
      if (ViE_ReceivedRTPPacket(channel, bytes, length) < 0)
        AGENT_LOG_SAMPLED(LS_ERROR, badRtpLog) << "failed to receive rtp package";
    }
  };
  // The camera role has no stream routing, so every video packet goes to the main channel.
  if (mode_ == ROLE_CAMERA) return deliver(main, data, len);
  const VideoStreamPacket packet = ReadVideoStreamPacket(data, len, rtcp);
  const std::string peer = from != nullptr ? from->GetPeer() : std::string();
  VideoStreamMap::ChannelOps ops;
  ops.create = [this] { return CreateReceiveOnlyChannel(); };
  ops.release = [this](int channel) { DeleteReceiveOnlyChannel(channel); };
  // Routing uses the packet's stream data, the sending peer and the current time in milliseconds.
  // It may create a receive-only channel through ops.create or release one through ops.release,
  // and a negative channel drops the packet.
  const VideoStreamMap::Routed routed = streams_.Route(packet, peer, main, rtc::TimeMillis(), ops);
  if (routed.channel < 0) return;
  // The packets that showed a new stream to be real come before this one.
  for (const std::vector<uint8_t>& earlier : routed.earlier) deliver(routed.channel, earlier.data(), earlier.size());
  deliver(routed.channel, data, len);
}

void MediaAgentImpl::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case kMsgStopDump:
      if (dumping_) {
        ViE_StopIncomingRTPDump(videoChanId_.load());
        dumping_ = false;
      }
      break;
    case kMsgLoopVoice:
    case kMsgLoopVideo: {
      // A message without data is ignored. Looped packets re-enter the receive paths with no peer,
      // which for client video means an empty peer id.
      auto* packet = static_cast<MessagePacket*>(msg->pdata.get());
      if (packet == nullptr) break;
      const std::vector<uint8_t>& bytes = packet->data();
      if (msg->message_id == kMsgLoopVoice) {
        OnAudioPacket(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
      } else {
        OnVideoPacket(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
      }
      break;
    }
    default:
      break;
  }
}

void MediaAgentImpl::LoopPacket(bool voice, const uint8_t* data, int len) {
  // Packets are dropped without a worker or with a negative length. The bytes are copied, so the
  // caller's buffer can be reused at once; the worker then delivers them through OnMessage as
  // received packets.
  if (worker_ == nullptr || len < 0) return;
  worker_->Post(this, voice ? kMsgLoopVoice : kMsgLoopVideo,
                std::make_unique<MessagePacket>(std::vector<uint8_t>(data, data + len)));
}

void MediaAgentImpl::BrightnessAlarm(int /*captureId*/, webrtc::Brightness /*brightness*/) {}

// All these engine callbacks do nothing when there is no observer.
void MediaAgentImpl::CapturedFrameRate(int /*captureId*/, unsigned char frameRate) {
  if (observer_ != nullptr) observer_->OnReserved(frameRate);
}

void MediaAgentImpl::NoPictureAlarm(int /*captureId*/, webrtc::CaptureAlarm alarm) {
  // Only a raised alarm is forwarded; a cleared one is ignored.
  if (observer_ != nullptr && alarm == webrtc::AlarmRaised) observer_->OnNoPictureAlarm();
}

void MediaAgentImpl::MotionAlarm(int /*captureId*/, float motion) {
  if (observer_ != nullptr) observer_->OnMDAlarm(motion);
}

void MediaAgentImpl::IncomingCodecChanged(int videoChannel, const webrtc::VideoCodec& videoCodec) {
  // The resolution is reported with the peer routed to that channel, found through streams_.
  if (observer_ != nullptr)
    observer_->OnNotifyResolution(streams_.PeerOfChannel(videoChannel), videoCodec.width, videoCodec.height);
}

void MediaAgentImpl::IncomingRate(int /*videoChannel*/, unsigned int framerate, unsigned int bitrate) {
  if (observer_ != nullptr) observer_->OnNotifyRtcp(framerate, bitrate);
}

void MediaAgentImpl::RequestNewKeyFrame(int /*videoChannel*/) {}

void MediaAgentImpl::OutgoingRate(int /*videoChannel*/, unsigned int framerate, unsigned int bitrate) {
  if (observer_ != nullptr) observer_->OnOutgoingFrameRate(framerate, bitrate);
}

}  // namespace tavrin
