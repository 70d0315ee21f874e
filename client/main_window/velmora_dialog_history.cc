// The main window's side of the history view (HistoryPart): the history
// window with the main window as its owner, and opening it (WM_SHOW_HISTORY).
#include <cstdlib>
#include <ctime>

#include "client/common/client_log.h"
#include "client/history/history_dialog.h"
#include "client/main_window/history_part.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdNotConnected = 284;

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }

}  // namespace

class VelmoraHistoryOwner : public HistoryOwner {
 public:
  explicit VelmoraHistoryOwner(VelmoraDialog& main) : main_(main) {}
  ui::WindowHandle MainHandle() const override { return main_.GetHWND(); }
  std::string GetCurrentCid() const override { return main_.GetCurrentCid(); }
  std::vector<std::string> GetDeviceCids() const override { return main_.devices_.Cids(); }
  int GetDeviceOs(const std::string& cid) const override { return main_.devices_.GetOs(cid); }
  bool IsLanOnline(const std::string& cid) override { return main_.sdk_ && main_.sdk_->IsLanOnline(cid); }
  void ConnectCamera(bool history) override {
    if (!main_.sdk_) return;
    const std::string cid = main_.GetCurrentCid();
    const int result = main_.sdk_->ConnectCamera(cid, !history);
    Info("ConnectCamera:" + cid + ":" + std::to_string(result));
  }
  void PlayVideoByTime(int64_t time) override {
    if (main_.sdk_) main_.sdk_->PlayVideoByTime(main_.GetCurrentCid(), time);
  }
  void DisconnectCamera() override { main_.DisconnectCamera(); }
  void SetLiveToCurrent() override { main_.live_->SetLiveCid(main_.GetCurrentCid()); }
  void LeaveHistoryMode() override {
    main_.history_->SetMode(false);
    main_.PostMessage(WM_HIDE_COVER, 0, 0);
  }
  void FileTransReq(const std::string& cid, int64_t start, int64_t end) override {
    if (main_.sdk_) main_.sdk_->FileTransReq(cid, start, end);
  }
  void RefuseFilesTransReq(const std::string& cid, int64_t start, int64_t end) override {
    if (main_.sdk_) main_.sdk_->RefuseFilesTransReq(cid, start, end);
  }
  std::string GetPicPath() const override { return main_.settings_.picPath; }
  std::string GetVideoPath() const override { return main_.settings_.videoPath; }
  uint16_t GetFileRecvPort() const override { return main_.settings_.fileRecvPort; }

 private:
  VelmoraDialog& main_;
};

std::unique_ptr<HistoryPart> VelmoraDialog::MakeHistory() {
  HistoryPart::Port port;
  port.tell = [this](int textId, ui::WindowHandle owner) {
    ui::MessageBox(owner, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
  };
  port.applyLanguage = [this] { ApplyLanguage(); };
  port.currentOs = [this] { return devices_.GetOs(GetCurrentCid()); };
  port.endLiveView = [this] {
    live_->StopRollplay();
    if (!liveCid().empty()) DisconnectCamera();
  };
  port.disconnectLater = [this] { PostMessage(WM_DISCONNECT_CAMERA, 0, 0); };
  std::unique_ptr<HistoryWindowApi> window = std::move(options_.history);
  if (!window)
    window = std::make_unique<HistoryDialog>(std::make_unique<VelmoraHistoryOwner>(*this),
                                             options_.makeHistoryDownloads);
  return std::make_unique<HistoryPart>(std::move(port), std::move(window));
}

void VelmoraDialog::ShowHistory(std::string* timeText, std::string* cid) {
  std::unique_ptr<std::string> ownedTime(timeText), ownedCid(cid);
  if (!serverConnected_) {
    ui::MessageBox(GetHWND(), ui::LoadString(kIdNotConnected), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
    return;
  }
  history_->SetMode(true);
  live_->ReleasePlay();
  live_->DisableToggles();
  const std::string current = GetCurrentCid();
  if (!current.empty()) {
    DeviceStatus status;
    if (GetDeviceStatus(current, &status) == 0 && status.hasSdcard && !status.hasText && btnHistory_)
      btnHistory_->SetVisible(true);
    if (sdk_) sdk_->GetVideoList(current);
  }
  int64_t requested = 0;
  std::string requestedCid;
  if (ownedCid && ownedTime) {
    requested = std::strtoll(ownedTime->c_str(), nullptr, 10);
    requestedCid = *ownedCid;
  }
  history_->window().Open(GetHWND(), langId_, requested, requestedCid);
  if (auto* cover = FindControl("cover")) cover->SetVisible(true);
}

}  // namespace tavrin
