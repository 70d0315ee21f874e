/*
 * Runs one audio channel in both directions. Captured blocks pass through the encoder into RTP
 * packets sent on the registered transport. Received RTP is parsed, counted in receiveStats_ and
 * buffered in the jitter buffer; GetPlayout pulls each block from it through gain control, hold
 * and an optional recording file. RTCP reports are built from send and receive state, and parsed
 * RTCP updates rtcp_. Three mutexes split the state, and where they nest, sendLock_ comes before
 * receiveLock_, which comes before rtcpLock_.
 */
#include "engine/voice_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crypto_random.h"
#include "base/log_sampler.h"
#include "engine/audio_device.h"
#include "engine/rtp_packet.h"
#include "engine/trace.h"

namespace tavrin::webrtc {
namespace {

constexpr int kRedPayloadType = 127;

std::string MakeCname() { return "tavrin-" + rtc::CreateRandomString(8); }

}  // namespace

// The starting RTP timestamp is random. rtcp_ is seeded with another random value and the
// generated name.
VoiceChannel::VoiceChannel(int id)
    : id_(id),
      rtpTimestamp_(rtc::CreateRandomUint32()),
      receiveStats_(kAudioRateHz),
      rtcp_(rtc::CreateRandomUint32(), MakeCname(), kRtcpIntervalMs, kAudioRateHz) {}

VoiceChannel::~VoiceChannel() {
  // Clears transport_ under sendLock_, the lock every send path holds while it uses the transport.
  std::lock_guard<std::mutex> lock(sendLock_);
  transport_ = nullptr;
}

int VoiceChannel::SetSendCodec(const CodecInst& codec) {
  // The encoder is built before locking; if building fails, the previous codec and encoder stay in
  // use.
  auto encoder = CreateAudioEncoder(codec);
  if (!encoder) {
    ENGINE_TRACE(kTraceError, kTraceVoice, id_,
                 "SetSendCodec: %.31s pltype %d rate %d pacsize %d channels %d is not a send codec",
                 codec.plname, codec.pltype, codec.plfreq, codec.pacsize, codec.channels);
    return -1;
  }
  std::lock_guard<std::mutex> lock(sendLock_);
  encoder_ = std::move(encoder);
  sendCodec_ = codec;
  haveSendCodec_ = true;
  return 0;
}

int VoiceChannel::GetSendCodec(CodecInst* codec) const {
  std::lock_guard<std::mutex> lock(sendLock_);
  // Fails until SetSendCodec has succeeded once, and leaves `codec` untouched.
  if (!haveSendCodec_) return -1;
  *codec = sendCodec_;
  return 0;
}

int VoiceChannel::GetRecCodec(CodecInst* codec) const {
  int pt;
  {
    std::lock_guard<std::mutex> lock(receiveLock_);
    pt = jitterBuffer_.LastDecodedPayloadType();
  }
  const AcmCodecRow* row = FindRowByPayloadType(pt);
  if (row == nullptr) return -1;
  *codec = MakeCodecInst(row->payloadType, row->name, row->rateHz, row->packetSamples, row->channels,
                         row->rateBps);
  return 0;
}

void VoiceChannel::RegisterTransport(Transport* transport) {
  std::lock_guard<std::mutex> lock(sendLock_);
  transport_ = transport;
}

void VoiceChannel::StartSend() {
  std::lock_guard<std::mutex> lock(sendLock_);
  // Only a change from stopped to sending re-arms firstPacket_; a repeated StartSend leaves it as
  // it is.
  if (!sending_) firstPacket_ = true;
  sending_ = true;
}

void VoiceChannel::StopSend(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(sendLock_);
  // A BYE goes out only when the channel was sending, RTCP is on and a transport exists, so
  // stopping twice sends one BYE.
  if (sending_ && rtcpEnabled_ && transport_ != nullptr) SendRtcpLocked(nowMs, true);
  sending_ = false;
}

void VoiceChannel::SetReceiving(bool on) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  // On the change from off to on, whatever the buffer held from before is dropped, so playback
  // starts from fresh packets; SetPlaying does the same.
  if (on && !receiving_) jitterBuffer_.Flush();
  receiving_ = on;
}

