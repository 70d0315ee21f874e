// Received video streams to engine channels (see video_stream_map.h).
#include "sdk/media/video_stream_map.h"

#include <algorithm>

#include "base/log_sampler.h"

namespace tavrin {
namespace {

// Silent receive-only streams are swept at most once per second of packet time, not on every
// packet.
constexpr int64_t kSweepGapMs = 1000;

}  // namespace

// Also used when a stream takes or retakes the main channel. inSequence is 1 for a call's first
// stream, so that stream can still be displaced until it proves itself; it is kConfirmPackets for
// a stream already confirmed.
void VideoStreamMap::BindMain(const Packet& packet, const std::string& peerId, int mainChannel, int64_t nowMs,
                              int inSequence) {
  mainBound_ = true;
  mainStreamId_ = packet.streamId;
  entries_[packet.streamId] = Entry{packet.streamId, mainChannel, peerId, nowMs, packet.sequence, inSequence};
}

bool VideoStreamMap::Confirm(const Packet& packet, int64_t nowMs, std::vector<std::vector<uint8_t>>* earlier) {
  auto it = candidates_.find(packet.streamId);
  if (it == candidates_.end()) {
    // At kMaxCandidates, the candidate heard least recently is dropped, with its buffered packets,
    // to make room.
    if (candidates_.size() >= kMaxCandidates) {
      auto oldest = std::min_element(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
        return a.second.lastPacketMs < b.second.lastPacketMs;
      });
      candidates_.erase(oldest);
    }
    it = candidates_.emplace(packet.streamId, Candidate{}).first;
  }
  Candidate& c = it->second;
  // The uint16_t cast makes 65535 followed by 0 count as in sequence. A fresh candidate has
  // inSequence 0, so its first packet never counts as following.
  const bool follows = c.inSequence > 0 && packet.sequence == static_cast<uint16_t>(c.lastSequence + 1);
  if (!follows) {
    c.inSequence = 0;
    c.packets.clear();
  }
  c.lastSequence = packet.sequence;
  c.lastPacketMs = nowMs;
  ++c.inSequence;
  // With kConfirmPackets at 3, the first two packets are buffered and the third returns true. The
  // third is not buffered because it is the packet being routed.
  if (c.inSequence < kConfirmPackets) {
    c.packets.emplace_back(packet.data, packet.data + packet.length);
    return false;
  }
  *earlier = std::move(c.packets);
  // Erasing the candidate means a stream unbound later starts confirming from scratch.
  candidates_.erase(it);
  return true;
}

