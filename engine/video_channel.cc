/*
 * Implements one video channel: captured frames pass a frame-rate limiter and go to an external
 * encoder. The encoded output is split into H.264 RTP packets, each kept in a history ring so
 * NACKed packets can be resent. Received RTP goes to the VideoReceiver, and received RTCP is
 * parsed for NACKs, PLIs and sender reports. Every entry point works under lock_ and queues
 * packets in outbox_, then swaps them out, sends them with Flush under transportLock_ after lock_
 * is released, and tells the waker when Process next has work. Process, called by the engine's
 * process thread, runs the receiver's deadlines, key-frame repeats, repeated NACKs, periodic RTCP
 * reports and the once-a-second rate reports.
 */
#include "engine/video_channel.h"
#include <algorithm>
#include <optional>
#include <random>
#include "base/clock.h"
#include "base/log_sampler.h"
#include "engine/h264_packetizer.h"
#include "engine/trace.h"
#include "engine/video_codec_database.h"

namespace tavrin::webrtc {

namespace {

// Draws from std::random_device until the value is nonzero, so zero is never chosen as the SSRC.
uint32_t RandomSsrc() {
  std::random_device device;
  uint32_t ssrc = 0;
  while (ssrc == 0) ssrc = device();
  return ssrc;
}

int64_t NowMs() { return rtc::TimeMillis(); }

// The channel whose DeliverFrame is inside its encoder's Encode on this
// thread: its callbacks then run under that channel's lock.
thread_local const VideoChannel* tlsEncodingChannel = nullptr;

}  // namespace

// history_ gets kHistorySize (1024) empty slots and resentAtMs_ one -1 per slot. rtcp_ is built
// from ssrc_, which works because ssrc_ is declared before rtcp_ in the class. For id 3 the name
// is "video3@tavrin", and 90000 matches the captureMs * 90 timestamps set in DeliverFrame.
VideoChannel::VideoChannel(int id, bool receiveOnly, VideoRenderModule* render)
    : id_(id),
      receiveOnly_(receiveOnly),
      render_(render),
      ssrc_(RandomSsrc()),
      history_(kHistorySize),
      resentAtMs_(kHistorySize, -1),
      receiver_(id),
      rtcp_(ssrc_, "video" + std::to_string(id) + "@tavrin", kRtcpIntervalMs, 90000) {}

// Through Shutdown, a channel that is still sending queues and flushes its BYE before the
// transport is dropped.
VideoChannel::~VideoChannel() { Shutdown(); }

int VideoChannel::RegisterSendTransport(Transport* transport) {
  std::lock_guard<std::recursive_mutex> guard(transportLock_);
  // A second transport is refused rather than replacing the first; DeregisterSendTransport must
  // come first.
  if (transport_ != nullptr) {
    ENGINE_TRACE(kTraceError, kTraceVideo, id_, "a send transport is already registered");
    return -1;
  }
  transport_ = transport;
  return 0;
}

int VideoChannel::DeregisterSendTransport() {
  {
    // lock_ is released before transportLock_ is taken, because the two are never held together.
    std::lock_guard<std::mutex> guard(lock_);
    if (sending_) {
      ENGINE_TRACE(kTraceError, kTraceVideo, id_, "transport still in use: the channel is sending");
      return -1;
    }
  }
  std::lock_guard<std::recursive_mutex> guard(transportLock_);
  transport_ = nullptr;
  return 0;
}

int VideoChannel::SetMtu(unsigned mtu) {
  // The range is checked before locking: 1400 passes, 99 and 1501 fail. An encoder that is already
  // initialised is not re-initialised with the new payload size here.
  if (mtu < kMinMtu || mtu > kMaxMtu) {
    ENGINE_TRACE(kTraceError, kTraceVideo, id_, "MTU %u outside %u..%u", mtu, kMinMtu, kMaxMtu);
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  mtu_ = mtu;
  return 0;
}

int VideoChannel::StartSend() {
  // A receive-only channel never sends. A missing transport fails the call before any state
  // changes.
  if (receiveOnly_) return -1;
  {
    std::lock_guard<std::recursive_mutex> guard(transportLock_);
    if (transport_ == nullptr) {
      ENGINE_TRACE(kTraceError, kTraceVideo, id_, "StartSend without a send transport");
      return -1;
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A repeated StartSend returns 0 without asking for another key frame.
    if (sending_) return 0;
    sending_ = true;
    // The first frame admitted after the start is encoded as a key frame.
    keyFrameRequested_ = true;
  }
  Wake(NowMs());  // reports start
  return 0;
}

int VideoChannel::StopSend() {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!sending_) return 0;
    // The BYE is queued while sending_ is still true and goes out through the transport after
    // lock_ is released. With RTCP off, sending just stops.
    if (rtcpMode_ != kRtcpNone)
      outbox_.push_back({rtcp_.BuildBye(NowMs(), NtpNow(), true, &receiver_.statistics()), true});
    sending_ = false;
    out.swap(outbox_);
  }
  Flush(out);
  return 0;
}

int VideoChannel::StartReceive() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    receiving_ = true;
  }
  // Waking at once lets Process compute the receive deadlines right away.
  Wake(NowMs());
  return 0;
}

