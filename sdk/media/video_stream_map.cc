// Received video streams to engine channels (see video_stream_map.h).
#include "sdk/media/video_stream_map.h"

#include "base/log_sampler.h"

namespace tavrin {

int VideoStreamMap::Route(uint32_t streamId, const std::string& peerId, int mainChannel, int64_t nowMs,
                          const std::function<int()>& createReceiveChannel) {
  Entry entry{streamId, -1, peerId, nowMs};
  {
    std::lock_guard<std::mutex> guard(streamMapLock_);
    auto it = entries_.find(streamId);
    if (it != entries_.end()) {
      it->second.lastPacketMs = nowMs;
      return it->second.channel;
    }
    if (!mainBound_) {
      entry.channel = mainChannel;
    } else if (auto main = entries_.find(mainStreamId_);
               main == entries_.end() || nowMs - main->second.lastPacketMs >= kMainSilenceMs) {
      // Sampled like the refusals below: a peer inventing stream ids while
      // the main one pauses lands here for every packet.
      TAVRIN_LOG_SAMPLED(LS_INFO, takeoverLog_) << "MediaAgent|" << "main stream " << mainStreamId_ << " silent, stream " << streamId
                          << " takes the main channel";
      if (main != entries_.end()) entries_.erase(main);
      entry.channel = mainChannel;
    } else if (receiveOnly_ >= kMaxReceiveOnlyStreams) {
      // Logged once in a while: every packet of an unknown stream lands here.
      TAVRIN_LOG_SAMPLED(LS_ERROR, refusedLog_) << "MediaAgent|" << "too many video streams, dropping stream "
                                                << streamId;
      return -1;
    }
    if (entry.channel == mainChannel) {
      mainBound_ = true;
      mainStreamId_ = streamId;
      entries_[streamId] = entry;
      return entry.channel;
    }
  }
  // Outside the lock: the engine may call observers that read the map. Only
  // the worker thread routes, so nothing else adds an entry meanwhile.
  entry.channel = createReceiveChannel();
  if (entry.channel < 0) {
    TAVRIN_LOG(LS_ERROR) << "MediaAgent|" << "invalid recv chanid:" << entry.channel;
    return -1;
  }
  std::lock_guard<std::mutex> guard(streamMapLock_);
  ++receiveOnly_;
  entries_[streamId] = entry;
  return entry.channel;
}

int VideoStreamMap::ChannelOf(uint32_t streamId) const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  auto it = entries_.find(streamId);
  return it == entries_.end() ? -1 : it->second.channel;
}

std::string VideoStreamMap::PeerOfChannel(int channel) const {
  std::lock_guard<std::mutex> guard(streamMapLock_);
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

void VideoStreamMap::Clear() {
  std::lock_guard<std::mutex> guard(streamMapLock_);
  entries_.clear();
  mainBound_ = false;
  mainStreamId_ = 0;
  receiveOnly_ = 0;
  refusedLog_.Reset();
  takeoverLog_.Reset();
}

}  // namespace tavrin
