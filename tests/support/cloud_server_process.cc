// Starting the stand-in cloud server and reading its signalling port.
#include "tests/support/cloud_server_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin::testing {

bool CloudServerProcess::Start(std::string* error, const std::string& config, const std::string& host) {
  config_ = config;
  host_ = host;
  // port_ is cleared so that Launch's check sees only the port read from this run's READY line.
  port_ = 0;
  // Port "0" is passed on the first start; the port actually used is read back from the READY
  // line's signal field.
  return Launch("0", error);
}

bool CloudServerProcess::Restart(std::string* error, int downMs) {
  Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
  // The previous port is asked for again, and the restart fails when the server comes up on any
  // other.
  const uint16_t port = port_;
  port_ = 0;
  if (!Launch(std::to_string(port), error)) return false;
  if (port_ != port) {
    *error = "came back on another port";
    return false;
  }
  return true;
}

bool CloudServerProcess::Launch(const std::string& port, std::string* error) {
  std::vector<std::string> args = {"--host", host_, "--port", port};
  if (!config_.empty()) {
    args.push_back("--config");
    args.push_back(config_);
  }
  if (!StartScript("cloud_server.py", args, error)) return false;
  const std::string signal = Field("signal");
  const std::string prefix = host_ + ":";
  if (signal.rfind(prefix, 0) == 0) port_ = static_cast<uint16_t>(std::atoi(signal.c_str() + prefix.size()));
  if (port_ == 0) {
    *error = "no signalling port in the READY line";
    // Stops the script, so a server whose port is unknown is not left running.
    Stop();
    return false;
  }
  return true;
}

std::string CloudServerProcess::WriteSampleWithRelays(const std::vector<std::string>& addresses,
                                                     const std::vector<uint16_t>& ports, const std::string& path) {
  // TAVRIN_SOURCE_DIR must be set in the environment.
  std::ifstream in(std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/peers/cloud_sample.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string doc = text.str();
  const std::string from = "\"relays\": {\"addresses\": [\"127.0.0.1\"], \"ports\": [3478, 3479]}";
  // at() needs at least two addresses and two ports and throws std::out_of_range on fewer.
  const std::string to = "\"relays\": {\"addresses\": [\"" + addresses.at(0) + "\", \"" + addresses.at(1) +
                         "\"], \"ports\": [" + std::to_string(ports.at(0)) + ", " + std::to_string(ports.at(1)) +
                         "]}";
  const size_t at = doc.find(from);
  // When the sample lacks that exact relays text, the file is written unchanged.
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  std::ofstream(path) << doc;
  return path;
}

}  // namespace tavrin::testing