int VideoChannel::StopReceive() {
  std::lock_guard<std::mutex> guard(lock_);
  // After this, ReceivedRtpPacket returns -1 without dumping or parsing.
  receiving_ = false;
  return 0;
}

void VideoChannel::Shutdown() {
  // StopSend flushes its BYE before the transport is cleared, so the BYE still goes out.
  StopSend();
  std::lock_guard<std::recursive_mutex> guard(transportLock_);
  transport_ = nullptr;
}

int VideoChannel::SetSendCodec(const VideoCodec& codec) {
  // VP8 gets an explanatory trace; any other non-H.264 type, or a zero width or height, fails
  // silently.
  if (codec.codecType == kVideoCodecVP8) {
    ENGINE_TRACE(kTraceError, kTraceVideo, id_,
                 "VP8 is not supported by this engine: send H.264 (payload type %u)",
                 VCMCodecDataBase::kH264PayloadType);
    return -1;
  }
  if (codec.codecType != kVideoCodecH264 || codec.width == 0 || codec.height == 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  sendCodec_ = codec;
  haveSendCodec_ = true;
  sendPayloadType_ = codec.plType;
  rateLimiter_.SetMaxFramerate(codec.maxFramerate);
  // With no encoder yet, the codec is only stored, and RegisterExternalEncoder initialises with it
  // later.
  if (encoder_ != nullptr) {
    encoderInited_ = encoder_->InitEncode(&sendCodec_, 1, mtu_ - kRtpHeaderSize) == 0;
    if (!encoderInited_) ENGINE_TRACE(kTraceError, kTraceVideo, id_, "encoder refused the send codec");
  }
  // Returns 0 when no encoder is registered or InitEncode succeeded, and -1 only when a registered
  // encoder refused.
  return encoderInited_ || encoder_ == nullptr ? 0 : -1;
}

int VideoChannel::SetReceiveCodec(const VideoCodec& codec) {
  if (codec.codecType == kVideoCodecVP8) {
    ENGINE_TRACE(kTraceError, kTraceVideo, id_,
                 "VP8 is not supported by this engine: only H.264 (payload type %u) is received",
                 VCMCodecDataBase::kH264PayloadType);
    return -1;
  }
  if (codec.codecType != kVideoCodecH264) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // Only a registered decoder that is not yet initialised is initialised here. Otherwise just the
  // type check applies and the codec is not stored.
  if (decoder_ != nullptr && !decoderInited_) {
    decoderInited_ = decoder_->InitDecode(&codec, 1) == 0;
    if (!decoderInited_) return -1;
  }
  return 0;
}

int VideoChannel::RegisterExternalEncoder(uint8_t payloadType, VideoEncoder* encoder) {
  if (encoder == nullptr || receiveOnly_) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // Only one encoder at a time; a second registration fails until the first is deregistered.
  if (encoder_ != nullptr) return -1;
  encoder_ = encoder;
  sendPayloadType_ = payloadType;
  encoder_->RegisterEncodeCompleteCallback(this);
  // Without a send codec, initialisation waits for the first DeliverFrame, which builds one from
  // the frame's size. A failed InitEncode still returns 0 and is retried on the next frame.
  if (haveSendCodec_) encoderInited_ = encoder_->InitEncode(&sendCodec_, 1, mtu_ - kRtpHeaderSize) == 0;
  return 0;
}

int VideoChannel::DeregisterExternalEncoder(uint8_t payloadType) {
  std::lock_guard<std::mutex> guard(lock_);
  // SetSendCodec overwrites sendPayloadType_ with codec.plType, so deregistration must name that
  // value, not necessarily the one given at registration.
  if (encoder_ == nullptr || payloadType != sendPayloadType_) return -1;
  encoder_->RegisterEncodeCompleteCallback(nullptr);
  encoder_ = nullptr;
  encoderInited_ = false;
  return 0;
}

int VideoChannel::RegisterExternalDecoder(uint8_t payloadType, VideoDecoder* decoder) {
  if (decoder == nullptr) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  if (decoder_ != nullptr) return -1;
  VideoCodec settings;
  VCMCodecDataBase::Codec(kVideoCodecH264, &settings);
  settings.plType = payloadType;
  // The decoder must initialise with the default H.264 settings under the given payload type
  // before it is accepted. On failure nothing is registered.
  decoderInited_ = decoder->InitDecode(&settings, 1) == 0;
  if (!decoderInited_) {
    ENGINE_TRACE(kTraceError, kTraceVideo, id_, "external decoder failed to initialise");
    return -1;
  }
  decoder->RegisterDecodeCompleteCallback(this);
  decoder_ = decoder;
  receiver_.SetDecoder(payloadType, decoder);
  return 0;
}

int VideoChannel::DeregisterExternalDecoder(uint8_t payloadType) {
  std::lock_guard<std::mutex> guard(lock_);
  if (decoder_ == nullptr) return -1;
  (void)payloadType;
  decoder_->RegisterDecodeCompleteCallback(nullptr);
  decoder_ = nullptr;
  decoderInited_ = false;
  receiver_.SetDecoder(0, nullptr);
  return 0;
}

// rateCallLock_ first: a rate report in progress ends before the old
// observer is let go.
void VideoChannel::SetEncoderObserver(ViEEncoderObserver* observer) {
  std::lock_guard<std::mutex> calls(rateCallLock_);
  std::lock_guard<std::mutex> guard(lock_);
  encoderObserver_ = observer;
}

void VideoChannel::SetDecoderObserver(ViEDecoderObserver* observer) {
  // Same lock order as SetEncoderObserver, so a rate report in progress finishes before the old
  // decoder observer is let go.
  std::lock_guard<std::mutex> calls(rateCallLock_);
  std::lock_guard<std::mutex> guard(lock_);
  decoderObserver_ = observer;
}

int VideoChannel::SetRtcpMode(ViERTCPMode mode) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    rtcpMode_ = mode;
  }
  // The mode changes which report and NACK deadlines NextProcessMsLocked counts, so the process
  // thread is woken to recompute them.
  Wake(NowMs());
  return 0;
}

