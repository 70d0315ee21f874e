// The video engine's public interface: the engine object and the
// sub-interfaces the engine wrapper layer fetches from it (base, codec,
// network, RTP/RTCP, render, capture, external codec, image processing).
// Each sub-interface is fetched with GetInterface, which counts a
// reference, and handed back with Release; VideoEngine::Delete fails while
// any is held. Calls return 0 on success and -1 on failure unless said
// otherwise; LastError tells why.
#pragma once
#include <cstddef>
#include <cstdint>
#include "engine/i420_video_frame.h"
#include "engine/rtp_transport.h"
#include "engine/video_codec.h"
#include "engine/video_codec_interface.h"
#include "engine/video_render_sink.h"

namespace tavrin::webrtc {

class VoiceEngine;

enum ViERTCPMode { kRtcpNone = 0, kRtcpCompound_RFC4585 = 1, kRtcpNonCompound_RFC5506 = 2 };
enum ViEKeyFrameRequestMethod {
  kViEKeyFrameRequestNone = 0,
  kViEKeyFrameRequestPliRtcp = 1,
  kViEKeyFrameRequestFirRtp = 2,
  kViEKeyFrameRequestFirRtcp = 3,
};
enum RTPDirections { kRtpIncoming = 0, kRtpOutgoing = 1 };
enum RawVideoType { kVideoI420 = 0, kVideoYUY2 = 3, kVideoMJPEG = 10, kVideoUnknown = 99 };
enum RotateCapturedFrame { RotateCapturedFrame_0 = 0, RotateCapturedFrame_90 = 90,
                           RotateCapturedFrame_180 = 180, RotateCapturedFrame_270 = 270 };
enum Brightness { Normal = 0, Bright = 1, Dark = 2 };
enum CaptureAlarm { AlarmRaised = 0, AlarmCleared = 1 };

struct CaptureCapability {
  int width = 0;
  int height = 0;
  int maxFPS = 0;
  RawVideoType rawType = kVideoI420;
  VideoCodecType codecType = kVideoCodecUnknown;
  int expectedCaptureDelay = 0;
  bool interlaced = false;
};

// One channel's counters, read through ViERTP_RTCP::GetChannelStatistics.
struct VideoChannelStats {
  uint64_t bytesSent = 0;
  uint64_t packetsSent = 0;
  uint64_t bytesReceived = 0;
  uint64_t packetsReceived = 0;
  uint64_t retransmitted = 0;
  uint64_t resendsRefused = 0;  // NACKed packets not resent: over the resend budget
  uint64_t nacksSent = 0;
  uint64_t plisSent = 0;
  uint64_t plisReceived = 0;
  uint64_t framesEncoded = 0;
  uint64_t framesDecoded = 0;
  int jitterMs = 0;
  // Pictures received before the first decoded one and never decoded (0
  // when the stream opened on a key picture), and the sender's clock from
  // the first picture received to the first decoded (-1 before one).
  uint64_t picturesBeforeFirstDecoded = 0;
  int64_t firstDecodedWaitMs = -1;
};

class ViEEncoderObserver {
 public:
  virtual ~ViEEncoderObserver() = default;
  // `bitrate` in bits per second.
  virtual void OutgoingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) = 0;
};

class ViEDecoderObserver {
 public:
  virtual ~ViEDecoderObserver() = default;
  virtual void IncomingCodecChanged(int videoChannel, const VideoCodec& videoCodec) = 0;
  // `bitrate` in bits per second.
  virtual void IncomingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) = 0;
  virtual void RequestNewKeyFrame(int videoChannel) = 0;
};

// Capture events, raised on the capture thread: return quickly and do not
// call back into the capture interface.
class ViECaptureObserver {
 public:
  virtual ~ViECaptureObserver() = default;
  virtual void BrightnessAlarm(int captureId, Brightness brightness) = 0;
  virtual void CapturedFrameRate(int captureId, unsigned char frameRate) = 0;
  virtual void NoPictureAlarm(int captureId, CaptureAlarm alarm) = 0;
  virtual void MotionAlarm(int captureId, float motion) = 0;
};

// Frames pushed into an external capture device.
class ViEExternalCapture {
 public:
  virtual ~ViEExternalCapture() = default;
  virtual int IncomingFrame(const I420VideoFrame& frame) = 0;
};

class VideoEngine {
 public:
  static VideoEngine* Create();
  // Deletes the engine and clears `engine`; false while sub-interfaces are
  // still held.
  static bool Delete(VideoEngine*& engine);

 protected:
  virtual ~VideoEngine() = default;
};

class ViEBase {
 public:
  static ViEBase* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int Init() = 0;
  // Kept for audio/video timing; the engine only remembers it.
  virtual int SetVoiceEngine(VoiceEngine* voiceEngine) = 0;
  // A channel that sends and receives.
  virtual int CreateChannel(int& videoChannel) = 0;
  // A further receive-only channel sharing `originalChannel`'s engine.
  virtual int CreateReceiveChannel(int& videoChannel, int originalChannel) = 0;
  virtual int DeleteChannel(int videoChannel) = 0;
  // Pairs a video channel with a voice channel of the engine given to
  // SetVoiceEngine (the pairing is recorded; no lip sync is done).
  virtual int ConnectAudioChannel(int videoChannel, int audioChannel) = 0;
  virtual int DisconnectAudioChannel(int videoChannel) = 0;
  virtual int StartSend(int videoChannel) = 0;
  virtual int StopSend(int videoChannel) = 0;
  virtual int StartReceive(int videoChannel) = 0;
  virtual int StopReceive(int videoChannel) = 0;
  virtual int LastError() = 0;

