// The main window's live view: starting and stopping calls from the tree,
// the play button, roll-play and the doorbell window; talk and mute;
// snapshots and the last-frame cover; the call events on the UI thread; the
// stall watchdog. Loading and roll-play run as UI timers, so every step
// touches controls on the UI thread only. Render call ids are never 0.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/clock.h"
#include "base/logging.h"
#include "client/common/client_log.h"
#include "client/common/picture_not_saved.h"
#include "client/common/server_text_path.h"
#include "client/common/skin_images.h"
#include "client/common/window_messages.h"
#include "ui/image_cache.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"
#include "client/main_window/history_part.h"
#include "client/main_window/live_view_rules.h"
#include "client/main_window/snapshot_png.h"
#include "client/main_window/stall_watch.h"
#include "client/common/video_render_widget.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/option.h"

namespace tavrin {

void VelmoraDialog::HandleAudioOption(bool volume) {
  if (!btnVolume_ || !btnPhone_) return;
  AudioButtons before;
  before.volumeSelected = btnVolume_->IsSelected();
  before.phoneSelected = btnPhone_->IsSelected();
  before.volumeEnabled = btnVolume_->IsEnabled();
  before.talkSpeaker = talkSpeaker_;
  const AudioPlan plan = PlanAudio(volume, before);
  if (sdk_) {
    sdk_->SetAudio(plan.pc.local, plan.pc.mike, plan.pc.speaker);
    sdk_->SetAudio(plan.device.local, plan.device.mike, plan.device.speaker);
  }
  talkSpeaker_ = plan.after.talkSpeaker;
  if (!volume) {
    btnVolume_->SetEnabled(plan.after.volumeEnabled);
    // Quietly: the speaker follows the talk option without its own switch.
    btnVolume_->Selected(plan.after.volumeSelected, false);
  }
  if (plan.clickPhone) {
    btnPhone_->Selected(true);  // talk off, through its own handler
  }
}

bool VelmoraDialog::TakeSnapShot(const std::string& cid, bool withTime) {
  if (cid.empty() || !sdk_) return false;
  if (!devices_.Find(cid)) return false;
  SnapShot* shot = sdk_->TakeSnapShot(false);
  if (!shot) {
    TAVRIN_LOG(LS_INFO) << "TakeSnapShot api failed.";
    return false;
  }
  TAVRIN_LOG(LS_INFO) << "TakeSnapShot api success.";
  if (settings_.picPath.empty()) settings_.picPath = options_.workingDirectory + "/snapshot/";
  std::error_code error;
  std::filesystem::create_directories(settings_.picPath, error);
  const std::string path = SnapshotPath(settings_.picPath, cid, withTime, std::time(nullptr));
  const bool saved = !path.empty() && SaveSnapShotPng(*shot, path);
  FreeSnapShot(shot);
  if (saved) {
    TAVRIN_LOG(LS_INFO) << "TakeSnapShot Save success.";
  } else if (withTime) {
    ReportPictureNotSaved(GetHWND(), settings_.picPath, langId_);  // the user's own snapshot
  } else {
    ClientLog(ClientLogSeverity::kError, __FILE__, "last frame not saved: cannot write into " + settings_.picPath);
  }
  return saved;
}

namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdDeviceOffline = 105;
constexpr int kIdDeviceDisconnect = 106;
constexpr const char* kCoverImage = skin_images::kCover;
using skin_images::kLoadingFrames;
constexpr int kRollplayMinMs = 3000;

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }
void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

uint32_t Tick() { return static_cast<uint32_t>(rtc::TimeMillis()); }

// The box shown for a call's end cause or transport error, 0 for none.
int CauseTextId(int cause) {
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
  const size_t comma = payload.find(',');
  if (comma == std::string::npos) return {payload, 0};
  int code = 0;
  const char* first = payload.data() + comma + 1;
  std::from_chars(first, payload.data() + payload.size(), code);
  return {payload.substr(0, comma), code};
}

}  // namespace

void VelmoraDialog::StartCall() {
  if (!tree_.view() || !startDebounce_.Accept(Tick())) return;
  const int index = tree_.view()->GetCurSel();
  Info("StartCall select index " + std::to_string(index));
  const ui::TreeRow* row = tree_.view()->GetRow(index);
  if (!row || row->depth == 0) return;  // nothing or the folder
  const DeviceInfo* found = devices_.Find(row->name);
  if (!found || !DeviceList::IsOnline(found->status.netType)) return;
  const DeviceInfo device = *found;
  DisconnectCamera();
  if (btnHistory_) btnHistory_->SetVisible(device.status.hasSdcard);
  if (videoCover_) videoCover_->SetBkImage(kCoverImage);
  ShowLastFrame(device.cid);
  StartLoadingAnimation();
  CallDevice(device);
  // Talk off first: its handler restores the speaker it remembered, which
  // must not undo the device's start sound.
  if (btnPhone_ && !btnPhone_->IsSelected()) btnPhone_->Selected(true);
  ApplyStartSound(device);
  if (btnPlay_) {
    skipPlaySelect_ = !btnPlay_->IsSelected();
    btnPlay_->SetEnabled(true);
    btnPlay_->Selected(true);
  }
}

