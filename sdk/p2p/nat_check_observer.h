// NatCheckObserver: receives the network check's detection results, on the
// worker thread.
#pragma once

#include <vector>

namespace tavrin {

class PeerConnection;

class NatCheckObserver {
 public:
  virtual ~NatCheckObserver() = default;
  virtual void OnNatCheckResult(PeerConnection* pc, int natType, const std::vector<int>& relayMask) = 0;
};

}  // namespace tavrin
