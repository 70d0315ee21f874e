// The history window offscreen with a fake main window that records its
// calls and a fake download side: the day view, the waiting texts driven by
// timer messages, playback and the device's play time, clipping at the
// shown hours, a DST-change day, and closing over a running download.
#include "client/history/history_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "client/testing/client_window_test_support.h"
#include "client/history/calender_wnd.h"
#include "client/history/history_slider_menu.h"
#include "client/history/my_slider.h"
#include "client/history/range_select.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/text_fit_test_support.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

using history::LocalDateTime;

// Turns a wall-clock time into Unix seconds through history::ToUnix, in the zone the fixture sets.
int64_t At(int y, int mo, int d, int h, int mi, int s = 0) { return history::ToUnix({y, mo, d, h, mi, s}); }

// Records, in order, the calls the fakes receive, and every time sent to PlayVideoByTime.
struct Calls {
  std::vector<std::string> log;
  std::vector<int64_t> playTimes;
  int Count(const std::string& name) const { return int(std::count(log.begin(), log.end(), name)); }
};

class FakeMain : public HistoryOwner {
 public:
  explicit FakeMain(Calls* calls) : calls_(calls) {}
  ui::WindowHandle MainHandle() const override { return 0; }
  std::string GetCurrentCid() const override { return "camA"; }
  std::vector<std::string> GetDeviceCids() const override { return {"camA"}; }
  // OS code 17 makes the window use the LAN download side, which is the FakeDownloads the factory
  // builds.
  int GetDeviceOs(const std::string&) const override { return 17; }
  bool IsLanOnline(const std::string&) override { return true; }
  void ConnectCamera(bool history) override { calls_->log.push_back(history ? "connect history" : "connect live"); }
  void PlayVideoByTime(int64_t time) override {
    calls_->log.push_back("play time");
    calls_->playTimes.push_back(time);
  }
  void DisconnectCamera() override { calls_->log.push_back("disconnect"); }
  void SetLiveToCurrent() override { calls_->log.push_back("live = current"); }
  void LeaveHistoryMode() override { calls_->log.push_back("leave history"); }
  std::string GetPicPath() const override { return "/nonexistent-pictures/"; }
  std::string GetVideoPath() const override { return "/nonexistent-videos/"; }

 private:
  Calls* calls_;
};

// Tests set transferActive and receiving directly; InterruptForPlayback clears transferActive as a
// device leaving the transfer would.
class FakeDownloads : public NullHistoryDownloads {
 public:
  explicit FakeDownloads(Calls* calls) : calls_(calls) {}
  bool IsTransferActive() const override { return transferActive; }
  bool IsReceiving(const std::string&) const override { return receiving; }
  void InterruptForPlayback() override {
    transferActive = false;
    calls_->log.push_back("interrupt downloads");
  }
  void CancelAtClose() override { calls_->log.push_back("cancel downloads"); }
  void RemoveTemporaryFiles() override { calls_->log.push_back("remove temporary files"); }
  void KeepRange(int64_t start, int64_t end) override { kept.emplace_back(start, end); }
  bool transferActive = false;
  bool receiving = false;
  std::vector<std::pair<int64_t, int64_t>> kept;

 private:
  Calls* calls_;
};

class HistoryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // The factory keeps a raw pointer to the download side it builds, so tests can drive it while
    // the window owns it.
    dialog_ = std::make_unique<HistoryDialog>(std::make_unique<FakeMain>(&calls_), [this](HistoryDialog&) {
      auto downloads = std::make_unique<FakeDownloads>(&calls_);
      downloads_ = downloads.get();
      return downloads;
    });
    // No requested time and no cid: the window opens on no jump.
    dialog_->Open(0, 1033, 0, "");
    ASSERT_TRUE(dialog_->HasWindow());
  }
  void TearDown() override {
    // A test may already have closed the window; the program's close asks nothing, so teardown
    // never waits on a box.
    if (dialog_->HasWindow()) dialog_->Close(1);
    testing::Pump();
  }
  // Follows the order in which a list arrives: start, segments, state hidden, timeline built, list
  // buttons shown.
  void List(std::initializer_list<std::pair<int64_t, int>> segments) {
    dialog_->BeginVideoList();
    for (const auto& [start, length] : segments) dialog_->AddVideoSegment(start, length);
    dialog_->HideState();
    dialog_->UpdateTimeline(false);
    dialog_->ShowListButtons(true);
  }
  MySlider& Timeline() { return *dialog_->timeline(); }
  std::pair<int, int> Hours() {
    int first = 0, last = 0;
    Timeline().GetHourRange(&first, &last);
    return {first, last};
  }
  ui::Option& Play() { return *dialog_->FindControl<ui::Option>("btnPlay"); }
  void ClickPlay() {
    // As a user's click: the notification first, then the option toggles.
    Play().Activate();
    testing::Pump();
  }
  std::string Text(const std::string& name) { return dialog_->FindControl(name)->GetText(); }

  // Madrid's DST change gives the test a 23-hour day.
  ScopedTimeZone tz_{"Europe/Madrid"};
  // Records the message boxes shown and answers them as a test asks.
  testing::RecordingBoxes boxes_;
  Calls calls_;
  FakeDownloads* downloads_ = nullptr;
  std::unique_ptr<HistoryDialog> dialog_;
};

TEST_F(HistoryDialogTest, DayViewPicksTheLatestDayAndListsEachVideoDayOnce) {
  // The earlier day has the later time of day; the latest day still wins.
  List({{At(2016, 12, 14, 7, 10), 600},
        {At(2016, 12, 5, 22, 0), 600},
        {At(2016, 12, 14, 9, 30), 600},
        {At(2016, 12, 14, 9, 35), 600},   // starts inside the one before: dropped
        {At(2016, 12, 14, 9, 30), 100},   // same start: kept
        {At(2016, 12, 5, 23, 15), 300}});
  // Six segments go in and one is dropped, leaving five.
  EXPECT_EQ(dialog_->segments().Get().size(), 5u);
  EXPECT_EQ(dialog_->selectedDate().day, 14);
  EXPECT_EQ(Text("lblDay"), "2016.12.14");
  EXPECT_EQ(Timeline().GetLabel(), "2016-12-14");
  const auto days = dialog_->segments().VideoDays();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], (history::Date{2016, 12, 14}));
  EXPECT_EQ(days[1], (history::Date{2016, 12, 5}));
  // The 14th's segments run from 7:10 to 9:40, which gives hours 7-10.
  EXPECT_EQ(Hours(), std::make_pair(7, 10));
  // The three kept segments of the day are drawn.
  EXPECT_EQ(Timeline().GetRanges().size(), 2u);  // the equal-start pair overlaps on the band

  // Days picked in the calendar: the span the day asks for, evened out.
  struct Case {
    int day;
    int first, last;
  } const cases[] = {{14, 7, 11}, {5, 22, 24}};
  for (const Case& c : cases) {
    // WPARAM carries month << 16 | year, and LPARAM the day.
    dialog_->SendMessage(WM_HISTORY_DATE, ui::WPARAM(12 << 16 | 2016), ui::LPARAM(c.day));
    EXPECT_EQ(dialog_->GetDayHourRange(), c.last << 16 | c.first) << c.day;
    const auto [first, last] = Hours();
    // The ruler may grow by one hour where the window has room for it.
    EXPECT_EQ(first, c.last == 24 && last - first > c.last - c.first ? c.first - 1 : c.first) << c.day;
    EXPECT_GE(last - first, c.last - c.first) << c.day;
    EXPECT_FALSE(Timeline().GetRanges().empty()) << c.day;
    EXPECT_EQ(Text("lblDay"), "2016.12." + std::string(c.day < 10 ? "0" : "") + std::to_string(c.day));
  }
  // A picture of the window is saved only when the root control has a widget.
  if (QWidget* root = dialog_->FindControl("root")->GetWidget())
    root->grab().toImage().save(QString(TAVRIN_BUILD_DIR) + "/history_window.png");

  // A day without video: the box, the whole day, no ranges.
  boxes_.Clear();
  // The 20th has no video, so a single box with text 326 is expected.
  dialog_->SendMessage(WM_HISTORY_DATE, ui::WPARAM(12 << 16 | 2016), ui::LPARAM(20));
  ASSERT_EQ(boxes_.Texts().size(), 1u);
  EXPECT_EQ(boxes_.Texts()[0], ui::LoadString(326));
  EXPECT_TRUE(Timeline().GetRanges().empty());

}

