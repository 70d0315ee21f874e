// HistoryDialog: controls, the segment list and its day view, the calendar,
// the loading indicator, the waiting text and closing.
#include "client/history/history_dialog.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "client/common/button_ex.h"
#include "client/history/calender_wnd.h"
#include "client/common/client_log.h"
#include "client/history/my_slider.h"
#include "client/common/play_panel_ui.h"
#include "client/history/range_select.h"
#include "client/common/server_text_path.h"
#include "client/common/skin_images.h"
#include "client/common/video_render_widget.h"
#include "client/common/window_messages.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// Ids of string-table texts for this window's prompts and labels.
constexpr int kIdPrompt = 169;
constexpr int kIdNoHistoryVideo = 279;
constexpr int kIdHistoryTitle = 281;
constexpr int kIdPlay = 268;
constexpr int kIdDownload = 266;
constexpr int kIdDate = 361;
constexpr int kIdDownloads = 362;
constexpr int kIdFilesDeleted = 326;
constexpr int kIdLoading = 335;
constexpr int kIdDownloadInterrupted = 338;
constexpr int kIdTimeout = 339;
// WM_CLOSE's lParam for the program's close; the toolkit's own closes post 0.
constexpr ui::LPARAM kUnaskedClose = 1;
using skin_images::kLoadingFrames;

}  // namespace

HistoryDialog::HistoryDialog(std::unique_ptr<HistoryOwner> owner, MakeHistoryDownloads makeDownloads)
    : owner_(std::move(owner)), makeDownloads_(std::move(makeDownloads)) {
  // The selected day starts as today in local time. InitWindow sets it again when the window is
  // built.
  selected_ = history::ToLocal(static_cast<int64_t>(std::time(nullptr)));
}

HistoryDialog::~HistoryDialog() {
  // The download side may post to this window; it goes while the window is
  // still whole.
  lanDownloads_.reset();
}

// Visible means the window is alive and the root's top-level widget is shown. With no "root"
// control, being alive is enough.
bool HistoryDialog::IsVisible() const {
  const ui::Control* root = FindControl("root");
  return IsWindowAlive() && (!root || root->GetWidget()->window()->isVisible());
}

HistoryDownloadApi& HistoryDialog::Downloads() {
  // Downloads go to the LAN side only when one was made and the current camera reports OS value
  // 17. Otherwise calls go to noDownloads_.
  if (lanDownloads_ && owner_->GetDeviceOs(owner_->GetCurrentCid()) == 17) return *lanDownloads_;
  return noDownloads_;
}

ui::Control* HistoryDialog::CreateControl(const std::string& className) {
  // The play panel is kept because GetVideoWidget and ShowVideoWindow reach the video through it.
  if (className == "PlayPanel") return playPanel_ = new PlayPanelUI;
  if (className == "MySlider") return new MySlider;
  if (className == "ButtonEx") return new ButtonEx;
  // The "RangeSelect" skin class is built as a SliderUIEx.
  if (className == "RangeSelect") return new SliderUIEx;
  return nullptr;
}

void HistoryDialog::Open(ui::WindowHandle parent, unsigned langId, int64_t requestedTime, const std::string& cid) {
  // Settings first: InitWindow and the cover use the folder.
  picPath_ = owner_->GetPicPath();
  // Owned by the main window: that one runs application-modal, and a window
  // outside it would take no input at all.
  if (!IsWindowAlive() && Create(ui::FindWindow(parent), ui::LoadString(kIdHistoryTitle)) == 0) return;
  // A time and camera to open at are kept only when both are given; otherwise the earlier request
  // stays.
  if (requestedTime != 0 && !cid.empty()) {
    requested_ = true;
    requestedTime_ = requestedTime;
    requestedCid_ = cid;
  }
  CenterWindow();
  ShowWindow(true, true);
  ClearVideoList();
  waitingSeconds_ = 0;
  // A 1000 ms timer: OnWaitTimer counts waiting seconds from it for the state text.
  SetTimer(kWaitTimerId, 1000);
  langId_ = langId;
}

