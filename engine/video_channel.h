// One video channel of the engine: the sending half (external encoder, H.264
// packetizer at the channel's MTU, RTP sender with a retransmission history
// for NACKs, whose resends take at most half the media rate), the receiving half (VideoReceiver), and the RTCP session they
// share (compound reports about once a second, NACK and PLI feedback, the
// last sender report's NTP time).
// Locks: lock_ guards all channel state; transportLock_ (recursive, so a
// loopback transport may feed a packet straight back in) guards the
// transport and is held only while packets go out, never together with
// lock_. Packets are built under lock_ and sent after it is released, so a
// transport may call into any channel. The encoder's and decoder's
// callbacks run inside Encode and Decode, which the channel calls under
// lock_; an internal-source encoder that calls back at another time has its
// output sent at once.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "engine/frame_rate_limiter.h"
#include "engine/retransmission_budget.h"
#include "engine/rtcp_session.h"
#include "engine/rtp_sender.h"
#include "engine/rtp_transport.h"
#include "engine/video_codec_interface.h"
#include "engine/video_engine.h"
#include "engine/video_receiver.h"
#include "engine/video_render_module.h"
#include "engine/video_rtp_dump.h"

namespace tavrin::webrtc {

class VideoChannel : private EncodedImageCallback, private DecodedImageCallback {
 public:
  static constexpr unsigned kDefaultMtu = 1400;
  static constexpr unsigned kMinMtu = 100;
  static constexpr unsigned kMaxMtu = 1500;
  static constexpr int kRtcpIntervalMs = 1000;
  static constexpr size_t kHistorySize = 1024;
  static constexpr int64_t kMinPliIntervalMs = 300;
  // While no key frame came, the request is repeated this often.
  static constexpr int64_t kKeyFrameRepeatMs = 2 * kMinPliIntervalMs;
  static constexpr int64_t kRateWindowMs = 1000;
  // Process has nothing to do until a packet or a call brings work.
  static constexpr int64_t kNoDeadline = INT64_MAX;
  // Resend spacing of one packet: the round trip, within these bounds.
  static constexpr int64_t kDefaultResendIntervalMs = 100;  // no round trip measured yet
  static constexpr int64_t kMinResendIntervalMs = 5;

  VideoChannel(int id, bool receiveOnly, VideoRenderModule* render);
  ~VideoChannel() override;
  VideoChannel(const VideoChannel&) = delete;
  VideoChannel& operator=(const VideoChannel&) = delete;

  // Told (outside the channel's locks) when a call or a packet brings
  // Process's next deadline to `dueMs`, so the engine's process thread can
  // sleep until the earliest deadline of all channels. Set before the
  // channel is shared with other threads.
  using ProcessWaker = std::function<void(int64_t dueMs)>;
  void SetProcessWaker(ProcessWaker waker) { waker_ = std::move(waker); }

  int id() const { return id_; }
  bool receiveOnly() const { return receiveOnly_; }

  int RegisterSendTransport(Transport* transport);
  int DeregisterSendTransport();
  int SetMtu(unsigned mtu);
  int StartSend();
  int StopSend();
  int StartReceive();
  int StopReceive();
  // Stops sending (with a BYE) and drops the transport.
  void Shutdown();

  int SetSendCodec(const VideoCodec& codec);
  int SetReceiveCodec(const VideoCodec& codec);
  int RegisterExternalEncoder(uint8_t payloadType, VideoEncoder* encoder);
  int DeregisterExternalEncoder(uint8_t payloadType);
  int RegisterExternalDecoder(uint8_t payloadType, VideoDecoder* decoder);
  int DeregisterExternalDecoder(uint8_t payloadType);
  void SetEncoderObserver(ViEEncoderObserver* observer);
  void SetDecoderObserver(ViEDecoderObserver* observer);

  int SetRtcpMode(ViERTCPMode mode);
  int SetNackStatus(bool enable);
  int SetKeyFrameRequestMethod(ViEKeyFrameRequestMethod method);
  int StartRtpDump(const std::string& path);
  int StopRtpDump();