TEST_F(HistoryDialogTest, AnEmptyListOrDayKeepsTheRulerScaled) {
  // An empty list gives a whole-day ruler.
  dialog_->UpdateTimeline(false);  // nothing listed
  EXPECT_EQ(Hours(), std::make_pair(0, 24));
  // Even after a day is picked on an empty list no box is shown, unlike the 20th in the test
  // above.
  dialog_->SendMessage(WM_HISTORY_DATE, ui::WPARAM(1 << 16 | 2017), ui::LPARAM(3));
  EXPECT_EQ(Hours(), std::make_pair(0, 24));  // a zero span divides nothing
  EXPECT_TRUE(boxes_.Texts().empty());
  // A positive tick spacing shows the whole-day ruler was really scaled.
  EXPECT_GT(Timeline().GetTickSpace(), 0);
}

TEST_F(HistoryDialogTest, WaitingTextCyclesThenTimesOut) {
  const std::string loading = ui::LoadString(335);
  // The dots cycle with a period of three: one, two, none, one again.
  const std::vector<std::string> expected = {loading + ".", loading + "..", loading, loading + "."};
  for (size_t i = 0; i < expected.size(); ++i) {
    dialog_->SendMessage(ui::WM_TIMER, HistoryDialog::kWaitTimerId, 0);
    EXPECT_EQ(Text("lblState"), expected[i]) << i + 1;
  }
  while (dialog_->waitingSeconds() < 45) dialog_->SendMessage(ui::WM_TIMER, HistoryDialog::kWaitTimerId, 0);
  EXPECT_NE(Text("lblState"), ui::LoadString(339));
  dialog_->SendMessage(ui::WM_TIMER, HistoryDialog::kWaitTimerId, 0);
  EXPECT_EQ(Text("lblState"), ui::LoadString(339));
  // The list arriving stops the count.
  dialog_->BeginVideoList();
  EXPECT_EQ(dialog_->waitingSeconds(), 0);
  EXPECT_FALSE(dialog_->HasTimer(HistoryDialog::kWaitTimerId));
}

