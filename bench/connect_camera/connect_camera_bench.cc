// ConnectCamera to the first picture delivered to the render target, over
// 20 calls per series: median, 95th percentile, minimum and maximum, beside
// the signalling round trip alone (a device-list request and its answer) in
// the same run. All on loopback: the stand-in cloud and relays,
// tavrin_camera (the SDK in the camera role, test pattern; device 300,
// os 6: set-up V2) and the simulated devices (H.264 clip, key frame first).
//   - peer-to-peer road against tavrin_camera: it answers the call and
//     streams on its own, each call on an encoder of its own. Calls are
//     spaced at random from 3 to 6 s, so no series keeps step with the
//     encoder's key-frame period, and in a second series just past the
//     window's 1.5 s call debounce;
//   - peer-to-peer road against a simulated device: it streams its clip when
//     told to, and that command's round trip is part of the figure, as a
//     real device's start of streaming would be;
//   - LAN road against a simulated device the LAN worker finds on loopback:
//     ConnectCamera sends f_play and the device streams to the port it names.
// With --lan-only: the LAN road alone. The load average is printed at the
// start and the end.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "demo/live_view_session.h"
#include "engine/audio_wav_file.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "tests/support/call_stand_ins.h"

namespace tavrin {
namespace {

constexpr int kCalls = 20;
constexpr char kLanCid[] = "100";        // a simulated device, found on the LAN
constexpr char kSimulatedCid[] = "200";  // a simulated device, LAN side stopped
constexpr char kCameraCid[] = "300";     // tavrin_camera

using bench::Clock;
using bench::Figures;
using bench::Ms;
using bench::Summary;

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One second of a 440 Hz tone: the camera's microphone.
bool WriteTone(const std::string& path) {
  std::vector<int16_t> samples(8000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
  return webrtc::WriteWavFile(path, samples);
}

struct Road {
  std::vector<double> transport;  // ConnectCamera to transport ready (peer-to-peer only)
  std::vector<double> picture;    // ConnectCamera to the first picture
};

// `kCalls` live views of `cid`; `startStream` runs once the transport is up
// (nothing on the LAN road), `afterClose` once the view is closed.
bool Measure(LiveViewSession& session, const std::string& cid, bool lan, const std::function<void()>& startStream,
             const std::function<void()>& afterClose, Road* road) {
  for (int i = 0; i < kCalls; ++i) {
    std::string error;
    const int64_t frames = session.target().frames();
    const auto start = Clock::now();
    if (!session.Open(cid, lan, &error)) {
      std::fprintf(stderr, "%s call %d: %s\n", cid.c_str(), i, error.c_str());
      return false;
    }
    const auto ready = Clock::now();
    if (startStream) startStream();
    if (!session.target().WaitForFrames(frames + 1, std::chrono::seconds(10))) {
      std::fprintf(stderr, "%s call %d: no picture\n", cid.c_str(), i);
      return false;
    }
    const auto picture = Clock::now();
    if (!lan) road->transport.push_back(Ms(start, ready));
    road->picture.push_back(Ms(start, picture));
    session.Close(cid);
    if (afterClose) afterClose();
  }
  return true;
}

void Row(const char* name, const std::vector<double>& values, double reference) {
  const Figures f = Summary(values);
  std::printf("  %-48s %8.1f %8.1f %8.1f %8.1f", name, f.median, f.p95, f.min, f.max);
  if (reference > 0) std::printf("  %6.1fx", f.median / reference);
  std::printf("\n");
}

int Run(bool lanOnly) {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  char folder[] = "/tmp/tavrin-connect-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  // Declared first, so it goes last: after the SDK and the stand-ins.
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{dir};
  testing::CallStandIns s;
  std::string error;
  if (!s.Start(dir, &error)) {
    std::fprintf(stderr, "stand-ins: %s\n", error.c_str());
    return 1;
  }
  const std::string records = dir + "/records";
  const std::string wav = dir + "/tone.wav";
  if (::mkdir(records.c_str(), 0700) != 0 || !WriteTone(wav)) {
    std::fprintf(stderr, "cannot prepare %s\n", dir.c_str());
    return 1;
  }
  testing::StandInProcess camera;
  if (!camera.StartProgram(TAVRIN_CAMERA_PROGRAM,
                           {"--server", "127.0.0.1", "--port", std::to_string(s.cloud.port()), "--cid", kCameraCid,
                            "--records", records, "--wav", wav, "--work", dir},
                           &error)) {
    std::fprintf(stderr, "tavrin_camera: %s\n", error.c_str());
    return 1;
  }

  // The LAN worker looks where the simulated devices answer; the second one
  // stops answering on the LAN, so it is reached peer to peer.
  s.Device(std::string("STOP cid=") + kSimulatedCid);
  const auto lanPort = static_cast<uint16_t>(std::strtoul(s.device.Field("lan").c_str(), nullptr, 10));
  LiveViewSession session(dir, LoopbackSdkSettings(lanPort));
  if (!session.SignIn("127.0.0.1", s.cloud.port(), "demo@example.com", "tavrin-demo", &error)) {
    std::fprintf(stderr, "sign-in: %s\n", error.c_str());
    return 1;
  }
  if (!WaitUntil([&] { return session.IsLanOnline(kLanCid); }, 15000)) {
    std::fprintf(stderr, "device %s not found on the LAN\n", kLanCid);
    return 1;
  }
  if (session.IsLanOnline(kSimulatedCid) || session.IsLanOnline(kCameraCid)) {
    std::fprintf(stderr, "a peer-to-peer device is on the LAN\n");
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

  Road cameraRoad, debounceCameraRoad, simulatedRoad, lanRoad;
  bench::CallSpacing spacing;
  const auto settle = [&](const char* event) {
    return [&s, event] {
      s.DeviceSaw(event);
      s.Device("CLEAR");
    };
  };
  // tavrin_camera hears the hang-up through the cloud; the pause (outside
  // the measured time) also lets it end its side of the call.
  const auto randomPause = [&spacing] {
    std::this_thread::sleep_for(std::chrono::milliseconds(spacing.RandomMs()));
  };
  const auto debouncePause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(bench::kPastDebounceMs)); };
  if (!lanOnly &&
      (!Measure(session, kCameraCid, false, nullptr, randomPause, &cameraRoad) ||
       !Measure(session, kCameraCid, false, nullptr, debouncePause, &debounceCameraRoad) ||
       !Measure(session, kSimulatedCid, false,
                [&] { s.Device(std::string("MEDIA cid=") + kSimulatedCid + " count=40 kind=1"); },
                settle("event=disconnected cid=200"), &simulatedRoad)))
    return 1;
  if (!Measure(session, kLanCid, true, nullptr, settle("event=media_stop device=100"), &lanRoad)) return 1;

  const double reference = Summary(signalling).median;
  std::printf("connect_camera, %d calls each (ms)                         median      p95      min      max"
              "  x round trip\n",
              kCalls);
  Row("signalling round trip (reference)", signalling, 0);
  Row("p2p tavrin_camera: ConnectCamera to transport", cameraRoad.transport, reference);
  Row("p2p tavrin_camera: to 1st picture, 3-6 s apart", cameraRoad.picture, reference);
  Row("p2p tavrin_camera: to 1st picture, 1.6 s apart", debounceCameraRoad.picture, reference);
  Row("p2p simulated: ConnectCamera to transport", simulatedRoad.transport, reference);
  Row("p2p simulated: ConnectCamera to 1st picture", simulatedRoad.picture, reference);
  Row("LAN simulated: ConnectCamera to 1st picture", lanRoad.picture, reference);
  std::printf("aim (tavrin_camera, both spacings): a median of 250 ms or less and a 95th percentile of 600 ms or"
              " less to the first picture\n");
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  const bool lanOnly = argc == 2 && std::strcmp(argv[1], "--lan-only") == 0;
  tavrin::bench::PrintLoadAverage("start");
  const int status = tavrin::Run(lanOnly);
  tavrin::bench::PrintLoadAverage("end");
  return status;
}
