// Starts the stand-in cloud server (peers/cloud_server.py) for a test on a
// free loopback port and scripts it through its control commands on stdin.
// The server ends with this object, or with the test process at the latest
// (its stdin closes).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tavrin::testing {

class CloudServerProcess {
 public:
  CloudServerProcess() = default;
  ~CloudServerProcess();
  CloudServerProcess(const CloudServerProcess&) = delete;
  CloudServerProcess& operator=(const CloudServerProcess&) = delete;

  // Runs /usr/bin/python3 on peers/cloud_server.py under $TAVRIN_SOURCE_DIR
  // and waits for its READY line. False with `*error` on failure.
  bool Start(std::string* error);
  uint16_t port() const { return port_; }

  // Sends one control command and returns its answer line ("OK ...",
  // "ERR ..."), or "" when none came within `timeoutMs`.
  std::string Command(const std::string& line, int timeoutMs = 15000);

 private:
  std::string ReadLine(int timeoutMs);
  void Stop();

  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  std::string buffered_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::testing