TEST_F(HistoryDialogTest, PlaybackFollowsThePlayTime) {
  // Two 4-hour segments on the 14th and one hour after midnight on the 15th.
  List({{At(2016, 12, 14, 8, 0), 4 * 3600}, {At(2016, 12, 14, 12, 0), 4 * 3600}, {At(2016, 12, 15, 0, 0), 3600}});
  dialog_->SendMessage(WM_HISTORY_DATE, ui::WPARAM(12 << 16 | 2016), ui::LPARAM(14));
  const int max = Timeline().GetMaxValue();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"jump to 9:00 shows 8-12 and starts playing",
       [&] { dialog_->SendMessage(WM_TRANSFER_PROGRESS, ui::WPARAM(0 << 16 | 9), 0); },
       [&] {
         EXPECT_EQ(Hours(), std::make_pair(8, 12));
         EXPECT_EQ(Timeline().GetValue(), max / 4);
         EXPECT_EQ(calls_.Count("connect history"), 1);
         EXPECT_TRUE(Play().IsSelected());
         EXPECT_TRUE(dialog_->IsPlaying());
       }},
      {"the picture arrives: the time under the thumb at half of 8-12 is 10:00",
       [&] {
         Timeline().SetValue(max / 2);
         // WM_HISTORY_PLAYING sends the time under the thumb: half of 8-12 is 10:00, which is 8:00
         // plus 7200 seconds.
         dialog_->SendMessage(WM_HISTORY_PLAYING, 0, 0);
       },
       [&] { EXPECT_EQ(calls_.playTimes.back(), At(2016, 12, 14, 8, 0) + 7200); }},
      {"a play time at 13:05 moves the ruler to 12-16",
       [&] { dialog_->SetPlayTime(At(2016, 12, 14, 13, 5)); },
       [&] {
         EXPECT_EQ(Hours(), std::make_pair(12, 16));
         EXPECT_EQ(Timeline().GetValue(), int(int64_t(max) * 65 * 60 / (4 * 3600)));
       }},
      {"seek forward to 15:00: a report from before the jump is ignored",
       [&] {
         // Three quarters of 12-16 is 15:00; valuechanged sends that seek, and the 13:06 report
         // that follows is treated as stale.
         Timeline().SetValue(max * 3 / 4);
         dialog_->SendNotify(&Timeline(), "valuechanged");
         dialog_->SetPlayTime(At(2016, 12, 14, 13, 6));
       },
       [&] {
         EXPECT_EQ(calls_.playTimes.back(), At(2016, 12, 14, 15, 0));
         EXPECT_TRUE(dialog_->seeking());
         EXPECT_EQ(Timeline().GetValue(), max * 3 / 4);
       }},
      {"the first report at the jump clears it",
       [&] { dialog_->SetPlayTime(At(2016, 12, 14, 15, 0, 2)); },
       [&] {
         EXPECT_FALSE(dialog_->seeking());
         EXPECT_EQ(Timeline().GetValue(), int(int64_t(max) * (3 * 3600 + 2) / (4 * 3600)));
       }},
      {"past midnight the next day is selected and drawn",
       [&] { dialog_->SetPlayTime(At(2016, 12, 15, 0, 10)); },
       [&] {
         EXPECT_EQ(dialog_->selectedDate().day, 15);
         EXPECT_EQ(Text("lblDay"), "2016.12.15");
         EXPECT_EQ(Hours(), std::make_pair(0, 4));
         ASSERT_EQ(Timeline().GetRanges().size(), 1u);
         EXPECT_EQ(Timeline().GetRanges()[0].begin, 0);
         EXPECT_EQ(Timeline().GetRanges()[0].end, max / 4);
       }},
      {"a zero play time changes nothing",
       [&] { dialog_->SetPlayTime(0); },
       [&] { EXPECT_EQ(dialog_->selectedDate().day, 15); }},
      {"a click stops: the call ends and the cover shows",
       [&] { ClickPlay(); },
       [&] {
         EXPECT_FALSE(Play().IsSelected());
         EXPECT_FALSE(dialog_->IsPlaying());
         EXPECT_EQ(calls_.log.back(), "disconnect");
         EXPECT_EQ(dialog_->FindControl("video")->GetBkImage(), "bg/online_bg.png");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    step.check();
  }
}

TEST_F(HistoryDialogTest, WhileADownloadRunsNoPlayTimeIsSentAndPlayAsksFirst) {
  List({{At(2016, 12, 14, 8, 0), 3600}});
  // With a transfer running, neither the slider's change nor the playing message sends a time.
  downloads_->transferActive = true;
  dialog_->SendNotify(&Timeline(), "valuechanged");
  dialog_->SendMessage(WM_HISTORY_PLAYING, 0, 0);
  EXPECT_TRUE(calls_.playTimes.empty());

  // Cancel to the question undoes the toggle and interrupts nothing.
  boxes_.Answer(ui::IDCANCEL);
  ClickPlay();
  EXPECT_FALSE(Play().IsSelected());  // the toggle is undone
  EXPECT_EQ(calls_.Count("connect history"), 0);
  EXPECT_EQ(calls_.Count("interrupt downloads"), 0);

  // After OK the seek goes out at once while the connect waits for kDelayedConnectTimerId; the
  // timer fires once and is then killed.
  boxes_.Answer(ui::IDOK);
  ClickPlay();
  EXPECT_TRUE(Play().IsSelected());
  EXPECT_EQ(calls_.Count("interrupt downloads"), 1);
  EXPECT_FALSE(calls_.playTimes.empty());
  EXPECT_EQ(calls_.Count("connect history"), 0);  // after the device has left the transfer
  EXPECT_TRUE(dialog_->HasTimer(HistoryDialog::kDelayedConnectTimerId));
  dialog_->SendMessage(ui::WM_TIMER, HistoryDialog::kDelayedConnectTimerId, 0);
  EXPECT_EQ(calls_.Count("connect history"), 1);
  EXPECT_FALSE(dialog_->HasTimer(HistoryDialog::kDelayedConnectTimerId));
}