void VelmoraDialog::CallDevice(const DeviceInfo& device) {
  if (!callDebounce_.Accept(Tick())) {
    // The view before was already ended and this device shows as loading:
    // place the call once the debounce lets it through, rather than leave
    // the device loading until the stall watchdog retries.
    deferredCallCid_ = device.cid;
    if (!HasTimer(kDeferredCallTimerId)) SetTimer(kDeferredCallTimerId, kDeferredCallPollMs);
    Info("call to " + device.cid + " deferred");
    return;
  }
  deferredCallCid_.clear();
  if (ratio_) {
    ratio_->SetVisible(true);
    ratio_->SetText("0K/s 0KB");
  }
  liveCid_ = device.cid;
  liveTransportReady_ = liveFirstPicture_ = false;
  {
    devices_.SetCurrent(device.cid);
  }
  const int result = sdk_ ? sdk_->ConnectCamera(device.cid, true) : QZT_ERROR_NOT_CONNECTED;
  Info("Calling... to peer " + device.cid + ":" + std::to_string(result));
  tree_.Highlight(device.cid, 1);
}

void VelmoraDialog::ApplyStartSound(const DeviceInfo& device) {
  // Devices of os code 6 start with their sound on, all others muted.
  const bool muted = device.os != 6;
  if (!btnVolume_) return;
  if (btnVolume_->IsSelected() != muted) {
    btnVolume_->Selected(muted);
  } else if (!muted) {
    // The sound stayed on from the view this call replaces, which was asked
    // of that device: ask the new one.
    HandleAudioOption(true);
  }
}

void VelmoraDialog::HandlePlaySelect() {
  if (!btnPlay_) return;
  if (!btnPlay_->IsSelected()) {
    if (btnCarema_) btnCarema_->SetEnabled(false);
    if (btnPhone_) btnPhone_->SetEnabled(false);
    if (btnVolume_) btnVolume_->SetEnabled(false);
    isRollplaying_ = false;
    StopLiveView();
    skipPlaySelect_ = false;
    return;
  }
  if (skipPlaySelect_) {
    skipPlaySelect_ = false;
    return;
  }
  if (!tree_.view()) return;
  const ui::TreeRow* row = tree_.view()->GetRow(tree_.view()->GetCurSel());
  if (!row) return;
  const DeviceInfo* found = devices_.Find(row->name);
  if (!found) {
    btnPlay_->Selected(false, false);  // the folder
    return;
  }
  const DeviceInfo device = *found;
  if (!DeviceList::IsOnline(device.status.netType)) {
    EnableMediaButtons(false);
    ui::MessageBox(0, ui::LoadString(kIdDeviceOffline), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
    btnPlay_->SetEnabled(false);
    btnPlay_->Selected(false, false);
    return;
  }
  ShowVideo(false);
  DisconnectCamera();
  StartLoadingAnimation();
  CallDevice(device);
  ApplyStartSound(device);
  if (settings_.rollPlay) {
    isRollplaying_ = true;
    StartRollplay();
  }
}

void VelmoraDialog::HandleItemDblClick() {
  StartCall();
  if (settings_.rollPlay) {
    isRollplaying_ = true;
    StartRollplay();
  }
}

void VelmoraDialog::PlaceDeferredCall() {
  if (!deferredCallCid_.empty() && !callDebounce_.Ready(Tick())) return;
  KillTimer(kDeferredCallTimerId);
  const std::string cid = std::exchange(deferredCallCid_, std::string());
  const DeviceInfo* device = devices_.Find(cid);
  if (!device || !DeviceList::IsOnline(device->status.netType)) return;
  CallDevice(*device);
}

void VelmoraDialog::StopLiveView() {
  deferredCallCid_.clear();
  TakeSnapShot(liveCid_, false);
  PostMessage(WM_DISCONNECT_CAMERA);
  EnableMediaButtons(false);
  StopLoading();
  if (devices_.Find(liveCid_)) ShowLastFrame(liveCid_);
}

void VelmoraDialog::OpenDeviceByCid(const std::string& cid) {
  const int index = tree_.FindRow(cid);
  if (index < 0) return;
  tree_.view()->SelectItem(index, false, false);
  SendNotify(tree_.view(), "itemdbclick", ui::WPARAM(index));
}

void VelmoraDialog::SelectDeviceByCid(const std::string& cid) {
  if (cid.empty()) return;
  const int index = tree_.FindRow(cid);
  if (index >= 0) tree_.view()->SelectItem(index, false, false);
  devices_.SetCurrent(cid);
}

void VelmoraDialog::ConnectCamera(bool history) {
  if (!sdk_) return;
  const int result = sdk_->ConnectCamera(devices_.current(), !history);
  Info("ConnectCamera:" + devices_.current() + ":" + std::to_string(result));
}

void VelmoraDialog::PlayVideoByTime(int time) {
  if (sdk_) sdk_->PlayVideoByTime(devices_.current(), static_cast<int64_t>(time));
}

void VelmoraDialog::ShowLastFrame(const std::string& cid) {
  ShowVideo(false);
  if (!videoCover_) return;
  const std::string path = settings_.picPath.empty() ? std::string() : CidPath(settings_.picPath, cid, ".png");
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    videoCover_->SetBkImage(kCoverImage);
    return;
  }
  // The file is replaced by every ended view: read its current content.
  ui::ImageCache::Instance().Forget(QString::fromStdString(path));
  videoCover_->SetBkImage(path);
}