int VideoChannel::SetNackStatus(bool enable) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    nackEnabled_ = enable;
    // The receiver also switches its NACK mode; the wake lets Process pick up the new NACK
    // deadlines.
    receiver_.SetNackMode(enable);
  }
  Wake(NowMs());
  return 0;
}

int VideoChannel::SetKeyFrameRequestMethod(ViEKeyFrameRequestMethod method) {
  std::lock_guard<std::mutex> guard(lock_);
  keyFrameMethod_ = method;
  return 0;
}

int VideoChannel::StartRtpDump(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  // The dump records both directions, and RTP is written before parsing, so even packets the
  // receiver rejects are recorded.
  return dump_.Start(path, NowMs()) ? 0 : -1;
}

int VideoChannel::StopRtpDump() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!dump_.active()) return -1;
  dump_.Stop();
  return 0;
}

int VideoChannel::ReceivedRtpPacket(const uint8_t* data, size_t len) {
  std::vector<Outgoing> out;
  int result = 0;
  int64_t due = kNoDeadline;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!receiving_) return -1;
    const int64_t now = NowMs();
    dump_.Write(data, len, false, now);
    // Returns 0 only for an accepted packet. NACK and key-frame feedback below still run for a
    // rejected one.
    result = receiver_.IncomingPacket(data, len, now, rtcp_.RttMs()) == VideoReceiver::kAccepted ? 0 : -1;
    if (nackEnabled_ && rtcpMode_ != kRtcpNone) {
      // Ask for a new gap at once; repeats wait for Process.
      RtcpFeedbackLocked(receiver_.NackList(now, rtcp_.RttMs()), false, now);
    }
    // A key-frame request raised by the receiver is served right away rather than waiting for
    // Process.
    if (receiver_.TakeKeyFrameRequest()) RequestKeyFrameLocked(now);
    due = NextProcessMsLocked(now);
    out.swap(outbox_);
  }
  Flush(out);
  Wake(due);  // a frame now waiting for repairs, a gap to ask for again
  return result;
}

