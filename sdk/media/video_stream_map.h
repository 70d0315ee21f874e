// VideoStreamMap: which engine video channel each received video stream
// (RTP SSRC) of a call goes to, in the client role. The first stream binds
// the main channel; a later stream gets a receive-only channel of its own,
// at most kMaxReceiveOnlyStreams of them, so a peer cannot make us create
// channels without end. When the main stream has been silent for
// kMainSilenceMs, a new stream takes the main channel over instead: a
// camera that restarted (new SSRC) shows its picture in the main view.
// Thread-safe: streamMapLock_ guards everything; Route runs on the worker
// thread, PeerOfChannel on engine decoding threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_sampler.h"

namespace tavrin {

class VideoStreamMap {
 public:
  static constexpr size_t kMaxReceiveOnlyStreams = 4;
  static constexpr int64_t kMainSilenceMs = 3000;

  struct Entry {
    uint32_t streamId = 0;
    int channel = -1;
    std::string peerId;
    int64_t lastPacketMs = 0;
  };

  // The channel for a packet of `streamId` at `nowMs`, or -1 to drop it.
  // `createReceiveChannel` makes a receive-only channel (negative: failed).
  int Route(uint32_t streamId, const std::string& peerId, int mainChannel, int64_t nowMs,
            const std::function<int()>& createReceiveChannel);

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
  mutable std::mutex streamMapLock_;
  std::map<uint32_t, Entry> entries_;
  bool mainBound_ = false;
  uint32_t mainStreamId_ = 0;
  size_t receiveOnly_ = 0;
  LogSampler refusedLog_;
  LogSampler takeoverLog_;
};

}  // namespace tavrin