TEST_F(HistoryDialogTest, SegmentsCrossingTheShownHoursAreClipped) {
  // One crosses 12:00 out of 8-12, one crosses midnight.
  List({{At(2016, 12, 14, 11, 30), 3600}, {At(2016, 12, 14, 23, 30), 3600}});
  dialog_->SendMessage(WM_TRANSFER_PROGRESS, ui::WPARAM(9), 0);
  const int max = Timeline().GetMaxValue();
  ASSERT_EQ(Timeline().GetRanges().size(), 1u);
  // In 8-12 the range starts 3.5 hours in and is cut at the block's end.
  EXPECT_EQ(Timeline().GetRanges()[0].begin, int(int64_t(max) * 3.5 * 3600 / (4 * 3600)));
  EXPECT_EQ(Timeline().GetRanges()[0].end, max);
  // A jump to 23 shows 20-24, and the midnight-crossing segment is cut at max.
  dialog_->SendMessage(WM_TRANSFER_PROGRESS, ui::WPARAM(23), 0);
  ASSERT_EQ(Timeline().GetRanges().size(), 1u);
  EXPECT_EQ(Timeline().GetRanges()[0].end, max);
}

TEST_F(HistoryDialogTest, OnADstChangeDayTheTimeShownIsTheTimePlayed) {
  // Summer time starts at 2:00 on 27 March 2016 in Madrid: that day has 23 hours.
  const int64_t start = At(2016, 3, 27, 4, 0);
  List({{start, 1800}});
  // A 30-minute segment from 4:00 gives the 4-5 ruler.
  EXPECT_EQ(Hours(), std::make_pair(4, 5));
  Timeline().SetValue(0);
  dialog_->SendMessage(WM_HISTORY_PLAYING, 0, 0);
  ASSERT_FALSE(calls_.playTimes.empty());
  // Thumb at 0 plays exactly the segment's start, even though the day lost an hour.
  EXPECT_EQ(calls_.playTimes.back(), start);
  // The play time of the segment's start puts the thumb at its range's start.
  dialog_->SetPlayTime(start + 600);
  const auto ranges = Timeline().GetRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_GT(Timeline().GetValue(), ranges[0].begin);
  EXPECT_LT(Timeline().GetValue(), ranges[0].end);
}

