// HistoryPart: the video list and the errors shown in the history window,
// and a history call's events there.
#include "client/main_window/history_part.h"

#include <cstdio>
#include <ctime>

#include "client/common/client_log.h"
#include "client/common/window_messages.h"
#include "client/main_window/main_window_text_ids.h"
#include "ui/messages.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// Values of HistoryError::code the part acts on; OnError ignores every other code.
constexpr int kHistoryTypeNoVideo = 1;
constexpr int kHistoryTypeReadFile = 2;
constexpr int kHistoryTypeSdcard = 3;
// Os code of a device for which ShowListButtons gets true.
constexpr int kLanDownloadOs = 17;


}  // namespace

HistoryPart::HistoryPart(Port port, std::unique_ptr<HistoryWindowApi> window)
    : port_(std::move(port)), window_(std::move(window)) {}

// Only a visible window: the text is shown over it before it closes.
void HistoryPart::CloseWithBox(int textId) {
  if (!window_->IsVisible()) return;
  port_.tell(textId, window_->GetHWND());
  window_->Close(1);
}

// Acts only in history mode with a window, and clears the mode.
void HistoryPart::LeaveForRing() {
  if (!mode_ || !window_->HasWindow()) return;
  window_->Close(1);
  mode_ = false;
}

// An empty list shows the no-video text and returns before the live view ends.
void HistoryPart::OnList(const std::vector<VideoSegment>& segments) {
  if (!window_->HasWindow()) return;
  window_->BeginVideoList();
  if (segments.empty()) {
    window_->HideState();
    port_.tell(kIdNoHistoryVideo, window_->GetHWND());
    return;
  }
  window_->ResetDownloadStates();
  window_->HideState();
  for (const VideoSegment& segment : segments) {
    // Segments of 4 seconds or less are skipped: length 4 is dropped, 5 is kept.
    if (segment.length <= 4) continue;
    const std::time_t start = static_cast<std::time_t>(segment.start);
    std::tm t{};
    // Splits start into the local calendar fields; tm_year counts from 1900 and tm_mon from 0,
    // hence the +1900 and +1 below.
    localtime_r(&start, &t);
    char line[128];
    std::snprintf(line, sizeof line, "history record: %lld + %ds  %d-%d-%d %d:%d:%d",
                  static_cast<long long>(segment.start), segment.length, t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    LogInfo(line);
    window_->AddVideoSegment(segment.start, segment.length);
  }
  // keepPosition_ holds for one list only and is cleared here.
  if (keepPosition_) {
    // Opened at a message's time: the timeline stays where that put it.
    keepPosition_ = false;
  } else {
    window_->UpdateTimeline(false);
  }
  window_->ShowListButtons(port_.currentOs() == kLanDownloadOs);
  port_.endLiveView();
  // RequestedTime 0 means no time was asked for.
  if (const int64_t requested = window_->RequestedTime()) PostRequestedTime(requested);
}

// WPARAM carries the month (1 to 12) in the high 16 bits and the full year in the low 16; LPARAM
// carries the day.
void HistoryPart::PostRequestedTime(int64_t requested) {
  const std::time_t at = static_cast<std::time_t>(requested);
  std::tm t{};
  localtime_r(&at, &t);
  // Posted, in this order: the day is chosen before the jump inside it.
  const ui::WindowHandle target = window_->GetHWND();
  ui::PostMessage(target, WM_HISTORY_DATE, ui::WPARAM((t.tm_mon + 1) << 16 | (t.tm_year + 1900)),
                  ui::LPARAM(t.tm_mday));
  // The clock time goes as minute << 16 | hour, with the seconds in LPARAM.
  ui::PostMessage(target, WM_TRANSFER_PROGRESS, ui::WPARAM(t.tm_min << 16 | t.tm_hour), ui::LPARAM(t.tm_sec));
}

// The language is applied even for codes that then return unhandled.
void HistoryPart::OnError(const HistoryError& error) {
  if (!window_->HasWindow()) return;
  port_.applyLanguage();
  const int type = error.code;
  if (type == kHistoryTypeNoVideo) {
    LogInfo("No Video at " + std::to_string(error.time) + " error: " + std::to_string(type));
  } else if (type == kHistoryTypeSdcard) {
    LogInfo("history sdcard error");
  } else if (type == kHistoryTypeReadFile) {
    LogInfo("history readfile error");
  } else {
    return;
  }
  // No video, sd card and read errors all stop playback and disconnect; only the sd card error
  // then closes the window.
  window_->SetPlayState(false);
  window_->StopLoading();
  window_->ClearPlaying();
  port_.disconnectLater();
  if (type == kHistoryTypeSdcard) {
    port_.tell(kIdHistorySdcardError, window_->GetHWND());
    window_->Close(1);
  } else if (type == kHistoryTypeReadFile) {
    port_.tell(kIdHistoryReadError, window_->GetHWND());
  }
}

// Reports whether a window exists, so callers put up a cover only then.
bool HistoryPart::StopShowing() {
  if (!window_->HasWindow()) return false;
  window_->SetPlayState(false);
  window_->StopLoading();
  window_->ShowVideo(false);
  return true;
}

void HistoryPart::OnCallEnded(const std::string& peer) {
  if (StopShowing()) window_->ShowCover(peer);
}

// sdk may be null; then only the view changes.
void HistoryPart::OnFirstPicture(QztApi* sdk) {
  if (!window_->HasWindow()) return;
  window_->ShowVideo(true);
  window_->StopLoading();
  if (sdk) {
    sdk->SetAudio(true, true, true);
    sdk->SetAudio(false, true, true);
  }
}

// The posted message lets the window react from its own message loop after rendering has started.
void HistoryPart::StartPlaying(QztApi& sdk, int callId) {
  sdk.StartRenderRemoteView(callId, window_->VideoTarget());
  ui::PostMessage(window_->GetHWND(), WM_HISTORY_PLAYING, 0, 0);
}

void HistoryPart::OnCallFailed(const std::string& coverImage) {
  if (StopShowing()) window_->SetCoverImage(coverImage);
}

// Play times are dropped outside history mode.
void HistoryPart::OnPlayTime(int64_t time) {
  if (mode_) window_->SetPlayTime(time);
}

}  // namespace tavrin