int VideoChannel::ReceivedRtcpPacket(const uint8_t* data, size_t len) {
  std::vector<Outgoing> out;
  int64_t due = kNoDeadline;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = NowMs();
    // Dumped before the mode check, so RTCP is recorded even when RTCP is off, which returns 0
    // without parsing.
    dump_.Write(data, len, true, now);
    if (rtcpMode_ == kRtcpNone) return 0;
    RtcpCompound parsed;
    const NtpTime ntpNow = NtpNow();
    const RtcpParseResult result = rtcp_.OnRtcpPacket(data, len, ntpNow, &parsed);
    if (result != RtcpParseResult::kOk) {
      static LogSampler droppedLog;  // a sender can make every packet one of these
      ENGINE_TRACE_SAMPLED(droppedLog, kTraceWarning, kTraceVideo, id_, "received RTCP dropped: %s",
                           RtcpParseResultName(result));
      return -1;
    }
    // The arrival time in local NTP time is kept for GetRemoteRtcpNtp alongside the remote
    // report's own timestamps.
    if (!parsed.senderReports.empty()) remoteSrArrival_ = ntpNow;
    ResendLocked(parsed.nacks, now);
    for (const RtcpPli& pli : parsed.plis) {
      // PLIs for other SSRCs are ignored. Ours set keyFrameRequested_, so the next frame the
      // limiter admits is encoded as a key frame.
      if (pli.mediaSsrc != ssrc_) continue;
      ++counters_.plisReceived;
      keyFrameRequested_ = true;
    }
    due = NextProcessMsLocked(now);  // a new round trip moves the repeat and wait times
    out.swap(outbox_);
  }
  Flush(out);
  Wake(due);
  return 0;
}

// A packet goes out again at most once per round trip (a NACK repeating a
// number, or several NACKs for it before the resend can have arrived, get
// one copy), one datagram makes at most so many packets go out, and resends
// stay within the budget tied to the media rate: what a NACK asks beyond it
// is counted and ignored, so NACKs naming the whole history again and again
// cannot multiply the sent bytes.
void VideoChannel::ResendLocked(const std::vector<RtcpNack>& nacks, int64_t nowMs) {
  const int64_t rtt = rtcp_.RttMs();
  // Spacing examples: no round trip yet (-1) gives 100 ms, a 2 ms round trip gives 5 ms, and an 80
  // ms round trip gives 80 ms.
  const int64_t interval = rtt < 0 ? kDefaultResendIntervalMs : std::max(rtt, kMinResendIntervalMs);
  size_t datagramLeft = kRtcpMaxNackSequenceNumbers;
  bool overBudget = false;
  for (const RtcpNack& nack : nacks) {
    if (nack.mediaSsrc != ssrc_) continue;
    for (uint16_t seq : nack.sequenceNumbers) {
      // Once the per-datagram cap is used up, the remaining numbers are dropped and not counted as
      // refused.
      if (datagramLeft == 0) return;
      const size_t slot = seq % kHistorySize;
      const std::vector<uint8_t>& stored = history_[slot];
      // Sequence numbers 5 and 1029 share slot 5. Bytes 2-3 of the stored RTP header must equal
      // seq, so a number never sent or overwritten by a newer packet is skipped.
      if (stored.size() < kRtpHeaderSize || ((static_cast<uint16_t>(stored[2]) << 8) | stored[3]) != seq) continue;
      if (resentAtMs_[slot] >= 0 && nowMs - resentAtMs_[slot] < interval) continue;
      // A refused resend still uses up the per-datagram cap.
      --datagramLeft;
      // After the first refusal, overBudget stays true for the rest of the call, so every later
      // number is refused even if a smaller packet would fit.
      overBudget = overBudget || !resendBudget_.TrySpend(stored.size(), nowMs);
      if (overBudget) {
        ++counters_.resendsRefused;
        continue;
      }
      resentAtMs_[slot] = nowMs;
      outbox_.push_back({stored, false});
      ++counters_.retransmitted;
      resentBytes_ += stored.size();
    }
  }
}