void VoiceChannel::SetPlaying(bool on) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (on && !playing_) jitterBuffer_.Flush();
  playing_ = on;
}

void VoiceChannel::SetHold(bool enable, OnHoldModes mode) {
  // Hold mutes sending unless the mode is kHoldPlayOnly, and silences playout unless it is
  // kHoldSendOnly. These fields are written without a lock.
  holdMode_ = mode;
  holdEnabled_ = enable;
}

void VoiceChannel::GetHold(bool* enable, OnHoldModes* mode) const {
  *enable = holdEnabled_;
  *mode = static_cast<OnHoldModes>(holdMode_.load());
}

void VoiceChannel::SetLocalSsrc(uint32_t ssrc) {
  // Taken under rtcpLock_ because ProcessCapture reads the SSRC from rtcp_ under that lock for
  // every packet.
  std::lock_guard<std::mutex> lock(rtcpLock_);
  rtcp_.SetLocalSsrc(ssrc);
}

uint32_t VoiceChannel::LocalSsrc() const {
  std::lock_guard<std::mutex> lock(rtcpLock_);
  return rtcp_.LocalSsrc();
}

int VoiceChannel::SetRxAgc(bool enable, AgcMode mode) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  // The gain control is created on first use. If creation or SetStatus fails, -1 is returned and
  // the stored flag and mode keep their old values.
  if (!rxAgc_) rxAgc_ = ReceiveGainControl::Create();
  if (!rxAgc_ || rxAgc_->SetStatus(enable, mode) != 0) return -1;
  rxAgcEnabled_ = enable;
  rxAgcMode_ = mode;
  return 0;
}

int VoiceChannel::SetRxAgcConfig(const GainConfig& config) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (!rxAgc_) rxAgc_ = ReceiveGainControl::Create();
  if (!rxAgc_ || rxAgc_->SetConfig(config) != 0) return -1;
  rxAgcConfig_ = config;
  return 0;
}

void VoiceChannel::GetRxAgc(bool* enabled, AgcMode* mode, GainConfig* config) const {
  std::lock_guard<std::mutex> lock(receiveLock_);
  *enabled = rxAgcEnabled_;
  *mode = rxAgcMode_;
  *config = rxAgcConfig_;
}

int VoiceChannel::StartRecordingPlayout(const std::string& path) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  return playoutFile_.Open(path) ? 0 : -1;
}

void VoiceChannel::StopRecordingPlayout() {
  std::lock_guard<std::mutex> lock(receiveLock_);
  playoutFile_.Close();
}

// Per-packet drops are traced once per payload type (and kind), so a stream
// of them cannot flood the trace.
void VoiceChannel::TraceDrop(const char* what, int payloadType) {
  // Runs with receiveLock_ held, which guards droppedPackets_ and loggedTypes_. Every drop is
  // counted, but only the first drop for each key is traced.
  ++droppedPackets_;
  if (!loggedTypes_.insert(payloadType).second) return;
  ENGINE_TRACE(kTraceWarning, kTraceVoice, id_, "received packet dropped: %s (payload type %d)", what,
               payloadType);
}

