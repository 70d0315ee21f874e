/*
 * Brings up a camera test's processes in order: the relays, a cloud config copied from the sample
 * with the relays filled in and its device entries rewritten, the cloud on that config, then
 * tavrin_camera processes connected to the cloud's port. CameraStandIns stores each camera's
 * program and arguments so that RestartCamera can launch it again exactly as before.
 * CardCameraStandIns starts a single camera, with a tone made by ffmpeg as its microphone. A
 * failing step returns false with *error set.
 */
#include "tests/support/camera_stand_ins.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin::testing {
namespace {

// Replaces the one occurrence of `from` in `*doc`; false when absent.
bool ReplaceOnce(std::string* doc, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so each pattern below is a whole entry's text that finds the
  // intended device.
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
  // Both replacements must match, or the start fails instead of running on the unedited devices;
  // the || stops at the first miss.
  if (!ReplaceOnce(&doc, "\"cid\": \"200\", \"text1\": \"Garden camera\", \"text\": \"night\", \"os\": 17",
                   "\"cid\": \"200\", \"text1\": \"Back door\", \"text\": \"\", \"os\": 6") ||
      !ReplaceOnce(&doc, "\"cid\": \"300\", \"text1\": \"Garage (offline)\", \"os\": 6, \"netType\": 0",
                   "\"cid\": \"300\", \"text1\": \"Garage\", \"os\": 17, \"netType\": 1")) {
    *error = "the sample's devices 200 and 300 changed";
    return false;
  }
  // Written back over the same file before the cloud starts on it.
  std::ofstream(config) << doc;
  if (!cloud.Start(error, config)) return false;
  for (const CameraProcessOptions& camera : cameras) {
    // Each camera gets a folder named by its cid, for example dir/camera-300, with its records
    // inside.
    const std::string home = dir + "/camera-" + camera.cid;
    std::filesystem::create_directories(home + "/records");
    std::vector<std::string> args = {"--server",  "127.0.0.1",     "--port", std::to_string(cloud.port()),
                                     "--cid",     camera.cid,      "--records", home + "/records",
                                     "--wav",     camera.micWav,   "--work", home};
    // --playout is added only when a file was given; an empty path leaves it out.
    if (!camera.playoutWav.empty()) args.insert(args.end(), {"--playout", camera.playoutWav});
    // The entry is stored before the launch, so RestartCamera can start it now and later with the
    // same arguments.
    cameras_.push_back({cameraProgram, args, std::make_unique<StandInProcess>()});
    if (!RestartCamera(cameras_.size() - 1, error)) {
      *error = "tavrin_camera " + camera.cid + ": " + *error;
      return false;
    }
  }
  return true;
}

bool CameraStandIns::RestartCamera(size_t index, std::string* error) {
  CameraProcess& camera = cameras_.at(index);
  // Stops any earlier run before launching with the stored program and arguments.
  camera.process->Stop();
  return camera.process->StartProgram(camera.program, camera.args, error);
}

bool CardCameraStandIns::Start(const CardCameraOptions& options, std::string* error) {
  if (!relays.Start(2, 2, error)) return false;
  const std::string config = CloudServerProcess::WriteSampleWithRelays(relays.addresses(), relays.ports(),
                                                                       options.dir + "/cloud.json");
  std::stringstream text;
  text << std::ifstream(config).rdbuf();
  std::string doc = text.str();
  if (!ReplaceOnce(&doc,
                   "\"cid\": \"300\", \"text1\": \"Garage (offline)\", \"os\": 6, \"netType\": 0, \"version\": \"1.1.0\",",
                   "\"cid\": \"300\", \"text1\": \"Garage\", \"os\": " + std::to_string(options.os) +
                       ", \"netType\": 1, \"version\": \"1.1.0\", \"netName\": \"HomeNet\", \"hasSdcard\": 1, "
                       "\"sdcardError\": 0, \"status\": {\"netType\": 1, \"netName\": \"HomeNet\", \"version\": "
                       "\"1.1.0\", \"hasSdcard\": 1},")) {
    *error = "the sample's device 300 changed";
    return false;
  }
  // The caller's edit runs after the fixed one, so it sees device 300 already online; with no
  // editConfig it is skipped.
  if (options.editConfig && !options.editConfig(&doc, error)) return false;
  std::ofstream(config) << doc;
  if (!cloud.Start(error, config)) return false;
  const std::string wav = options.dir + "/tone.wav";
  // ffmpeg must be on the PATH; it writes a one-second 440 Hz mono tone at 8000 Hz to
  // dir/tone.wav, overwriting it (-y).
  const std::string tone = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -ac 1 " + wav;
  // Any nonzero status from the shell, including a missing ffmpeg, fails the start.
  if (std::system(tone.c_str()) != 0) {
    *error = "ffmpeg made no tone";
    return false;
  }
  if (!camera.StartProgram(options.cameraProgram,
                           {"--server", "127.0.0.1", "--port", std::to_string(cloud.port()), "--cid", kCid,
                            "--records", options.records, "--wav", wav, "--work", options.dir},
                           error)) {
    *error = "tavrin_camera: " + *error;
    return false;
  }
  return true;
}

}  // namespace tavrin::testing
