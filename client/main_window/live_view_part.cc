// LiveViewPart: starting and stopping calls from the tree, the play button,
// roll-play and the doorbell window; talk and mute; snapshots and the
// last-frame cover; the call events on the UI thread; the stall watchdog.
// Loading and roll-play run as the window's timers, so every step touches
// controls on the UI thread only. Render call ids are never 0.
#include "client/main_window/live_view_part.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/clock.h"
#include "base/logging.h"
#include "client/common/client_log.h"
#include "client/common/server_text_path.h"
#include "client/common/skin_images.h"
#include "client/common/video_render_widget.h"
#include "client/main_window/device_list.h"
#include "client/main_window/device_tree_part.h"
#include "client/main_window/history_part.h"
#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/render_call_ids.h"
#include "client/main_window/snapshot_png.h"
#include "client/settings/client_settings.h"
#include "ui/button.h"
#include "ui/image_cache.h"
#include "ui/notification.h"
#include "ui/option.h"
#include "ui/virtual_tree.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// The skin's default cover, shown whenever no saved last frame is used.
constexpr const char* kCoverImage = skin_images::kCover;
using skin_images::kLoadingFrames;
// The shortest roll-play interval: a setting of "2", or one that does not parse (atoi gives 0),
// still waits 3000 ms.
constexpr int kRollplayMinMs = 3000;


// The debounces are fed this tick, the millisecond clock cut to 32 bits.
uint32_t Tick() { return static_cast<uint32_t>(rtc::TimeMillis()); }

// The box shown for a call's end cause or transport error, 0 for none.
int CauseTextId(int cause) {
  // Only these four causes have a box. Callers read 0 as "show nothing".
  switch (cause) {
    case 11: return 117;
    case 100: return 105;
    case 101: return 106;
    case 102: return 107;
    default: return 0;
  }
}

// "peer,code": the peer and the code (0 without a "," or a number).
std::pair<std::string, int> SplitPeerCode(const std::string& payload) {
  // Examples: "cam1,101" gives {"cam1", 101}, "cam1" gives {"cam1", 0}, and "cam1,x" also gives
  // code 0, because from_chars leaves code untouched when it finds no digits.
  const size_t comma = payload.find(',');
  if (comma == std::string::npos) return {payload, 0};
  int code = 0;
  const char* first = payload.data() + comma + 1;
  std::from_chars(first, payload.data() + payload.size(), code);
  return {payload.substr(0, comma), code};
}

}  // namespace

LiveViewPart::LiveViewPart(Host& host, Shared shared) : host_(host), shared_(std::move(shared)) {}

// Each notification is checked against all three branches; a null sender is dropped first. The
// saved box appears only when the snapshot was really written.
void LiveViewPart::Notify(const ui::Notification& msg) {
  if (!msg.sender) return;
  if (msg.type == "selectchanged" && (msg.sender == controls_.volume || msg.sender == controls_.talk))
    HandleAudioOption(msg.sender == controls_.volume);
  if (msg.type == "selectchanged" && msg.sender == controls_.play) HandlePlaySelect();
  if (msg.type == "click" && msg.sender == controls_.snapshot && TakeSnapShot(liveCid_, true))
    host_.Tell(kIdSnapshotSaved, host_.Handle());
}

// `volume` is true when the volume option changed and false for the talk option. The buttons'
// current state and the remembered talk speaker go to PlanAudio. Its plan is applied to the SDK on
// the PC side first, then on the device side.
void LiveViewPart::HandleAudioOption(bool volume) {
  ui::Option* const btnVolume = controls_.volume;
  ui::Option* const btnPhone = controls_.talk;
  // Both options are needed to build the plan; without either, nothing changes.
  if (!btnVolume || !btnPhone) return;
  AudioButtons before;
  before.volumeSelected = btnVolume->IsSelected();
  before.phoneSelected = btnPhone->IsSelected();
  before.volumeEnabled = btnVolume->IsEnabled();
  before.talkSpeaker = talkSpeaker_;
  const AudioPlan plan = PlanAudio(volume, before);
  // Without an SDK, the plan still updates talkSpeaker_ and the buttons.
  if (QztApi* sdk = host_.Sdk()) {
    sdk->SetAudio(plan.pc.local, plan.pc.mike, plan.pc.speaker);
    sdk->SetAudio(plan.device.local, plan.device.mike, plan.device.speaker);
  }
  talkSpeaker_ = plan.after.talkSpeaker;
  // The volume option is only adjusted for a talk change; a volume change already set it.
  if (!volume) {
    btnVolume->SetEnabled(plan.after.volumeEnabled);
    // Quietly: the speaker follows the talk option without its own switch.
    btnVolume->Selected(plan.after.volumeSelected, false);
  }
  if (plan.clickPhone) {
    btnPhone->Selected(true);  // talk off, through its own handler
  }
}

