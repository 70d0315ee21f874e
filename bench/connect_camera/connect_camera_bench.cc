// ConnectCamera to the first picture delivered to the render target, on the
// peer-to-peer road against the simulated device (stand-in cloud, relays and
// device on loopback), over 20 calls: median and 95th percentile, beside the
// signalling round trip alone (a device-list request and its answer) in the
// same run. The device streams its clip (key frame first, one a second) when
// the call is up and it is told to; that command's round trip is part of
// the figure, as a real device's start of streaming would be.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/live_view_session.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin {
namespace {

constexpr int kCalls = 20;
constexpr char kCid[] = "100";

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

Figures Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t p95 = std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1);
  return {v[v.size() / 2], v[p95]};
}

int Run() {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  char folder[] = "/tmp/tavrin-connect-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  testing::CallStandIns s;
  std::string error;
  if (!s.Start(folder, &error)) {
    std::fprintf(stderr, "stand-ins: %s\n", error.c_str());
    return 1;
  }
  // The LAN worker looks on port 9, where no device answers: every call
  // takes the peer-to-peer road.
  LiveViewSession session(folder, LoopbackSdkSettings(9));
  if (!session.SignIn("127.0.0.1", s.cloud.port(), "demo@example.com", "tavrin-demo", &error)) {
    std::fprintf(stderr, "sign-in: %s\n", error.c_str());
    return 1;
  }

  std::vector<double> signalling;
  for (int i = 0; i < kCalls; ++i) {
    const int lists = session.deviceLists();
    const auto start = Clock::now();
    session.api()->RefreshDevList();
    if (!session.WaitDeviceLists(lists + 1, 10000)) {
      std::fprintf(stderr, "no device list\n");
      return 1;
    }
    signalling.push_back(Ms(start, Clock::now()));
  }

  std::vector<double> firstPicture, transport;
  for (int i = 0; i < kCalls; ++i) {
    const int64_t frames = session.target().frames();
    const auto start = Clock::now();
    if (!session.Open(kCid, false, &error)) {
      std::fprintf(stderr, "call %d: %s\n", i, error.c_str());
      return 1;
    }
    const auto ready = Clock::now();
    s.Device(std::string("MEDIA cid=") + kCid + " count=40 kind=1");
    if (!session.target().WaitForFrames(frames + 1, std::chrono::seconds(10))) {
      std::fprintf(stderr, "call %d: no picture\n", i);
      return 1;
    }
    const auto picture = Clock::now();
    transport.push_back(Ms(start, ready));
    firstPicture.push_back(Ms(start, picture));
    session.Close(kCid);
    s.DeviceSaw(std::string("event=disconnected cid=") + kCid);
    s.Device("CLEAR");
  }

  const Figures sig = Summary(signalling), tr = Summary(transport), pic = Summary(firstPicture);
  std::printf("connect_camera, %d calls each (ms)      median    p95\n", kCalls);
  std::printf("  signalling round trip (reference)  %7.1f %7.1f\n", sig.median, sig.p95);
  std::printf("  p2p: ConnectCamera to transport     %7.1f %7.1f\n", tr.median, tr.p95);
  std::printf("  p2p: ConnectCamera to first picture %7.1f %7.1f  (%.1fx the round trip; aim: median <= 500)\n",
              pic.median, pic.p95, sig.median > 0 ? pic.median / sig.median : 0.0);
  return 0;
}

}  // namespace
}  // namespace tavrin

int main() { return tavrin::Run(); }
