/*
 * Takes one video channel's RTP packets through header parsing, payload-type and SSRC checks,
 * H.264 depacketizing and the jitter buffer, then gives every frame the buffer releases to the
 * decoder. IncomingPacket handles packets and Process handles time passing, and both end in
 * DecodeReady. Packets of a new SSRC wait in heldBack_ until HoldBackOrSwitch confirms the sender;
 * it then resets the buffer and decoder and replays them through IncomingPacket. Resets and decode
 * failures set waitingForKeyFrame_ and keyFrameRequest_; only a complete decoded key frame clears
 * the wait.
 */
#include "engine/video_receiver.h"

#include "base/log_sampler.h"
#include "engine/h264_depacketizer.h"
#include "engine/trace.h"
#include "engine/video_codec_database.h"

namespace tavrin::webrtc {

VideoReceiver::VideoReceiver(int id) : id_(id), jitterBuffer_(id) {}

void VideoReceiver::SetDecoder(uint8_t payloadType, VideoDecoder* decoder) {
  payloadType_ = payloadType;
  decoder_ = decoder;
}

void VideoReceiver::Drop(const char* why, uint16_t seq) {
  // Every drop is counted, but only the trace line is sampled. The sampler is a function-local
  // static, so every VideoReceiver shares it.
  ++droppedPackets_;
  // Any sender reaching the media socket can make every packet a drop.
  static LogSampler dropLog;
  ENGINE_TRACE_SAMPLED(dropLog, kTraceWarning, kTraceVideo, id_, "received video packet %u dropped: %s", seq, why);
}

VideoReceiver::Result VideoReceiver::IncomingPacket(const uint8_t* data, size_t len, int64_t nowMs,
                                                    int64_t rttMs) {
  RtpPacketView view;
  const RtpParseResult parsed = ParseRtpPacket(data, len, &view);
  if (parsed != RtpParseResult::kOk) {
    Drop(RtpParseResultName(parsed), 0);
    return kBadHeader;
  }
  const RtpHeader& h = view.header;
  if (decoder_ == nullptr || h.payloadType != payloadType_) {
    // The VP8 error is written once per receiver, however many VP8 packets follow; each of them is
    // still dropped.
    if (h.payloadType == VCMCodecDataBase::kVp8PayloadType && !warnedVp8_) {
      warnedVp8_ = true;
      ENGINE_TRACE(kTraceError, kTraceVideo, id_,
                   "VP8 video is not supported by this engine; only H.264 is received");
    }
    Drop("no decoder for the payload type", h.sequenceNumber);
    return kUnknownPayloadType;
  }
  // A packet of another SSRC never reaches the buffer from here. Getting past this point means the
  // packet is the current sender's, or the first ever, and that breaks any held-back run.
  if (haveSsrc_ && h.ssrc != ssrc_) return HoldBackOrSwitch(h, data, len, nowMs, rttMs);
  DropHeldBack();  // the current sender goes on
  haveSsrc_ = true;
  ssrc_ = h.ssrc;
  // Counted before the payload is examined, so padding-only packets enter the statistics too.
  statistics_.OnPacket(h.ssrc, h.sequenceNumber, h.timestamp, len, view.payloadLength, nowMs);
  if (view.payloadLength == 0) return kAccepted;  // padding only

  H264ParsedPayload payload;
  if (!RtpDepacketizerH264::Parse(view.payload, view.payloadLength, false, &payload)) {
    Drop("malformed H.264 payload", h.sequenceNumber);
    return kBadPayload;
  }
  auto packet = std::make_unique<VCMPacket>();
  // Assign refuses payloads longer than kMaxPayloadSize; a 1500-byte depacketized payload against
  // 1442 ends here. It is counted as dropped directly, with its own sampler, not through Drop.
  if (!packet->Assign(payload.data.data(), payload.data.size())) {
    static LogSampler tooLargeLog;  // a datagram can hold more than a packet record
    ENGINE_TRACE_SAMPLED(tooLargeLog, kTraceError, kTraceVideo, id_,
                         "received video packet %u dropped: payload of %zu bytes exceeds the packet record "
                         "(%zu bytes)",
                         h.sequenceNumber, payload.data.size(), VCMPacket::kMaxPayloadSize);
    ++droppedPackets_;
    return kPayloadTooLarge;
  }
  packet->payloadType = h.payloadType;
  packet->timestamp = h.timestamp;
  packet->seqNum = h.sequenceNumber;
  packet->markerBit = h.marker;
  packet->frameType = payload.frameType;
  packet->codec = kPacketCodecH264;
  packet->isFirstPacket = payload.isFirstPacket;
  packet->insertStartCode = payload.h264.startsNalUnit;
  packet->h264 = payload.h264;
  packet->arrivalMs = nowMs;
  const uint8_t nal = payload.h264.nalType;
  // A short single-NALU SEI, SPS or PPS (NAL types 6, 7, 8) never ends a frame. A 20-byte SPS sent
  // with the marker bit set is stored with markerBit false.
  if (view.payloadLength < kShortParameterSetBytes && payload.h264.singleNalu &&
      (nal == 6 || nal == 7 || nal == 8))
    packet->markerBit = false;
  // Written before the jitter buffer judges the packet, so a sender's
  // key-type packets off the timeline reach it too.
  static LogSampler keyPacketLog;
  if (payload.frameType == kFrameKey && (packet->isFirstPacket || h.marker))
    ENGINE_TRACE_SAMPLED(keyPacketLog, kTraceInfo, kTraceVideo, id_,
                         "webrtc::RTPReceiverVideo::ParseRtpPacket: seq = %u, isFirst = %d, mark = %d, "
                         "payload len = %zu",
                         h.sequenceNumber, packet->isFirstPacket ? 1 : 0, h.marker ? 1 : 0, view.payloadLength);

  firstPicture_.OnPacket(h.timestamp);
  // Besides a non-negative result, kDuplicate and kHeldBack also count as stored. kFlushed means
  // the buffer discarded its contents.
  const int inserted = jitterBuffer_.InsertPacket(std::move(packet), nowMs);
  // What was buffered is gone, or the sender's timeline began again: start
  // again from a key frame.
  if (jitterBuffer_.TakeResync() || inserted == VCMJitterBuffer::kFlushed) StartOverFromKeyFrame();
  // Decoding runs after every packet, so a frame completed by this packet is decoded without
  // waiting for Process.
  DecodeReady(nowMs, rttMs);
  const bool stored = inserted >= 0 || inserted == VCMSessionInfo::kDuplicate || inserted == VCMJitterBuffer::kHeldBack;
  return stored ? kAccepted : kNotStored;
}

VideoReceiver::Result VideoReceiver::HoldBackOrSwitch(const RtpHeader& h, const uint8_t* data, size_t len,
                                                      int64_t nowMs, int64_t rttMs) {
  // The held run must be one SSRC with consecutive sequence numbers, and the uint16_t cast lets
  // the count wrap at 65535. Any gap or other SSRC discards the run, and this packet starts a new
  // one. Example: with 100 and 101 of SSRC B held, 105 of B drops both and is held alone.
  if (!heldBack_.empty()) {
    const HeldPacket& last = heldBack_.back();
    if (h.ssrc != last.ssrc || h.sequenceNumber != static_cast<uint16_t>(last.seq + 1)) DropHeldBack();
  }
  heldBack_.push_back({h.ssrc, h.sequenceNumber, std::vector<uint8_t>(data, data + len)});
  // Still short of kConfirmPackets: the packet is kept but not yet buffered, and is reported as
  // accepted.
  if (heldBack_.size() < kConfirmPackets) return kAccepted;
  // Another sender took the channel over (a camera that restarted): its
  // timestamps and sequence numbers have nothing to do with the old ones.
  static LogSampler ssrcLog;
  ENGINE_TRACE_SAMPLED(ssrcLog, kTraceWarning, kTraceVideo, id_, "SSRC %u replaced by %u: receive state reset", ssrc_,
                       h.ssrc);
  // The run is moved out and cleared before replay, because each replayed IncomingPacket calls
  // DropHeldBack and must find nothing held.
  std::vector<HeldPacket> confirmed = std::move(heldBack_);
  heldBack_.clear();
  jitterBuffer_.Resync();
  StartOverFromKeyFrame();
  firstPicture_.OnNewSender();
  // ssrc_ is set before replay so each held packet passes the SSRC check and takes the normal
  // path. The caller gets the result of the last replayed packet.
  ssrc_ = h.ssrc;
  Result result = kAccepted;
  for (const HeldPacket& held : confirmed) result = IncomingPacket(held.bytes.data(), held.bytes.size(), nowMs, rttMs);
  return result;
}

void VideoReceiver::DropHeldBack() {
  if (heldBack_.empty()) return;
  static LogSampler strayLog;
  ENGINE_TRACE_SAMPLED(strayLog, kTraceWarning, kTraceVideo, id_, "%zu packet(s) of SSRC %u dropped: the stream is %u's",
                       heldBack_.size(), heldBack_.front().ssrc, ssrc_);
  droppedPackets_ += heldBack_.size();
  heldBack_.clear();
}

void VideoReceiver::Process(int64_t nowMs, int64_t rttMs) { DecodeReady(nowMs, rttMs); }

void VideoReceiver::StartOverFromKeyFrame() {
  if (decoder_ != nullptr) decoder_->Reset();
  waitingForKeyFrame_ = true;
  keyFrameRequest_ = true;
}

void VideoReceiver::DecodeReady(int64_t nowMs, int64_t rttMs) {
  while (auto frame = jitterBuffer_.NextFrameToDecode(nowMs, rttMs)) {
    if (decoder_ == nullptr || frame->length() == 0) continue;
    // Until a key frame decodes, each delta frame is thrown away and renews the key-frame request.
    if (waitingForKeyFrame_ && !frame->keyFrame()) {
      // Nothing to predict from yet: ask again rather than show garbage.
      keyFrameRequest_ = true;
      continue;
    }
    EncodedImage image(const_cast<uint8_t*>(frame->data()), frame->length(), frame->length());
    image._timeStamp = frame->timestamp();
    image.ntp_time_ms_ = frame->ntpTimeMs();
    image._frameType = frame->keyFrame() ? kKeyFrame : kDeltaFrame;
    image._completeFrame = frame->complete();
    const int32_t result = decoder_->Decode(image, frame->missingFrame(), nullptr, nullptr, nowMs);
    if (result < 0) {
      static LogSampler decodeFailedLog;  // a sender's junk pictures fail one by one
      ENGINE_TRACE_SAMPLED(decodeFailedLog, kTraceWarning, kTraceVideo, id_, "decoder failed (%d) on frame %u",
                           result, frame->timestamp());
      // A failed decode puts the receiver back into the key-frame wait, so later delta frames are
      // skipped.
      keyFrameRequest_ = true;
      waitingForKeyFrame_ = true;
      continue;
    }
    ++decodedFrames_;
    firstPicture_.OnDecoded(frame->timestamp());
    // Only a complete key frame ends the wait; an incomplete one is decoded, but the wait stays.
    if (frame->keyFrame() && frame->complete()) waitingForKeyFrame_ = false;
  }
  // The buffer's pending request is folded in, so TakeKeyFrameRequest reports both sources.
  if (jitterBuffer_.TakeKeyFrameRequest()) keyFrameRequest_ = true;
}

bool VideoReceiver::TakeKeyFrameRequest() {
  // Read and clear: each request is reported once.
  const bool request = keyFrameRequest_;
  keyFrameRequest_ = false;
  return request;
}

}  // namespace tavrin::webrtc
