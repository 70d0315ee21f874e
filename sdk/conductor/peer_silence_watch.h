// Which calls have heard nothing from their peer for too long. A camera
// streams to a client until the call ends; a client whose signalling and
// network vanished never says so, so a call whose peer has sent nothing at
// all (no signalling message, no media or RTCP datagram) for kSilenceMs is
// to be ended. A live client sends video RTCP every second.
//
// Worker thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrin {

class PeerSilenceWatch {
 public:
  static constexpr int64_t kSilenceMs = 15000;

  // A call with `peer` starts now.
  void Start(const std::string& peer, int64_t nowMs);
  // Something came from `peer` (nothing happens for a peer not watched).
  void Heard(const std::string& peer, int64_t nowMs);
  // The datagram count of `peer`'s call socket: a change is something heard.
  void Packets(const std::string& peer, int64_t count, int64_t nowMs);
  void Stop(const std::string& peer) { calls_.erase(peer); }
  bool empty() const { return calls_.empty(); }
  // The peers silent for kSilenceMs or more; they are no longer watched.
  std::vector<std::string> TakeSilent(int64_t nowMs);

 private:
  struct Call {
    int64_t lastHeardMs = 0;
    int64_t packets = 0;
  };
  std::map<std::string, Call> calls_;
};

}  // namespace tavrin
