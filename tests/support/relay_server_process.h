// The stand-in relay servers (peers/relay_server.py): `relays` loopback
// addresses from 127.0.0.2 on, each serving the same free UDP ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stand_in_process.h"

namespace tavrin::testing {

class RelayServerProcess : public StandInProcess {
 public:
  // False with `*error` when it does not come up.
  // `firstHost` (default 127.0.0.2): off loopback only inside a namespace
  // the test made.
  bool Start(int relays, int ports, std::string* error, const std::string& firstHost = "");
  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::vector<uint16_t>& ports() const { return ports_; }

 private:
  std::vector<std::string> addresses_;
  std::vector<uint16_t> ports_;
};

}  // namespace tavrin::testing
