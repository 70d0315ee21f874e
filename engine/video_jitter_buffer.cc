/*
 * VCMJitterBuffer first decides whether each RTP packet belongs to the current timeline. Packets
 * that do are keyed by unwrapped 64-bit timestamp and sequence number, grouped into frames_, and
 * tracked for NACK. Packets that don't are held back in candidate runs, and a run can replace the
 * timeline after enough silence. NextFrameToDecode hands out the oldest frame when it is complete
 * and continuous. Failing that, it jumps to a later complete key frame, or after a wait discards
 * or passes on the oldest. Key frame requests and resyncs are flags that TakeKeyFrameRequest and
 * TakeResync read and clear.
 */
#include "engine/video_jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include "base/log_sampler.h"
#include "engine/trace.h"

namespace tavrin::webrtc {

// The first timestamp becomes the anchor. Later ones are placed by their signed 32-bit distance
// from it, so a wrap keeps counting upward: anchor 0xFFFFFF00 (4294967040) and ts 0x100 give diff
// 512 and 4294967552. The anchor only moves forward, so older timestamps come back below it.
int64_t VCMJitterBuffer::UnwrapTimestamp(uint32_t ts) {
  if (!haveTimestamp_) {
    haveTimestamp_ = true;
    lastUnwrappedTs_ = ts;
    return ts;
  }
  const int32_t diff = static_cast<int32_t>(ts - static_cast<uint32_t>(lastUnwrappedTs_));
  const int64_t unwrapped = lastUnwrappedTs_ + diff;
  if (diff > 0) lastUnwrappedTs_ = unwrapped;
  return unwrapped;
}

// Works like UnwrapTimestamp with 16-bit distances. The first seq is offset by 2^20: first seq 5
// becomes 1048581, and a later 65535 (diff -6) becomes 1048575, still positive.
int64_t VCMJitterBuffer::UnwrapSeq(uint16_t seq) {
  if (!haveSeq_) {
    haveSeq_ = true;
    lastUnwrappedSeq_ = seq + (int64_t{1} << 20);  // stays positive after going back
    return lastUnwrappedSeq_;
  }
  const int16_t diff = static_cast<int16_t>(seq - static_cast<uint16_t>(lastUnwrappedSeq_));
  const int64_t unwrapped = lastUnwrappedSeq_ + diff;
  if (diff > 0) lastUnwrappedSeq_ = unwrapped;
  return unwrapped;
}

void VCMJitterBuffer::UpdateFirstPackets(VCMPacket* packet) {
  // A packet starts a frame when the packet before it ended one or belongs
  // to another picture; the packet after a marker starts the next frame.
  const uint16_t seq = packet->seqNum;
  // The ring slot also stores its seq, because an older packet mapping to the same slot must not
  // count as the neighbour. Casting to uint16_t before the modulo makes seq 0 look back at 65535.
  const SeqRecord& prev = seqRing_[static_cast<uint16_t>(seq - 1) % kSeqRing];
  if (prev.valid && prev.seq == static_cast<uint16_t>(seq - 1) &&
      (prev.marker || prev.timestamp != packet->timestamp))
    packet->isFirstPacket = true;
  // The packet directly after the last decoded one always opens the next frame.
  if (haveDecoded_ && static_cast<uint16_t>(lastDecodedSeq_ + 1) == seq) packet->isFirstPacket = true;
  // A sequence parameter set or an access unit delimiter opens a picture.
  if (packet->h264.singleNalu && (packet->h264.nalType == 7 || packet->h264.nalType == 9))
    packet->isFirstPacket = true;
  // Fixes up the neighbour that arrived earlier: it becomes the first packet of whichever stored
  // frame has its timestamp.
  const SeqRecord& next = seqRing_[static_cast<uint16_t>(seq + 1) % kSeqRing];
  if (next.valid && next.seq == static_cast<uint16_t>(seq + 1) &&
      (packet->markerBit || next.timestamp != packet->timestamp)) {
    for (auto& [ts, frame] : frames_) {
      if (frame->timestamp() == next.timestamp) frame->session().MarkFirstPacket(next.seq);
    }
  }
  // The packet is recorded only after the checks, so it never finds itself as its own neighbour.
  seqRing_[seq % kSeqRing] = SeqRecord{true, seq, packet->timestamp, packet->markerBit};
}

// lastDecodedTs_ is unwrapped, so it is cut back to 32 bits. A zero or negative signed distance
// means at or before the decoded picture.
bool VCMJitterBuffer::BehindDecoded(uint32_t timestamp) const {
  return haveDecoded_ && static_cast<int32_t>(timestamp - static_cast<uint32_t>(lastDecodedTs_)) <= 0;
}

// Allowed lead grows by 90 ticks per quiet millisecond, up to kMaxQuietGrowthMs: after 100 ms
// quiet (if the cap allows) a packet may be kMaxAheadTicks + 9000 ahead. The seq check is against
// the highest unwrapped seq, in either direction.
bool VCMJitterBuffer::OnTimeline(const VCMPacket& packet, int64_t nowMs) const {
  if (!haveTimestamp_) return true;  // the first packet anchors the timeline
  const int64_t ahead = static_cast<int32_t>(packet.timestamp - static_cast<uint32_t>(lastUnwrappedTs_));
  // A quiet timeline goes on further ahead: the sender's clock ran on.
  const int64_t quietMs = std::clamp<int64_t>(nowMs - lastOnTimelineMs_, 0, kMaxQuietGrowthMs);
  if (ahead > kMaxAheadTicks + quietMs * 90) return false;
  // Behind the decoded picture a packet can only be late (or another
  // timeline); before the first decode, far behind the newest one.
  if (haveDecoded_ ? BehindDecoded(packet.timestamp) : ahead < -kMaxAheadTicks) return false;
  const int step = static_cast<int16_t>(packet.seqNum - static_cast<uint16_t>(lastUnwrappedSeq_));
  return !haveSeq_ || (step <= kMaxSeqStep && step >= -kMaxSeqStep);
}

// A packet continues a candidate when both its seq and timestamp stay within the same bounds
// OnTimeline uses, measured from the candidate's latest values.
bool VCMJitterBuffer::Continues(const Candidate& candidate, const VCMPacket& packet) {
  const int step = static_cast<int16_t>(packet.seqNum - candidate.seq);
  const int64_t ahead = static_cast<int32_t>(packet.timestamp - candidate.timestamp);
  return step <= kMaxSeqStep && step >= -kMaxSeqStep && ahead <= kMaxAheadTicks && ahead >= -kMaxAheadTicks;
}

VCMJitterBuffer::Candidate& VCMJitterBuffer::CandidateFor(const VCMPacket& packet) {
  // The longest run it continues: a restarted camera's, not a stray's.
  Candidate* best = nullptr;
  for (Candidate& c : candidates_)
    if (Continues(c, packet) && (best == nullptr || c.run > best->run)) best = &c;
  if (best != nullptr) return *best;
  if (candidates_.size() >= kMaxCandidates) {
    // The shortest run gives way, the oldest of those.
    auto weakest = candidates_.begin();
    for (auto it = candidates_.begin(); it != candidates_.end(); ++it)
      if (it->run < weakest->run || (it->run == weakest->run && it->lastMs < weakest->lastMs)) weakest = it;
    DropCandidate(weakest);
  }
  Candidate& fresh = candidates_.emplace_back();
  fresh.timestamp = packet.timestamp;
  // One below the packet, so HoldBack sees a step of 1 and counts this packet into the run.
  fresh.seq = static_cast<uint16_t>(packet.seqNum - 1);  // the packet itself starts its run
  return fresh;
}

// The return code is decided before the packet is moved: kOldPacket if it lies at or behind the
// decoded picture, else kHeldBack. A step of 1 extends the run, a forward jump restarts it at 1,
// and repeated or older packets are kept without moving it.
int VCMJitterBuffer::HoldBack(std::unique_ptr<VCMPacket> packet, int64_t nowMs) {
  const int notTaken = BehindDecoded(packet->timestamp) ? kOldPacket : kHeldBack;
  Candidate& c = CandidateFor(*packet);
  const int step = static_cast<int16_t>(packet->seqNum - c.seq);
  if (step > 0) {
    c.run = step == 1 ? c.run + 1 : 1;
    c.seq = packet->seqNum;
  }
  if (static_cast<int32_t>(packet->timestamp - c.timestamp) > 0) c.timestamp = packet->timestamp;
  c.lastMs = nowMs;
  c.packets.push_back(std::move(packet));
  // At most kMaxHeldPackets per candidate; the oldest is dropped and counted as an outlier.
  if (c.packets.size() > kMaxHeldPackets) {
    c.packets.pop_front();
    ++outliers_;
    ++droppedPackets_;
  }
  // A confirmed run replaces the timeline after kSilenceMs without on-timeline packets. From
  // kEarlyKeyFrameMs on it requests a key frame, once per candidate.
  if (c.run < kConfirmPackets) return notTaken;
  const int64_t silentMs = nowMs - lastOnTimelineMs_;
  if (silentMs >= kSilenceMs) return TakeCandidate(c, nowMs);
  if (silentMs >= kEarlyKeyFrameMs && !c.askedKeyFrame) {
    c.askedKeyFrame = true;
    keyFrameRequest_ = true;
  }
  return notTaken;
}

// Logs first, because Resync erases candidates_ and with it the Candidate that `candidate` refers
// to. The packets are moved out beforehand.
int VCMJitterBuffer::TakeCandidate(Candidate& candidate, int64_t nowMs) {
  static LogSampler newTimelineLog;  // a hostile sender could try this on every packet
  ENGINE_TRACE_SAMPLED(newTimelineLog, kTraceWarning, kTraceVideoCoding, id_,
                       "timeline silent for %lld ms and %zu packets in sequence on timestamp %u: resynchronised, key "
                       "frame needed",
                       static_cast<long long>(nowMs - lastOnTimelineMs_), candidate.run, candidate.timestamp);
  std::deque<std::unique_ptr<VCMPacket>> confirmed = std::move(candidate.packets);
  Resync();  // drops the other candidates too
  resynced_ = true;
  int result = kHeldBack;
  // With the timeline reset, the first confirmed packet anchors it again. The result is that of
  // the last packet inserted, or kHeldBack if none was.
  for (auto& held : confirmed) result = InsertPacket(std::move(held), nowMs);
  return result;
}

void VCMJitterBuffer::DropCandidate(std::list<Candidate>::iterator candidate) {
  static LogSampler outlierLog;
  if (!candidate->packets.empty())
    ENGINE_TRACE_SAMPLED(outlierLog, kTraceWarning, kTraceVideoCoding, id_,
                         "%zu packet(s) off the timeline (timestamp %u) dropped: no new timeline followed",
                         candidate->packets.size(), candidate->packets.front()->timestamp);
  // Held packets that are given up count both as outliers and as dropped.
  outliers_ += candidate->packets.size();
  droppedPackets_ += candidate->packets.size();
  candidates_.erase(candidate);
}

void VCMJitterBuffer::DropHeldBack() {
  while (!candidates_.empty()) DropCandidate(candidates_.begin());
}

// Only on-timeline packets refresh lastOnTimelineMs_, the clock that silence in HoldBack and
// OnTimeline is measured against.
int VCMJitterBuffer::InsertPacket(std::unique_ptr<VCMPacket> packet, int64_t nowMs) {
  if (!OnTimeline(*packet, nowMs)) return HoldBack(std::move(packet), nowMs);
  lastOnTimelineMs_ = nowMs;
  return InsertOnTimeline(std::move(packet), nowMs);
}

int VCMJitterBuffer::InsertOnTimeline(std::unique_ptr<VCMPacket> packet, int64_t nowMs) {
  // Any packet on the current timeline means the held-back runs lost, so they are dropped.
  DropHeldBack();  // the current timeline goes on
  const int64_t ts = UnwrapTimestamp(packet->timestamp);
  const int64_t seq = UnwrapSeq(packet->seqNum);
  // The NACK entry is looked up before UpdateNackList runs, so a requested packet is marked
  // retransmitted and its entry removed.
  auto nack = nacks_.find(seq);
  if (nack != nacks_.end()) {
    packet->retransmitted = true;
    nacks_.erase(nack);
  }
  if (nackEnabled_) UpdateNackList(seq);
  if (haveDecoded_ && ts <= lastDecodedTs_) {  // kept out by OnTimeline; the invariant holds regardless
    ++droppedPackets_;
    return kOldPacket;
  }
  // Rather than dropping one packet, the buffer flushes every frame when it reaches kMaxPackets,
  // or when a new timestamp would exceed kMaxFrames. It then waits for a key frame.
  if (packetCount_ >= kMaxPackets ||
      (frames_.size() >= kMaxFrames && frames_.find(ts) == frames_.end())) {
    static LogSampler fullLog;  // strays of many timestamps fill it at will
    ENGINE_TRACE_SAMPLED(fullLog, kTraceWarning, kTraceVideoCoding, id_,
                         "jitter buffer full (%zu frames, %zu packets): flushed, key frame needed", frames_.size(),
                         packetCount_);
    Flush();
    keyFrameRequest_ = true;
    ++droppedPackets_;
    return kFlushed;
  }
  UpdateFirstPackets(packet.get());
  // frames_[ts] creates the slot on demand; if insertion fails and leaves the session empty, the
  // slot is erased again.
  auto& frame = frames_[ts];
  if (!frame) frame = std::make_unique<VCMFrameBuffer>(packet->timestamp, nowMs);
  const bool wasComplete = frame->complete();
  const int result = frame->InsertPacket(std::move(packet), nowMs, id_);
  if (result == VCMSessionInfo::kInserted) {
    ++packetCount_;
  } else {
    ++droppedPackets_;
    if (frame->session().empty()) frames_.erase(ts);
    return result;
  }
  // Jitter is sampled only when a frame first becomes complete without retransmitted packets.
  // Frames 3600 ticks (40 ms) apart arriving 50 ms apart give d = 10, and jitter rises from 0 to
  // 0.625 with the 1/16 gain.
  if (!wasComplete && frame->complete() && frame->retransmittedPackets() == 0) {
    // Frame-level jitter (RFC 3550 style) from frames that needed no repair.
    if (haveLastFrame_ && ts > lastFrameTs_) {
      const double d = static_cast<double>(nowMs - lastFrameArrivalMs_) -
                       static_cast<double>(ts - lastFrameTs_) / 90.0;
      jitterMs_ += (std::fabs(d) - jitterMs_) / 16.0;
    }
    if (!haveLastFrame_ || ts > lastFrameTs_) {
      haveLastFrame_ = true;
      lastFrameTs_ = ts;
      lastFrameArrivalMs_ = nowMs;
    }
  }
  return result;
}

// highestSeq_ below zero means no packet seen yet. Older and duplicate seqs change nothing.
// Otherwise every missing seq in between is listed: highest 100 and seq 104 add 101, 102 and 103.
void VCMJitterBuffer::UpdateNackList(int64_t seq) {
  if (highestSeq_ < 0) {
    highestSeq_ = seq;
    return;
  }
  if (seq <= highestSeq_) return;
  // When a gap exceeds kMaxNackListSize, the list is cleared and a key frame requested instead of
  // listing the gap.
  if (seq - highestSeq_ - 1 > static_cast<int64_t>(kMaxNackListSize)) {
    highestSeq_ = seq;
    HandleTooLargeNackList();
    return;
  }
  for (int64_t s = highestSeq_ + 1; s < seq; ++s) nacks_.emplace(s, NackEntry{});
  highestSeq_ = seq;
  // Entries older than kMaxPacketAgeToNack behind the highest seq are no longer worth asking for.
  while (!nacks_.empty() && nacks_.begin()->first < highestSeq_ - kMaxPacketAgeToNack)
    nacks_.erase(nacks_.begin());
  if (nacks_.size() > kMaxNackListSize) HandleTooLargeNackList();
}

void VCMJitterBuffer::HandleTooLargeNackList() {
  static LogSampler tooLargeLog;  // a sender's jumps in sequence can do this on every packet
  // Only the low 16 bits, the seq as sent on the wire, are logged.
  ENGINE_TRACE_SAMPLED(tooLargeLog, kTraceWarning, kTraceVideoCoding, id_,
                       "NACK list has grown too large: %zu > %zu, first-last seq = %u-%u", nacks_.size(),
                       kMaxNackListSize, nacks_.empty() ? 0u : static_cast<unsigned>(nacks_.begin()->first & 0xFFFF),
                       nacks_.empty() ? 0u : static_cast<unsigned>(nacks_.rbegin()->first & 0xFFFF));
  nacks_.clear();
  keyFrameRequest_ = true;
}

// Each call marks the seqs it returns as sent, so a second call within resendMs returns none of
// them. Entries at kMaxNackRetries are removed here.
std::vector<uint16_t> VCMJitterBuffer::GetNackList(int64_t nowMs, int64_t rttMs) {
  std::vector<uint16_t> list;
  if (!nackEnabled_) return list;
  const int64_t resendMs = NackResendMs(rttMs);
  for (auto it = nacks_.begin(); it != nacks_.end();) {
    NackEntry& e = it->second;
    if (e.retries >= kMaxNackRetries) {
      it = nacks_.erase(it);
      continue;
    }
    if (e.lastSentMs < 0 || nowMs - e.lastSentMs >= resendMs) {
      e.lastSentMs = nowMs;
      ++e.retries;
      list.push_back(static_cast<uint16_t>(it->first & 0xFFFF));
    }
    ++it;
  }
  return list;
}

int64_t VCMJitterBuffer::NackResendMs(int64_t rttMs) const {
  // A known RTT is used with a 20 ms floor; an RTT of zero or below falls back to
  // kUnknownRttResendMs.
  return rttMs > 0 ? std::max<int64_t>(rttMs, 20) : kUnknownRttResendMs;
}

// Follows the same rule as GetNackList: a never-sent entry is due now, otherwise the earliest
// lastSentMs + resendMs. With no live entries it returns kNoDeadline.
int64_t VCMJitterBuffer::NextNackDeadlineMs(int64_t nowMs, int64_t rttMs) const {
  if (!nackEnabled_) return kNoDeadline;
  const int64_t resendMs = NackResendMs(rttMs);
  int64_t due = kNoDeadline;
  for (const auto& [seq, e] : nacks_) {
    if (e.retries >= kMaxNackRetries) continue;  // dropped at the next GetNackList
    if (e.lastSentMs < 0) return nowMs;
    due = std::min(due, e.lastSentMs + resendMs);
  }
  return due;
}

int64_t VCMJitterBuffer::IncompleteWaitMs(int64_t rttMs) const {
  // With NACK on, an incomplete frame waits at least three RTTs: an RTT of 100 ms gives 300 ms if
  // that exceeds kNackIncompleteWaitMs.
  return nackEnabled_ ? std::max<int64_t>(kNackIncompleteWaitMs, 3 * rttMs) : kMinIncompleteWaitMs;
}

int64_t VCMJitterBuffer::NextDecodeDeadlineMs(int64_t rttMs) const {
  // A single frame waits for its own packets: only an arrival moves it.
  if (frames_.size() < 2) return kNoDeadline;
  // Same moment NextFrameToDecode uses to stop waiting for the oldest frame.
  return frames_.begin()->second->firstArrivalMs() + IncompleteWaitMs(rttMs);
}

void VCMJitterBuffer::SetNackMode(bool enabled) {
  nackEnabled_ = enabled;
  // Turning NACK off forgets all outstanding requests.
  if (!enabled) nacks_.clear();
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode mode) {
  errorMode_ = mode;
  ENGINE_TRACE(kTraceWarning, kTraceVideoCoding, id_,
               "webrtc::VCMJitterBuffer::SetDecodeErrorMode: error_mode = %d", static_cast<int>(mode));
}

// The request is latched until read, and reading clears it.
bool VCMJitterBuffer::TakeKeyFrameRequest() {
  const bool request = keyFrameRequest_;
  keyFrameRequest_ = false;
  return request;
}

// Drops frames and NACKs but keeps the unwrap anchors, the last decoded position and held
// candidates; Resync clears those too.
void VCMJitterBuffer::Flush() {
  frames_.clear();
  packetCount_ = 0;
  nacks_.clear();
}

// Clears all timeline state, so the next packet is on the timeline and anchors it anew.
void VCMJitterBuffer::Resync() {
  Flush();
  candidates_.clear();
  std::fill(seqRing_.begin(), seqRing_.end(), SeqRecord{});
  haveTimestamp_ = false;
  lastUnwrappedTs_ = 0;
  haveSeq_ = false;
  lastUnwrappedSeq_ = 0;
  highestSeq_ = -1;
  haveDecoded_ = false;
  lastDecodedTs_ = 0;
  lastDecodedSeq_ = 0;
  haveLastFrame_ = false;
  keyFrameRequest_ = true;
  ++resyncs_;
}

bool VCMJitterBuffer::TakeResync() {
  const bool resynced = resynced_;
  resynced_ = false;
  return resynced;
}

// A firstSeq below zero means the frame's first packet is unknown. Before any decode, only a key
// frame can start the stream.
bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer& frame) const {
  if (frame.session().firstSeq() < 0) return false;
  if (!haveDecoded_) return frame.keyFrame();
  return static_cast<uint16_t>(lastDecodedSeq_ + 1) == frame.session().firstSeq();
}