uint64_t VideoChannel::SentBytesLocked() const { return rtpSender_.BytesSent() + resentBytes_; }

void VideoChannel::RtcpFeedbackLocked(const std::vector<uint16_t>& nacks, bool pli, int64_t nowMs) {
  // One compound report carries the NACKs, the PLI or both; nothing is queued when neither is
  // asked for.
  if (nacks.empty() && !pli) return;
  outbox_.push_back(
      {rtcp_.BuildReport(nowMs, NtpNow(), sending_, &receiver_.statistics(), nacks, pli), true});
  if (!nacks.empty()) ++counters_.nacksSent;
  if (pli) ++counters_.plisSent;
}

void VideoChannel::RequestKeyFrameLocked(int64_t nowMs) {
  // The observer hears of every request, even when no PLI goes out.
  if (decoderObserver_ != nullptr) decoderObserver_->RequestNewKeyFrame(id_);
  if (keyFrameMethod_ != kViEKeyFrameRequestPliRtcp || rtcpMode_ == kRtcpNone) return;
  if (!receiver_.statistics().HasSource()) return;
  // A PLI needs PLI-over-RTCP, RTCP on, a known remote source and a 300 ms gap. With a PLI at 1000
  // ms, a request at 1200 ms is skipped and one at 1300 ms is sent.
  if (lastPliMs_ >= 0 && nowMs - lastPliMs_ < kMinPliIntervalMs) return;
  lastPliMs_ = nowMs;
  RtcpFeedbackLocked({}, true, nowMs);
}

int64_t VideoChannel::NextProcessMsLocked(int64_t nowMs) {
  // Starts at the rate window's end (window at 5000 ms gives 6000 ms), or now when no window is
  // open yet, so Process opens one.
  int64_t due = rateWindowStartMs_ < 0 ? nowMs : rateWindowStartMs_ + kRateWindowMs;
  if (rtcpMode_ != kRtcpNone && (sending_ || receiving_)) due = std::min(due, rtcp_.NextReportMs(nowMs));
  if (!receiving_) return due;
  const int64_t rtt = rtcp_.RttMs();
  due = std::min(due, receiver_.NextDecodeDeadlineMs(rtt));
  if (nackEnabled_ && rtcpMode_ != kRtcpNone) due = std::min(due, receiver_.NextNackDeadlineMs(nowMs, rtt));
  if (receiver_.WaitingForKeyFrame() && receiver_.statistics().HasSource()) {
    const int64_t lastAsk = std::max(lastPliMs_, lastKeyFrameRepeatMs_);
    // The key-frame repeat is due 600 ms after the later of the last PLI and the last repeat.
    due = std::min(due, lastAsk < 0 ? nowMs : lastAsk + kKeyFrameRepeatMs);
  }
  return due;
}

