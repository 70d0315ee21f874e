// tavrin_live_view: signs in to a cloud server over the SDK's entry object,
// opens a device's live view into a recording render target, counts the
// pictures rendered for a few seconds and prints a short report.
//
//   tavrin_live_view HOST PORT USER CID [--device-control PORT] [--lan-port PORT]
//                    [--seconds N] < password
//
// --device-control: the simulated device's control port on 127.0.0.1; once
// the call is up the demo asks it to stream its video clip (a real device
// streams on its own). --lan-port: the devices' LAN port (0: no LAN).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "demo/live_view_session.h"
#include "sdk/api/loopback_sdk_settings.h"

namespace tavrin {
namespace {

// One control line to 127.0.0.1:port; returns the answer line.
std::string ControlCommand(uint16_t port, const std::string& line) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "ERR socket";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c;
      while (answer.size() < 4096 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  close(fd);
  return answer.empty() ? "ERR no answer" : answer;
}

uint16_t PortArg(const char* text) {
  const long port = std::strtol(text, nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

int Run(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: tavrin_live_view HOST PORT USER CID [--device-control PORT] [--lan-port PORT] "
                 "[--seconds N] < password\n";
    return 2;
  }
  const std::string host = argv[1], user = argv[3], cid = argv[4];
  const uint16_t port = PortArg(argv[2]);
  uint16_t control = 0, lanPort = 0;
  int seconds = 3;
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--device-control") control = PortArg(argv[i + 1]);
    else if (flag == "--lan-port") lanPort = PortArg(argv[i + 1]);
    else if (flag == "--seconds") seconds = std::max(1, std::min(60, std::atoi(argv[i + 1])));
  }
  std::string password;
  std::getline(std::cin, password);

  char folder[] = "/tmp/tavrin-live-view-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  // With no LAN port the worker looks on one nobody answers: port 9.
  LiveViewSession session(folder, LoopbackSdkSettings(lanPort != 0 ? lanPort : 9));
  std::string error;
  if (!session.SignIn(host, port, user, password, &error)) {
    std::cout << "sign-in failed: " << error << "\n";
    return 1;
  }
  std::cout << "signed in as " << user << ", " << session.devices() << " devices\n";
  if (lanPort != 0) {
    for (int i = 0; i < 100 && !session.IsLanOnline(cid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool lan = session.IsLanOnline(cid);
  const auto start = std::chrono::steady_clock::now();
  if (!session.Open(cid, lan, &error)) {
    std::cout << "live view of " << cid << " failed: " << error << "\n";
    return 1;
  }
  std::cout << "live view of " << cid << " open on the " << (lan ? "LAN" : "peer-to-peer") << " road\n";
  if (control != 0 && !lan) {
    std::cout << "device: " << ControlCommand(control, "MEDIA cid=" + cid + " count=" + std::to_string(60 * seconds) +
                                                           " kind=1")
              << "\n";
  }
  const bool first = session.target().WaitForFrames(1, std::chrono::seconds(10));
  const auto firstAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const int64_t frames = session.target().frames();
  const RecordingRenderTarget::Picture last = session.target().Last();
  session.Close(cid);
  if (!first) {
    std::cout << "no picture rendered\n";
    return 1;
  }
  std::printf("first picture after %lld ms; %lld pictures rendered in %d s, last %dx%d\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(firstAt - start).count()),
              static_cast<long long>(frames), seconds, last.width, last.height);
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) { return tavrin::Run(argc, argv); }