// `withTime` is true for the user's snapshot button and false for the last frame saved as a
// device's cover. It returns false for an empty cid, no SDK, a device not in the list, a failed
// capture or a failed write.
bool LiveViewPart::TakeSnapShot(const std::string& cid, bool withTime) {
  QztApi* sdk = host_.Sdk();
  if (cid.empty() || !sdk) return false;
  if (!shared_.devices.Find(cid)) return false;
  // The shot is released by FreeSnapShot below, after the save attempt, whether or not it
  // succeeded.
  SnapShot* shot = sdk->TakeSnapShot(false);
  if (!shot) {
    TAVRIN_LOG(LS_INFO) << "TakeSnapShot api failed.";
    return false;
  }
  TAVRIN_LOG(LS_INFO) << "TakeSnapShot api success.";
  std::string& picPath = shared_.settings.picPath;
  // The default folder is written back into the settings, so ShowLastFrame and later saves use the
  // same folder.
  if (picPath.empty()) picPath = shared_.workingDirectory + "/snapshot/";
  std::error_code error;
  // A failure here is not checked; it shows up as a failed write below.
  std::filesystem::create_directories(picPath, error);
  // Pictures of the account's devices a crash cut short, once per folder and
  // session (saves run on this thread only, so none is under way).
  if (partsCleanedIn_ != picPath) {
    partsCleanedIn_ = picPath;
    const std::vector<std::string> cids = shared_.devices.Cids();
    const auto isSnapshot = [&cids](std::string_view name) { return IsSnapshotName(name, cids); };
    if (const int removed = RemoveLeftoverPngParts(picPath, isSnapshot); removed > 0)
      TAVRIN_LOG(LS_INFO) << "removed unfinished snapshots: " << removed;
  }
  // An empty path counts as a failed save, with writeError left at 0.
  const std::string path = SnapshotPath(picPath, cid, withTime, std::time(nullptr));
  int writeError = 0;
  const bool saved = !path.empty() && SaveSnapShotPng(*shot, path, &writeError);
  FreeSnapShot(shot);
  // A failed user snapshot is reported to the user; a failed last frame is only logged.
  if (saved) {
    TAVRIN_LOG(LS_INFO) << "TakeSnapShot Save success.";
  } else if (withTime) {
    host_.PictureNotSaved(picPath, writeError);  // the user's own snapshot
  } else {
    LogError("last frame not saved: cannot write into " + picPath + ": " + std::strerror(writeError));
  }
  return saved;
}

// Starts a call to the device on the tree's selected row. startDebounce_ drops repeats that arrive
// too soon. The old view is disconnected before the cover, last frame and loading animation are
// shown and the new call is placed.
void LiveViewPart::StartCall() {
  ui::VirtualTree* view = shared_.tree.view();
  if (!view || !startDebounce_.Accept(Tick())) return;
  const int index = view->GetCurSel();
  LogInfo("StartCall select index " + std::to_string(index));
  const ui::TreeRow* row = view->GetRow(index);
  // An empty row, or one at depth 0, places no call.
  if (!row || row->depth == 0) return;  // nothing or the folder
  const DeviceInfo* found = shared_.devices.Find(row->name);
  if (!found || !DeviceList::IsOnline(found->status.netType)) return;
  const DeviceInfo device = *found;
  Disconnect();
  host_.ShowHistoryButton(device.status.hasSdcard);
  if (controls_.cover) controls_.cover->SetBkImage(kCoverImage);
  ShowLastFrame(device.cid);
  StartLoadingAnimation();
  CallDevice(device);
  // Talk off first: its handler restores the speaker it remembered, which
  // must not undo the device's start sound.
  if (controls_.talk && !controls_.talk->IsSelected()) controls_.talk->Selected(true);
  ApplyStartSound(device);
  if (controls_.play) {
    // When play was not selected, Selected(true) fires HandlePlaySelect, which would start a
    // second call. The flag makes that handler consume the notification instead. When play was
    // already selected, the flag stays false.
    skipPlaySelect_ = !controls_.play->IsSelected();
    controls_.play->SetEnabled(true);
    controls_.play->Selected(true);
  }
}