 protected:
  virtual ~ViEBase() = default;
};

class ViECodec {
 public:
  static ViECodec* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int NumberOfCodecs() const = 0;
  virtual int GetCodec(unsigned char listNumber, VideoCodec& videoCodec) const = 0;
  virtual int SetSendCodec(int videoChannel, const VideoCodec& videoCodec) = 0;
  virtual int SetReceiveCodec(int videoChannel, const VideoCodec& videoCodec) = 0;
  virtual int RegisterEncoderObserver(int videoChannel, ViEEncoderObserver& observer) = 0;
  virtual int DeregisterEncoderObserver(int videoChannel) = 0;
  virtual int RegisterDecoderObserver(int videoChannel, ViEDecoderObserver& observer) = 0;
  virtual int DeregisterDecoderObserver(int videoChannel) = 0;

 protected:
  virtual ~ViECodec() = default;
};

class ViENetwork : public RtpPacketSink {
 public:
  static ViENetwork* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterSendTransport(int videoChannel, Transport& transport) = 0;
  virtual int DeregisterSendTransport(int videoChannel) = 0;
  virtual int SetMTU(int videoChannel, unsigned int mtu) = 0;

 protected:
  ~ViENetwork() override = default;
};

class ViERTP_RTCP {
 public:
  static ViERTP_RTCP* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int SetRTCPStatus(int videoChannel, ViERTCPMode mode) = 0;
  virtual int SetNACKStatus(int videoChannel, bool enable) = 0;
  virtual int SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) = 0;
  virtual int GetRTPStatistics(int videoChannel, unsigned int& bytesSent, unsigned int& packetsSent,
                               unsigned int& bytesReceived, unsigned int& packetsReceived) const = 0;
  virtual int GetChannelStatistics(int videoChannel, VideoChannelStats& stats) const = 0;
  virtual int StartRTPDump(int videoChannel, const char* fileNameUTF8, RTPDirections direction) = 0;
  virtual int StopRTPDump(int videoChannel, RTPDirections direction) = 0;
  // The last received sender report: its NTP time, our NTP time at its
  // arrival and its RTP time stamp; all 0 before one arrived. Null outputs
  // are skipped.
  virtual int GetRemoteRtcpNtp(int videoChannel, uint32_t* ntpSecs, uint32_t* ntpFrac,
                               uint32_t* arrivalSecs, uint32_t* arrivalFrac,
                               uint32_t* rtpTimestamp) = 0;

 protected:
  virtual ~ViERTP_RTCP() = default;
};

class ViERender {
 public:
  static ViERender* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  // `renderId` is a channel or a capture id; `window` is the sink frames
  // are drawn into.
  virtual int AddRenderer(int renderId, VideoRenderSink* window, unsigned int zOrder, float left,
                          float top, float right, float bottom) = 0;
  virtual int RemoveRenderer(int renderId) = 0;
  virtual int StartRender(int renderId) = 0;
  virtual int StopRender(int renderId) = 0;
  virtual int GetLastRenderedFrame(int renderId, I420VideoFrame& frame) = 0;

 protected:
  virtual ~ViERender() = default;
};

class ViECapture {
 public:
  static ViECapture* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int NumberOfCaptureDevices() = 0;
  virtual int GetCaptureDevice(unsigned int listNumber, char* deviceNameUTF8,
                               unsigned int deviceNameLength, char* uniqueIdUTF8,
                               unsigned int uniqueIdLength) = 0;
  virtual int AllocateCaptureDevice(const char* uniqueIdUTF8, unsigned int uniqueIdLength,
                                    int& captureId) = 0;
  virtual int AllocateExternalCaptureDevice(int& captureId, ViEExternalCapture*& externalCapture) = 0;
  virtual int ReleaseCaptureDevice(int captureId) = 0;
  virtual int ConnectCaptureDevice(int captureId, int videoChannel) = 0;
  virtual int DisconnectCaptureDevice(int videoChannel) = 0;
  virtual int StartCapture(int captureId, const CaptureCapability& capability) = 0;
  virtual int StopCapture(int captureId) = 0;
  virtual int SetRotateCapturedFrames(int captureId, RotateCapturedFrame rotation) = 0;
  virtual int RegisterObserver(int captureId, ViECaptureObserver& observer) = 0;
  virtual int DeregisterObserver(int captureId) = 0;
  virtual int EnableBrightnessAlarm(int captureId, bool enable) = 0;
  virtual int EnableMDAlarm(int captureId, bool enable, float sensitivity) = 0;

 protected:
  virtual ~ViECapture() = default;
};

class ViEExternalCodec {
 public:
  static ViEExternalCodec* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterExternalSendCodec(int videoChannel, unsigned char plType,
                                        VideoEncoder* encoder, bool internalSource) = 0;
  virtual int DeRegisterExternalSendCodec(int videoChannel, unsigned char plType) = 0;
  virtual int RegisterExternalReceiveCodec(int videoChannel, unsigned char plType,
                                           VideoDecoder* decoder, bool decoderRender,
                                           int renderDelay) = 0;
  virtual int DeRegisterExternalReceiveCodec(int videoChannel, unsigned char plType) = 0;

 protected:
  virtual ~ViEExternalCodec() = default;
};

class ViEImageProcess {
 public:
  static ViEImageProcess* GetInterface(VideoEngine* engine);
  virtual int Release() = 0;
  virtual int DeRegisterPreRenderCallback(int videoChannel) = 0;
  virtual int EnableColorEnhancement(int videoChannel, bool enable) = 0;

 protected:
  virtual ~ViEImageProcess() = default;
};

}  // namespace tavrin::webrtc
