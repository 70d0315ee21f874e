/*
 * Connects the history window to the download controller. The window's HistoryDownloadApi calls
 * are passed to the controller. The controller's host needs are met through the window: file
 * requests through its owner, message boxes, timers, posted work, the list button's dot, the
 * receiver and the clock. The download list window is built on the first ShowList and reused while
 * it is alive, and it reads the window's state through the DownloadListOwner methods here.
 */
#include "client/history/history_lan_downloads.h"

#include <ctime>

#include "client/common/button_ex.h"
#include "client/db/db.h"
#include "client/download/file_recver.h"
#include "client/history/history_dialog.h"
#include "client/common/window_messages.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// String-table ids: the title of every box shown here and the list window's caption.
constexpr int kIdPrompt = 169;
constexpr int kIdDownloadInformation = 297;

}  // namespace

// No receiver factory is given, so MakeReceiver falls back to FileRecver.
std::unique_ptr<HistoryDownloadApi> HistoryLanDownloads::ForWindow(HistoryDialog& window) {
  return std::make_unique<HistoryLanDownloads>(window, DB::GetInstance(), window.owner().GetFileRecvPort());
}

// controller_ is declared last, so it is built after the members it may reach through this host
// and destroyed before them.
HistoryLanDownloads::HistoryLanDownloads(
    HistoryDialog& window, DB* db, uint16_t receiverPort,
    std::function<std::unique_ptr<DownloadReceiver>(FileRecverObserver*)> makeReceiver)
    : window_(window),
      db_(db),
      makeReceiver_(std::move(makeReceiver)),
      controller_(this, db, receiverPort) {}

HistoryLanDownloads::~HistoryLanDownloads() {
  // The list window goes while the controller it tells about itself lives.
  list_.reset();
  controller_.SetListView(nullptr);
}

void HistoryLanDownloads::InterruptForPlayback() {
  controller_.InterruptForPlayback();
}

void HistoryLanDownloads::CancelAtClose() {
  // Asked about a running download before the window decided to close.
  controller_.OnClose(true);
  controller_.FlushRows();
}

void HistoryLanDownloads::RemoveTemporaryFiles() { controller_.RemoveReceiverTempFiles(); }

void HistoryLanDownloads::SetSegments(const std::vector<std::pair<int64_t, int>>& segments) {
  std::vector<RecordedSegment> list;
  list.reserve(segments.size());
  // Each (Unix start, seconds) pair becomes one RecordedSegment, with the order kept.
  for (const auto& [start, duration] : segments) list.push_back({start, duration});
  controller_.SetSegments(std::move(list));
}

void HistoryLanDownloads::KeepRange(int64_t start, int64_t end) {
  // The open device is taken from the window at each keep, so the request goes to the device shown
  // now.
  controller_.SetOpenDevice(window_.GetCurrentCid());
  controller_.OnSliderKeep(start, end);
}

void HistoryLanDownloads::OnLanMessage(unsigned msg, const std::string& text, int result) {
  // "cid_address": the address has no '_', a cid may.
  const size_t cut = text.rfind('_');
  if (cut == std::string::npos) return;
  const std::string cid = text.substr(0, cut), address = text.substr(cut + 1);
  // Messages other than these three are ignored.
  if (msg == WM_FILE_TRANS_RSP) controller_.OnFileTransRsp(cid, address, result);
  else if (msg == WM_FILE_TRANS_FINISH_RSP) controller_.OnFileTransFinishRsp(cid, result);
  else if (msg == WM_FILE_TRANS_STOP_REQ) controller_.OnFileTransStopReq(cid);
}

bool HistoryLanDownloads::HandleTimer(uintptr_t id) {
  // Every timer id that reaches here is claimed, narrowed to int for the controller.
  controller_.OnTimer(static_cast<int>(id));
  return true;
}