void LiveViewPart::CallDevice(const DeviceInfo& device) {
  // Each held-back request overwrites deferredCallCid_, so only the latest device is called when
  // the poll fires.
  if (!callDebounce_.Accept(Tick())) {
    // The view before was already ended and this device shows as loading:
    // place the call once the debounce lets it through, rather than leave
    // the device loading until the stall watchdog retries.
    deferredCallCid_ = device.cid;
    if (!host_.HasTimer(kDeferredCallTimerId)) host_.SetTimer(kDeferredCallTimerId, kDeferredCallPollMs);
    LogInfo("call to " + device.cid + " deferred");
    return;
  }
  // A call placed now replaces any held-back one.
  deferredCallCid_.clear();
  if (controls_.rate) {
    controls_.rate->SetVisible(true);
    controls_.rate->SetText("0K/s 0KB");
  }
  liveCid_ = device.cid;
  // OnTransportReady and OnFirstPicture each set one of these flags. The speaker is applied once
  // both are set, in whichever order they arrive.
  liveTransportReady_ = liveFirstPicture_ = false;
  shared_.devices.SetCurrent(device.cid);
  QztApi* sdk = host_.Sdk();
  // Without an SDK, the call is logged as not connected, but liveCid_, the current device and the
  // tree highlight are still set.
  const int result = sdk ? sdk->ConnectCamera(device.cid, true) : QZT_ERROR_NOT_CONNECTED;
  LogInfo("Calling... to peer " + device.cid + ":" + std::to_string(result));
  shared_.tree.Highlight(device.cid, 1);
}

void LiveViewPart::ApplyStartSound(const DeviceInfo& device) {
  // Devices of os code 6 start with their sound on, all others muted.
  const bool muted = device.os != 6;
  if (!controls_.volume) return;
  if (controls_.volume->IsSelected() != muted) {
    controls_.volume->Selected(muted);
  } else if (!muted) {
    // The sound stayed on from the view this call replaces, which was asked
    // of that device: ask the new one.
    HandleAudioOption(true);
  }
}

// A deselected play option ends the view. A selection that StartCall itself caused is skipped
// once. Otherwise the selected row is called as StartCall would, and roll-play starts if it is
// set.
void LiveViewPart::HandlePlaySelect() {
  ui::Option* const play = controls_.play;
  if (!play) return;
  if (!play->IsSelected()) {
    EndLiveView();
    return;
  }
  if (skipPlaySelect_) {
    skipPlaySelect_ = false;
    return;
  }
  ui::VirtualTree* view = shared_.tree.view();
  if (!view) return;
  const ui::TreeRow* row = view->GetRow(view->GetCurSel());
  if (!row) return;
  const DeviceInfo* found = shared_.devices.Find(row->name);
  if (!found) {
    // Deselected quietly, so this handler is not entered again.
    play->Selected(false, false);  // the folder
    return;
  }
  const DeviceInfo device = *found;
  if (!DeviceList::IsOnline(device.status.netType)) {
    EnableMediaButtons(false);
    host_.Tell(kIdDeviceOffline, 0);
    // The play option is disabled as well as deselected, so it cannot be pressed again for the
    // offline device.
    play->SetEnabled(false);
    play->Selected(false, false);
    return;
  }
  ShowVideo(false);
  Disconnect();
  StartLoadingAnimation();
  CallDevice(device);
  ApplyStartSound(device);
  if (shared_.settings.rollPlay) StartRollplay();
}

void LiveViewPart::OnTreeDoubleClick() {
  StartCall();
  if (shared_.settings.rollPlay) StartRollplay();
}

// Runs on every poll tick and waits while a call is held back and the debounce is not ready. The
// timer is killed before the device is checked, so it stops even when the device is gone or
// offline.
void LiveViewPart::PlaceDeferredCall() {
  if (!deferredCallCid_.empty() && !callDebounce_.Ready(Tick())) return;
  host_.KillTimer(kDeferredCallTimerId);
  const std::string cid = std::exchange(deferredCallCid_, std::string());
  const DeviceInfo* device = shared_.devices.Find(cid);
  if (!device || !DeviceList::IsOnline(device->status.netType)) return;
  CallDevice(*device);
}