// Moves the frame out and keeps packetCount_ matching the stored frames, then assembles it. The
// caller sets lastDecodedTs_.
std::unique_ptr<VCMFrameBuffer> VCMJitterBuffer::Extract(
    std::map<int64_t, std::unique_ptr<VCMFrameBuffer>>::iterator it, bool continuous,
    int64_t nowMs) {
  (void)nowMs;
  std::unique_ptr<VCMFrameBuffer> frame = std::move(it->second);
  frames_.erase(it);
  packetCount_ -= frame->session().packetCount();
  frame->PrepareForDecode(continuous, id_);
  const VCMSessionInfo& s = frame->session();
  static LogSampler gapLog;  // strays in the window make every frame one
  if (haveDecoded_ && s.lowestSeq() != static_cast<uint16_t>(lastDecodedSeq_ + 1))
    ENGINE_TRACE_SAMPLED(gapLog, kTraceInfo, kTraceVideoCoding, id_,
                         "webrtc::VCMJitterBuffer::ExtractAndSetDecode: last decoded seq = %u, packets seq = "
                         "%u~%u, len = %zu, continuous = %d",
                         lastDecodedSeq_, s.lowestSeq(), s.highestSeq(), frame->length(), continuous ? 1 : 0);
  haveDecoded_ = true;
  lastDecodedSeq_ = s.highestSeq();
  // Unwrapping the decoded seq lets NACK entries for it and everything before it be dropped as no
  // longer needed.
  const int64_t decodedSeq = UnwrapSeq(lastDecodedSeq_);
  while (!nacks_.empty() && nacks_.begin()->first <= decodedSeq) nacks_.erase(nacks_.begin());
  return frame;
}

