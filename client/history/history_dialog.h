// HistoryDialog: the history window ("History.xml"). It shows the recorded
// segments of the main window's selected device on a timeline, one day at a
// time, plays them from any point through the main window's history call
// and follows the device's play time. Downloads go to its download side
// (HistoryDownloadApi), the real one only for devices that send files over
// the LAN.
//
// Everything runs on the user-interface thread: the loading frames and the
// delayed connect after an interrupted download are window timers, so no
// worker touches a widget or outlives the window. Times are int64 Unix
// seconds; wall-clock times become Unix times with the C library deciding
// daylight saving, so DST-change days play what they show.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/history/history_download_api.h"
#include "client/history/history_owner.h"
#include "client/history/history_play_follower.h"
#include "client/common/later_windows.h"
#include "ui/window.h"

namespace tavrin {

namespace ui {
class Button;
class Control;
class Option;
}  // namespace ui

class ButtonEx;
class MySlider;
class PlayPanelUI;
class SliderUIEx;
class VideoRenderWidget;
class HistoryDialog;

using MakeHistoryDownloads = std::function<std::unique_ptr<HistoryDownloadApi>(HistoryDialog&)>;

class HistoryDialog : public ui::Window, public HistoryWindowApi {
 public:
  static constexpr ui::UINT_PTR kWaitTimerId = 3;
  static constexpr ui::UINT_PTR kLoadingTimerId = 70;
  static constexpr ui::UINT_PTR kDelayedConnectTimerId = 71;
  static constexpr int kLoadingFrameMs = 70;
  static constexpr int kDelayedConnectMs = 2000;
  static constexpr int kSegmentColour = 0xECC460;
  static constexpr int kTrackColour = 0xEAEBE9;

  // `makeDownloads` builds the LAN download side (none: downloads absent).
  HistoryDialog(std::unique_ptr<HistoryOwner> owner, MakeHistoryDownloads makeDownloads = nullptr);
  ~HistoryDialog() override;

  // ---- Window ----
  std::string GetWindowClassName() const override { return "History"; }
  std::string GetSkinFile() const override { return "History.xml"; }
  void InitWindow() override;
  ui::Control* CreateControl(const std::string& className) override;
  void Notify(ui::Notification& msg) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  ui::LRESULT MessageHandler(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  // The user's close (its x, Escape, the frame's close) asks before it stops
  // a running download; the program's close (Close below) does not.
  void OnClose(int result, bool& handled) override;

  // ---- HistoryWindowApi ----
  bool HasWindow() const override { return IsWindowAlive(); }
  bool IsVisible() const override;
  bool IsPlaying() const override { return playing_; }
  ui::WindowHandle GetHWND() const override { return ui::Window::GetHWND(); }
  // The program's close: a ring, a sign-out, the device or its card gone, the
  // program's end. Nobody asked for it and a question under it would hold
  // the window that made it, so nothing is asked: a running download stops
  // as after the user's OK.
  void Close(int result) override;
  void ShowCover(const std::string& cid) override;
  void SelectPlay() override;
  void Open(ui::WindowHandle parent, unsigned langId, int64_t requestedTime, const std::string& cid) override;
  void BeginVideoList() override;
  void HideState() override;
  void AddVideoSegment(int64_t unixStart, int durationSeconds) override;
  void UpdateTimeline(bool keepDate) override;
  void ResetDownloadStates() override;
  void ShowListButtons(bool lanDownloads) override;
  int64_t RequestedTime() const override { return requested_ ? requestedTime_ : 0; }
  void SetPlayTime(int64_t time) override;
  void SetPlayState(bool playing) override;
  void StopLoading() override;
  void ClearPlaying() override { playing_ = false; }
  void ShowVideo(bool show) override { ShowVideoWindow(show); }
  void SetCoverImage(const std::string& image) override;
  RenderTarget* VideoTarget() const override;

  // ---- Operations of the window ----
  void ClearVideoList();
  // (last << 16) | first of the selected day, evened out.
  int GetDayHourRange();
  VideoRenderWidget* GetVideoWidget() const;
  std::string GetCurrentCid() const { return owner_->GetCurrentCid(); }
  std::vector<std::string> GetDeviceCids() const { return owner_->GetDeviceCids(); }
  bool IsLanOnline(const std::string& cid) { return owner_->IsLanOnline(cid); }
  void SetLanguage(unsigned langId) { langId_ = langId; }
  unsigned GetLanguage() const { return langId_; }
  // The download folder the settings name now (each download takes it as it starts).
  std::string GetVideoPath() const { return owner_->GetVideoPath(); }
  HistoryOwner& owner() { return *owner_; }
  // The download side for the open device: the LAN one for OS code 17.
  HistoryDownloadApi& Downloads();
  // The selected range of the range selector as Unix times.
  void GetSelectedRange(int64_t* start, int64_t* end) const;

  // For tests and the download side.
  const history::SegmentList& segments() const { return segments_; }
  const history::LocalDateTime& selectedDate() const { return selected_; }
  int waitingSeconds() const { return waitingSeconds_; }
  bool seeking() const { return follower_.Seeking(); }
  MySlider* timeline() const { return slider1_; }
  SliderUIEx* rangeSelector() const { return slider2_; }
  ButtonEx* downListButton() const { return btnDownList_; }

 private:
  void OnWaitTimer();
  void OnLoadingFrame();
  void StartLoading();
  void ClickPlay();
  void OnTimelineChanged();
  void OnHistoryDate(int year, int month, int day);
  void OnDayHours(int first, int last);
  void OnJump(int hour, int minute, int second);
  void OnSliderKeep();
  void OnDownClick();
  void OpenCalendar();
  // Adds the selected day's segments for the `hours` shown from `first`.
  void AddDayRanges(int first, int hours);
  void ScaleTimeline(int hours);
  void SetDayLabels(bool dashedTimeline);
  int64_t TimeUnderThumb() const;
  void RepaintTimeline();
  void ShowVideoWindow(bool show);
  std::string DayText(char separator) const;

  std::unique_ptr<HistoryOwner> owner_;
  MakeHistoryDownloads makeDownloads_;
  std::unique_ptr<HistoryDownloadApi> lanDownloads_;
  NullHistoryDownloads noDownloads_;

  ui::Control* video_ = nullptr;
  MySlider* slider1_ = nullptr;
  SliderUIEx* slider2_ = nullptr;
  ui::Control* loading_ = nullptr;
  ui::Option* btnPlay_ = nullptr;
  ui::Button* btnDate_ = nullptr;
  ui::Button* btnDown_ = nullptr;
  ButtonEx* btnDownList_ = nullptr;
  ui::Control* cover_ = nullptr;
  ui::Control* lblState_ = nullptr;
  ui::Control* lblDay_ = nullptr;
  PlayPanelUI* playPanel_ = nullptr;

  unsigned langId_ = 1033;
  std::string picPath_;
  history::LocalDateTime selected_;
  history::SegmentList segments_;
  history::PlayFollower follower_;
  bool playing_ = false;
  bool cancelToggle_ = false;
  // The close being handled is the program's (set for each WM_CLOSE).
  bool closeUnasked_ = false;
  bool requested_ = false;
  int64_t requestedTime_ = 0;
  std::string requestedCid_;
  bool loadingStopped_ = true;
  int loadingFrame_ = 0;
  int waitingSeconds_ = 0;
};

}  // namespace tavrin