int VoiceChannel::ReceivedRtp(const uint8_t* data, size_t len, int64_t nowMs) {
  RtpPacketView packet;
  const RtpParseResult parsed = ParseRtpPacket(data, len, &packet);
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (parsed != RtpParseResult::kOk) {
    // All parse failures share key -1, so only the first parse failure of any kind is traced.
    TraceDrop(RtpParseResultName(parsed), -1);
    return -1;
  }
  if (!receiving_) {
    // Packets that arrive while not receiving are counted as dropped, but they are neither traced
    // nor added to the receive statistics.
    ++droppedPackets_;
    return -1;
  }
  const RtpHeader& h = packet.header;
  receiveStats_.OnPacket(h.ssrc, h.sequenceNumber, h.timestamp, len, packet.payloadLength, nowMs);
  if (!playing_) return 0;  // counted, not buffered: nothing would play it
  switch (jitterBuffer_.InsertPacket(h, packet.payload, packet.payloadLength, nowMs)) {
    case AudioJitterBuffer::InsertResult::kOk:
    // A duplicate is accepted silently, as a success.
    case AudioJitterBuffer::InsertResult::kDuplicate:
      return 0;
    case AudioJitterBuffer::InsertResult::kRefusedCodec:
      if (h.payloadType == kRedPayloadType)
        TraceDrop("RED without a supported primary payload", h.payloadType);
      else
        TraceDrop("no decoder for this payload type", h.payloadType);
      return -1;
    case AudioJitterBuffer::InsertResult::kBadPayload:
      // The key is 1000 plus the payload type, so a bad payload is traced even after a codec
      // refusal for the same type; e.g. payload type 0 uses keys 0 and 1000.
      TraceDrop(h.payloadType == kRedPayloadType ? "malformed RED payload" : "empty or oversized payload",
                1000 + h.payloadType);
      return -1;
    case AudioJitterBuffer::InsertResult::kLate:
      ++droppedPackets_;
      return -1;
  }
  return -1;
}

int VoiceChannel::ReceivedRtcp(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(rtcpLock_);
  RtcpCompound parsed;
  const RtcpParseResult result = rtcp_.OnRtcpPacket(data, len, NtpNow(), &parsed);
  if (result != RtcpParseResult::kOk) {
    static LogSampler droppedLog;  // a sender can make every packet one of these
    ENGINE_TRACE_SAMPLED(droppedLog, kTraceWarning, kTraceVoice, id_, "received RTCP dropped: %s",
                         RtcpParseResultName(result));
    return -1;
  }
  ++rtcpReceived_;
  return 0;
}

void VoiceChannel::ProcessCapture(const int16_t* block, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(sendLock_);
  const bool hold = holdEnabled_ && holdMode_ != kHoldPlayOnly;
  if (!sending_ || hold || !encoder_) {
    // The RTP clock advances by one block even when nothing is sent, so after a stop or a hold the
    // timestamps still reflect elapsed capture time.
    rtpTimestamp_ += kAudioBlockSamples;
    return;
  }
  int16_t input[2 * kAudioBlockSamples];
  const int channels = encoder_->NumChannels();
  // The mono block is copied into each encoder channel, interleaved, or replaced by zeros when
  // muted; input has room for two channels.
  for (size_t i = 0; i < kAudioBlockSamples; ++i)
    for (int c = 0; c < channels; ++c) input[i * channels + c] = mute_ ? int16_t{0} : block[i];
  std::vector<uint8_t> payload(encoder_->MaxEncodedBytes());
  const AudioEncoder::EncodedInfo info =
      encoder_->Encode(rtpTimestamp_, input, payload.size(), payload.data());
  rtpTimestamp_ += kAudioBlockSamples;
  // No packet is built when the encoder emits nothing. Otherwise the packet carries
  // info.encodedTimestamp, not rtpTimestamp_, which has already moved past this block.
  if (info.encodedBytes == 0) return;
  uint32_t ssrc;
  {
    // rtcpLock_ nests inside sendLock_ here. The sent-data accounting is updated before the
    // transport is checked.
    std::lock_guard<std::mutex> rtcpLock(rtcpLock_);
    ssrc = rtcp_.LocalSsrc();
    rtcp_.OnRtpSent(info.encodedBytes, info.encodedTimestamp, nowMs);
  }
  const auto packet = rtpSender_.Build(ssrc, static_cast<uint8_t>(info.payloadType), firstPacket_,
                                       info.encodedTimestamp, payload.data(), info.encodedBytes);
  // Cleared only once a packet has been built, so blocks that yield no output leave the flag set
  // for the next packet.
  firstPacket_ = false;
  if (transport_ != nullptr) transport_->SendPacket(id_, packet.data(), static_cast<int>(packet.size()));
}

