// The video engine: one object behind all eight sub-interfaces, owning the
// channels, the capture devices, the render streams and the process thread
// that drives every channel's timers (RTCP reports, NACK repeats, key-frame
// requests, decode deadlines, rate reports). That thread sleeps until the
// earliest deadline any channel reported, or until a channel's new work
// (a packet, a setting) or a new channel brings one earlier.
// Locks: lock_ guards the channel and capturer tables only and is never
// held while a channel or capturer works; callers get a shared_ptr and
// use it outside the lock. DeleteChannel disconnects the channel's capture
// device and stops its sending before it returns, so neither a capture
// thread nor the process thread sends through its transport afterwards.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include "engine/process_thread.h"
#include "engine/video_capturer.h"
#include "engine/video_channel.h"
#include "engine/video_engine.h"
#include "engine/video_render_module.h"

namespace tavrin::webrtc {

enum VideoInterfaceId {
  kViEBaseId, kViECodecId, kViENetworkId, kViERtpId, kViERenderId, kViECaptureId,
  kViEExternalCodecId, kViEImageProcessId, kViEInterfaceCount,
};

// Gives each sub-interface a Release of its own that counts down its own
// references.
template <class I, VideoInterfaceId kId>
class CountedVideoInterface : public I {
 public:
  int Release() final { return ReleaseVideoInterface(kId); }

 protected:
  virtual int ReleaseVideoInterface(VideoInterfaceId which) = 0;
};

class VideoEngineImpl : public VideoEngine,
                        public CountedVideoInterface<ViEBase, kViEBaseId>,
                        public CountedVideoInterface<ViECodec, kViECodecId>,
                        public CountedVideoInterface<ViENetwork, kViENetworkId>,
                        public CountedVideoInterface<ViERTP_RTCP, kViERtpId>,
                        public CountedVideoInterface<ViERender, kViERenderId>,
                        public CountedVideoInterface<ViECapture, kViECaptureId>,
                        public CountedVideoInterface<ViEExternalCodec, kViEExternalCodecId>,
                        public CountedVideoInterface<ViEImageProcess, kViEImageProcessId> {
 public:
  static constexpr int kMaxChannels = 32;
  static constexpr int kMaxReceiveOnlyChannels = 8;
  static constexpr int kMaxCaptureDevices = 16;
  static constexpr int kCaptureIdBase = 0x1001;
  static constexpr int kErrorNotInitialized = 12000;
  static constexpr int kErrorChannelNotValid = 12002;
  static constexpr int kErrorTooManyChannels = 12003;
  static constexpr int kErrorCodecNotSupported = 12101;
  static constexpr int kErrorRenderNoRenderer = 12200;
  static constexpr int kErrorRenderNoFrame = 12203;
  static constexpr int kErrorCaptureDeviceDoesNotExist = 12301;
  static constexpr int kErrorCaptureDeviceMdFailed = 12310;
  static constexpr int kErrorRtpInvalidChannel = 12600;

  VideoEngineImpl();
  ~VideoEngineImpl() override;

  void AddRef(VideoInterfaceId which) { refs_[which].fetch_add(1); }
  bool AnyInterfaceHeld() const;

  // ViEBase
  int Init() override;
  int SetVoiceEngine(VoiceEngine* voiceEngine) override;
  int CreateChannel(int& videoChannel) override;
  int CreateReceiveChannel(int& videoChannel, int originalChannel) override;
  int DeleteChannel(int videoChannel) override;
  int ConnectAudioChannel(int videoChannel, int audioChannel) override;
  int DisconnectAudioChannel(int videoChannel) override;
  int StartSend(int videoChannel) override;
  int StopSend(int videoChannel) override;
  int StartReceive(int videoChannel) override;
  int StopReceive(int videoChannel) override;
  int LastError() override { return lastError_.load(); }
  // ViECodec
  int NumberOfCodecs() const override;
  int GetCodec(unsigned char listNumber, VideoCodec& videoCodec) const override;
  int SetSendCodec(int videoChannel, const VideoCodec& videoCodec) override;
  int SetReceiveCodec(int videoChannel, const VideoCodec& videoCodec) override;
  int RegisterEncoderObserver(int videoChannel, ViEEncoderObserver& observer) override;
  int DeregisterEncoderObserver(int videoChannel) override;
  int RegisterDecoderObserver(int videoChannel, ViEDecoderObserver& observer) override;
  int DeregisterDecoderObserver(int videoChannel) override;
  // ViENetwork
  int RegisterSendTransport(int videoChannel, Transport& transport) override;
  int DeregisterSendTransport(int videoChannel) override;
  int SetMTU(int videoChannel, unsigned int mtu) override;
  int ReceivedRTPPacket(int videoChannel, const void* data, size_t len) override;
  int ReceivedRTCPPacket(int videoChannel, const void* data, size_t len) override;
  // ViERTP_RTCP
  int SetRTCPStatus(int videoChannel, ViERTCPMode mode) override;
  int SetNACKStatus(int videoChannel, bool enable) override;
  int SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) override;
  int GetRTPStatistics(int videoChannel, unsigned int& bytesSent, unsigned int& packetsSent,
                       unsigned int& bytesReceived, unsigned int& packetsReceived) const override;
  int GetChannelStatistics(int videoChannel, VideoChannelStats& stats) const override;
  int StartRTPDump(int videoChannel, const char* fileNameUTF8, RTPDirections direction) override;
  int StopRTPDump(int videoChannel, RTPDirections direction) override;
  int GetRemoteRtcpNtp(int videoChannel, uint32_t* ntpSecs, uint32_t* ntpFrac,
                       uint32_t* arrivalSecs, uint32_t* arrivalFrac,
                       uint32_t* rtpTimestamp) override;
  // ViERender
  int AddRenderer(int renderId, VideoRenderSink* window, unsigned int zOrder, float left, float top,
                  float right, float bottom) override;
  int RemoveRenderer(int renderId) override;
  int StartRender(int renderId) override;
  int StopRender(int renderId) override;
  int GetLastRenderedFrame(int renderId, I420VideoFrame& frame) override;
  // ViECapture
  int NumberOfCaptureDevices() override;
  int GetCaptureDevice(unsigned int listNumber, char* deviceNameUTF8, unsigned int deviceNameLength,
                       char* uniqueIdUTF8, unsigned int uniqueIdLength) override;
  int AllocateCaptureDevice(const char* uniqueIdUTF8, unsigned int uniqueIdLength,
                            int& captureId) override;
  int AllocateExternalCaptureDevice(int& captureId, ViEExternalCapture*& externalCapture) override;
  int ReleaseCaptureDevice(int captureId) override;
  int ConnectCaptureDevice(int captureId, int videoChannel) override;
  int DisconnectCaptureDevice(int videoChannel) override;
  int StartCapture(int captureId, const CaptureCapability& capability) override;
  int StopCapture(int captureId) override;
  int SetRotateCapturedFrames(int captureId, RotateCapturedFrame rotation) override;
  int RegisterObserver(int captureId, ViECaptureObserver& observer) override;
  int DeregisterObserver(int captureId) override;
  int EnableBrightnessAlarm(int captureId, bool enable) override;
  int EnableMDAlarm(int captureId, bool enable, float sensitivity) override;
  // ViEExternalCodec
  int RegisterExternalSendCodec(int videoChannel, unsigned char plType, VideoEncoder* encoder,
                                bool internalSource) override;
  int DeRegisterExternalSendCodec(int videoChannel, unsigned char plType) override;
  int RegisterExternalReceiveCodec(int videoChannel, unsigned char plType, VideoDecoder* decoder,
                                   bool decoderRender, int renderDelay) override;
  int DeRegisterExternalReceiveCodec(int videoChannel, unsigned char plType) override;
  // ViEImageProcess
  int DeRegisterPreRenderCallback(int videoChannel) override;
  int EnableColorEnhancement(int videoChannel, bool enable) override;