void VelmoraDialog::StartLoadingAnimation() {
  if (!loading_ || HasTimer(kLoadingTimerId)) return;
  loadingFrame_ = 0;
  loading_->SetVisible(true);
  SetTimer(kLoadingTimerId, kLoadingFrameMs);
}

void VelmoraDialog::StartRollplay() {
  if (rollplayStarted_) return;
  rollplayStarted_ = true;
  const int seconds = std::atoi(settings_.rollPlayInterval.c_str());
  const int64_t ms = std::max<int64_t>(int64_t(seconds) * 1000, kRollplayMinMs);
  SetTimer(kRollplayTimerId, static_cast<unsigned>(std::min<int64_t>(ms, 24 * 3600 * 1000)));
}

void VelmoraDialog::HandleLiveTimer(ui::UINT_PTR id) {
  if (id == kLoadingTimerId && loading_) {
    loading_->SetBkImage(skin_images::LoadingFrame(loadingFrame_ % kLoadingFrames + 1));
    ++loadingFrame_;
    return;
  }
  if (id == kDeferredCallTimerId) {
    PlaceDeferredCall();
    return;
  }
  if (id != kRollplayTimerId || !isRollplaying_) return;
  Info("video in roll");
  const std::optional<std::string> next = NextRollplayCid(devices_.all(), liveCid_);
  if (!next) return;
  StopLiveView();
  // After the posted disconnection of the view just stopped.
  RunOnUi([this, cid = *next] {
    const int index = tree_.FindRow(cid);
    if (index < 0 || !isRollplaying_) return;
    tree_.view()->SelectItem(index, false, false);
    StartCall();
    Info("now calling");
  });
}

int VelmoraDialog::CallIdOf(const std::string& cid) const { return callIds_.Of(cid); }

void VelmoraDialog::HandleRecvDisconnect(const std::string& payload) {
  const auto [peer, cause] = SplitPeerCode(payload);
  if (btnCarema_) btnCarema_->SetEnabled(false);
  if (btnPhone_) btnPhone_->SetEnabled(false);
  if (btnVolume_) btnVolume_->SetEnabled(false);
  if (sdk_) sdk_->DisconnectCamera(peer);
  tree_.Highlight(liveCid_, 0);
  if (const int textId = CauseTextId(cause)) RollPlayBox(textId);
  if (!history_->mode()) {
    StopLoading();
    if (!settings_.rollPlay && btnPlay_) btnPlay_->Selected(false);  // its handler ends the view
    if (videoCover_) videoCover_->SetBkImage(kCoverImage);
    ShowVideo(false);
  } else {
    history_->OnCallEnded(peer);
  }
}

void VelmoraDialog::HandleNotifyResolution() {
  if (!history_->mode()) {
    ShowVideo(true);
    StopLoading();
    liveFirstPicture_ = true;
    if (liveTransportReady_) ApplyLiveSpeaker();
  } else {
    history_->OnFirstPicture(sdk_.get());
  }
}

void VelmoraDialog::HandleTransportReady() {
  if (settings_.camera) return;
  if (btnCarema_) btnCarema_->SetEnabled(true);
  if (btnPhone_) btnPhone_->SetEnabled(true);
  if (btnVolume_) btnVolume_->SetEnabled(true);
  if (history_->mode()) {
    if (history_->window().HasWindow() && sdk_) history_->StartPlaying(*sdk_, callIds_.Take(devices_.current()));
    return;
  }
  if (!tree_.view()) return;
  const ui::TreeRow* row = tree_.view()->GetRow(tree_.view()->GetCurSel());
  if (!row) return;
  if (const DeviceInfo* device = devices_.Find(row->name)) {
    {
      devices_.SetCurrent(device->cid);
    }
    if (liveCid_.empty()) ShowLastFrame(device->cid);
    if (device->os == 6) speakerOn_ = true;
  }
  liveTransportReady_ = true;
  if (!sdk_) return;
  sdk_->StartRenderRemoteView(callIds_.Take(devices_.current()), video_);
  sdk_->SetAudio(true, false, false);
  // The first picture came before the transport: its speaker waited for this.
  if (liveFirstPicture_) ApplyLiveSpeaker();
}

