// VelmoraDialog's side of the history window: the window itself with the
// main window as its owner, opening it (WM_SHOW_HISTORY), the video list and
// the history errors from the SDK, handed over on the UI thread.
#include <cstdlib>
#include <ctime>

#include "client/common/client_log.h"
#include "client/history/history_dialog.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdNoHistoryVideo = 279;
constexpr int kIdNotConnected = 284;
constexpr int kIdHistorySdcardError = 288;
constexpr int kIdHistoryReadError = 289;
constexpr int kHistoryTypeNoVideo = 1;
constexpr int kHistoryTypeReadFile = 2;
constexpr int kHistoryTypeSdcard = 3;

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
  void SetLiveToCurrent() override { main_.liveCid_ = main_.GetCurrentCid(); }
  void LeaveHistoryMode() override {
    main_.historyMode_ = false;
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

std::unique_ptr<HistoryWindowApi> VelmoraDialog::MakeHistoryWindow() {
  return std::make_unique<HistoryDialog>(std::make_unique<VelmoraHistoryOwner>(*this),
                                         options_.makeHistoryDownloads);
}

void VelmoraDialog::ShowHistory(std::string* timeText, std::string* cid) {
  std::unique_ptr<std::string> ownedTime(timeText), ownedCid(cid);
  if (!serverConnected_) {
    ui::MessageBox(GetHWND(), ui::LoadString(kIdNotConnected), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
    return;
  }
  historyMode_ = true;
  if (btnPlay_) btnPlay_->Selected(false, false);
  if (btnCarema_) btnCarema_->SetEnabled(false);
  if (btnPhone_) btnPhone_->SetEnabled(false);
  if (btnVolume_) btnVolume_->SetEnabled(false);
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
  history_->Open(GetHWND(), langId_, requested, requestedCid);
  if (auto* cover = FindControl("cover")) cover->SetVisible(true);
}

void VelmoraDialog::HandleHistoryList(const std::vector<VideoSegment>& segments) {
  if (!history_->HasWindow()) return;
  history_->BeginVideoList();
  if (segments.empty()) {
    history_->HideState();
    ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdNoHistoryVideo), ui::LoadString(kIdPrompt), ui::MB_OK,
                   langId_);
    return;
  }
  history_->ResetDownloadStates();
  history_->HideState();
  for (const VideoSegment& segment : segments) {
    if (segment.length <= 4) continue;
    const std::time_t start = static_cast<std::time_t>(segment.start);
    std::tm t{};
    localtime_r(&start, &t);
    char line[128];
    std::snprintf(line, sizeof line, "history record: %lld + %ds  %d-%d-%d %d:%d:%d",
                  static_cast<long long>(segment.start), segment.length, t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    Info(line);
    history_->AddVideoSegment(segment.start, segment.length);
  }
  history_->UpdateTimeline(false);
  history_->ShowListButtons(devices_.GetOs(GetCurrentCid()) == 17);
  // Roll-play's next step would end the history call for a live one.
  isRollplaying_ = false;
  if (!liveCid_.empty()) DisconnectCamera();
  if (const int64_t requested = history_->RequestedTime()) {
    const std::time_t at = static_cast<std::time_t>(requested);
    std::tm t{};
    localtime_r(&at, &t);
    // Posted, in this order: the day is chosen before the jump inside it.
    const ui::WindowHandle target = history_->GetHWND();
    ui::PostMessage(target, WM_HISTORY_DATE, ui::WPARAM((t.tm_mon + 1) << 16 | (t.tm_year + 1900)),
                    ui::LPARAM(t.tm_mday));
    ui::PostMessage(target, WM_TRANSFER_PROGRESS, ui::WPARAM(t.tm_min << 16 | t.tm_hour), ui::LPARAM(t.tm_sec));
  }
}

void VelmoraDialog::HandleHistoryError(const HistoryError& error) {
  if (!history_->HasWindow()) return;
  ApplyLanguage();
  const int type = error.code;
  if (type == kHistoryTypeNoVideo) {
    Info("No Video at " + std::to_string(error.time) + " error: " + std::to_string(type));
  } else if (type == kHistoryTypeSdcard) {
    Info("history sdcard error");
  } else if (type == kHistoryTypeReadFile) {
    Info("history readfile error");
  } else {
    return;
  }
  history_->SetPlayState(false);
  history_->StopLoading();
  history_->ClearPlaying();
  PostMessage(WM_DISCONNECT_CAMERA, 0, 0);
  if (type == kHistoryTypeSdcard) {
    ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdHistorySdcardError), ui::LoadString(kIdPrompt), ui::MB_OK,
                   langId_);
    history_->Close(1);
  } else if (type == kHistoryTypeReadFile) {
    ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdHistoryReadError), ui::LoadString(kIdPrompt), ui::MB_OK,
                   langId_);
  }
}

}  // namespace tavrin
