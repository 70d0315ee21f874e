// The stand-ins of a test or benchmark against tavrin_camera processes (the
// SDK in the camera role): two relays, the stand-in cloud announcing them
// with the sample account, where device 300 is an online camera (os 17) and
// 200 an online doorbell (os 6: sound on at start), and one tavrin_camera
// per device asked for, signed in to that cloud with its own microphone file.
#pragma once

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
  void StopCamera(size_t index) { cameras_.at(index)->Stop(); }

  RelayServerProcess relays;
  CloudServerProcess cloud;

 private:
  std::vector<std::unique_ptr<StandInProcess>> cameras_;
};

}  // namespace tavrin::testing
