// The history window's download side for devices that send recordings over
// the LAN: the download controller with the window as its host (timers,
// boxes, posted work), the SDK's file requests through the main window, the
// device's answers forwarded to it, and the download list window.
//
// Threads: everything runs on the user-interface thread; receiver events
// reach the controller as work posted to the history window, which runs it
// only while this object lives (the controller's own guard).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/download/download_controller.h"
#include "client/history/download_list_dlg.h"
#include "client/history/history_download_api.h"

namespace tavrin {

class DB;
class HistoryDialog;

class HistoryLanDownloads : public HistoryDownloadApi, private DownloadHost, private DownloadListOwner {
 public:
  // The program's download side of `window`: the shared database and the
  // receiver port of the client's settings.
  static std::unique_ptr<HistoryDownloadApi> ForWindow(HistoryDialog& window);

  // `makeReceiver` replaces the real receiver (tests); none: FileRecver.
  HistoryLanDownloads(HistoryDialog& window, DB* db, uint16_t receiverPort,
                      std::function<std::unique_ptr<DownloadReceiver>(FileRecverObserver*)> makeReceiver = nullptr);
  ~HistoryLanDownloads() override;

  // ---- HistoryDownloadApi ----
  bool IsTransferActive() const override { return controller_.transferActive(); }
  bool IsReceiving(const std::string& cid) const override { return controller_.IsReceiving(cid); }
  void InterruptForPlayback() override;
  void CancelAtClose() override;
  void RemoveTemporaryFiles() override;
  void ResetDownloadStates(const std::string& cid) override { controller_.ResetDownloadStates(cid); }
  void SetSegments(const std::vector<std::pair<int64_t, int>>& segments) override;
  void KeepRange(int64_t start, int64_t end) override;
  void OnLanMessage(unsigned msg, const std::string& text, int result) override;
  bool HandleTimer(uintptr_t id) override;
  void ShowList() override;
  void CloseList() override;

  DownloadController& controller() { return controller_; }
  DownLoadListDlg* listWindow() const { return list_.get(); }

 private:
  // ---- DownloadHost ----
  void FileTransReq(const std::string& cid, int64_t start, int64_t end) override;
  void RefuseFilesTransReq(const std::string& cid, int64_t start, int64_t end) override;
  void ShowMessage(int textId, int detailId, int timeoutMs) override;
  void SetTimer(int id, int ms) override;
  void KillTimer(int id) override;
  void Post(std::function<void()> task) override;
  void SetDownListDot(bool on) override;
  std::unique_ptr<DownloadReceiver> MakeReceiver(FileRecverObserver* observer) override;
  int64_t Now() override;
  std::string VideoPath() override;

  // ---- DownloadListOwner ----
  std::string GetCurrentCid() const override;
  std::vector<std::string> GetDeviceCids() const override;
  std::string GetVideoPath() const override;
  bool IsPlaying() const override;
  bool IsLanOnline(const std::string& cid) const override;
  void SetCoverVisible(bool visible) override;
  unsigned GetLanguage() const override;
  DownloadController* GetDownloads() override { return &controller_; }

  HistoryDialog& window_;
  DB* const db_;
  std::function<std::unique_ptr<DownloadReceiver>(FileRecverObserver*)> makeReceiver_;
  std::unique_ptr<DownLoadListDlg> list_;
  DownloadController controller_;
};

}  // namespace tavrin