void HistoryDialog::InitWindow() {
  // The download side is made once, on the first InitWindow, and is handed this dialog.
  if (makeDownloads_ && !lanDownloads_) lanDownloads_ = makeDownloads_(*this);
  video_ = FindControl("video");
  slider1_ = FindControl<MySlider>("slider1");
  loading_ = FindControl("loading");
  if (loading_) loading_->SetVisible(false);
  btnPlay_ = FindControl<ui::Option>("btnPlay");
  if (btnPlay_) btnPlay_->SetVisible(false);
  if (auto* title = FindControl("lblTitle")) title->SetText(ui::LoadString(kIdHistoryTitle));
  if (btnPlay_) btnPlay_->SetText(ui::LoadString(kIdPlay));
  btnDate_ = FindControl<ui::Button>("btnDate");
  if (btnDate_) btnDate_->SetText(ui::LoadString(kIdDate));
  if (btnDate_) btnDate_->SetVisible(false);
  if (slider1_) {
    slider1_->SetColor(kTrackColour);
    slider1_->SetChangeStep(60);
    slider1_->SetHourRange(0, 24);
    // Six ticks per hour over 24 hours makes 144 ticks. A 720-px track gets a tick every 5 px.
    slider1_->SetTickSpace(slider1_->GetTrackWidth() / 144);
  }
  selected_ = history::ToLocal(static_cast<int64_t>(std::time(nullptr)));
  if (slider1_) slider1_->SetLabel(DayText('-'));
  if (VideoRenderWidget* target = GetVideoWidget()) target->setObjectName("historyMediaWnd");
  ShowVideoWindow(false);
  slider2_ = FindControl<SliderUIEx>("slider2");
  if (slider2_) {
    slider2_->SetOwner(GetHWND());
    slider2_->SetVisible(false);
  }
  lblDay_ = FindControl("lblDay");
  btnDown_ = FindControl<ui::Button>("btnDown");
  btnDownList_ = FindControl<ButtonEx>("btnDownList");
  if (btnDown_) btnDown_->SetText(ui::LoadString(kIdDownload));
  if (btnDownList_) btnDownList_->SetText(ui::LoadString(kIdDownloads));
  cover_ = FindControl("cover");
  lblState_ = FindControl("lblState");
  if (lblState_) {
    lblState_->SetText(ui::LoadString(kIdLoading));
    lblState_->SetVisible(true);
  }
  // Cameras whose OS value is not 17 get no download buttons. ShowListButtons shows them again
  // only when asked to.
  if (owner_->GetDeviceOs(owner_->GetCurrentCid()) != 17) {
    if (btnDown_) btnDown_->SetVisible(false);
    if (btnDownList_) btnDownList_->SetVisible(false);
  }
}

VideoRenderWidget* HistoryDialog::GetVideoWidget() const { return playPanel_ ? playPanel_->GetVideo() : nullptr; }

void HistoryDialog::ShowVideoWindow(bool show) {
  if (playPanel_) playPanel_->SetVisible(show);
}

std::string HistoryDialog::DayText(char separator) const {
  char text[32];
  // Year, then month and day as two digits, joined by the given separator. The 32-byte buffer
  // holds any int year.
  std::snprintf(text, sizeof text, "%d%c%02d%c%02d", selected_.year, separator, selected_.month, separator,
                selected_.day);
  return text;
}

// ---- The segment list and the day view ----

void HistoryDialog::ClearVideoList() {
  segments_.Clear();
  // The ranges are cleared only while the window is alive; the list itself is cleared either way.
  if (slider1_ && IsWindowAlive()) slider1_->ClearRanges();
}

void HistoryDialog::BeginVideoList() {
  ClearVideoList();
  // A list is starting to arrive, so the waiting count stops.
  if (IsWindowAlive()) KillTimer(kWaitTimerId);
  waitingSeconds_ = 0;
}

void HistoryDialog::HideState() {
  if (lblState_) lblState_->SetVisible(false);
}

