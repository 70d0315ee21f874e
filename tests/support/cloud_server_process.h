// The stand-in cloud server (peers/cloud_server.py) on a free port of
// 127.0.0.1, for tests that sign in, push messages or flip its faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stand_in_process.h"

namespace tavrin::testing {

class CloudServerProcess : public StandInProcess {
 public:
  // False with `*error` when it does not come up. `config`: a JSON data
  // file in cloud_sample.json's form instead of the sample (a test writes
  // one to set its relay list).
  // `host`: off loopback only inside a namespace the test made.
  bool Start(std::string* error, const std::string& config = "", const std::string& host = "127.0.0.1");
  uint16_t port() const { return port_; }
  // Ends the server and starts it again on the same port with the same data,
  // as a cloud restart: every connection drops and signed-in state is lost.
  // `downMs`: how long it stays away before it starts again.
  bool Restart(std::string* error, int downMs = 0);

  // Writes cloud_sample.json to `path` with its relay list replaced by two
  // relays and two ports (a RelayServerProcess's); returns `path`.
  static std::string WriteSampleWithRelays(const std::vector<std::string>& addresses,
                                           const std::vector<uint16_t>& ports, const std::string& path);

 private:
  bool Launch(const std::string& port, std::string* error);

  std::string config_;
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::testing