// Closing over a running download. The user's closes (its x, the frame's
// close) ask first: Cancel keeps the window and its downloads, OK stops
// everything. The program's close (a ring, a sign-out, the device gone)
// asks nothing and stops everything the same way.
TEST_F(HistoryDialogTest, ClosingOverARunningDownloadAsksTheUserOnlyThenStopsEverything) {
  // Each case names a way to close, and whether the user is asked first.
  const struct {
    const char* what;
    std::function<void()> close;
    bool asks;
  } closes[] = {
      {"its x", [&] { dialog_->SendNotify(dialog_->FindControl("closebtn"), "click"); }, true},
      {"the frame's close", [&] { dialog_->PostMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0); }, true},
      {"the program's close", [&] { dialog_->Close(1); }, false},
  };
  const std::vector<std::string> question{ui::LoadString(338)};
  for (const auto& c : closes) {
    SCOPED_TRACE(c.what);
    // The previous case closed the window, so each case opens it again.
    if (!dialog_->HasWindow()) dialog_->Open(0, 1033, 0, "");
    List({{At(2016, 12, 14, 8, 0), 3600}});
    // A receiving download is what makes a user's close ask.
    downloads_->receiving = true;
    calls_.log.clear();
    boxes_.Clear();
    if (c.asks) {
      // Cancel keeps the window open, shows the question once and leaves the downloads running.
      boxes_.Answer(ui::IDCANCEL);
      c.close();
      testing::Pump();
      EXPECT_TRUE(dialog_->HasWindow());
      EXPECT_EQ(boxes_.Texts(), question);
      EXPECT_EQ(calls_.Count("cancel downloads"), 0);
      boxes_.Clear();
      boxes_.Answer(ui::IDOK);
    }
    c.close();
    testing::Pump();
    // For a user's close the question is asked again before OK closes; the program's close shows
    // no box.
    EXPECT_EQ(boxes_.Texts(), c.asks ? question : std::vector<std::string>{});
    EXPECT_FALSE(dialog_->HasWindow());
    // Each step of the close happens exactly once, whichever way the window was closed.
    for (const char* step : {"disconnect", "leave history", "cancel downloads", "remove temporary files"})
      EXPECT_EQ(calls_.Count(step), 1) << step;
    EXPECT_FALSE(dialog_->IsPlaying());
    EXPECT_EQ(dialog_->RequestedTime(), 0);
  }
}

// The box service of a run where the program closes the history window
// while the user is asked (a ring during the question), then the user
// answers.
class ClosedUnderTheQuestion : public ui::MessageBoxService {
 public:
  ClosedUnderTheQuestion(HistoryDialog& window, int answer) : window_(window), answer_(answer) {}
  // Closes the window from the program's side while the question is open, waits until it is gone,
  // and only then returns the answer.
  int Show(const ui::MessageBoxRequest&) override {
    ++asked;
    window_.Close(1);
    testing::PumpUntil([&] { return !window_.HasWindow(); });
    return answer_;
  }
  int asked = 0;

 private:
  HistoryDialog& window_;
  const int answer_;
};

// The program's close under the user's question does every step once, and
// the answer given after it touches nothing more.
TEST_F(HistoryDialogTest, AProgramsCloseUnderTheUsersQuestionClosesOnceWhateverTheAnswer) {
  for (const int answer : {ui::IDOK, ui::IDCANCEL}) {
    SCOPED_TRACE(answer);
    if (!dialog_->HasWindow()) dialog_->Open(0, 1033, 0, "");
    List({{At(2016, 12, 14, 8, 0), 3600}});
    downloads_->receiving = true;
    calls_.log.clear();
    ClosedUnderTheQuestion boxes(*dialog_, answer);
    // This service replaces the recording one for a single close; it is restored before the next
    // case and before teardown.
    ui::SetMessageBoxService(&boxes);
    dialog_->SendNotify(dialog_->FindControl("closebtn"), "click");
    testing::Pump();
    ui::SetMessageBoxService(&boxes_);
    // A single question, and the answer after the close adds no second run of any step.
    EXPECT_EQ(boxes.asked, 1);
    EXPECT_FALSE(dialog_->HasWindow());
    for (const char* step : {"disconnect", "leave history", "cancel downloads", "remove temporary files"})
      EXPECT_EQ(calls_.Count(step), 1) << step;
  }
}

