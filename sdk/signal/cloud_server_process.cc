// Running the stand-in cloud server as a child process.
#include "sdk/signal/cloud_server_process.h"

#include <cstdlib>

namespace tavrin::testing {

// The server is started with port 0, so the port it really took reaches this object only through
// its READY line.
bool CloudServerProcess::Start(std::string* error) {
  const std::string ready =
      process_.Start("peers/cloud_server.py", {"--host", "127.0.0.1", "--port", "0"}, error);
  const std::string prefix = "READY signal=127.0.0.1:";
  // Any other line fails the start. An empty one keeps whatever `*error` process_.Start left.
  if (ready.rfind(prefix, 0) != 0) {
    if (!ready.empty()) *error = "unexpected READY line: " + ready;
    process_.Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(std::atoi(ready.c_str() + prefix.size()));
  return port_ != 0;
}

}  // namespace tavrin::testing