std::unique_ptr<VCMFrameBuffer> VCMJitterBuffer::NextFrameToDecode(int64_t nowMs, int64_t rttMs) {
  if (frames_.empty()) return nullptr;
  auto oldest = frames_.begin();
  // A complete key frame further on resynchronises at once.
  if (!(oldest->second->complete() && IsContinuous(*oldest->second))) {
    for (auto it = std::next(oldest); it != frames_.end(); ++it) {
      if (!(it->second->complete() && it->second->keyFrame() && it->second->session().firstSeq() >= 0))
        continue;
      // Frames before the key frame are given up, together with their packet counts.
      for (auto drop = frames_.begin(); drop != it;) {
        packetCount_ -= drop->second->session().packetCount();
        drop = frames_.erase(drop);
      }
      const int64_t ts = it->first;
      auto frame = Extract(it, false, nowMs);
      lastDecodedTs_ = ts;
      return frame;
    }
  }
  const int64_t ts = oldest->first;
  VCMFrameBuffer& f = *oldest->second;
  const bool continuous = IsContinuous(f);
  if (f.complete() && continuous) {
    auto frame = Extract(oldest, true, nowMs);
    lastDecodedTs_ = ts;
    return frame;
  }
  // Wait for repairs while a later frame exists, then take the frame as it
  // is (incomplete or not continuous) and ask for a key frame.
  if (frames_.size() < 2 || nowMs - f.firstArrivalMs() < IncompleteWaitMs(rttMs)) return nullptr;
  // Without error tolerance the frame is thrown away and its timestamp marked decoded, so its late
  // packets are old. The caller gets nothing this time, and the next call looks at the following
  // frame.
  if (errorMode_ == kNoErrors) {
    packetCount_ -= f.session().packetCount();
    frames_.erase(oldest);
    lastDecodedTs_ = ts;
    keyFrameRequest_ = true;
    return nullptr;
  }
  static LogSampler incompleteLog;  // as often as strays leave frames incomplete
  ENGINE_TRACE_SAMPLED(incompleteLog, kTraceWarning, kTraceVideoCoding, id_,
                       "webrtc::VCMJitterBuffer::ExtractAndSetDecode: get frame from "
                       "incomplete_frames_================================>");
  // Handed over with continuous=false, so the frame reports a missing frame before it.
  auto frame = Extract(oldest, false, nowMs);
  lastDecodedTs_ = ts;
  keyFrameRequest_ = true;
  return frame;
}

}  // namespace tavrin::webrtc
