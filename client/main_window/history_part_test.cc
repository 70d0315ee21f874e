// HistoryPart over a recording stand-in of the history window: what the
// video list and each history error do to the window, when a box is shown
// over it, and that a missing window ignores them all.
#include "client/main_window/history_part.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

class RecordingHistoryWindow : public HistoryWindowApi {
 public:
  bool HasWindow() const override { return open; }
  bool IsVisible() const override { return open; }
  bool IsPlaying() const override { return false; }
  ui::WindowHandle GetHWND() const override { return ui::WindowHandle{}; }
  // The close reason is ignored; after this, HasWindow and IsVisible both report false until a
  // test sets `open` again.
  void Close(int) override {
    steps.push_back("close");
    open = false;
  }
  void ShowCover(const std::string& cid) override { steps.push_back("cover " + cid); }
  void SelectPlay() override {}
  void BeginVideoList() override { steps.push_back("begin"); }
  void AddVideoSegment(int64_t start, int length) override {
    steps.push_back("segment " + std::to_string(start) + "+" + std::to_string(length));
  }
  void UpdateTimeline(bool) override { steps.push_back("timeline"); }
  void ShowListButtons(bool lan) override { steps.push_back(lan ? "buttons lan" : "buttons"); }
  void SetPlayState(bool playing) override { steps.push_back(playing ? "playing" : "stopped"); }
  void ClearPlaying() override { steps.push_back("clear"); }
  void SetPlayTime(int64_t time) override { steps.push_back("time " + std::to_string(time)); }

  // Starts true, so every test sees a shown window unless it clears this.
  bool open = true;
  std::vector<std::string> steps;
};

// The port's box, live-view end and disconnect all push into the window's own steps vector. One
// sequence therefore shows the order of window calls and port effects together.
class HistoryPartTest : public ::testing::Test {
 protected:
  HistoryPartTest() {
    auto window = std::make_unique<RecordingHistoryWindow>();
    // A raw pointer kept before ownership moves into the part; it stays valid while part_ lives.
    window_ = window.get();
    HistoryPart::Port port;
    port.tell = [this](int textId, ui::WindowHandle) { steps().push_back("box " + std::to_string(textId)); };
    port.applyLanguage = [] {};
    // Read at each call, so a test can change os_ between lists. With 17 the list buttons show as
    // "buttons lan"; with 6 they show as "buttons".
    port.currentOs = [this] { return os_; };
    port.endLiveView = [this] { steps().push_back("live ended"); };
    port.disconnectLater = [this] { steps().push_back("disconnect"); };
    part_ = std::make_unique<HistoryPart>(std::move(port), std::move(window));
  }
  std::vector<std::string>& steps() { return window_->steps; }

  int os_ = 17;
  RecordingHistoryWindow* window_ = nullptr;
  std::unique_ptr<HistoryPart> part_;
};

// Only start and length are set; the other fields keep their defaults.
VideoSegment Segment(int64_t start, int length) {
  VideoSegment segment;
  segment.start = start;
  segment.length = length;
  return segment;
}

// The 4-second segment at 1000 is dropped and the 5- and 60-second ones are kept, so a length must
// exceed four to be shown.
TEST_F(HistoryPartTest, AListShowsItsSegmentsOverFourSecondsThenEndsTheLiveView) {
  part_->OnList({Segment(1000, 4), Segment(2000, 5), Segment(3000, 60)});
  EXPECT_EQ(steps(), (std::vector<std::string>{"begin", "segment 2000+5", "segment 3000+60", "timeline",
                                               "buttons lan", "live ended"}));
  steps().clear();
  os_ = 6;
  part_->OnList({Segment(1000, 10)});
  // Index 3 follows begin, one segment and timeline.
  EXPECT_EQ(steps().at(3), "buttons");
}

// The first list skips "timeline"; the flag is then spent, so the second list updates the timeline
// again.
TEST_F(HistoryPartTest, AKeptPositionLeavesTheTimelineForTheNextListOnly) {
  part_->SetKeepPosition();
  part_->OnList({Segment(2000, 60)});
  EXPECT_EQ(steps(), (std::vector<std::string>{"begin", "segment 2000+60", "buttons lan", "live ended"}));
  steps().clear();
  part_->OnList({Segment(2000, 60)});
  EXPECT_EQ(steps(), (std::vector<std::string>{"begin", "segment 2000+60", "timeline", "buttons lan", "live ended"}));
}

// With no segments, only begin and the box are recorded: no timeline, no buttons, and the live
// view is not ended.
TEST_F(HistoryPartTest, AnEmptyListIsToldOverTheWindowAndKeepsTheLiveView) {
  part_->OnList({});
  EXPECT_EQ(steps(), (std::vector<std::string>{"begin", "box 279"}));
}

TEST_F(HistoryPartTest, EachHistoryErrorStopsTheCallAndOnlyTheCardsClosesTheWindow) {
  const struct {
    int code;
    std::vector<std::string> steps;
  } cases[] = {
      {1, {"stopped", "clear", "disconnect"}},
      {2, {"stopped", "clear", "disconnect", "box 289"}},
      {3, {"stopped", "clear", "disconnect", "box 288", "close"}},
      {0, {}},
      {4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Reopened for each case, because code 3 closes the window.
    window_->open = true;
    steps().clear();
    HistoryError error;
    error.code = c.code;
    part_->OnError(error);
    EXPECT_EQ(steps(), c.steps);
  }
}

// Every answer and call event, and CloseWithBox and LeaveForRing, is dropped when there is no
// window.
TEST_F(HistoryPartTest, AMissingWindowIgnoresAnswersAndCallEvents) {
  window_->open = false;
  part_->OnList({Segment(1000, 10)});
  HistoryError error;
  error.code = 3;
  part_->OnError(error);
  part_->OnCallEnded("cam");
  part_->OnCallFailed("cover.png");
  part_->CloseWithBox(105);
  part_->SetMode(true);
  part_->LeaveForRing();
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(part_->mode()) << "a ring leaves only a history view that is shown";
}

// With the mode off, the play time and a ring leave no steps. With it on, the ended call stops
// play and shows the peer's cover before the ring closes the window and clears the mode.
TEST_F(HistoryPartTest, TheModeDecidesWhetherThePlayTimeAndARingReachTheWindow) {
  part_->OnPlayTime(100);
  part_->LeaveForRing();
  EXPECT_TRUE(steps().empty());
  part_->SetMode(true);
  part_->OnPlayTime(200);
  part_->OnCallEnded("cam");
  part_->LeaveForRing();
  EXPECT_EQ(steps(), (std::vector<std::string>{"time 200", "stopped", "cover cam", "close"}));
  EXPECT_FALSE(part_->mode());
}

}  // namespace
}  // namespace tavrin
