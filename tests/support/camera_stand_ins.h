// The stand-ins of a test or benchmark against tavrin_camera processes (the
// SDK in the camera role): two relays, the stand-in cloud announcing them
// with the sample account, where device 300 is an online camera (os 17) and
// 200 an online doorbell (os 6: sound on at start), and one tavrin_camera
// per device asked for, signed in to that cloud with its own microphone file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cloud_server_process.h"
#include "tests/support/relay_server_process.h"
#include "tests/support/stand_in_process.h"

namespace tavrin::testing {

struct CameraProcessOptions {
  std::string cid;
  std::string micWav;      // played in a loop as its microphone
  std::string playoutWav;  // what its speaker plays ("" discards it)
};

class CameraStandIns {
 public:
  static constexpr char kCameraCid[] = "300";
  static constexpr char kDoorbellCid[] = "200";

  // `dir` receives the cloud's data file and the cameras' folders. False
  // with `*error` when one of them does not come up.
  bool Start(const std::string& dir, const std::string& cameraProgram,
             const std::vector<CameraProcessOptions>& cameras, std::string* error);
  // Ends camera `index` (its playout file is complete afterwards).
  void StopCamera(size_t index) { cameras_.at(index).process->Stop(); }
  // Camera `index`'s process, to end it some other way.
  StandInProcess& Camera(size_t index) { return *cameras_.at(index).process; }
  // Starts camera `index` again as it was started, once it has ended.
  bool RestartCamera(size_t index, std::string* error);

  RelayServerProcess relays;
  CloudServerProcess cloud;

 private:
  struct CameraProcess {
    std::string program;
    std::vector<std::string> args;
    std::unique_ptr<StandInProcess> process;
  };
  std::vector<CameraProcess> cameras_;
};

// One tavrin_camera serving recordings from a card: two relays, the stand-in
// cloud announcing them with the sample account, where device 300 is an
// online device of os `os` with a card, and tavrin_camera signed in as 300,
// its recordings from `records` and a tone as its microphone.
struct CardCameraOptions {
  std::string dir;  // receives the cloud's data file and the tone
  std::string cameraProgram;
  std::string records;
  int os = 5;  // 5: a camera (6 would be a doorbell, which shows no History)
  // Edits the cloud's data file (JSON) before the cloud reads it; false
  // with `*error` when the text it looks for is not there.
  std::function<bool(std::string* json, std::string* error)> editConfig;
};

class CardCameraStandIns {
 public:
  static constexpr char kCid[] = "300";

  bool Start(const CardCameraOptions& options, std::string* error);

  RelayServerProcess relays;
  CloudServerProcess cloud;
  StandInProcess camera;
};

}  // namespace tavrin::testing
