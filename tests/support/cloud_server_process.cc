// Starting the stand-in cloud server and reading its signalling port.
#include "tests/support/cloud_server_process.h"

#include <cstdlib>

namespace tavrin::testing {

bool CloudServerProcess::Start(std::string* error, const std::string& config) {
  std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0"};
  if (!config.empty()) {
    args.push_back("--config");
    args.push_back(config);
  }
  if (!StartScript("cloud_server.py", args, error)) return false;
  const std::string signal = Field("signal");
  const std::string prefix = "127.0.0.1:";
  if (signal.rfind(prefix, 0) == 0) port_ = static_cast<uint16_t>(std::atoi(signal.c_str() + prefix.size()));
  if (port_ == 0) {
    *error = "no signalling port in the READY line";
    Stop();
    return false;
  }
  return true;
}

}  // namespace tavrin::testing
