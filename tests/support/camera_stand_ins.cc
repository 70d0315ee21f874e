#include "tests/support/camera_stand_ins.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin::testing {
namespace {

// Replaces the one occurrence of `from` in `*doc`; false when absent.
bool ReplaceOnce(std::string* doc, const std::string& from, const std::string& to) {
  const size_t at = doc->find(from);
  if (at == std::string::npos) return false;
  doc->replace(at, from.size(), to);
  return true;
}

}  // namespace

bool CameraStandIns::Start(const std::string& dir, const std::string& cameraProgram,
                           const std::vector<CameraProcessOptions>& cameras, std::string* error) {
  if (!relays.Start(2, 2, error)) return false;
  const std::string config = CloudServerProcess::WriteSampleWithRelays(relays.addresses(), relays.ports(),
                                                                       dir + "/cloud.json");
  std::stringstream text;
  text << std::ifstream(config).rdbuf();
  std::string doc = text.str();
  if (!ReplaceOnce(&doc, "\"cid\": \"200\", \"text1\": \"Garden camera\", \"text\": \"night\", \"os\": 17",
                   "\"cid\": \"200\", \"text1\": \"Back door\", \"text\": \"\", \"os\": 6") ||
      !ReplaceOnce(&doc, "\"cid\": \"300\", \"text1\": \"Garage (offline)\", \"os\": 6, \"netType\": 0",
                   "\"cid\": \"300\", \"text1\": \"Garage\", \"os\": 17, \"netType\": 1")) {
    *error = "the sample's devices 200 and 300 changed";
    return false;
  }
  std::ofstream(config) << doc;
  if (!cloud.Start(error, config)) return false;
  for (const CameraProcessOptions& camera : cameras) {
    const std::string home = dir + "/camera-" + camera.cid;
    std::filesystem::create_directories(home + "/records");
    std::vector<std::string> args = {"--server",  "127.0.0.1",     "--port", std::to_string(cloud.port()),
                                     "--cid",     camera.cid,      "--records", home + "/records",
                                     "--wav",     camera.micWav,   "--work", home};
    if (!camera.playoutWav.empty()) args.insert(args.end(), {"--playout", camera.playoutWav});
    cameras_.push_back(std::make_unique<StandInProcess>());
    if (!cameras_.back()->StartProgram(cameraProgram, args, error)) {
      *error = "tavrin_camera " + camera.cid + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace tavrin::testing
