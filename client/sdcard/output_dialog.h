// OutputDialog ("Output.xml"): the SD-card export window. A list thread reads
// the card's records when the window opens; the user selects rows and
// chooses "Export" in the row menu; a conversion thread converts the selected
// records in selection order while a modal ProgressDialog shows the count.
//
// Threads: workers never show boxes or touch controls: they post outcomes to
// this window, and the UI thread shows boxes 213/221/271. records_ and
// exportDir_ are written by the list thread before it posts WM_SD_LIST_READY
// and guarded by stateLock_. Cancel only asks the reader to stop; the
// conversion closes its own read handle. Both threads are joined at close.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sdcard/read_sd_card.h"
#include "ui/window.h"

namespace tavrin {

class CFileList;
class ProgressDialog;

class OutputDialog : public ui::Window {
 public:
  struct Options {
    std::string iniPath;           // opt.ini
    std::string workingDirectory;  // where "video/" goes when videopath is unset
    unsigned langId = 0;           // the owner's language, for message boxes
  };
  // Outcomes a worker posts (wParam of kWmExportDone).
  enum Outcome { kFinished = 0, kFailed = 1, kCancelled = 2 };

  explicit OutputDialog(Options options);
  ~OutputDialog() override;

  std::string GetWindowClassName() const override { return "OutputDialog"; }
  std::string GetSkinFile() const override { return "Output.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  ui::LRESULT MessageHandler(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  void OnClose(int result, bool& handled) override;
  ui::Control* CreateControl(const std::string& className) override;

  // The progress window closed: stops the running conversion, no box.
  void Cancel();

  // For tests and the row texts.
  std::string CellText(int row, int column) const;
  CFileList* list() const { return list_; }
  ProgressDialog* progress() const { return progress_.get(); }
  std::string exportDirectory() const;
  // The failure box's text: 221, and why when a write failed (its errno).
  std::string FailureText(int writeError) const;
  // Tests: runs once the progress window exists, before its modal loop.
  void SetProgressShownHookForTesting(std::function<void(ProgressDialog*)> hook) { progressShown_ = std::move(hook); }
  // Runs on the export thread before it takes its first record.
  void SetExportThreadStartHookForTesting(std::function<void()> hook) { exportThreadStart_ = std::move(hook); }
  // A conversion thread exists (UI thread).
  bool exporting() const { return convertThread_.joinable(); }
  static constexpr ui::UINT kWmNoCard = ui::WM_USER + 3101;
  static constexpr ui::UINT kWmExportDone = ui::WM_USER + 3102;

 private:
  void ListWorker();
  void ConvertWorker(std::vector<int> rows);
  void StartExport();
  void ShowRows();
  void JoinWorkers();

  const Options options_;
  ReadSdCard reader_;
  CFileList* list_ = nullptr;
  std::unique_ptr<ProgressDialog> progress_;
  std::function<void(ProgressDialog*)> progressShown_;
  std::function<void()> exportThreadStart_;

  mutable std::mutex stateLock_;  // guards records_ and exportDir_
  std::vector<SdRecordItem> records_;
  std::string exportDir_;

  std::thread listThread_;
  std::thread convertThread_;
  std::atomic<int> convertingIndex_{-1};
  std::atomic<bool> abort_{false};   // ends the export: a cancel or the close
  std::atomic<bool> cancel_{false};  // the end was a cancel: no box
  std::atomic<bool> closing_{false};
};

}  // namespace tavrin
