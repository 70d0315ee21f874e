// VideoStreamMap: which engine video channel each received video stream
// (RTP SSRC) of a call goes to, in the client role.
//
// The first stream of a call binds the main channel at once, on its first
// RTP packet; until kConfirmPackets of it have come in sequence, a stream
// that has takes the main channel from it (a stray that came first). Any later
// stream is only believed once kConfirmPackets of its RTP packets have come
// in sequence (RTCP never binds): a stray packet, or a sender inventing
// stream ids, binds nothing. The packets that confirmed a stream are handed
// back with its channel, so its first picture is not lost. A confirmed
// stream gets a receive-only channel of its own, at most
// kMaxReceiveOnlyStreams of them; one silent for kReceiveOnlySilenceMs is
// released. When the main stream has been silent for kMainSilenceMs, a
// confirmed stream takes the main channel over instead (a camera that
// restarted with a new SSRC); should the old main stream resume, it gets
// the main channel back at once.
//
// Thread-safe: streamMapLock_ guards everything; Route runs on the worker
// thread, PeerOfChannel on engine decoding threads. Channels are made and
// released outside the lock: the engine may call observers that read the map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_sampler.h"

namespace tavrin {

// One received packet as the map sees it; `data` is not kept.
struct VideoStreamPacket {
  uint32_t streamId = 0;
  bool rtcp = false;
  uint16_t sequence = 0;  // RTP only
  const uint8_t* data = nullptr;
  size_t length = 0;
};

class VideoStreamMap {
 public:
  using Packet = VideoStreamPacket;

  static constexpr size_t kMaxReceiveOnlyStreams = 4;
  static constexpr int64_t kMainSilenceMs = 3000;
  static constexpr int64_t kReceiveOnlySilenceMs = 10000;
  static constexpr int kConfirmPackets = 3;
  // Unbound streams followed at once; the least recently heard gives way.
  static constexpr size_t kMaxCandidates = 8;

  struct Entry {
    uint32_t streamId = 0;
    int channel = -1;
    std::string peerId;
    int64_t lastPacketMs = 0;
    // RTP packets in sequence so far, counted up to kConfirmPackets.
    uint16_t lastSequence = 0;
    int inSequence = 0;
  };

  struct Routed {
    int channel = -1;  // -1: drop the packet
    // Earlier packets of a stream bound by this one: deliver them first.
    std::vector<std::vector<uint8_t>> earlier;
  };

  struct ChannelOps {
    std::function<int()> create;             // a receive-only channel (negative: failed)
    std::function<void(int)> release;        // deletes one made by `create`
  };

  Routed Route(const Packet& packet, const std::string& peerId, int mainChannel, int64_t nowMs, const ChannelOps& ops);

  // The channel that a stream id is bound to, or -1.
  int ChannelOf(uint32_t streamId) const;
  // The peer of the first entry, in stream-id order, on `channel`; empty when none.
  std::string PeerOfChannel(int channel) const;
  // Every receive-only channel (entries not on `mainChannel`).
  std::vector<int> ReceiveOnlyChannels(int mainChannel) const;
  bool mainBound() const;
  uint32_t mainStreamId() const;
  size_t size() const;
  void Clear();

 private:
  struct Candidate {
    uint16_t lastSequence = 0;
    int inSequence = 0;
    int64_t lastPacketMs = 0;
    std::vector<std::vector<uint8_t>> packets;
  };

  // Under the lock. True when `packet` completes kConfirmPackets in
  // sequence; the confirming packets move to `earlier`.
  bool Confirm(const Packet& packet, int64_t nowMs, std::vector<std::vector<uint8_t>>* earlier);
  // Under the lock: unbinds receive-only streams silent for too long.
  std::vector<int> TakeSilentReceiveOnly(int mainChannel, int64_t nowMs);
  void BindMain(const Packet& packet, const std::string& peerId, int mainChannel, int64_t nowMs, int inSequence);

  mutable std::mutex streamMapLock_;
  std::map<uint32_t, Entry> entries_;
  std::map<uint32_t, Candidate> candidates_;
  bool mainBound_ = false;
  uint32_t mainStreamId_ = 0;
  // The main stream a later one took the main channel from.
  bool hasDisplacedMain_ = false;
  uint32_t displacedMainId_ = 0;
  size_t receiveOnly_ = 0;
  int64_t nextSweepMs_ = 0;
  LogSampler refusedLog_;
  LogSampler takeoverLog_;
};

}  // namespace tavrin
