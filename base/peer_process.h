// Test support: runs a stand-in peer (a Python program in peers/) as a child
// process, waits for its READY line and scripts it through its control
// commands on stdin. The peer ends with this object, or with the test
// process at the latest (its stdin closes).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin::testing {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Runs /usr/bin/python3 on `script` (relative to $TAVRIN_SOURCE_DIR) with
  // `args` and --control-stdin, and waits for a line starting with "READY ".
  // Returns that line, or "" with `*error` on failure.
  std::string Start(const std::string& script, const std::vector<std::string>& args, std::string* error);

  // Sends one control command and returns its answer line ("OK ...",
  // "ERR ..."), or "" when none came within `timeoutMs`.
  std::string Command(const std::string& line, int timeoutMs = 15000);

  // Closes its stdin and waits for it to end (killed after 5 s).
  void Stop();

 private:
  std::string ReadLine(int timeoutMs);

  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  std::string buffered_;
};

}  // namespace tavrin::testing
