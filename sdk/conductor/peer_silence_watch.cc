/*
 * Keeps, per watched peer, the time it was last heard from and the last datagram count seen, so
 * that silent calls can be collected and ended. Start creates or resets a peer's record, Heard and
 * Packets refresh only records that already exist, and TakeSilent hands over and removes the
 * silent ones.
 */
#include "sdk/conductor/peer_silence_watch.h"

namespace tavrin {

void PeerSilenceWatch::Start(const std::string& peer, int64_t nowMs) { calls_[peer] = Call{nowMs, 0}; }

void PeerSilenceWatch::Heard(const std::string& peer, int64_t nowMs) {
  auto it = calls_.find(peer);
  if (it != calls_.end()) it->second.lastHeardMs = nowMs;
}

void PeerSilenceWatch::Packets(const std::string& peer, int64_t count, int64_t nowMs) {
  auto it = calls_.find(peer);
  // An unchanged count means no new datagram, so the time stays as it was.
  if (it == calls_.end() || it->second.packets == count) return;
  it->second.packets = count;
  it->second.lastHeardMs = nowMs;
}

std::vector<std::string> PeerSilenceWatch::TakeSilent(int64_t nowMs) {
  std::vector<std::string> silent;
  for (auto it = calls_.begin(); it != calls_.end();) {
    // For example, a call started at 1000 is taken at 16000 (15000 is not below kSilenceMs) but
    // kept at 15999.
    if (nowMs - it->second.lastHeardMs >= kSilenceMs) {
      silent.push_back(it->first);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  return silent;
}

}  // namespace tavrin
