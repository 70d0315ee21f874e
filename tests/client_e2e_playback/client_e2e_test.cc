// History playback through the client's windows over the real SDK,
// offscreen: tavrin_camera (the SDK in the camera role) signed in to the
// stand-in cloud as the sample account's device "300", serving recordings of
// the test pattern on two days, each picture with its Unix second burned in.
// The history window lists them through the cloud, a day is picked in the
// calendar, a click on the timeline plays from there, the thumb follows the
// device's play time, a seek back settles on the new time and closing ends
// the call. Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/history/calender_wnd.h"
#include "client/testing/client_window_test_support.h"
#include "client/history/history_dialog.h"
#include "client/history/my_slider.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/sign_in_test_support.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "client/testing/window_probes_test_support.h"
#include "engine/capture_test_pattern.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/test_pattern_recording.h"
#include "tests/support/camera_stand_ins.h"
#include "ui/edit.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

using testing::GreyLevels;
using testing::OpenWindow;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
constexpr char kCameraCid[] = "300";
constexpr int kKeyFrameSeconds = 5;  // the encoder's key-frame interval

// Times are UTC (the test pins the zone). The older day has one minute from
// 10:00, the latest two short ones from 14:00 and 14:05.
constexpr int64_t kOlderDay = 1700042400;   // 2023-11-15 10:00:00
constexpr int64_t kLatestDay = 1700229600;  // 2023-11-17 14:00:00
const testing::TestPatternRecording kRecordings[] = {
    {kOlderDay, 60},
    {kLatestDay, 8},
    {kLatestDay + 300, 8},
};
constexpr history::Date kOlderDate{2023, 11, 15};
constexpr history::Date kLatestDate{2023, 11, 17};

// The Unix second burned into a drawn picture (nullopt: none readable).
std::optional<int64_t> ShownSecond(const QImage& frame) {
  if (frame.isNull()) return std::nullopt;
  const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
  uint32_t second = 0, ms = 0;
  if (!webrtc::CaptureTestPattern::ReadArgb(argb.constBits(), argb.width(), argb.height(),
                                            static_cast<int>(argb.bytesPerLine()), &second, &ms))
    return std::nullopt;
  return second;
}

class PlaybackE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    const std::string records = dir_.File("records");
    std::filesystem::create_directories(records);
    for (const testing::TestPatternRecording& r : kRecordings)
      ASSERT_TRUE(testing::WriteTestPatternRecording(records, r)) << testing::TestPatternRecordingName(r);
    std::string error;
    ASSERT_TRUE(standIns_.Start({dir_.path(), TAVRIN_CAMERA_PROGRAM, records, 6, {}}, &error)) << error;
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud_.port()).c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
  }
  void TearDown() override {
    if (dialog_ && dialog_->IsWindowAlive()) {
      dialog_->Close(1);
      PumpUntil([&] { return !dialog_->IsWindowAlive(); });
    }
    dialog_.reset();
    standIns_.camera.Stop();
    unsetenv("TAVRIN_SERVER_PORT");
  }

  // Signs in through the sign-in window and selects the camera in the tree.
  void SignInAndSelectTheCamera() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.File("sdk");
    std::filesystem::create_directories(sdkDir);
    options.makeSdk = [sdkDir] { return QztApiHandle(CreateQztApi(true, sdkDir, LoopbackSdkSettings(0))); };
    options.openDatabase = false;
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    ASSERT_TRUE(testing::CreateSignedIn(*dialog_, kUser, kPassword));
    auto* tree = dialog_->FindControl<ui::VirtualTree>("treeScene");
    ASSERT_NE(tree, nullptr);
    // Device lists still arriving rebuild the tree: the camera is selected
    // again until it stays the current device for a second.
    auto select = [&] {
      for (int i = 1; i < tree->GetCount(); ++i)
        if (tree->GetRow(i)->name == kCameraCid) {
          tree->SelectItem(i, false, false);
          dialog_->SendNotify(tree, "itemclick", i);
        }
    };
    QElapsedTimer steady;
    steady.start();
    ASSERT_TRUE(PumpUntil([&] {
      if (dialog_->GetCurrentCid() != kCameraCid) {
        select();
        steady.restart();
      }
      return steady.elapsed() > 1000 && dialog_->GetCurrentCid() == kCameraCid;
    }, 15000)) << dialog_->GetCurrentCid();
    ASSERT_TRUE(dialog_->liveCid().empty());  // nothing plays (or records) live
  }

  // Waits for the cloud to have received message `id` (count-th time).
  std::string WaitRecv(int id, const std::string& filter = "", int count = 1) {
    std::string answer;
    PumpUntil([&] {
      answer = cloud_.Command("WAIT event=recv id=" + std::to_string(id) + " " + filter +
                                           " count=" + std::to_string(count) + " timeout=50",
                                       2000);
      return answer.rfind("OK", 0) == 0;
    }, 15000);
    return answer;
  }

  // The time the timeline's thumb stands for.
  int64_t ThumbTime() const {
    MySlider* s = history_->timeline();
    int lo = 0, hi = 24;
    s->GetHourRange(&lo, &hi);
    return history::TimeUnderSlider(history_->selectedDate(), lo, hi, s->GetValue(), s->GetMinValue(),
                                     s->GetMaxValue());
  }
  // The timeline's x positions whose time lies in [from, to].
  std::vector<int> XsBetween(int64_t from, int64_t to) const {
    MySlider* s = history_->timeline();
    int lo = 0, hi = 24;
    s->GetHourRange(&lo, &hi);
    std::vector<int> xs;
    for (int x = 0; x < s->width(); ++x) {
      const int64_t t = history::TimeUnderSlider(history_->selectedDate(), lo, hi, s->ValueFromX(x),
                                                 s->GetMinValue(), s->GetMaxValue());
      if (t >= from && t <= to) xs.push_back(x);
    }
    return xs;
  }
  // A user's click on the timeline at `x`; returns the time clicked.
  int64_t ClickTimeline(int x) {
    MySlider* s = history_->timeline();
    const QPointF at(x, s->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, s->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, s->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(s, &press);
    QCoreApplication::sendEvent(s, &release);
    return ThumbTime();
  }

  void Screenshot(QWidget* widget, const std::string& name) {
    testing::Pump();
    widget->grab().save(QString::fromStdString(std::string(TAVRIN_SCREENSHOT_DIR "/") + name));
  }

  ScopedTimeZone utc_{"UTC"};
  TestTempDir dir_;
  testing::RecordingBoxes boxes_;
  testing::CardCameraStandIns standIns_;
  testing::CloudServerProcess& cloud_ = standIns_.cloud;
  std::unique_ptr<VelmoraDialog> dialog_;
  HistoryDialog* history_ = nullptr;
};