  int ReceivedRtpPacket(const uint8_t* data, size_t len);
  int ReceivedRtcpPacket(const uint8_t* data, size_t len);
  // Reports, NACKs, key-frame requests, decode deadlines and rate reports
  // that are due; called by the engine's process thread. Returns when it
  // next has something to do (clock milliseconds), or kNoDeadline.
  int64_t Process();
  // A captured frame for the encoder.
  void DeliverFrame(const I420VideoFrame& frame);

  VideoChannelStats Stats();
  int GetRemoteRtcpNtp(uint32_t* ntpSecs, uint32_t* ntpFrac, uint32_t* arrivalSecs,
                       uint32_t* arrivalFrac, uint32_t* rtpTimestamp);
  uint32_t LocalSsrc();

 private:
  struct Outgoing {
    std::vector<uint8_t> data;
    bool rtcp = false;
  };
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation) override;
  int32_t Decoded(I420VideoFrame& frame) override;
  void PacketizeLocked(const EncodedImage& image, int64_t nowMs);
  void SendPendingLocked(int64_t nowMs);
  void ResendLocked(const std::vector<RtcpNack>& nacks, int64_t nowMs);
  // RTP bytes sent, first copies and resends.
  uint64_t SentBytesLocked() const;
  void RtcpFeedbackLocked(const std::vector<uint16_t>& nacks, bool pli, int64_t nowMs);
  void RequestKeyFrameLocked(int64_t nowMs);
  // The earliest time Process has work: the deadlines of the RTCP session,
  // the jitter buffer and its NACK list, the key-frame repeat and the rate
  // window.
  int64_t NextProcessMsLocked(int64_t nowMs);
  void Wake(int64_t dueMs) const {
    if (waker_ && dueMs != kNoDeadline) waker_(dueMs);
  }
  void Flush(std::vector<Outgoing>& out);

  const int id_;
  const bool receiveOnly_;
  VideoRenderModule* const render_;

  std::mutex lock_;
  // Held while the rate reports run (outside lock_) and while an observer
  // is replaced; taken before lock_, never after it.
  std::mutex rateCallLock_;
  bool sending_ = false;
  bool receiving_ = false;
  unsigned mtu_ = kDefaultMtu;
  VideoCodec sendCodec_;
  bool haveSendCodec_ = false;
  FrameRateLimiter rateLimiter_;  // the send codec's maximum frame rate
  uint8_t sendPayloadType_ = 96;
  VideoEncoder* encoder_ = nullptr;
  bool encoderInited_ = false;
  bool keyFrameRequested_ = false;
  RtpSender rtpSender_;
  uint32_t ssrc_;
  std::vector<std::vector<uint8_t>> history_;
  std::vector<int64_t> resentAtMs_;  // per history slot; -1: not resent
  uint64_t resentBytes_ = 0;
  RetransmissionBudget resendBudget_;  // resends within half the media rate
  std::vector<std::vector<uint8_t>> pendingPayloads_;
  uint32_t pendingTimestamp_ = 0;
  VideoReceiver receiver_;
  VideoDecoder* decoder_ = nullptr;
  bool decoderInited_ = false;
  ViERTCPMode rtcpMode_ = kRtcpCompound_RFC4585;
  ViEKeyFrameRequestMethod keyFrameMethod_ = kViEKeyFrameRequestPliRtcp;
  bool nackEnabled_ = false;
  RtcpSession rtcp_;
  NtpTime remoteSrArrival_;
  int64_t lastPliMs_ = -1;
  int64_t lastKeyFrameRepeatMs_ = -1;  // Process's last repeated request
  VideoRtpDump dump_;
  ViEEncoderObserver* encoderObserver_ = nullptr;
  ViEDecoderObserver* decoderObserver_ = nullptr;
  int decodedWidth_ = 0;
  int decodedHeight_ = 0;
  int64_t rateWindowStartMs_ = -1;
  uint64_t rateFramesSent_ = 0;
  uint64_t rateFramesDecoded_ = 0;
  uint64_t rateBytesSentStart_ = 0;
  uint64_t rateBytesReceivedStart_ = 0;
  VideoChannelStats counters_;
  std::vector<Outgoing> outbox_;
  ProcessWaker waker_;

  std::recursive_mutex transportLock_;
  Transport* transport_ = nullptr;
};

}  // namespace tavrin::webrtc