void HistoryDialog::AddVideoSegment(int64_t unixStart, int durationSeconds) {
  history::Segment s;
  s.start = history::ToLocal(unixStart);
  s.unix_start = unixStart;
  s.duration = durationSeconds;
  // When Add refuses the segment, nothing changes. Otherwise the download side gets the whole list
  // again as (unix start, seconds) pairs.
  if (!segments_.Add(s)) return;
  std::vector<std::pair<int64_t, int>> list;
  for (const history::Segment& seg : segments_.Get()) list.emplace_back(seg.unix_start, seg.duration);
  if (lanDownloads_) lanDownloads_->SetSegments(list);
}

void HistoryDialog::ScaleTimeline(int hours) {
  // When ScaleTrack asks for another width, the track is widened first, then the tick spacing is
  // set.
  const history::Scale scale = history::ScaleTrack(slider1_->GetTrackWidth(), hours);
  if (scale.track_width != slider1_->GetTrackWidth()) slider1_->Widen(scale.track_width);
  slider1_->SetTickSpace(scale.tick);
}

void HistoryDialog::AddDayRanges(int first, int hours) {
  const int min = slider1_->GetMinValue(), max = slider1_->GetMaxValue();
  for (const history::Segment& s : segments_.Get()) {
    // Only segments on the selected day are drawn; SegmentValues drops one that lies fully outside
    // the shown hours.
    if (!s.start.SameDay(selected_)) continue;
    // Clipped to the shown hours: a segment crossing the window's edge is
    // drawn as far as it is inside.
    if (auto range = history::SegmentValues(s, first, hours, min, max))
      slider1_->AddRange(range->begin, range->end, kSegmentColour);
  }
}

void HistoryDialog::RepaintTimeline() {
  if (slider1_) slider1_->update();
}

void HistoryDialog::SetDayLabels(bool dashedTimeline) {
  if (slider1_) slider1_->SetLabel(DayText(dashedTimeline ? '-' : '.'));
  if (lblDay_) lblDay_->SetText(DayText('.'));
}

void HistoryDialog::UpdateTimeline(bool keepDate) {
  if (!IsWindowAlive() || !slider1_) return;
  const auto& list = segments_.Get();
  // With no segments, the scale goes back to its default and the date stays as it is.
  if (list.empty()) {
    slider1_->ResetScale();
    return;
  }
  if (!keepDate) {
    // Unless asked to keep the date, the view jumps to the day of the latest segment.
    const history::Segment& latest = list[*history::LatestSegment(list)];
    selected_ = {latest.start.year, latest.start.month, latest.start.day};
    LogInfo("Latest video:" + std::to_string(selected_.year) + "-" + std::to_string(selected_.month) + "-" +
         std::to_string(selected_.day));
  }
  SetDayLabels(true);
  bool dayHasVideo = false;
  for (const auto& s : list) dayHasVideo = dayHasVideo || s.start.SameDay(selected_);
  if (!dayHasVideo) {
    slider1_->ClearRanges();
    slider1_->ResetScale();
    HideState();
    // The box closes itself after 5000 ms. Playback stops only if the day has no video and play
    // was on.
    ui::MessageBoxTimeout(GetHWND(), ui::LoadString(kIdNoHistoryVideo), ui::LoadString(kIdPrompt), ui::MB_OK,
                          langId_, 5000);
    LogInfo(DayText('.') + ": no video records.");
    if (!IsWindowAlive()) return;  // closed under the box, which stopped all
    if (btnPlay_ && btnPlay_->IsSelected()) {
      StopLoading();
      owner_->DisconnectCamera();
    }
    if (btnPlay_) btnPlay_->Selected(false, false);
    return;
  }
  // The shown hours are those DayViewHours finds for the selected day. The track is scaled before
  // the range is set.
  const history::HourSpan span = history::DayViewHours(list, selected_);
  ScaleTimeline(span.last - span.first);
  slider1_->SetColor(kTrackColour);
  slider1_->SetChangeStep(60);
  slider1_->SetHourRange(span.first, span.last);
  slider1_->ClearRanges();
  AddDayRanges(span.first, span.last - span.first);
  RepaintTimeline();
}