void VelmoraDialog::ApplyLiveSpeaker() {
  if (sdk_) {
    sdk_->SetAudio(true, false, speakerOn_);
    sdk_->SetAudio(true, false, speakerOn_);
  }
  speakerOn_ = false;
}

void VelmoraDialog::HandleTransportFailed(const std::string& payload) {
  const int id = SplitPeerCode(payload).second;
  Error("TRANSPORT_FAILED: " + std::to_string(id));
  const int textId = CauseTextId(id);
  const ui::WindowHandle owner = history_->mode() ? history_->window().GetHWND() : GetHWND();
  if (textId != 0)
    ui::MessageBox(owner, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
  else if (id == 0)
    Error("Socket create  FAILED");
  if (!history_->mode()) {
    if (!settings_.camera) PostMessage(WM_DISCONNECT_CAMERA);
    StopLoading();
    if (btnPlay_) btnPlay_->Selected(false, false);
    if (videoCover_) videoCover_->SetBkImage(kCoverImage);
    ShowVideo(false);
  } else {
    history_->OnCallFailed(kCoverImage);
    PostMessage(WM_DISCONNECT_CAMERA);
  }
  if (btnCarema_) btnCarema_->SetEnabled(false);
  if (btnPhone_) btnPhone_->SetEnabled(false);
  if (btnVolume_) btnVolume_->SetEnabled(false);
}

void VelmoraDialog::HandleNoMedia() {
  if (!history_->mode()) {
    if (liveCid_.empty() || settings_.rollPlay) return;
    const DeviceInfo* device = devices_.Find(liveCid_);
    if (!device) return;
    if (!DeviceList::IsOnline(device->status.netType)) {
      StopLoading();
      EnableMediaButtons(false);
      ui::MessageBox(0, ui::LoadString(kIdDeviceOffline), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
      if (btnPlay_) {
        btnPlay_->SetEnabled(false);
        btnPlay_->Selected(false, false);
      }
      return;
    }
    ShowVideo(false);
    Info("Waitting too long, now Calling...to peer " + liveCid_ + " again.");
    const int index = tree_.FindRow(liveCid_);
    if (index >= 0) tree_.view()->SelectItem(index, false, false);
    StartCall();
    return;
  }
  if (history_->window().IsVisible() && !devices_.current().empty() && history_->window().IsPlaying() && sdk_) {
    const int result = sdk_->ConnectCamera(devices_.current(), false);
    Info("ConnectCamera:" + devices_.current() + ":" + std::to_string(result));
    history_->window().SetCoverImage(kCoverImage);
    history_->window().SelectPlay();
    Info("Trying to replay history video2.");
  }
}

void VelmoraDialog::WatchStall(int64_t receivedBytes) {
  const StallWatch::Verdict verdict = stall_.Sample(receivedBytes);
  if (verdict == StallWatch::Verdict::kFlowing) return;
  if (verdict == StallWatch::Verdict::kRetry) {
    if (serverConnected()) ui::PostMessage(GetHWND(), WM_NO_MEDIA, 0, 0);
    else Info("Server cannot access!!!");
    return;
  }
  // The box waits for the user: on the UI thread, never on the SDK's worker.
  RunOnUi([this] {
    ApplyLanguage();
    ui::MessageBoxTimeout(0, ui::LoadString(kIdDeviceDisconnect), ui::LoadString(kIdPrompt), ui::MB_OK, langId_,
                          5000);
  });
}

void VelmoraDialog::ResumeLiveView() {
  if (resumeLiveCid_.empty()) return;
  const std::string cid = std::move(resumeLiveCid_);
  resumeLiveCid_.clear();
  const int index = tree_.FindRow(cid);
  const DeviceInfo* device = devices_.Find(cid);
  if (index < 0 || !device || !DeviceList::IsOnline(device->status.netType)) return;
  tree_.view()->SelectItem(index, false, false);
  StartCall();
}

void VelmoraDialog::OnSysCommand(ui::WPARAM command, bool& handled) {
  if (command == ui::SC_RESTORE && HasTimer(kLoadingTimerId) && !liveCid_.empty()) ShowLastFrame(liveCid_);
  ui::Window::OnSysCommand(command, handled);
}

}  // namespace tavrin