std::vector<int> VideoStreamMap::TakeSilentReceiveOnly(int mainChannel, int64_t nowMs) {
  std::vector<int> silent;
  if (nowMs < nextSweepMs_) return silent;
  nextSweepMs_ = nowMs + kSweepGapMs;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The main channel's entry is never swept here; a silent main stream is handled by the
    // takeover in Route.
    if (it->second.channel != mainChannel && nowMs - it->second.lastPacketMs >= kReceiveOnlySilenceMs) {
      silent.push_back(it->second.channel);
      --receiveOnly_;
      // Every swept entry is a receive-only one, so receiveOnly_ drops with it.
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return silent;
}

VideoStreamMap::Routed VideoStreamMap::Route(const Packet& packet, const std::string& peerId, int mainChannel,
                                             int64_t nowMs, const ChannelOps& ops) {
  Routed routed;
  std::vector<int> silent;
  bool wantChannel = false;
  {
    std::lock_guard<std::mutex> guard(streamMapLock_);
    silent = TakeSilentReceiveOnly(mainChannel, nowMs);
    if (auto it = entries_.find(packet.streamId); it != entries_.end()) {
      Entry& e = it->second;
      e.lastPacketMs = nowMs;
      // The in-sequence count only climbs until it reaches kConfirmPackets, and a gap resets it to
      // 1. A main stream bound on its first packet therefore stays unproven until three packets
      // arrive in a row.
      if (!packet.rtcp && e.inSequence < kConfirmPackets) {
        e.inSequence = packet.sequence == static_cast<uint16_t>(e.lastSequence + 1) ? e.inSequence + 1 : 1;
        e.lastSequence = packet.sequence;
      }
      routed.channel = e.channel;
    } else if (packet.rtcp) {
      // A report names its sender but proves no stream: it never binds.
    } else if (!mainBound_) {
      // The first stream of the call: nothing to tell it from yet.
      BindMain(packet, peerId, mainChannel, nowMs, 1);
      routed.channel = mainChannel;
    } else if (hasDisplacedMain_ && packet.streamId == displacedMainId_) {
      // The main stream resumes: it takes its view back from the stream
      // that took over while it was silent.
      TAVRIN_LOG_SAMPLED(LS_INFO, takeoverLog_) << "MediaAgent|" << "main stream " << packet.streamId
                                                << " resumed, stream " << mainStreamId_ << " unbound";
      entries_.erase(mainStreamId_);
      hasDisplacedMain_ = false;
      BindMain(packet, peerId, mainChannel, nowMs, kConfirmPackets);
      routed.channel = mainChannel;
    } else if (Confirm(packet, nowMs, &routed.earlier)) {
      auto main = entries_.find(mainStreamId_);
      const bool mainUnproven = main != entries_.end() && main->second.inSequence < kConfirmPackets;
      // A confirmed stream takes the main channel when there is no main entry, when the main
      // stream is still unproven, or when it has been silent for 3000 ms or more.
      if (main == entries_.end() || mainUnproven || nowMs - main->second.lastPacketMs >= kMainSilenceMs) {
        TAVRIN_LOG_SAMPLED(LS_INFO, takeoverLog_) << "MediaAgent|" << "main stream " << mainStreamId_
                                                  << (mainUnproven ? " unconfirmed" : " silent") << ", stream "
                                                  << packet.streamId << " takes the main channel";
        if (main != entries_.end()) {
          // Only a stream that was shown may take its view back.
          hasDisplacedMain_ = !mainUnproven;
          displacedMainId_ = mainStreamId_;
          entries_.erase(main);
        }
        BindMain(packet, peerId, mainChannel, nowMs, kConfirmPackets);
        routed.channel = mainChannel;
      } else if (receiveOnly_ >= kMaxReceiveOnlyStreams) {
        TAVRIN_LOG_SAMPLED(LS_ERROR, refusedLog_) << "MediaAgent|" << "too many video streams, dropping stream "
                                                  << packet.streamId;
        routed.earlier.clear();
      } else {
        wantChannel = true;
      }
    }
  }
  for (int channel : silent) {
    TAVRIN_LOG(LS_INFO) << "MediaAgent|" << "receive-only channel " << channel << " silent, released";
    if (ops.release) ops.release(channel);
  }
  if (!wantChannel) return routed;
  // Only the worker thread routes, so nothing else adds an entry meanwhile.
  const int channel = ops.create ? ops.create() : -1;
  // A failed create drops the buffered packets too, and channel -1 in Routed tells the caller to
  // drop this packet.
  if (channel < 0) {
    TAVRIN_LOG(LS_ERROR) << "MediaAgent|" << "invalid recv chanid:" << channel;
    routed.earlier.clear();
    return routed;
  }
  std::lock_guard<std::mutex> guard(streamMapLock_);
  ++receiveOnly_;
  entries_[packet.streamId] = Entry{packet.streamId, channel, peerId, nowMs};
  routed.channel = channel;
  return routed;
}

int VideoStreamMap::ChannelOf(uint32_t streamId) const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  auto it = entries_.find(streamId);
  return it == entries_.end() ? -1 : it->second.channel;
}

std::string VideoStreamMap::PeerOfChannel(int channel) const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  // This is a linear scan in stream-id order, because entries_ is keyed by stream id, not by
  // channel.
  for (const auto& [id, entry] : entries_) {
    if (entry.channel == channel) return entry.peerId;
  }
  return {};
}

std::vector<int> VideoStreamMap::ReceiveOnlyChannels(int mainChannel) const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  std::vector<int> channels;
  for (const auto& [id, entry] : entries_) {
    if (entry.channel != mainChannel) channels.push_back(entry.channel);
  }
  return channels;
}

bool VideoStreamMap::mainBound() const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  return mainBound_;
}

uint32_t VideoStreamMap::mainStreamId() const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  return mainStreamId_;
}

size_t VideoStreamMap::size() const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  return entries_.size();
}

// Also resets the sweep time and the log samplers, so the next call starts from a fresh state. No
// channel is released here.
void VideoStreamMap::Clear() {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  entries_.clear();
  candidates_.clear();
  mainBound_ = false;
  mainStreamId_ = 0;
  hasDisplacedMain_ = false;
  displacedMainId_ = 0;
  receiveOnly_ = 0;
  nextSweepMs_ = 0;
  refusedLog_.Reset();
  takeoverLog_.Reset();
}

}  // namespace tavrin