int64_t VideoChannel::Process() {
  std::vector<Outgoing> out;
  int64_t due = kNoDeadline;
  struct {
    bool due = false;
    unsigned framesOut = 0, bitsOut = 0, framesIn = 0, bitsIn = 0;
  } rates;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = NowMs();
    if (receiving_) {
      receiver_.Process(now, rtcp_.RttMs());
      // This request can set lastPliMs_ before lastAsk is read, so a PLI sent here also resets the
      // repeat clock.
      if (receiver_.TakeKeyFrameRequest()) RequestKeyFrameLocked(now);
      // Still without a key frame: ask again, every kKeyFrameRepeatMs
      // whether or not the request goes out as a PLI.
      const int64_t lastAsk = std::max(lastPliMs_, lastKeyFrameRepeatMs_);
      if (receiver_.WaitingForKeyFrame() && receiver_.statistics().HasSource() &&
          (lastAsk < 0 || now - lastAsk >= kKeyFrameRepeatMs)) {
        // Stamped even when the PLI itself is suppressed, so repeats keep their 600 ms spacing.
        lastKeyFrameRepeatMs_ = now;
        RequestKeyFrameLocked(now);
      }
      if (nackEnabled_ && rtcpMode_ != kRtcpNone)
        RtcpFeedbackLocked(receiver_.NackList(now, rtcp_.RttMs()), false, now);
    }
    if (rtcpMode_ != kRtcpNone && (sending_ || receiving_) && rtcp_.ReportDue(now))
      outbox_.push_back({rtcp_.BuildReport(now, NtpNow(), sending_, &receiver_.statistics()), true});
    // The first Process only opens the window; rates come a full window later.
    if (rateWindowStartMs_ < 0) rateWindowStartMs_ = now;
    if (now - rateWindowStartMs_ >= kRateWindowMs) {
      // Rates are scaled by the actual span: 45 frames over 1500 ms give 30 frames/s, and 125000
      // bytes over 1000 ms give 1000000 bits/s.
      const int64_t span = now - rateWindowStartMs_;
      const uint64_t decoded = receiver_.DecodedFrames();
      const uint64_t bytesIn = receiver_.statistics().ReceivedBytes();
      rates.due = true;
      rates.framesOut = static_cast<unsigned>((counters_.framesEncoded - rateFramesSent_) * 1000 / span);
      // Bit rates in bits per second.
      rates.bitsOut = static_cast<unsigned>((SentBytesLocked() - rateBytesSentStart_) * 8000 / span);
      rates.framesIn = static_cast<unsigned>((decoded - rateFramesDecoded_) * 1000 / span);
      rates.bitsIn = static_cast<unsigned>((bytesIn - rateBytesReceivedStart_) * 8000 / span);
      // The counters at this moment become the baselines for the next window.
      rateWindowStartMs_ = now;
      rateFramesSent_ = counters_.framesEncoded;
      rateFramesDecoded_ = decoded;
      rateBytesSentStart_ = SentBytesLocked();
      rateBytesReceivedStart_ = bytesIn;
    }
    due = NextProcessMsLocked(now);
    out.swap(outbox_);
  }
  Flush(out);
  // The rates go out after lock_ is released: an observer may ask the
  // channel for its statistics from inside the report.
  if (rates.due) {
    // Holding rateCallLock_ makes Set*Observer wait until these calls return. The pointers are
    // read under lock_, but the calls are made outside it.
    std::lock_guard<std::mutex> calls(rateCallLock_);
    ViEEncoderObserver* encoder;
    ViEDecoderObserver* decoder;
    {
      std::lock_guard<std::mutex> guard(lock_);
      encoder = encoderObserver_;
      decoder = decoderObserver_;
    }
    if (encoder != nullptr) encoder->OutgoingRate(id_, rates.framesOut, rates.bitsOut);
    if (decoder != nullptr) decoder->IncomingRate(id_, rates.framesIn, rates.bitsIn);
  }
  return due;
}