int HistoryDialog::GetDayHourRange() {
  // Nothing listed at all: no span, and the timeline is reset, not scaled.
  if (segments_.Get().empty()) return 0;
  bool empty = false;
  const history::HourSpan span = history::DayHourRange(segments_.Get(), selected_, &empty);
  if (empty)
    ui::MessageBox(GetHWND(), ui::LoadString(kIdFilesDeleted), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
  // Packs both hours into one int: last in the high 16 bits, first in the low. With first 8 and
  // last 17 that is 17 << 16 | 8 = 1114120, and OnHistoryDate splits it back out.
  return span.last << 16 | span.first;
}

void HistoryDialog::OnHistoryDate(int year, int month, int day) {
  selected_ = {year, month, day};
  if (lblDay_) lblDay_->SetText(DayText('.'));
  const int hours = GetDayHourRange();
  // Sent, not posted, so OnDayHours has run before this returns.
  SendMessage(WM_HISTORY_DAY_HOURS, ui::WPARAM(hours & 0xFFFF), ui::LPARAM(hours >> 16));
}

void HistoryDialog::OnDayHours(int first, int last) {
  if (!slider1_) return;
  SetDayLabels(false);
  // Changing the day stops a running playback before the timeline is redrawn.
  if (btnPlay_ && btnPlay_->IsSelected()) {
    StopLoading();
    owner_->DisconnectCamera();
    btnPlay_->Selected(false, false);
  }
  slider1_->ClearRanges();
  if (last <= first) {
    // No span to scale: the timeline shows the whole day, as for no list.
    slider1_->ResetScale();
    slider1_->SetValue(0);
    RepaintTimeline();
    return;
  }
  slider1_->SetColor(kTrackColour);
  slider1_->SetHourRange(first, last);
  // The track is made one pixel over a multiple of 6 ticks per hour. With w = 700 and 10 hours:
  // tick = 11, r = 40. If room allows, the width becomes 727 = 66 × 11 + 1, and an extra hour is
  // added after last, or before first once last is 24. Otherwise it shrinks to 661 = 60 × 11 + 1.
  const int w = slider1_->GetTrackWidth();
  const int n = last - first;
  const int tick = w / (6 * n);
  const int r = w % (6 * n);
  if (r != 1) {
    const int wider = w + 6 * tick - r + 1;
    const int room = video_ ? video_->GetPos().width() - 15 : 0;
    if (wider <= room) {
      slider1_->Widen(wider);
      if (last <= 23) ++last;
      else --first;
      slider1_->SetHourRange(first, last);
    } else {
      slider1_->Widen(w - (r - 1));
    }
  }
  slider1_->SetTickSpace(tick);
  AddDayRanges(first, last - first);
  slider1_->SetValue(0);
  RepaintTimeline();
}

void HistoryDialog::OpenCalendar() {
  if (!btnDate_) return;
  const QRect r = btnDate_->GetPos();
  // The calendar opens in screen coordinates at the date button's bottom-left corner.
  const QPoint at = ClientToScreen(QPoint(r.left(), r.bottom()));
  auto* calendar = new CalenderWnd(GetHWND(), at.x(), at.y());
  // The days with video are passed before Create, so the calendar has them as it is built.
  calendar->SetVideoDays(segments_.VideoDays());
  if (calendar->Create(this, "calender") == 0) return;
  calendar->ShowWindow(true, true);
}

// ---- Waiting, loading, closing ----

void HistoryDialog::OnWaitTimer() {
  ++waitingSeconds_;
  // Only the first 59 seconds are logged.
  if (waitingSeconds_ < 60) LogInfo("Time: " + std::to_string(waitingSeconds_));
  if (!lblState_) return;
  const std::string loading = ui::LoadString(kIdLoading);
  // WaitingText maps the count to the timeout text or to one of three loading texts with zero, one
  // or two dots. Only the timeout case makes the label visible again.
  switch (history::WaitingText(waitingSeconds_)) {
    case history::WaitText::kTimeout:
      lblState_->SetText(ui::LoadString(kIdTimeout));
      lblState_->SetVisible(true);
      break;
    case history::WaitText::kLoading: lblState_->SetText(loading); break;
    case history::WaitText::kLoading1: lblState_->SetText(loading + "."); break;
    case history::WaitText::kLoading2: lblState_->SetText(loading + ".."); break;
  }
}

void HistoryDialog::StartLoading() {
  // Runs only while stopped, so a second start does not restart the frames or add a timer.
  if (!loadingStopped_ || !loading_) return;
  loadingStopped_ = false;
  loading_->SetVisible(true);
  loadingFrame_ = 0;
  // The first frame is drawn at once, without waiting for the timer.
  OnLoadingFrame();
  SetTimer(kLoadingTimerId, kLoadingFrameMs);
}

void HistoryDialog::OnLoadingFrame() {
  if (loadingStopped_ || !loading_) {
    KillTimer(kLoadingTimerId);
    return;
  }
  // Frame numbers passed to the skin start at 1; the index wraps at kLoadingFrames.
  loading_->SetBkImage(skin_images::LoadingFrame(loadingFrame_ + 1));
  loadingFrame_ = (loadingFrame_ + 1) % kLoadingFrames;
}

void HistoryDialog::StopLoading() {
  loadingStopped_ = true;
  if (IsWindowAlive()) KillTimer(kLoadingTimerId);
  if (loading_) loading_->SetVisible(false);
}

// Program closes post kUnaskedClose, which MessageHandler records before OnClose runs.
void HistoryDialog::Close(int result) { PostMessage(ui::WM_CLOSE, ui::WPARAM(result), kUnaskedClose); }

ui::LRESULT HistoryDialog::MessageHandler(ui::UINT msg, ui::WPARAM, ui::LPARAM lParam, bool&) {
  if (msg == ui::WM_CLOSE) closeUnasked_ = lParam == kUnaskedClose;
  return 0;
}

void HistoryDialog::OnClose(int result, bool& handled) {
  // Reads the flag and clears it, so the next close is treated as the user's unless posted again.
  const bool unasked = std::exchange(closeUnasked_, false);
  KillTimer(kWaitTimerId);
  waitingSeconds_ = 0;
  HistoryDownloadApi& downloads = Downloads();
  // Only a user close asks before interrupting a camera's download. The program's own close goes
  // straight through.
  if (!unasked && downloads.IsReceiving(owner_->GetCurrentCid())) {
    const int answer = ui::MessageBox(0, ui::LoadString(kIdDownloadInterrupted), ui::LoadString(kIdPrompt),
                                      ui::MB_OKCANCEL | ui::MB_ICONQUESTION, langId_);
    // The program closed the window while the user was asked (a ring): that
    // close did every step, and the answer no longer matters.
    if (answer != ui::IDOK || !IsWindowAlive()) {
      handled = true;  // the window stays open, or has gone already
      return;
    }
  }
  // Past this point nothing asks again: the list, timers, request, playback, camera link and
  // download work are all ended before the base close runs.
  downloads.CloseList();
  KillTimer(kDelayedConnectTimerId);
  requested_ = false;
  requestedTime_ = 0;
  requestedCid_.clear();
  playing_ = false;
  StopLoading();
  owner_->DisconnectCamera();
  owner_->LeaveHistoryMode();
  downloads.CancelAtClose();
  downloads.RemoveTemporaryFiles();
  follower_.Reset();
  ui::Window::OnClose(result, handled);
}

// ---- Notifications and messages ----

void HistoryDialog::Notify(ui::Notification& msg) {
  if (msg.type == "click" && msg.sender && msg.sender == btnDate_) {
    OpenCalendar();
  } else if (msg.type == "click" && msg.sender && msg.sender == btnPlay_) {
    // Starting playback while a transfer is active asks first. The box appears only in that case,
    // since && skips the call otherwise. Stopping playback never asks.
    const bool refused = btnPlay_->IsSelected() ? false : Downloads().IsTransferActive() && [this] {
      return ui::MessageBox(0, ui::LoadString(337), ui::LoadString(kIdPrompt), ui::MB_OKCANCEL | ui::MB_ICONQUESTION,
                            langId_) != ui::IDOK;
    }();
    if (!IsWindowAlive()) return;  // closed under the box: the sender went too
    if (refused) {
      // The option toggles after this click. The flag makes the following "selectchanged" turn it
      // back off.
      cancelToggle_ = true;
      return;
    }
    ClickPlay();
  } else if (msg.type == "selectchanged" && msg.sender && msg.sender == btnPlay_) {
    if (cancelToggle_) {
      cancelToggle_ = false;
      btnPlay_->Selected(false, false);
    }
  } else if (msg.type == "valuechanged" && msg.sender && msg.sender == slider1_) {
    OnTimelineChanged();
  } else if (msg.type == "click" && msg.sender && msg.sender == btnDown_) {
    OnDownClick();
  } else if (msg.type == "click" && msg.sender && msg.sender == btnDownList_) {
    btnDownList_->SetDot(false);
    // Posted, so the list opens after this notification finishes. The dot is cleared first.
    PostMessage(WM_SHOW_DOWNLOAD_LIST, 0, 0);
  }
  // Every notification, handled or not, also reaches the base window.
  ui::Window::Notify(msg);
}

ui::LRESULT HistoryDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                               bool& handled) {
  switch (msg) {
    case WM_HISTORY_DAY_HOURS:
      OnDayHours(int(wParam), int(lParam));
      break;
    case WM_HISTORY_PLAYING:
      if (!Downloads().IsTransferActive()) owner_->PlayVideoByTime(TimeUnderThumb());
      break;
    case WM_HISTORY_DATE:
      // wParam carries the year in its low 16 bits and the month in the next 16; lParam is the
      // day.
      OnHistoryDate(int(wParam & 0xFFFF), int(wParam >> 16 & 0xFFFF), int(lParam));
      break;
    case WM_TRANSFER_PROGRESS:
      OnJump(int(wParam & 0xFFFF), int(wParam >> 16 & 0xFFFF), int(lParam));
      break;
    case WM_SLIDER_KEEP:
      OnSliderKeep();
      break;
    case WM_SLIDER_CANCEL:
      // The range selector is hidden only for wParam 0.
      if (wParam == 0 && slider2_ && slider2_->IsVisible()) slider2_->SetVisible(false);
      break;
    case WM_SHOW_DOWNLOAD_LIST:
      Downloads().ShowList();
      if (cover_) cover_->SetVisible(true);
      break;
    case ui::WM_TIMER:
      // Every timer message counts as handled. Ids this window does not own go to the download
      // side.
      handled = true;
      if (wParam == kWaitTimerId) OnWaitTimer();
      else if (wParam == kLoadingTimerId) OnLoadingFrame();
      else if (wParam == kDelayedConnectTimerId) {
        KillTimer(kDelayedConnectTimerId);
        owner_->ConnectCamera(true);
      } else Downloads().HandleTimer(wParam);
      break;
    case WM_FILE_TRANS_RSP:
    case WM_FILE_TRANS_FINISH_RSP:
    case WM_FILE_TRANS_STOP_REQ: {
      // The sender heap-allocated the text; taking ownership here frees it even when there is no
      // LAN download side.
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(wParam));
      if (text && lanDownloads_) lanDownloads_->OnLanMessage(msg, *text, int(lParam));
      break;
    }
    case WM_RUN_ON_UI: {
      // Work the download side carried over from its threads.
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(wParam));
      if (work && *work) (*work)();
      break;
    }
    default:
      break;
  }
  return 0;
}