// The last frame is saved before the disconnection is posted. It then replaces the cover, provided
// the device is still listed.
void LiveViewPart::StopLiveView() {
  deferredCallCid_.clear();
  TakeSnapShot(liveCid_, false);
  host_.PostDisconnect();
  EnableMediaButtons(false);
  StopLoading();
  HideRate();  // its figures were of the stream just ended
  if (shared_.devices.Find(liveCid_)) ShowLastFrame(liveCid_);
}

void LiveViewPart::EndLiveView() {
  // With this cleared, roll-play timer ticks do nothing, and a pending roll-play step posted by
  // NextRollplay returns without calling.
  isRollplaying_ = false;
  StopLiveView();
  ReleasePlay();
  skipPlaySelect_ = false;
}

void LiveViewPart::OpenDeviceByCid(const std::string& cid) {
  const int index = shared_.tree.FindRow(cid);
  // A cid with no tree row is ignored.
  if (index < 0) return;
  shared_.tree.view()->SelectItem(index, false, false);
  host_.OpenRow(index);
}

void LiveViewPart::SelectDeviceByCid(const std::string& cid) {
  if (cid.empty()) return;
  const int index = shared_.tree.FindRow(cid);
  if (index >= 0) shared_.tree.view()->SelectItem(index, false, false);
  // The current device is set even when the cid has no row in the tree.
  shared_.devices.SetCurrent(cid);
}

void LiveViewPart::ShowLastFrame(const std::string& cid) {
  ShowVideo(false);
  if (!controls_.cover) return;
  const std::string& picPath = shared_.settings.picPath;
  // The cover file is the cid's .png in the picture folder. Without a folder or such a file, the
  // default cover is shown.
  const std::string path = picPath.empty() ? std::string() : CidPath(picPath, cid, ".png");
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    controls_.cover->SetBkImage(kCoverImage);
    return;
  }
  // The file is replaced by every ended view: read its current content.
  ui::ImageCache::Instance().ForgetFile(QString::fromStdString(path));
  controls_.cover->SetBkImageFile(path);
}

void LiveViewPart::StartLoadingAnimation() {
  // A running animation is left alone, so its frame count carries on.
  if (!controls_.loading || host_.HasTimer(kLoadingTimerId)) return;
  loadingFrame_ = 0;
  controls_.loading->SetVisible(true);
  host_.SetTimer(kLoadingTimerId, kLoadingFrameMs);
}

void LiveViewPart::StartRollplay() {
  isRollplaying_ = true;
  StartRollplayTimer();
}

void LiveViewPart::RestartRollplayTimer() {
  // Only a started timer is restarted. Clearing the flag lets StartRollplayTimer set it again with
  // the current interval.
  if (!rollplayStarted_) return;
  rollplayStarted_ = false;
  StartRollplayTimer();
}

void LiveViewPart::StartRollplayTimer() {
  if (rollplayStarted_) return;
  rollplayStarted_ = true;
  // Examples: "10" gives 10000 ms, "2" is raised to 3000 ms, and any value over a day is capped at
  // 86,400,000 ms. The seconds are widened to int64_t before they are multiplied.
  const int seconds = std::atoi(shared_.settings.rollPlayInterval.c_str());
  const int64_t ms = std::max<int64_t>(int64_t(seconds) * 1000, kRollplayMinMs);
  host_.SetTimer(kRollplayTimerId, static_cast<unsigned>(std::min<int64_t>(ms, 24 * 3600 * 1000)));
}

void LiveViewPart::OnTimer(ui::UINT_PTR id) {
  if (id == kLoadingTimerId && controls_.loading) {
    // Frames cycle from 1 to kLoadingFrames. If there were 8 frames, counts 0 to 7 would show
    // frames 1 to 8, and count 8 would show frame 1 again.
    controls_.loading->SetBkImage(skin_images::LoadingFrame(loadingFrame_ % kLoadingFrames + 1));
    ++loadingFrame_;
    return;
  }
  if (id == kDeferredCallTimerId) {
    PlaceDeferredCall();
    return;
  }
  // The roll-play timer is not killed when roll-play stops; its ticks are just ignored.
  if (id == kRollplayTimerId && isRollplaying_) NextRollplay();
}