TEST_F(HistoryDialogTest, TheKeptRangeGoesToTheDownloadsAsTheDaysTimes) {
  List({{At(2016, 12, 14, 8, 0), 3600}});
  // The download button shows the range selector.
  dialog_->SendNotify(dialog_->FindControl("btnDown"), "click");
  ASSERT_TRUE(dialog_->rangeSelector()->IsVisible());
  EXPECT_TRUE(dialog_->rangeSelector()->GetBkColor().isValid()) << "the kept range shows as a band";
  // WM_SLIDER_KEEP hides the selector and passes the kept range to KeepRange once.
  dialog_->SendMessage(WM_SLIDER_KEEP, 0, 0);
  EXPECT_FALSE(dialog_->rangeSelector()->IsVisible());
  ASSERT_EQ(downloads_->kept.size(), 1u);
  const auto [start, end] = downloads_->kept[0];
  // Within the hours the ruler shows (8-10), on the selected day.
  EXPECT_GE(start, At(2016, 12, 14, 8, 0));
  EXPECT_LE(end, At(2016, 12, 14, 10, 0));
  EXPECT_LT(start, end);
}

// In each language every button speaks it and every text fits, with the
// list's buttons shown; a picture of each is kept for review.
TEST_F(HistoryDialogTest, EveryLanguageNamesTheButtonsAndFitsThem) {
  // The fixture's window is closed first, since each language builds its own.
  dialog_->Close(1);
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    // Here the factory keeps no pointer, because no test drives this download side.
    dialog_ = std::make_unique<HistoryDialog>(std::make_unique<FakeMain>(&calls_), [this](HistoryDialog&) {
      return std::make_unique<FakeDownloads>(&calls_);
    });
    dialog_->Open(0, language.id, 0, "");
    ASSERT_TRUE(dialog_->HasWindow());
    List({{At(2026, 3, 2, 10, 0), 600}});
    dialog_->ShowWindow(true, false);
    // The predicate never holds, so this only pumps for the given period while the window lays
    // itself out.
    testing::PumpUntil([] { return false; }, 100);
    const struct {
      const char* control;
      int text;
    } buttons[] = {{"btnPlay", 268}, {"btnDate", 361}, {"btnDown", 266}, {"btnDownList", 362}};
    for (const auto& button : buttons) {
      EXPECT_TRUE(dialog_->FindControl(button.control)->IsVisible()) << button.control;
      EXPECT_EQ(Text(button.control), ui::LoadString(button.text, language.id)) << button.control;
    }
    EXPECT_EQ(dialog_->GetHostWidget()->windowTitle().toStdString(), ui::LoadString(281, language.id));
    // Every text of the window must fit its control without being cut.
    EXPECT_EQ(testing::CutTexts(*dialog_), std::vector<testing::CutText>{});
    EXPECT_TRUE(testing::SaveWindowPicture(*dialog_, std::string("client_history_list_") + language.code + ".png"));
    // Its popups: the calendar and the range selector's menu.
    auto* calendar = new CalenderWnd(dialog_->GetHWND(), 300, 400, [] { return history::Date{2026, 3, 2}; });
    // Focus-loss closing is turned off so that the offscreen popup stays open while it is checked.
    calendar->SetCloseOnFocusLoss(false);
    ASSERT_NE(calendar->Create(nullptr, "calender"), 0u);
    auto* menu = new HistorySliderMenu(dialog_->GetHWND(), 10, 10);
    ASSERT_NE(menu->Create(nullptr, "HistorySliderMenu"), 0u);
    menu->SetCloseOnFocusLoss(false);
    for (ui::Window* popup : {static_cast<ui::Window*>(calendar), static_cast<ui::Window*>(menu)}) {
      popup->ShowWindow(true, false);
      testing::PumpUntil([] { return false; }, 50);
      EXPECT_EQ(testing::CutTexts(*popup), std::vector<testing::CutText>{}) << popup->GetWindowClassName();
      EXPECT_TRUE(testing::SaveWindowPicture(
          *popup, "client_" + popup->GetWindowClassName() + "_" + language.code + ".png"));
      const ui::WindowHandle handle = popup->GetHWND();
      // The popup is closed, and the test waits until its handle is no longer a window before the
      // next one.
      popup->Close(2);
      testing::PumpUntil([&] { return !ui::IsWindow(handle); });
    }
    dialog_->Close(1);
    testing::Pump();
  }
  // English is restored for the tests that follow.
  ui::SetUILanguage(ui::kLangEnglish);
}

}  // namespace
}  // namespace tavrin
