// The main window's live-view controls: talk and mute.
#include <ctime>
#include <filesystem>

#include "base/logging.h"
#include "client/live_view_rules.h"
#include "client/snapshot_png.h"
#include "client/velmora_dialog.h"
#include "ui/option.h"

namespace tavrin {

void VelmoraDialog::HandleAudioOption(bool volume) {
  // Without both buttons nothing changes: neither the SDK's audio nor talkSpeaker_.
  if (!btnVolume_ || !btnPhone_) return;
  AudioButtons before;
  before.volumeSelected = btnVolume_->IsSelected();
  before.phoneSelected = btnPhone_->IsSelected();
  before.volumeEnabled = btnVolume_->IsEnabled();
  before.talkSpeaker = talkSpeaker_;
  // PlanAudio works from a snapshot of both buttons and talkSpeaker_ taken before any of them
  // changes.
  const AudioPlan plan = PlanAudio(volume, before);
  if (sdk_) {
    // The PC side's settings go first, then the device side's; with no SDK, only the buttons and
    // talkSpeaker_ change.
    sdk_->SetAudio(plan.pc.local, plan.pc.mike, plan.pc.speaker);
    sdk_->SetAudio(plan.device.local, plan.device.mike, plan.device.speaker);
  }
  talkSpeaker_ = plan.after.talkSpeaker;
  // The volume button's enablement and selection are rewritten here only when volume is false.
  if (!volume) {
    btnVolume_->SetEnabled(plan.after.volumeEnabled);
    // Quietly: the speaker follows the talk option without its own switch.
    btnVolume_->Selected(plan.after.volumeSelected, false);
  }
  if (plan.clickPhone) {
    btnPhone_->Selected(true);  // talk off, through its own handler
  }
}

// Returns true only when the cid is a known device, the SDK returns a shot, the path is non-empty
// and the PNG is written.
bool VelmoraDialog::TakeSnapShot(const std::string& cid, bool withTime) {
  if (cid.empty() || !sdk_) return false;
  if (!FindDevice(cid)) return false;
  SnapShot* shot = sdk_->TakeSnapShot(false);
  if (!shot) {
    TAVRIN_LOG(LS_INFO) << "TakeSnapShot api failed.";
    return false;
  }
  TAVRIN_LOG(LS_INFO) << "TakeSnapShot api success.";
  // An empty picture folder defaults to snapshot/ under the working directory and is stored in
  // settings_, so later shots use it too.
  if (settings_.picPath.empty()) settings_.picPath = options_.workingDirectory + "/snapshot/";
  std::error_code error;
  std::filesystem::create_directories(settings_.picPath, error);
  const std::string path = SnapshotPath(settings_.picPath, cid, withTime, std::time(nullptr));
  // The shot is freed whether or not it was saved, including when an empty path skips the save.
  const bool saved = !path.empty() && SaveSnapShotPng(*shot, path);
  FreeSnapShot(shot);
  if (saved) TAVRIN_LOG(LS_INFO) << "TakeSnapShot Save success.";
  return saved;
}

}  // namespace tavrin
