// Starts the stand-in cloud server (peers/cloud_server.py) for a test on a
// free loopback port and scripts it through its control commands on stdin.
// The server ends with this object, or with the test process at the latest
// (its stdin closes).
#pragma once

#include <cstdint>
#include <string>

#include "base/peer_process.h"

namespace tavrin::testing {

class CloudServerProcess {
 public:
  // Runs /usr/bin/python3 on peers/cloud_server.py under $TAVRIN_SOURCE_DIR
  // and waits for its READY line. False with `*error` on failure.
  bool Start(std::string* error);
  uint16_t port() const { return port_; }

  // Sends one control command and returns its answer line ("OK ...",
  // "ERR ..."), or "" when none came within `timeoutMs`.
  std::string Command(const std::string& line, int timeoutMs = 15000) { return process_.Command(line, timeoutMs); }

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::testing
