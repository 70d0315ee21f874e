// The video jitter buffer of a receive channel, tuned for live view: frames
// are handed to the decoder as soon as they are complete and continuous with
// the last decoded one (no render delay); a frame that stays incomplete
// longer than the wait bound is taken anyway, and a key frame is asked for.
// It keeps the NACK list (missing sequence numbers, bounded in size and
// age, each asked for a bounded number of times) and a jitter estimate.
// Invariants: at most kMaxFrames frames and kMaxPackets packets are held
// (beyond that the buffer is flushed and a key frame requested); frames
// older than the last decoded one are refused.
// Only packets near the current timeline reach the frames: a timestamp at
// most kMaxAheadMs ahead of the newest one taken, plus the time the
// timeline has been quiet (up to kMaxQuietGrowthMs, so that a slow camera
// or a pause in the stream goes on where it left off), and not behind the
// decoded picture; a sequence number within kMaxSeqStep of the highest
// taken. Only those move the timeline. Everything else (a stray, a second
// sender on the same SSRC, a late packet) is held back on a candidate
// timeline: at most kMaxCandidates of them, each of packets near each other
// and bounded by kMaxHeldPackets, so that strays cannot break a real one
// up. A camera that restarted keeps its SSRC but stamps from a clock and a
// sequence that began again: its candidate is believed only when the
// current timeline has been silent for kSilenceMs and kConfirmPackets
// packets in sequence stand on the candidate; then the buffer
// resynchronises (everything dropped, a key frame asked for) and the
// candidate's packets are inserted on the new timeline.
// While the current timeline keeps arriving, candidates are dropped as
// outliers, so neither a stray nor a second sender can take the picture.
// Not thread-safe: the channel calls it under its lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>
#include "engine/video_frame_buffer.h"

namespace tavrin::webrtc {

enum VCMDecodeErrorMode { kNoErrors = 0, kSelectiveErrors = 1, kWithErrors = 2 };

class VCMJitterBuffer {
 public:
  static constexpr size_t kMaxFrames = 100;
  static constexpr size_t kMaxPackets = 4000;
  static constexpr size_t kMaxNackListSize = 250;
  static constexpr int kMaxPacketAgeToNack = 450;
  static constexpr int kMaxNackRetries = 10;
  // How long an incomplete frame waits before it is taken anyway: without
  // NACK only reordering can complete it; with NACK the repairs need round
  // trips, and the receiver may not know the RTT.
  static constexpr int64_t kMinIncompleteWaitMs = 150;
  static constexpr int64_t kNackIncompleteWaitMs = 400;
  // NACK repeat interval while the RTT is unknown.
  static constexpr int64_t kUnknownRttResendMs = 50;
  // How far a packet may stand from the current timeline and still be on
  // it: its timestamp ahead of the newest one (at 90 kHz), its sequence
  // number either way from the highest one.
  static constexpr int64_t kMaxAheadMs = 2000;
  static constexpr int64_t kMaxAheadTicks = kMaxAheadMs * 90;
  // While the timeline is quiet its sender's clock runs on: the ahead bound
  // grows by the time since the newest packet taken, up to this much.
  static constexpr int64_t kMaxQuietGrowthMs = 10000;
  static constexpr int kMaxSeqStep = 1000;
  // Packets in sequence on a candidate timeline that make it a new one,
  // once the current one has been silent this long: long against the gaps
  // of a live stream (a picture every 33 to 200 ms), short enough that a
  // restarted camera is shown again within a second.
  static constexpr size_t kConfirmPackets = 3;
  static constexpr int64_t kSilenceMs = 700;
  // A candidate in sequence while the current timeline has been silent this
  // long asks for a key frame at once, so that a restarted camera's first
  // key frame is already held when its timeline is believed.
  static constexpr int64_t kEarlyKeyFrameMs = 200;
  static constexpr size_t kMaxCandidates = 4;
  static constexpr size_t kMaxHeldPackets = 500;  // on one candidate

  enum InsertResult { kOldPacket = -10, kFlushed = -11, kHeldBack = -12 };
  static constexpr int64_t kNoDeadline = INT64_MAX;

  explicit VCMJitterBuffer(int id) : id_(id) {}

  // A frame result (>= 0: the session's result), or kOldPacket (behind the
  // decoded picture), kFlushed, or kHeldBack (off the current timeline).
  int InsertPacket(std::unique_ptr<VCMPacket> packet, int64_t nowMs);

  // The next frame for the decoder at `nowMs`, assembled, or null.
  std::unique_ptr<VCMFrameBuffer> NextFrameToDecode(int64_t nowMs, int64_t rttMs);