void LiveViewPart::NextRollplay() {
  LogInfo("video in roll");
  const std::optional<std::string> next = NextRollplayCid(shared_.devices.all(), liveCid_);
  // When there is no next device, the current view keeps playing.
  if (!next) return;
  StopLiveView();
  // After the posted disconnection of the view just stopped.
  host_.RunOnUi([this, cid = *next] {
    const int index = shared_.tree.FindRow(cid);
    // Checked again when the step runs: the device may have left the tree, or roll-play may have
    // ended in the meantime.
    if (index < 0 || !isRollplaying_) return;
    shared_.tree.view()->SelectItem(index, false, false);
    StartCall();
    LogInfo("now calling");
  });
}

void LiveViewPart::OnRecvDisconnect(const std::string& peerAndCause) {
  // The peer named in the payload is disconnected, while the highlight is cleared on liveCid_.
  const auto [peer, cause] = SplitPeerCode(peerAndCause);
  DisableToggles();
  if (QztApi* sdk = host_.Sdk()) sdk->DisconnectCamera(peer);
  shared_.tree.Highlight(liveCid_, 0);
  // Roll-play's box closes itself; otherwise the cause is left up while the
  // view ends under it.
  if (const int textId = CauseTextId(cause)) {
    if (shared_.settings.rollPlay) host_.RollPlayBox(textId);
    else host_.Notice(textId);
  }
  // In a live view, the loading animation stops. Without roll-play, play is released so that its
  // handler ends the view; with roll-play, play stays selected. In history mode, the history part
  // handles the end instead.
  if (!shared_.history.mode()) {
    StopLoading();
    if (!shared_.settings.rollPlay && controls_.play) controls_.play->Selected(false);  // its handler ends the view
    EndShownCall();
  } else {
    shared_.history.OnCallEnded(peer);
  }
}

void LiveViewPart::EndShownCall() {
  if (controls_.cover) controls_.cover->SetBkImage(kCoverImage);
  ShowVideo(false);
}

void LiveViewPart::OnFirstPicture() {
  // In a live view, the picture is shown, and the speaker is applied only if the transport is
  // already up.
  if (!shared_.history.mode()) {
    ShowVideo(true);
    StopLoading();
    liveFirstPicture_ = true;
    if (liveTransportReady_) ApplyLiveSpeaker();
  } else {
    shared_.history.OnFirstPicture(host_.Sdk());
  }
}

void LiveViewPart::OnTransportReady() {
  // With the camera setting on, nothing is enabled or rendered here.
  if (shared_.settings.camera) return;
  if (controls_.snapshot) controls_.snapshot->SetEnabled(true);
  if (controls_.talk) controls_.talk->SetEnabled(true);
  if (controls_.volume) controls_.volume->SetEnabled(true);
  DeviceList& devices = shared_.devices;
  // In history mode, the picture goes to the history window for the current device, and only when
  // that window exists.
  if (shared_.history.mode()) {
    QztApi* sdk = host_.Sdk();
    if (shared_.history.window().HasWindow() && sdk)
      shared_.history.StartPlaying(*sdk, shared_.callIds.Take(devices.current()));
    return;
  }
  ui::VirtualTree* view = shared_.tree.view();
  if (!view) return;
  // In a live view, the selected tree row decides the current device.
  const ui::TreeRow* row = view->GetRow(view->GetCurSel());
  if (!row) return;
  if (const DeviceInfo* device = devices.Find(row->name)) {
    devices.SetCurrent(device->cid);
    if (liveCid_.empty()) ShowLastFrame(device->cid);
    // Matches ApplyStartSound: os 6 starts with its speaker on. The flag waits for
    // ApplyLiveSpeaker.
    if (device->os == 6) speakerOn_ = true;
  }
  liveTransportReady_ = true;
  QztApi* sdk = host_.Sdk();
  if (!sdk) return;
  sdk->StartRenderRemoteView(shared_.callIds.Take(devices.current()), controls_.video);
  // The speaker stays off until ApplyLiveSpeaker runs, once both the picture and the transport are
  // in.
  sdk->SetAudio(true, false, false);
  // The first picture came before the transport: its speaker waited for this.
  if (liveFirstPicture_) ApplyLiveSpeaker();
}