  // A channel's statistics for tests and the benchmark; false when absent.
  bool ChannelStats(int videoChannel, VideoChannelStats* stats);
  // Runs of the process thread so far (its wake-ups), for tests and the
  // benchmark.
  uint64_t ProcessRuns() const { return process_.Runs(); }

 protected:
  int ReleaseVideoInterface(VideoInterfaceId which) override;

 private:
  std::shared_ptr<VideoChannel> Channel(int videoChannel, int error) const;
  std::shared_ptr<VideoCapturer> Capturer(int captureId) const;
  int CreateChannelInternal(int& videoChannel, bool receiveOnly);
  int Fail(int error) const;
  // The process thread's job: every channel's due work; returns the
  // earliest next deadline.
  int64_t ProcessChannels();

  std::atomic<int> refs_[kViEInterfaceCount] = {};
  mutable std::atomic<int> lastError_{0};
  VideoRenderModule render_;

  mutable std::mutex lock_;
  bool initialized_ = false;
  VoiceEngine* voiceEngine_ = nullptr;
  std::map<int, std::shared_ptr<VideoChannel>> channels_;
  std::map<int, std::shared_ptr<VideoCapturer>> capturers_;
  std::map<int, int> audioChannels_;  // video channel -> voice channel
  int nextCaptureId_ = kCaptureIdBase;

  ProcessThread process_{"VideoProcess"};
};

}  // namespace tavrin::webrtc