// ---- Downloads: the range selector ----

void HistoryDialog::OnDownClick() {
  const std::string cid = owner_->GetCurrentCid();
  // On other devices the button only posts a message to the main window; no range is offered.
  if (owner_->GetDeviceOs(cid) != 17) {
    ui::PostMessage(owner_->MainHandle(), WM_SHOW_OUTPUT, 0, 0);
    return;
  }
  if (!owner_->IsLanOnline(cid)) {
    ui::MessageBox(GetHWND(), ui::LoadString(320), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
    return;
  }
  if (!slider2_ || !slider1_) return;
  // A second click hides the shown range selector.
  if (slider2_->IsVisible()) {
    slider2_->SetVisible(false);
    return;
  }
  const QRect s1 = slider1_->GetPos();
  const int t1 = slider1_->GetThumbSize().width(), t2 = slider2_->GetThumb1Rect().width();
  // Lines the selector's thumb centres up with the main slider's track ends. Its left edge is
  // moved right by half the main thumb and left by half its own thumb, and its width grows by the
  // difference of the two thumb widths.
  slider2_->GetWidget()->setGeometry(s1.left() + t1 / 2 - t2 / 2, s1.top(), s1.width() - t1 + t2,
                                     slider2_->GetWidget()->height());
  slider2_->SetVisible(true);
  slider2_->GetWidget()->raise();
}

void HistoryDialog::GetSelectedRange(int64_t* start, int64_t* end) const {
  *start = *end = 0;
  if (!slider1_ || !slider2_) return;
  const QRect a = slider2_->GetThumb1Rect(), b = slider2_->GetThumb2Rect();
  const int offset = slider2_->GetPos().left() - slider1_->GetPos().left();
  // The thumb centres are moved into the main slider's coordinates, so their order does not
  // matter.
  int cl = std::min(a.center().x(), b.center().x()) + offset;
  int cr = std::max(a.center().x(), b.center().x()) + offset;
  const int t1 = slider1_->GetThumbSize().width();
  const int x0 = t1 / 2, x1 = slider1_->GetPos().width() - t1 / 2;
  const int w = std::max(1, slider1_->GetTrackWidth());
  const int min = slider1_->GetMinValue(), max = slider1_->GetMaxValue();
  // Pixel to value: with a 10-px thumb (x0 = 5), w = 720, min 0 and max 1440, a centre at 365
  // gives (365 - 5) × 1440 / 720 = 720. Positions past either end clamp to min or max. The product
  // is taken in 64 bits.
  const int vl = cl <= x0 ? min : int(int64_t(cl - x0) * (max - min) / w);
  const int vr = cr >= x1 ? max : int(int64_t(cr - x0) * (max - min) / w);
  int lo = 0, hi = 24;
  slider1_->GetHourRange(&lo, &hi);
  *start = history::TimeUnderSlider(selected_, lo, hi, vl, min, max);
  *end = history::TimeUnderSlider(selected_, lo, hi, vr, min, max);
}

void HistoryDialog::OnSliderKeep() {
  // A running playback is toggled off before the range is handed to the download side.
  if (btnPlay_ && btnPlay_->IsSelected()) {
    ClickPlay();
    btnPlay_->Selected(false, false);
  }
  if (slider2_) slider2_->SetVisible(false);
  int64_t start = 0, end = 0;
  GetSelectedRange(&start, &end);
  Downloads().KeepRange(start, end);
}

void HistoryDialog::ResetDownloadStates() { Downloads().ResetDownloadStates(owner_->GetCurrentCid()); }

void HistoryDialog::ShowListButtons(bool lanDownloads) {
  if (!IsWindowAlive()) return;  // a box before this may have run the window's close
  if (btnPlay_) btnPlay_->SetVisible(true);
  if (btnDate_) btnDate_->SetVisible(true);
  if (lanDownloads) {
    if (btnDown_) btnDown_->SetVisible(true);
    if (btnDownList_) btnDownList_->SetVisible(true);
  }
}

}  // namespace tavrin
