// HistoryDialog: playback from the timeline through the main window's
// history call, following the device's play time, the jump to a requested
// time and the cover.
#include <filesystem>

#include "client/common/client_log.h"
#include "client/history/history_dialog.h"
#include "client/history/my_slider.h"
#include "client/common/server_text_path.h"
#include "client/common/skin_images.h"
#include "client/common/video_render_widget.h"
#include "ui/option.h"

namespace tavrin {
namespace {

constexpr const char* kNoSnapshotCover = skin_images::kCover;

}  // namespace

// Starts from the whole day, 0-24, before asking the slider for the hours it shows, then lets
// history::TimeUnderSlider turn the thumb's place within min..max into a Unix time on the selected
// day; with no timeline the answer is 0.
int64_t HistoryDialog::TimeUnderThumb() const {
  if (!slider1_) return 0;
  int lo = 0, hi = 24;
  slider1_->GetHourRange(&lo, &hi);
  return history::TimeUnderSlider(selected_, lo, hi, slider1_->GetValue(), slider1_->GetMinValue(),
                                  slider1_->GetMaxValue());
}

// Runs on the notification, before the option toggles, so a selected button means playback was
// running and this click stops it: loading ends, the call ends, the video hides and the cover
// comes back.
void HistoryDialog::ClickPlay() {
  if (!btnPlay_) return;
  const std::string cid = owner_->GetCurrentCid();
  if (btnPlay_->IsSelected()) {
    StopLoading();
    owner_->DisconnectCamera();
    ShowVideoWindow(false);
    playing_ = false;
    ShowCover(cid);
    return;
  }
  HistoryDownloadApi& downloads = Downloads();
  if (downloads.IsTransferActive()) {
    // The user agreed to stop the transfer (asked in Notify): the seek goes
    // out now and the device gets two seconds to leave the transfer.
    downloads.InterruptForPlayback();
    OnTimelineChanged();
    const int64_t t = TimeUnderThumb();
    owner_->PlayVideoByTime(t);
    LogInfo("SendHistoryTime:" + std::to_string(t));
    // The connect itself waits for this timer, so the device gets the two seconds to leave the
    // transfer before the history call is made.
    SetTimer(kDelayedConnectTimerId, kDelayedConnectMs);
  } else {
    owner_->ConnectCamera(true);
  }
  // Both paths show the loading frames and set playing_ before the cover is refreshed.
  StartLoading();
  owner_->SetLiveToCurrent();
  playing_ = true;
  ShowCover(cid);
}

void HistoryDialog::SelectPlay() {
  if (btnPlay_) btnPlay_->Selected(true, false);
}

void HistoryDialog::SetPlayState(bool playing) {
  if (btnPlay_) btnPlay_->Selected(playing, false);
}

// While a transfer runs no seek is sent to the device, but the follower is still told of the jump,
// so reports from before it are ignored.
void HistoryDialog::OnTimelineChanged() {
  const int64_t t = TimeUnderThumb();
  if (!Downloads().IsTransferActive()) {
    owner_->PlayVideoByTime(t);
    LogInfo("SendHistoryTime:" + std::to_string(t));
  }
  follower_.Seek(history::ToLocal(t));
}

// A zero time, a missing timeline or a closed window leaves everything as it is. The follower
// decides from the segments and the shown hours whether the report counts. For example, with 8-12
// shown, a report at 13:05 moves the ruler to 12-16 and puts the thumb 65 minutes into that 4-hour
// span.
void HistoryDialog::SetPlayTime(int64_t time) {
  if (time == 0 || !slider1_ || !IsWindowAlive()) return;
  int lo = 0, hi = 24;
  slider1_->GetHourRange(&lo, &hi);
  const int min = slider1_->GetMinValue(), max = slider1_->GetMaxValue();
  const history::FollowResult r = follower_.Report(time, segments_.Get(), selected_, lo, hi, min, max);
  // Not applied, for example a report older than a seek still under way: nothing moves.
  if (!r.applied) return;
  playing_ = true;
  if (r.hours_changed) {
    slider1_->ClearRanges();
    slider1_->SetHourRange(r.first_hour, r.last_hour);
  }
  if (r.day_changed) {
    selected_ = {r.day.year, r.day.month, r.day.day};
    SetDayLabels(true);
    slider1_->ClearRanges();
  }
  if (r.hours_changed || r.day_changed) {
    AddDayRanges(r.first_hour, r.last_hour - r.first_hour);
    RepaintTimeline();
  }
  // The follower gives an offset from the slider's minimum, not a raw value.
  slider1_->SetValue(min + r.slider_value);
}

void HistoryDialog::OnJump(int hour, int minute, int second) {
  if (!slider1_) return;
  // With no segments the ruler only goes back to its scale, and the requested time stays set.
  if (segments_.Get().empty()) {
    slider1_->ResetScale();
    return;
  }
  // Rounds down to a 4-hour block: hour 9 gives b = 8, so 8-12 is shown.
  const int b = hour / 4 * 4;
  slider1_->SetHourRange(b, b + 4);
  ScaleTimeline(4);
  slider1_->SetColor(kTrackColour);
  slider1_->SetChangeStep(60);
  slider1_->ClearRanges();
  AddDayRanges(b, 4);
  RepaintTimeline();
  const int min = slider1_->GetMinValue(), max = slider1_->GetMaxValue();
  // 9:00:00 is 32400 seconds, a quarter of the way into 8-12, so the thumb lands at min plus a
  // quarter of the span.
  slider1_->SetValue(min + history::SliderValueOf(hour * 3600 + minute * 60 + second, b, 4, min, max));
  if (btnPlay_) {
    const bool wasSelected = btnPlay_->IsSelected();
    if (!wasSelected) {
      ClickPlay();
      // ClickPlay was called directly, not through a click, so the option is set here without a
      // notification.
      btnPlay_->Selected(true, false);
    }
  }
  // The jump is used up: RequestedTime reads 0 from now on.
  requested_ = false;
  requestedTime_ = 0;
  requestedCid_.clear();
}

void HistoryDialog::ShowCover(const std::string& cid) {
  // The snapshot is shown where it lies: the image is read once, so no copy
  // is needed to let the next snapshot replace the file.
  const std::string snapshot = CidPath(picPath_, cid, ".png");
  std::error_code error;
  if (video_) {
    if (!cid.empty() && std::filesystem::is_regular_file(snapshot, error)) video_->SetBkImageFile(snapshot);
    else video_->SetBkImage(kNoSnapshotCover);
  }
  // The video window hides so that the cover behind it shows.
  ShowVideoWindow(false);
}

void HistoryDialog::SetCoverImage(const std::string& image) {
  if (video_) video_->SetBkImage(image);
}

RenderTarget* HistoryDialog::VideoTarget() const { return GetVideoWidget(); }

}  // namespace tavrin