void LiveViewPart::ApplyLiveSpeaker() {
  if (QztApi* sdk = host_.Sdk()) {
    sdk->SetAudio(true, false, speakerOn_);
    sdk->SetAudio(true, false, speakerOn_);
  }
  // Reset so the next call starts with the speaker off unless OnTransportReady sets it again.
  speakerOn_ = false;
}

void LiveViewPart::OnTransportFailed(const std::string& peerAndCode) {
  // A payload without a code also yields 0, and 0 is logged as a socket failure.
  const int id = SplitPeerCode(peerAndCode).second;
  LogError("TRANSPORT_FAILED: " + std::to_string(id));
  const int textId = CauseTextId(id);
  HistoryPart& history = shared_.history;
  // In history mode, the box is owned by the history window, so it shows over that window.
  const ui::WindowHandle owner = history.mode() ? history.window().GetHWND() : host_.Handle();
  if (textId != 0)
    host_.Tell(textId, owner);
  else if (id == 0)
    LogError("Socket create  FAILED");
  if (!history.mode()) {
    // In a live view, the disconnection is posted only without the camera setting, and play is
    // released quietly so its handler does not run.
    if (!shared_.settings.camera) host_.PostDisconnect();
    StopLoading();
    if (controls_.play) controls_.play->Selected(false, false);
    EndShownCall();
  } else {
    history.OnCallFailed(kCoverImage);
    host_.PostDisconnect();
  }
  DisableToggles();
}

// In a live view, this is ignored with no view or with roll-play on. An offline device ends the
// view as HandlePlaySelect does. An online one is called again through StartCall after its row is
// reselected, since StartCall reads the selection.
void LiveViewPart::OnNoMedia() {
  DeviceList& devices = shared_.devices;
  if (!shared_.history.mode()) {
    if (liveCid_.empty() || shared_.settings.rollPlay) return;
    const DeviceInfo* device = devices.Find(liveCid_);
    if (!device) return;
    if (!DeviceList::IsOnline(device->status.netType)) {
      StopLoading();
      EnableMediaButtons(false);
      host_.Notice(kIdDeviceOffline);
      if (controls_.play) {
        controls_.play->SetEnabled(false);
        controls_.play->Selected(false, false);
      }
      return;
    }
    ShowVideo(false);
    LogInfo("Waitting too long, now Calling...to peer " + liveCid_ + " again.");
    const int index = shared_.tree.FindRow(liveCid_);
    if (index >= 0) shared_.tree.view()->SelectItem(index, false, false);
    StartCall();
    return;
  }
  HistoryWindowApi& window = shared_.history.window();
  QztApi* sdk = host_.Sdk();
  // In history mode, a reconnect is made only for a shown, playing history window with a current
  // device and an SDK.
  if (window.IsVisible() && !devices.current().empty() && window.IsPlaying() && sdk) {
    const int result = sdk->ConnectCamera(devices.current(), false);
    LogInfo("ConnectCamera:" + devices.current() + ":" + std::to_string(result));
    window.SetCoverImage(kCoverImage);
    window.SelectPlay();
    LogInfo("Trying to replay history video2.");
  }
}

void LiveViewPart::WatchStall(int64_t receivedBytes) {
  // A kRetry verdict posts a no-media retry only while the server is connected. Any verdict other
  // than flowing or retry shows the timed box.
  const StallWatch::Verdict verdict = stall_.Sample(receivedBytes);
  if (verdict == StallWatch::Verdict::kFlowing) return;
  if (verdict == StallWatch::Verdict::kRetry) {
    if (host_.ServerConnected()) host_.PostNoMedia();
    else LogInfo("Server cannot access!!!");
    return;
  }
  // The box waits for the user: on the UI thread, never on the SDK's worker.
  host_.RunOnUi([this] { host_.TellTimed(kIdDeviceDisconnect); });
}

void LiveViewPart::ResumeLiveView() {
  if (resumeLiveCid_.empty()) return;
  // Cleared before the checks, so a device that is missing or offline is not tried again.
  const std::string cid = std::exchange(resumeLiveCid_, std::string());
  const int index = shared_.tree.FindRow(cid);
  const DeviceInfo* device = shared_.devices.Find(cid);
  if (index < 0 || !device || !DeviceList::IsOnline(device->status.netType)) return;
  shared_.tree.view()->SelectItem(index, false, false);
  StartCall();
}