bool VoiceChannel::GetPlayout(int16_t* block) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  if (!playing_) {
    std::fill(block, block + kAudioBlockSamples, int16_t{0});
    return false;
  }
  // Order matters: gain control sees the decoded audio, hold then silences it, and the file
  // records exactly what is played, silence included.
  jitterBuffer_.GetAudio(block);
  if (rxAgc_ && rxAgcEnabled_) rxAgc_->Process(block);
  if (holdEnabled_ && holdMode_ != kHoldSendOnly) std::fill(block, block + kAudioBlockSamples, int16_t{0});
  if (playoutFile_.IsOpen()) playoutFile_.Write(block, kAudioBlockSamples);
  return true;
}

void VoiceChannel::ProcessRtcp(int64_t nowMs) {
  // rtcpEnabled_ is read before any lock is taken. sendLock_ stays held from the transport check
  // through the send, while rtcpLock_ is held only for the due check and is taken again inside
  // SendRtcpLocked.
  if (!rtcpEnabled_) return;
  std::lock_guard<std::mutex> lock(sendLock_);
  if (transport_ == nullptr) return;
  {
    std::lock_guard<std::mutex> rtcpLock(rtcpLock_);
    if (!rtcp_.ReportDue(nowMs)) return;
  }
  SendRtcpLocked(nowMs, false);
}

void VoiceChannel::SendRtcpLocked(int64_t nowMs, bool bye) {
  // The caller holds sendLock_ and has checked that transport_ is non-null; both callers do.
  std::vector<uint8_t> packet;
  {
    std::lock_guard<std::mutex> receiveLock(receiveLock_);
    std::lock_guard<std::mutex> rtcpLock(rtcpLock_);
    // Receive statistics are passed only once a source has been seen; otherwise the report is
    // built without them.
    RtpReceiveStatistics* stats = receiveStats_.HasSource() ? &receiveStats_ : nullptr;
    packet = bye ? rtcp_.BuildBye(nowMs, NtpNow(), sending_, stats)
                 : rtcp_.BuildReport(nowMs, NtpNow(), sending_, stats);
  }
  ++rtcpSent_;
  transport_->SendRTCPPacket(id_, packet.data(), static_cast<int>(packet.size()));
}

VoiceChannelStats VoiceChannel::Stats() const {
  // The three locks are taken one after another and never nested, so each group of fields is
  // consistent within itself but not with the other groups.
  VoiceChannelStats s;
  {
    std::lock_guard<std::mutex> lock(sendLock_);
    s.packetsSent = rtpSender_.PacketsSent();
    s.bytesSent = rtpSender_.BytesSent();
    s.rtcpSent = rtcpSent_;
  }
  {
    std::lock_guard<std::mutex> lock(receiveLock_);
    s.packetsReceived = receiveStats_.ReceivedPackets();
    s.bytesReceived = receiveStats_.ReceivedBytes();
    s.packetsLost = receiveStats_.CumulativeLost();
    s.jitterSamples = receiveStats_.Jitter();
    s.droppedPackets = droppedPackets_;
    const auto jb = jitterBuffer_.GetStats();
    s.decodedSamples = jb.decodedSamples;
    s.concealedSamples = jb.concealedSamples;
    s.targetDelayMs = jb.targetDelayMs;
    s.currentDelayMs = jb.currentDelayMs;
  }
  std::lock_guard<std::mutex> lock(rtcpLock_);
  s.rtcpReceived = rtcpReceived_;
  s.rttMs = rtcp_.RttMs();
  s.haveRemoteSr = rtcp_.HasRemoteSr();
  s.remoteSrNtpSeconds = rtcp_.LastRemoteSrNtp().seconds;
  s.remoteSrNtpFraction = rtcp_.LastRemoteSrNtp().fraction;
  return s;
}

}  // namespace tavrin::webrtc