void VideoChannel::DeliverFrame(const I420VideoFrame& frame) {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Frames are dropped silently while not sending or with no encoder.
    if (!sending_ || encoder_ == nullptr) return;
    const int64_t now = NowMs();
    if (!encoderInited_) {
      VideoCodec codec = sendCodec_;
      // With no send codec, the database's H.264 defaults are used with the frame's size, a
      // maximum of 2000 and a start of 1000. If InitEncode fails, this frame is dropped and the
      // next one retries.
      if (!haveSendCodec_) {
        VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
        codec.width = static_cast<uint16_t>(frame.width());
        codec.height = static_cast<uint16_t>(frame.height());
        codec.maxBitrate = 2000;
        codec.startBitrate = 1000;
      }
      encoderInited_ = encoder_->InitEncode(&codec, 1, mtu_ - kRtpHeaderSize) == 0;
      if (!encoderInited_) return;
    }
    // A zero render time means the frame carries no capture time, so the current time is used.
    const int64_t captureMs = frame.render_time_ms() != 0 ? frame.render_time_ms() : now;
    // A key-frame request waits for the next picture let through.
    if (!rateLimiter_.Admit(captureMs)) return;
    I420VideoFrame input = frame;
    // 90 ticks per millisecond: a capture time of 1000 ms gives 90000, wrapping in 32 bits.
    input.set_timestamp(static_cast<uint32_t>(captureMs * 90));
    std::vector<VideoFrameType> types{keyFrameRequested_ ? kKeyFrame : kDeltaFrame};
    keyFrameRequested_ = false;
    pendingPayloads_.clear();
    pendingTimestamp_ = input.timestamp();
    // Marks this channel so Encoded knows lock_ is already held on this thread and does not lock
    // the non-recursive mutex again.
    tlsEncodingChannel = this;
    const int32_t result = encoder_->Encode(input, nullptr, &types);
    tlsEncodingChannel = nullptr;
    if (result < 0) {
      ENGINE_TRACE(kTraceWarning, kTraceVideo, id_, "encoder failed (%d)", result);
      // Payloads gathered before the failure are discarded, so SendPendingLocked sends nothing for
      // this frame.
      pendingPayloads_.clear();
    } else {
      ++counters_.framesEncoded;
    }
    // The payloads from every Encoded callback of this frame are sent together, so only the last
    // one carries the marker bit.
    SendPendingLocked(now);
    out.swap(outbox_);
  }
  Flush(out);
}

int32_t VideoChannel::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                              const RTPFragmentationHeader* fragmentation) {
  (void)info;
  (void)fragmentation;  // NAL units are found from their start codes
  if (tlsEncodingChannel == this) {  // lock_ is held by DeliverFrame
    PacketizeLocked(image, NowMs());
    return 0;
  }
  // A callback from outside DeliverFrame locks, drops the output when not sending, and sends the
  // image at once under its own timestamp.
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!sending_) return 0;
    pendingPayloads_.clear();
    pendingTimestamp_ = image._timeStamp;
    PacketizeLocked(image, NowMs());
    SendPendingLocked(NowMs());
    out.swap(outbox_);
  }
  Flush(out);
  return 0;
}

void VideoChannel::PacketizeLocked(const EncodedImage& image, int64_t nowMs) {
  (void)nowMs;
  // An empty image adds nothing. Otherwise payloads are appended, so several calls for one frame
  // accumulate.
  if (image._buffer == nullptr || image._length == 0) return;
  pendingTimestamp_ = image._timeStamp;
  // With an MTU of 1400, each payload is at most 1400 - kRtpHeaderSize bytes.
  const size_t maxPayload = mtu_ - kRtpHeaderSize;
  for (const auto& [offset, length] : H264Packetizer::FindNalUnits(image._buffer, image._length))
    H264Packetizer::PacketizeNalUnit(image._buffer + offset, length, maxPayload, &pendingPayloads_);
}

void VideoChannel::SendPendingLocked(int64_t nowMs) {
  for (size_t i = 0; i < pendingPayloads_.size(); ++i) {
    const std::vector<uint8_t>& payload = pendingPayloads_[i];
    // With three payloads, only the third (i = 2) carries the marker.
    const bool marker = i + 1 == pendingPayloads_.size();
    std::vector<uint8_t> packet = rtpSender_.Build(ssrc_, sendPayloadType_, marker, pendingTimestamp_,
                                                   payload.data(), payload.size());
    // The sequence number is read back from the built packet's header bytes 2-3 to choose its
    // history slot.
    const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
    history_[seq % kHistorySize] = packet;
    // A new packet in a reused slot starts as never resent, so a NACK for it is served at once.
    resentAtMs_[seq % kHistorySize] = -1;
    // Media bytes feed the resend budget; the RTCP session counts payload bytes and the timestamp
    // for its sender reports.
    resendBudget_.OnMediaSent(packet.size(), nowMs);
    rtcp_.OnRtpSent(payload.size(), pendingTimestamp_, nowMs);
    outbox_.push_back({std::move(packet), false});
  }
  pendingPayloads_.clear();
}

