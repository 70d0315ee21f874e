// The main window's side of the history view (HistoryPart): the history
// window with the main window as its owner, and opening it (WM_SHOW_HISTORY).
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "client/common/client_log.h"
#include "client/common/window_messages.h"
#include "client/history/history_dialog.h"
#include "client/main_window/history_part.h"
#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {

using namespace main_window_text;

namespace {



// The history window's view of this window, through its public side and
// what the window hands it.
class VelmoraHistoryOwner : public HistoryOwner {
 public:
  // Callbacks from MakeHistory into the window's own parts, called anew each time so the current
  // SDK and parts are used.
  struct Hooks {
    std::function<QztApi*()> sdk;
    // The live view is the current device's (the history window plays it).
    std::function<void()> setLiveToCurrent;
    std::function<void()> leaveHistoryMode;
  };
  VelmoraHistoryOwner(VelmoraDialog& main, Hooks hooks) : main_(main), hooks_(std::move(hooks)) {}
  ui::WindowHandle MainHandle() const override { return main_.GetHWND(); }
  std::string GetCurrentCid() const override { return main_.GetCurrentCid(); }
  std::vector<std::string> GetDeviceCids() const override { return main_.devices().Cids(); }
  int GetDeviceOs(const std::string& cid) const override { return main_.devices().GetOs(cid); }
  // False when the window holds no SDK.
  bool IsLanOnline(const std::string& cid) override {
    QztApi* sdk = hooks_.sdk();
    return sdk && sdk->IsLanOnline(cid);
  }
  // Always calls the current device, not a given cid; the SDK's flag is the negation, so a history
  // connection passes false and a live one true. The result is only logged.
  void ConnectCamera(bool history) override {
    QztApi* sdk = hooks_.sdk();
    if (!sdk) return;
    const std::string cid = main_.GetCurrentCid();
    const int result = sdk->ConnectCamera(cid, !history);
    LogInfo("ConnectCamera:" + cid + ":" + std::to_string(result));
  }
  void PlayVideoByTime(int64_t time) override {
    if (QztApi* sdk = hooks_.sdk()) sdk->PlayVideoByTime(main_.GetCurrentCid(), time);
  }
  void DisconnectCamera() override { main_.DisconnectCamera(); }
  void SetLiveToCurrent() override { hooks_.setLiveToCurrent(); }
  // The hook clears the history mode first; the cover is then hidden later, through a posted
  // WM_HIDE_COVER.
  void LeaveHistoryMode() override {
    hooks_.leaveHistoryMode();
    main_.PostMessage(WM_HIDE_COVER, 0, 0);
  }
  // Like RefuseFilesTransReq below, does nothing without an SDK.
  void FileTransReq(const std::string& cid, int64_t start, int64_t end) override {
    if (QztApi* sdk = hooks_.sdk()) sdk->FileTransReq(cid, start, end);
  }
  void RefuseFilesTransReq(const std::string& cid, int64_t start, int64_t end) override {
    if (QztApi* sdk = hooks_.sdk()) sdk->RefuseFilesTransReq(cid, start, end);
  }
  std::string GetPicPath() const override { return main_.settings().picPath; }
  std::string GetVideoPath() const override { return main_.settings().videoPath; }
  uint16_t GetFileRecvPort() const override { return main_.settings().fileRecvPort; }

 private:
  VelmoraDialog& main_;
  const Hooks hooks_;
};

}  // namespace

std::unique_ptr<HistoryPart> VelmoraDialog::MakeHistory() {
  HistoryPart::Port port;
  port.tell = [this](int textId, ui::WindowHandle owner) {
    ui::MessageBox(owner, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
  };
  port.applyLanguage = [this] { ApplyLanguage(); };
  port.currentOs = [this] { return devices_.GetOs(GetCurrentCid()); };
  // Roll-play always stops; the camera is disconnected only while some device is live.
  port.endLiveView = [this] {
    live_->StopRollplay();
    if (!liveCid().empty()) DisconnectCamera();
  };
  // Disconnects later, through the window's message queue, instead of at once.
  port.disconnectLater = [this] { PostMessage(WM_DISCONNECT_CAMERA, 0, 0); };
  std::unique_ptr<HistoryWindowApi> window = std::move(options_.history);
  if (!window) {
    VelmoraHistoryOwner::Hooks hooks;
    hooks.sdk = [this] { return sdk_.get(); };
    hooks.setLiveToCurrent = [this] { live_->SetLiveCid(GetCurrentCid()); };
    hooks.leaveHistoryMode = [this] { history_->SetMode(false); };
    window = std::make_unique<HistoryDialog>(std::make_unique<VelmoraHistoryOwner>(*this, std::move(hooks)),
                                             options_.makeHistoryDownloads);
  }
  return std::make_unique<HistoryPart>(std::move(port), std::move(window));
}

// Takes ownership of both strings, so they are deleted on every return, the early one included.
void VelmoraDialog::ShowHistory(std::string* timeText, std::string* cid) {
  std::unique_ptr<std::string> ownedTime(timeText), ownedCid(cid);
  // Without the server, only a box is shown and nothing else changes.
  if (!serverConnected()) {
    ui::MessageBox(GetHWND(), ui::LoadString(kIdNotConnected), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
    return;
  }
  // History mode is set and live play released and its toggles disabled before the window opens.
  history_->SetMode(true);
  live_->ReleasePlay();
  live_->DisableToggles();
  const std::string current = GetCurrentCid();
  if (!current.empty()) {
    DeviceStatus status;
    // The history button shows only when the status lookup returns 0, the device has an SD card
    // and hasText is false.
    if (GetDeviceStatus(current, &status) == 0 && status.hasSdcard && !status.hasText && btnHistory_)
      btnHistory_->SetVisible(true);
    if (sdk_) sdk_->GetVideoList(current);
  }
  int64_t requested = 0;
  std::string requestedCid;
  // Both strings are needed; the time is read as base-10 digits, so "1700000000" gives 1700000000
  // and a non-numeric text gives 0. Without both, 0 and an empty cid are passed.
  if (ownedCid && ownedTime) {
    requested = std::strtoll(ownedTime->c_str(), nullptr, 10);
    requestedCid = *ownedCid;
  }
  history_->window().Open(GetHWND(), langId_, requested, requestedCid);
  if (auto* cover = FindControl("cover")) cover->SetVisible(true);
}

}  // namespace tavrin