  // Sequence numbers to ask for now (each entry at most once per `rttMs`).
  std::vector<uint16_t> GetNackList(int64_t nowMs, int64_t rttMs);
  // When NextFrameToDecode next returns a frame by time alone (the wait for
  // repairs of the oldest frame runs out), or kNoDeadline: until a packet
  // arrives, only time can make a frame ready.
  int64_t NextDecodeDeadlineMs(int64_t rttMs) const;
  // When GetNackList next has a number to ask for, or kNoDeadline.
  int64_t NextNackDeadlineMs(int64_t nowMs, int64_t rttMs) const;
  void SetNackMode(bool enabled);
  void SetDecodeErrorMode(VCMDecodeErrorMode mode);

  // True once, after something made the decoder need a key frame.
  bool TakeKeyFrameRequest();
  void Flush();
  // Forgets the stream: frames, NACK list, the timestamp and sequence
  // timelines and the last decoded frame. A key frame is asked for.
  void Resync();
  // True once after InsertPacket resynchronised by itself (the decoder
  // should start again from a key frame).
  bool TakeResync();
  uint64_t Resyncs() const { return resyncs_; }
  // Packets held back off the timeline and then dropped: no new timeline followed.
  uint64_t Outliers() const { return outliers_; }

  int JitterEstimateMs() const { return static_cast<int>(jitterMs_); }
  size_t FrameCount() const { return frames_.size(); }
  size_t NackListSize() const { return nacks_.size(); }
  uint64_t DroppedPackets() const { return droppedPackets_; }

 private:
  struct SeqRecord {
    bool valid = false;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    bool marker = false;
  };
  struct NackEntry {
    int64_t lastSentMs = -1;
    int retries = 0;
  };
  int64_t UnwrapTimestamp(uint32_t ts);
  int64_t UnwrapSeq(uint16_t seq);
  void UpdateFirstPackets(VCMPacket* packet);
  // Whether `packet` stands near the current timeline (see above).
  bool OnTimeline(const VCMPacket& packet, int64_t nowMs) const;
  bool BehindDecoded(uint32_t timestamp) const;
  // A candidate timeline: packets near each other, in arrival order.
  struct Candidate {
    std::deque<std::unique_ptr<VCMPacket>> packets;
    uint32_t timestamp = 0;  // its newest timestamp
    uint16_t seq = 0;        // its highest sequence number
    size_t run = 0;          // packets in sequence ending at seq
    int64_t lastMs = 0;      // arrival of its newest packet
    bool askedKeyFrame = false;
  };
  // A packet off the timeline: held on the candidate it continues, or on a
  // new one (the weakest candidate gives way); a candidate becomes the
  // timeline once the rules allow.
  int HoldBack(std::unique_ptr<VCMPacket> packet, int64_t nowMs);
  static bool Continues(const Candidate& candidate, const VCMPacket& packet);
  Candidate& CandidateFor(const VCMPacket& packet);
  int TakeCandidate(Candidate& candidate, int64_t nowMs);
  void DropCandidate(std::list<Candidate>::iterator candidate);
  void DropHeldBack();
  int InsertOnTimeline(std::unique_ptr<VCMPacket> packet, int64_t nowMs);
  int64_t IncompleteWaitMs(int64_t rttMs) const;
  int64_t NackResendMs(int64_t rttMs) const;
  void UpdateNackList(int64_t seq);
  void HandleTooLargeNackList();
  std::unique_ptr<VCMFrameBuffer> Extract(std::map<int64_t, std::unique_ptr<VCMFrameBuffer>>::iterator it,
                                          bool continuous, int64_t nowMs);
  bool IsContinuous(const VCMFrameBuffer& frame) const;

  const int id_;
  std::map<int64_t, std::unique_ptr<VCMFrameBuffer>> frames_;  // by unwrapped timestamp
  size_t packetCount_ = 0;
  static constexpr size_t kSeqRing = 2048;
  std::vector<SeqRecord> seqRing_ = std::vector<SeqRecord>(kSeqRing);

  bool haveTimestamp_ = false;
  int64_t lastUnwrappedTs_ = 0;
  bool haveSeq_ = false;
  int64_t lastUnwrappedSeq_ = 0;
  int64_t highestSeq_ = -1;

  bool haveDecoded_ = false;
  int64_t lastDecodedTs_ = 0;
  uint16_t lastDecodedSeq_ = 0;

  bool nackEnabled_ = false;
  std::map<int64_t, NackEntry> nacks_;  // by unwrapped sequence number
  VCMDecodeErrorMode errorMode_ = kWithErrors;
  bool keyFrameRequest_ = false;
  bool resynced_ = false;
  uint64_t resyncs_ = 0;
  int64_t lastOnTimelineMs_ = 0;  // arrival of the newest packet taken on the timeline
  std::list<Candidate> candidates_;
  uint64_t outliers_ = 0;

  double jitterMs_ = 0;
  bool haveLastFrame_ = false;
  int64_t lastFrameArrivalMs_ = 0;
  int64_t lastFrameTs_ = 0;
  uint64_t droppedPackets_ = 0;
};

}  // namespace tavrin::webrtc
