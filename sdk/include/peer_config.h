// PeerConfig: the parameters of one call to a peer, a plain value record
// copied whole wherever it is passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct PeerConfig {
  bool relay = true;     // this side obtains a relay channel first and announces its candidates
  bool history = false;  // play the device's SD-card recordings instead of live video
  bool direct = false;   // LAN call on a fixed port without NAT traversal
  int32_t os = 5;        // the device's os code; chooses the audio codec
  std::string caller;    // this side's id (the login's caller id)
  std::string callee;    // the peer's id; key of the call in the call table
  std::vector<uint32_t> relayMask;
  uint16_t localPort = 0;  // filled by the call control
  bool forceRelay = false;
  bool fastp2p = false;
  uint32_t callId = 0;  // filled by the call control
};

}  // namespace tavrin