void HistoryLanDownloads::ShowList() {
  // A live list only gets a refresh posted; otherwise a new one is built, and a failed Create
  // leaves no list and shows nothing.
  if (list_ && list_->IsWindowAlive()) {
    list_->PostMessage(WM_DOWNLOAD_LIST_REFRESH, 0, 0);
  } else {
    list_ = std::make_unique<DownLoadListDlg>(static_cast<DownloadListOwner*>(this), db_);
    if (list_->Create(&window_, ui::LoadString(kIdDownloadInformation)) == 0) {
      list_.reset();
      return;
    }
    list_->CenterWindow();
  }
  list_->ShowWindow(true, true);
}

void HistoryLanDownloads::CloseList() {
  if (list_ && list_->IsWindowAlive()) list_->Close(1);
}

// ---- DownloadHost ----

void HistoryLanDownloads::FileTransReq(const std::string& cid, int64_t start, int64_t end) {
  window_.owner().FileTransReq(cid, start, end);
}

void HistoryLanDownloads::RefuseFilesTransReq(const std::string& cid, int64_t start, int64_t end) {
  window_.owner().RefuseFilesTransReq(cid, start, end);
}

void HistoryLanDownloads::ShowMessage(int textId, int detailId, int timeoutMs) {
  std::string text = ui::LoadString(textId);
  // The detail string is joined with ": " only when its id is non-zero.
  if (detailId != 0) text += ": " + ui::LoadString(detailId);
  // A positive timeout gives a box that closes by itself after that many milliseconds; zero or
  // less gives a box that waits for OK.
  if (timeoutMs > 0)
    ui::MessageBoxTimeout(window_.GetHWND(), text, ui::LoadString(kIdPrompt), ui::MB_OK, window_.GetLanguage(),
                          timeoutMs);
  else
    ui::MessageBox(window_.GetHWND(), text, ui::LoadString(kIdPrompt), ui::MB_OK, window_.GetLanguage());
}

void HistoryLanDownloads::SetTimer(int id, int ms) { window_.SetTimer(ui::UINT_PTR(id), unsigned(ms)); }

void HistoryLanDownloads::KillTimer(int id) { window_.KillTimer(ui::UINT_PTR(id)); }

void HistoryLanDownloads::Post(std::function<void()> task) {
  // The task is copied to the heap so its pointer can ride in WPARAM; ui::DeleteWParam is handed
  // over with it for that copy.
  auto* payload = new std::function<void()>(std::move(task));
  ui::PostMessage(window_.GetHWND(), WM_RUN_ON_UI, ui::WPARAM(payload), 0, ui::DeleteWParam<std::function<void()>>);
}

void HistoryLanDownloads::SetDownListDot(bool on) {
  // Nothing happens when the window has no list button.
  if (ButtonEx* button = window_.downListButton()) button->SetDot(on);
}

std::unique_ptr<DownloadReceiver> HistoryLanDownloads::MakeReceiver(FileRecverObserver* observer) {
  // A factory given at construction takes precedence over the real receiver.
  if (makeReceiver_) return makeReceiver_(observer);
  return std::make_unique<FileRecver>(observer);
}

// Seconds since the Unix epoch.
int64_t HistoryLanDownloads::Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The folder is read from the window on each call, so a folder changed in the settings is used by
// the next download.
std::string HistoryLanDownloads::VideoPath() { return window_.GetVideoPath(); }

// ---- DownloadListOwner ----

std::string HistoryLanDownloads::GetCurrentCid() const { return window_.GetCurrentCid(); }
std::vector<std::string> HistoryLanDownloads::GetDeviceCids() const { return window_.GetDeviceCids(); }
std::string HistoryLanDownloads::GetVideoPath() const { return window_.GetVideoPath(); }
bool HistoryLanDownloads::IsPlaying() const { return window_.IsPlaying(); }
bool HistoryLanDownloads::IsLanOnline(const std::string& cid) const { return window_.IsLanOnline(cid); }

void HistoryLanDownloads::SetCoverVisible(bool visible) {
  // The "cover" control is looked up on each call; if it is absent, nothing changes.
  if (ui::Control* cover = window_.FindControl("cover")) cover->SetVisible(visible);
}

unsigned HistoryLanDownloads::GetLanguage() const { return window_.GetLanguage(); }

}  // namespace tavrin