void LiveViewPart::OnRestore() {
  // Redraws the last frame while a call is still loading.
  if (host_.HasTimer(kLoadingTimerId) && !liveCid_.empty()) ShowLastFrame(liveCid_);
}

void LiveViewPart::Disconnect() {
  deferredCallCid_.clear();  // an ended view's held-back call is not placed
  QztApi* sdk = host_.Sdk();
  DeviceList& devices = shared_.devices;
  // With the camera setting on, the camera is stopped. Otherwise, with no live view and no history
  // mode, this returns at once and skips the resets below.
  if (shared_.settings.camera) {
    if (sdk) sdk->StopCamera();
  } else {
    if (!shared_.history.mode() && liveCid_.empty()) return;
    TakeSnapShot(liveCid_, false);  // the device's last frame, its cover from now on
    // The live device is disconnected if it is listed; otherwise, in history mode, the current
    // device is disconnected.
    if (sdk && devices.Find(liveCid_)) sdk->DisconnectCamera(liveCid_);
    else if (sdk && shared_.history.mode() && !devices.current().empty()) sdk->DisconnectCamera(devices.current());
  }
  shared_.tree.Highlight(liveCid_, 0);
  liveCid_.clear();
  liveTransportReady_ = liveFirstPicture_ = false;
  ShowVideo(false);
}

void LiveViewPart::EnableMediaButtons(bool enable) {
  if (controls_.snapshot) controls_.snapshot->SetEnabled(enable);
  if (controls_.volume) controls_.volume->SetEnabled(enable);
  if (controls_.talk) controls_.talk->SetEnabled(enable);
  // Turning off also selects both options quietly. A selected volume means muted, and a selected
  // talk means talk off, as StartCall uses it.
  if (!enable) {
    if (controls_.volume) controls_.volume->Selected(true, false);
    if (controls_.talk) controls_.talk->Selected(true, false);
  }
}

void LiveViewPart::StopLoading() {
  host_.KillTimer(kLoadingTimerId);
  if (controls_.loading) controls_.loading->SetVisible(false);
}

void LiveViewPart::ShowVideo(bool show) {
  if (controls_.video) controls_.video->setVisible(show);
}

void LiveViewPart::ShowRate(int rate, int64_t bytes) {
  if (controls_.rate) controls_.rate->SetText(RateText(rate, bytes));
}

void LiveViewPart::SetPlayEnabled(bool enabled) {
  if (controls_.play) controls_.play->SetEnabled(enabled);
}

void LiveViewPart::SetPlayVisible(bool visible) {
  if (controls_.play) controls_.play->SetVisible(visible);
}

void LiveViewPart::ReleasePlay() {
  if (controls_.play) controls_.play->Selected(false, false);
}

// Unlike EnableMediaButtons(false), this leaves the options' selection as it is.
void LiveViewPart::DisableToggles() {
  if (controls_.snapshot) controls_.snapshot->SetEnabled(false);
  if (controls_.talk) controls_.talk->SetEnabled(false);
  if (controls_.volume) controls_.volume->SetEnabled(false);
  HideRate();  // every path that takes the toggles away ends the stream the rate was of
}

void LiveViewPart::NothingToPlay() {
  ReleasePlay();
  SetPlayEnabled(false);
  if (controls_.volume) controls_.volume->SetEnabled(false);
  if (controls_.snapshot) controls_.snapshot->SetEnabled(false);
}

void LiveViewPart::ShowCover() {
  if (controls_.cover) controls_.cover->SetBkImage(kCoverImage);
}

// Unlike ShowCover, this also makes the cover visible.
void LiveViewPart::RevealCover() {
  if (!controls_.cover) return;
  controls_.cover->SetVisible(true);
  controls_.cover->SetBkImage(kCoverImage);
}

void LiveViewPart::HideRate() {
  if (controls_.rate) controls_.rate->SetVisible(false);
}

void LiveViewPart::SignedOut() {
  // Disconnect runs first, while liveCid_ is still set, so the last frame is saved and the device
  // is disconnected before the controls are reset.
  Disconnect();
  StopLoading();
  ShowVideo(false);
  EnableMediaButtons(false);
  SetPlayEnabled(false);
  ReleasePlay();
  ShowCover();
  HideRate();
}

}  // namespace tavrin