TEST_F(PlaybackE2eTest, PlaysTheChosenTimeFollowsItSeeksBackAndEndsTheCallOnClose) {
  ASSERT_NO_FATAL_FAILURE(SignInAndSelectTheCamera());
  history_ = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history_, nullptr);

  // The list comes from the camera: 14 out, 15 back with the three files.
  dialog_->SendNotify(dialog_->FindControl("btnHistory"), "click");
  ASSERT_TRUE(PumpUntil([&] { return history_->HasWindow(); }));
  EXPECT_NE(WaitRecv(14).find("\"300\""), std::string::npos);
  EXPECT_NE(WaitRecv(15, "from=300").find(std::to_string(kOlderDay)), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return history_->segments().Get().size() == 3; }, 30000))
      << history_->segments().Get().size();
  // The latest day is shown: its two segments on the timeline.
  EXPECT_EQ(history_->selectedDate().year, kLatestDate.year);
  EXPECT_EQ(history_->selectedDate().day, kLatestDate.day);
  EXPECT_EQ(history_->timeline()->GetRanges().size(), 2u);
  Screenshot(history_->GetHostWidget(), "e2e_playback_latest_day.png");

  // The calendar, stepped back to the recordings' month, offers exactly
  // the two days; the older one is picked.
  history_->SendNotify(history_->FindControl("btnDate"), "click");
  CalenderWnd* calendar = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (calendar = dynamic_cast<CalenderWnd*>(OpenWindow("CalenderWnd"))); }));
  for (int i = 0; i < 600 && !(calendar->GetShownMonth() == history::Date{2023, 11, 1}); ++i)
    calendar->SendNotify(calendar->FindControl("btnBeforeMonth"), "click");
  std::vector<history::Date> offered;
  for (const history::DayButton& b : calendar->GetButtons())
    if (b.visible) offered.push_back(b.date);
  EXPECT_EQ(offered, (std::vector<history::Date>{kOlderDate, kLatestDate}));
  Screenshot(calendar->GetHostWidget(), "e2e_playback_calendar.png");
  calendar->SendNotify(calendar->FindControl("btnDay" + std::to_string(kOlderDate.day)), "click");
  testing::Pump();
  if (ui::Window* open = OpenWindow("CalenderWnd")) open->Close(1);
  EXPECT_EQ(history_->selectedDate().day, kOlderDate.day);
  EXPECT_EQ(history_->timeline()->GetRanges().size(), 1u);

  // A click inside the minute, far enough in for a seek back later; play.
  const std::vector<int> later = XsBetween(kOlderDay + 20, kOlderDay + 35);
  ASSERT_FALSE(later.empty());
  const int64_t chosen = ClickTimeline(later.back());
  ASSERT_GE(chosen, kOlderDay + 20);
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  auto* play = history_->FindControl<ui::Option>("btnPlay");
  ASSERT_NE(play, nullptr);
  play->Activate();  // as a user's click: the notification, then the toggle
  VideoRenderWidget* video = history_->GetVideoWidget();
  ASSERT_NE(video, nullptr);
  // Ready: the pictures of the recording reach the window's video widget,
  // from the key frame at or after the chosen second.
  std::optional<int64_t> shown;
  // The thumb's first move is caught as early as it can be seen.
  std::optional<int64_t> firstMove;
  const auto noteFirstMove = [&] {
    if (!firstMove && ThumbTime() != chosen) firstMove = ThumbTime();
    return firstMove.has_value();
  };
  ASSERT_TRUE(PumpUntil([&] {
    noteFirstMove();
    shown = ShownSecond(video->LastFrame());
    return shown && *shown >= kOlderDay;
  }, 30000)) << "frames drawn: " << video->frameCount();
  QElapsedTimer sinceFirstPicture;
  sinceFirstPicture.start();
  EXPECT_GE(*shown, chosen);
  EXPECT_LE(*shown, chosen + kKeyFrameSeconds + 2);
  // The window is out of its loading state: the video shows, the loading
  // frames have stopped.
  ASSERT_TRUE(PumpUntil([&] { return !video->isHidden(); }));
  EXPECT_TRUE(PumpUntil([&] { return !history_->HasTimer(HistoryDialog::kLoadingTimerId); }));
  EXPECT_TRUE(history_->IsPlaying());
  EXPECT_GT(GreyLevels(video->grab().toImage()), 8);
  Screenshot(history_->GetHostWidget(), "e2e_playback_playing.png");

  // The first play report moves the thumb within a key-frame interval of
  // the chosen time; then it follows the play time as it runs.
  // A busy machine may show it a report or more later: the play time moved
  // on meanwhile, as the seek back below allows too.
  ASSERT_TRUE(PumpUntil(noteFirstMove, 30000)) << chosen;
  const int64_t first = *firstMove;
  EXPECT_GE(first, chosen);
  EXPECT_LE(first, chosen + kKeyFrameSeconds + sinceFirstPicture.elapsed() / 1000 + 1);
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(PumpUntil([&] { return ThumbTime() >= first + 3; }, 30000)) << ThumbTime();
  // Played in real time: never ahead of the wall clock.
  EXPECT_LE(ThumbTime() - first, wall.elapsed() / 1000 + 2);
  // The pictures run along: drawing may trail the reports on a busy machine.
  std::optional<int64_t> running;
  EXPECT_TRUE(PumpUntil([&] {
    running = ShownSecond(video->LastFrame());
    return running && *running >= first + 2;
  }, 30000)) << (running ? std::to_string(*running) : std::string("no second shown")) << ", first " << first;

  // Seek back: the reports of the old position that are still on their way
  // are ignored; the thumb settles at the new time and follows from there.
  const std::vector<int> earlier = XsBetween(kOlderDay, chosen - 12);
  ASSERT_FALSE(earlier.empty());
  const int64_t back = ClickTimeline(earlier.front());
  EXPECT_TRUE(history_->seeking());
  QElapsedTimer settling;
  settling.start();
  bool stale = false;
  PumpUntil([&] {
    stale = stale || ThumbTime() > back + kKeyFrameSeconds + settling.elapsed() / 1000 + 1;
    return !history_->seeking() && settling.elapsed() > 3000;
  }, 15000);
  EXPECT_FALSE(stale) << "the thumb went back to the old position";
  EXPECT_FALSE(history_->seeking()) << "no report of the new position";
  EXPECT_GE(ThumbTime(), back);
  EXPECT_LE(ThumbTime(), back + kKeyFrameSeconds + settling.elapsed() / 1000 + 1);
  EXPECT_TRUE(PumpUntil([&] {
    const std::optional<int64_t> s = ShownSecond(video->LastFrame());
    return s && *s >= back && *s < chosen;
  }, 30000));

  // Closing ends the call: the hang-up reaches the cloud, the main window
  // has no call left and keeps no history mode.
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  history_->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !history_->HasWindow(); }));
  EXPECT_NE(WaitRecv(7, "from=10001").find("\"300\""), std::string::npos);
  EXPECT_TRUE(dialog_->liveCid().empty());
  EXPECT_FALSE(history_->IsPlaying());
  // And nothing of the window acts later: no seek goes out.
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(cloud_.Command("WAIT event=recv id=11 timeout=0", 2000).rfind("OK", 0), std::string::npos);
}

}  // namespace
}  // namespace tavrin
