// The three stand-ins a call test needs on loopback: two relays with two
// ports each, the cloud announcing them, and two simulated devices (cids
// "100" and "200" on 127.0.0.10 and up) signed in to that cloud.
#pragma once

#include <string>

#include "tests/support/cloud_server_process.h"
#include "tests/support/relay_server_process.h"
#include "tests/support/stand_in_process.h"

namespace tavrin::testing {

struct CallStandIns {
  // `dir` receives the cloud's data file. False with `*error` when one of
  // them does not come up.
  bool Start(const std::string& dir, std::string* error);
  // A device control command, waiting up to 20 s for the answer.
  std::string Device(const std::string& command) { return device.Command(command, 20000); }
  // Whether the devices record an event matching `filter` within 10 s.
  bool DeviceSaw(const std::string& filter) {
    return Device("WAIT " + filter + " timeout=10000").rfind("OK", 0) == 0;
  }

  RelayServerProcess relays;
  CloudServerProcess cloud;
  StandInProcess device;
};

}  // namespace tavrin::testing