int32_t VideoChannel::Decoded(I420VideoFrame& frame) {
  // Runs inside Decode, under lock_.
  frame.set_render_time_ms(NowMs());
  ++counters_.framesDecoded;
  // The observer is told when the size differs from the last decoded frame. This includes the
  // first frame, since the stored size starts at 0x0.
  if ((frame.width() != decodedWidth_ || frame.height() != decodedHeight_) &&
      decoderObserver_ != nullptr) {
    VideoCodec codec;
    VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
    codec.width = static_cast<uint16_t>(frame.width());
    codec.height = static_cast<uint16_t>(frame.height());
    decoderObserver_->IncomingCodecChanged(id_, codec);
  }
  // Updated even with no observer, so an observer set later is told only when the size next
  // changes.
  decodedWidth_ = frame.width();
  decodedHeight_ = frame.height();
  if (render_ != nullptr) render_->DeliverFrame(id_, frame);
  return 0;
}

void VideoChannel::Flush(std::vector<Outgoing>& out) {
  if (out.empty()) return;
  // Only transportLock_ is held. It is recursive, so a loopback transport can feed a packet
  // straight into ReceivedRtpPacket or ReceivedRtcpPacket, which flush again. With no transport,
  // the packets are dropped.
  std::lock_guard<std::recursive_mutex> guard(transportLock_);
  if (transport_ == nullptr) return;
  for (const Outgoing& o : out) {
    const int len = static_cast<int>(o.data.size());
    if (o.rtcp) {
      transport_->SendRTCPPacket(id_, o.data.data(), len);
    } else {
      transport_->SendPacket(id_, o.data.data(), len);
    }
  }
}

VideoChannelStats VideoChannel::Stats() {
  std::lock_guard<std::mutex> guard(lock_);
  VideoChannelStats stats = counters_;
  stats.bytesSent = SentBytesLocked();
  // Resends count in both packetsSent and bytesSent.
  stats.packetsSent = rtpSender_.PacketsSent() + counters_.retransmitted;
  stats.bytesReceived = receiver_.statistics().ReceivedBytes();
  stats.packetsReceived = receiver_.statistics().ReceivedPackets();
  stats.jitterMs = receiver_.jitterBuffer().JitterEstimateMs();
  stats.picturesBeforeFirstDecoded = receiver_.firstPicture().passedOver();
  stats.firstDecodedWaitMs = receiver_.firstPicture().waitMs();
  return stats;
}

int VideoChannel::GetRemoteRtcpNtp(uint32_t* ntpSecs, uint32_t* ntpFrac, uint32_t* arrivalSecs,
                                   uint32_t* arrivalFrac, uint32_t* rtpTimestamp) {
  std::lock_guard<std::mutex> guard(lock_);
  // Without a remote sender report, every output is zero. Null pointers are skipped, and the call
  // always returns 0.
  const bool have = rtcp_.HasRemoteSr();
  const NtpTime sr = have ? rtcp_.LastRemoteSrNtp() : NtpTime{};
  const NtpTime arrival = have ? remoteSrArrival_ : NtpTime{};
  if (ntpSecs != nullptr) *ntpSecs = sr.seconds;
  if (ntpFrac != nullptr) *ntpFrac = sr.fraction;
  if (arrivalSecs != nullptr) *arrivalSecs = arrival.seconds;
  if (arrivalFrac != nullptr) *arrivalFrac = arrival.fraction;
  if (rtpTimestamp != nullptr) *rtpTimestamp = have ? rtcp_.LastRemoteSrRtpTimestamp() : 0;
  return 0;
}

uint32_t VideoChannel::LocalSsrc() {
  std::lock_guard<std::mutex> guard(lock_);
  return ssrc_;
}

}  // namespace tavrin::webrtc
