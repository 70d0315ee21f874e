// One voice channel: the send side (10-ms blocks into the send codec, RTP
// packets to the registered transport), the receive side (RTP validated into
// the jitter buffer, playout through the receive gain control) and its RTCP
// session. Locks, always taken in this order: sendLock_ (encoder, RTP send
// state, transport), receiveLock_ (jitter buffer, receive statistics, gain
// control, playout file), rtcpLock_ (RTCP session). The transport is called
// with sendLock_ held, so once StopSend, DeRegisterTransport or the
// destructor returns no call into the old transport is running or will run;
// a loopback transport re-entering ReceivedRtp/ReceivedRtcp takes only the
// later locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/audio_codec_table.h"
#include "engine/audio_jitter_buffer.h"
#include "engine/audio_processing.h"
#include "engine/audio_wav_file.h"
#include "engine/rtcp_session.h"
#include "engine/rtp_receive_statistics.h"
#include "engine/rtp_sender.h"
#include "engine/rtp_transport.h"
#include "engine/voice_engine.h"

namespace tavrin::webrtc {

class VoiceChannel {
 public:
  static constexpr int kRtcpIntervalMs = 5000;

  explicit VoiceChannel(int id);
  ~VoiceChannel();

  int Id() const { return id_; }

  int SetSendCodec(const CodecInst& codec);
  int GetSendCodec(CodecInst* codec) const;
  int GetRecCodec(CodecInst* codec) const;
  void RegisterTransport(Transport* transport);

  void StartSend();
  // Sends a BYE (RTCP on, was sending) and stops; `nowMs` on the device clock.
  void StopSend(int64_t nowMs);
  void SetReceiving(bool on);
  void SetPlaying(bool on);
  bool Sending() const { return sending_.load(); }
  bool Playing() const { return playing_.load(); }
  void SetHold(bool enable, OnHoldModes mode);
  void GetHold(bool* enable, OnHoldModes* mode) const;
  void SetMute(bool mute) { mute_ = mute; }
  bool Muted() const { return mute_.load(); }
  void SetRtcp(bool enable) { rtcpEnabled_ = enable; }
  bool RtcpEnabled() const { return rtcpEnabled_.load(); }
  void SetLocalSsrc(uint32_t ssrc);
  uint32_t LocalSsrc() const;

  int SetRxAgc(bool enable, AgcMode mode);
  int SetRxAgcConfig(const GainConfig& config);
  void GetRxAgc(bool* enabled, AgcMode* mode, GainConfig* config) const;

  int StartRecordingPlayout(const std::string& path);
  void StopRecordingPlayout();

  // Network side: 0 when taken, -1 when dropped.
  int ReceivedRtp(const uint8_t* data, size_t len, int64_t nowMs);
  int ReceivedRtcp(const uint8_t* data, size_t len);

  // Audio side, from the device threads.
  void ProcessCapture(const int16_t* block, int64_t nowMs);
  // 10 ms of this channel's playout; false (and silence) when not playing.
  bool GetPlayout(int16_t* block);
  // Sends the regular RTCP report when due.
  void ProcessRtcp(int64_t nowMs);

  VoiceChannelStats Stats() const;

 private:
  void SendRtcpLocked(int64_t nowMs, bool bye);
  void TraceDrop(const char* what, int payloadType);

  const int id_;

  mutable std::mutex sendLock_;  // encoder_, sendCodec_, RTP state, transport_
  std::unique_ptr<AudioEncoder> encoder_;
  CodecInst sendCodec_;
  bool haveSendCodec_ = false;
  Transport* transport_ = nullptr;
  RtpSender rtpSender_;
  uint32_t rtpTimestamp_;
  bool firstPacket_ = true;
  uint64_t rtcpSent_ = 0;

  mutable std::mutex receiveLock_;  // jitter buffer, statistics, gain control, file, logged types
  AudioJitterBuffer jitterBuffer_;
  RtpReceiveStatistics receiveStats_;
  std::unique_ptr<ReceiveGainControl> rxAgc_;
  bool rxAgcEnabled_ = false;
  AgcMode rxAgcMode_ = AgcMode::kAdaptiveDigital;
  GainConfig rxAgcConfig_;
  WavWriter playoutFile_;
  std::set<int> loggedTypes_;
  uint64_t droppedPackets_ = 0;

  mutable std::mutex rtcpLock_;  // rtcp_
  RtcpSession rtcp_;
  uint64_t rtcpReceived_ = 0;

  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> holdEnabled_{false};
  std::atomic<int> holdMode_{kHoldSendAndPlay};
  std::atomic<bool> mute_{false};
  std::atomic<bool> rtcpEnabled_{true};
};

}  // namespace tavrin::webrtc
