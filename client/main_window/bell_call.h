// BellCall: the doorbell call popup ("BellCall.xml"). The main window owns
// one object for its whole life; the popup's window comes and goes with the
// calls. It shows the caller's cid, a ringing animation (250 ms frames), a
// 30-second countdown (timer 1) and the visitor's picture, fetched by a
// worker thread that posts the file back; Accept opens the device's live
// view, Refuse closes with 2 and calls nothing.
//
// The caller is kept by value (cid, name, type): the device list it came
// from is rebuilt while the popup is up. Everything but the download runs on
// the UI thread; the worker only reads its own copies and the cancel flag,
// and is joined before the next one starts and when the object goes.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "client/messages/download_http_file.h"
#include "ui/window.h"

namespace tavrin {

class BellCall : public ui::Window {
 public:
  static constexpr ui::UINT_PTR kCountdownTimerId = 1;
  static constexpr ui::UINT_PTR kRingTimerId = 2;
  static constexpr ui::UINT_PTR kDeleteTimerId = 3;
  static constexpr unsigned kRingFrameMs = 250;
  static constexpr int kCountdownSeconds = 30;
  // The worker's result: wParam a heap std::string path ("" when no picture).
  static constexpr ui::UINT kPictureMessage = ui::WM_USER + 3001;

  // `openDevice`: selects the cid's tree item and opens its live view.
  explicit BellCall(std::function<void(const std::string&)> openDevice);
  ~BellCall() override;

  // UI thread, before WM_BELL_CALL: the caller's record, the call's time
  // (Unix seconds), the picture's address and the picture folder.
  void SetCallInfo(const std::string& cid, const std::string& name, int type, int time, const std::string& url,
                   const std::string& folder);
  // A further ring: the countdown restarts unless the minute and second
  // equal the stored call's.
  void SetCallTime(int time);
  // Another client took the call: the next tick closes the popup.
  void SetAnsweredElsewhere() { answeredElsewhere_ = true; }
  // Download tuning for tests; attempts and spacing stay as for users.
  void SetDownloadOptions(const DownloadOptions& options) { downloadOptions_ = options; }

  const std::string& cid() const { return cid_; }
  int countdown() const { return countdown_; }
  const std::string& picturePath() const { return picturePath_; }

  std::string GetWindowClassName() const override { return "BellCall"; }
  std::string GetSkinFile() const override { return "BellCall.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  void OnClose(int result, bool& handled) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

 private:
  void Tick();
  void RingStep();
  void StartDownload();
  void ShowPicture(const std::string& path);

  std::function<void(const std::string&)> openDevice_;
  std::string cid_;
  std::string name_;
  int type_ = 0;
  std::time_t callTime_ = 0;
  std::string pictureUrl_;
  std::string pictureFolder_;
  std::string picturePath_;  // the shown picture's file until it is deleted
  int countdown_ = kCountdownSeconds;
  bool answeredElsewhere_ = false;
  int ringFrame_ = 0;
  DownloadOptions downloadOptions_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

// The visitor picture's file: folder + safe(name or cid) +
// "_YYYY_MM_DD_hh_mm_ss.jpg" of the local time; "" when nothing safe is left.
std::string BellPicturePath(const std::string& folder, const std::string& name, const std::string& cid,
                            std::time_t when);

}  // namespace tavrin
