// LiveViewPart over stand-in controls, a recording host and the fake SDK:
// the first picture and the transport in either order start the drawing and
// the device's speaker once; a start inside the call debounce is held back on
// the window's timer and placed once the debounce lets it through; an ended
// call keeps the device's last frame; roll-play's pace and its next device;
// the stall watchdog only posts from the SDK's thread; a call's end cause
// picks its box.
#include "client/main_window/live_view_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "base/fake_clock.h"
#include "base/file_size_limit_test_support.h"
#include "client/common/server_text_path.h"
#include "client/common/video_render_widget.h"
#include "client/main_window/device_list.h"
#include "client/main_window/device_tree_part.h"
#include "client/main_window/history_part.h"
#include "client/main_window/render_call_ids.h"
#include "client/settings/client_settings.h"
#include "client/testing/fake_qzt_api.h"
#include "client/testing/test_temp_dir.h"
#include "ui/button.h"
#include "ui/option.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

// The window as the part sees it: timers, posts and boxes are recorded;
// work for the UI thread waits until the test runs it.
class RecordingHost : public LiveViewPart::Host {
 public:
  // The SDK is borrowed; the host does not own it.
  explicit RecordingHost(QztApi* sdk) : sdk_(sdk) {}

  QztApi* Sdk() override { return sdk_; }
  // A fixed handle, so a box placed over the window shows up as "over 7" in steps.
  ui::WindowHandle Handle() const override { return 7; }
  // Setting a running timer again only replaces its recorded interval.
  void SetTimer(ui::UINT_PTR id, unsigned ms) override { timers[id] = ms; }
  void KillTimer(ui::UINT_PTR id) override { timers.erase(id); }
  bool HasTimer(ui::UINT_PTR id) const override { return timers.count(id) != 0; }
  void PostDisconnect() override { steps.push_back("post disconnect"); }
  void PostNoMedia() override { steps.push_back("post no media"); }
  // Work is held until RunQueued, so a test can check what happens before and after the UI thread
  // runs it.
  void RunOnUi(std::function<void()> work) override { queued.push_back(std::move(work)); }
  bool ServerConnected() const override { return serverConnected; }
  void OpenRow(int index) override { steps.push_back("open row " + std::to_string(index)); }
  void ShowHistoryButton(bool visible) override { steps.push_back(visible ? "history shown" : "history hidden"); }
  void Tell(int textId, ui::WindowHandle owner) override {
    steps.push_back("box " + std::to_string(textId) + " over " + std::to_string(owner));
  }
  void RollPlayBox(int textId) override { steps.push_back("roll-play box " + std::to_string(textId)); }
  void TellTimed(int textId) override { steps.push_back("timed box " + std::to_string(textId)); }
  void Notice(int textId) override { steps.push_back("notice " + std::to_string(textId)); }
  void PictureNotSaved(const std::string& folder, int error) override {
    // Only EFBIG is marked "(full)"; any other errno is recorded as the bare folder.
    steps.push_back("not saved in " + folder + (error == EFBIG ? " (full)" : ""));
  }

  // The queue is moved out first, so work queued while these steps run waits for the next
  // RunQueued rather than growing the vector being walked.
  void RunQueued() {
    auto work = std::move(queued);
    queued.clear();
    for (auto& step : work) step();
  }

  std::map<ui::UINT_PTR, unsigned> timers;
  std::vector<std::string> steps;
  std::vector<std::function<void()>> queued;
  bool serverConnected = true;

 private:
  QztApi* sdk_;
};

// netType 0 counts as offline for roll-play; os defaults to 1, and the fixture builds device 200
// with os 6, which the first test treats as a device with sound.
DeviceInfo LiveDevice(const std::string& cid, int netType, int os = 1) {
  DeviceInfo device;
  device.cid = cid;
  device.type = 1;
  device.os = os;
  device.text1 = "name of " + cid;
  device.status.netType = netType;
  return device;
}

class LiveViewPartTest : public ::testing::Test {
 protected:
  LiveViewPartTest() {
    // Devices 100 and 200 are online and 300 is offline, so roll-play goes from 100 to 200.
    devices_.Replace({LiveDevice("100", 1), LiveDevice("200", 1, 6), LiveDevice("300", 0)});
    tree_.Attach(&view_);
    tree_.Show(devices_.all());
    controls_.play = &play_;
    controls_.snapshot = &snapshot_;
    controls_.volume = &volume_;
    controls_.talk = &talk_;
    controls_.cover = &cover_;
    controls_.rate = &rate_;
    controls_.loading = &loading_;
    controls_.video = &video_;
    part_.Attach(controls_);
  }

  // The user's double click on the device's row.
  void Open(const std::string& cid) {
    // The row is selected without any other effect, then the double click reads the selection.
    view_.SelectItem(tree_.FindRow(cid), false, false);
    part_.OnTreeDoubleClick();
  }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : sdk_.Calls())
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }

  // The clock starts at 100000 ms; tests advance it to move past the start (1000 ms) and call
  // (1500 ms) debounces.
  rtc::ScopedFakeClock clock_{100000};
  TestTempDir dir_;
  SnapShotFake sdk_;
  RecordingHost host_{&sdk_};
  ClientSettings settings_;
  DeviceList devices_;
  ui::VirtualTree view_;
  DeviceTreePart tree_;
  HistoryPart history_{HistoryPart::Port{[](int, ui::WindowHandle) {}, [] {}, [] { return -1; }, [] {}, [] {}},
                       std::make_unique<NullHistoryWindow>()};
  RenderCallIds callIds_;
  ui::Option play_, volume_, talk_;
  ui::Button snapshot_;
  ui::Button cover_, rate_, loading_;
  VideoRenderWidget video_;
  LiveViewPart::Controls controls_;
  // Declared last, so the part is built after everything its Host and Shared refer to and is
  // destroyed before them.
  LiveViewPart part_{host_, LiveViewPart::Shared{settings_, devices_, tree_, history_, callIds_, dir_.path()}};
};

TEST_F(LiveViewPartTest, PictureAndTransportInEitherOrderDrawOnceAndTurnTheSpeakerOn) {
  const struct {
    const char* what;
    std::string cid;
    bool pictureFirst;
    std::vector<std::string> audio;  // after the call was placed
  } cases[] = {
      {"transport first, muted device", "100", false, {"SetAudio 100", "SetAudio 100", "SetAudio 100"}},
      {"picture first, muted device", "100", true, {"SetAudio 100", "SetAudio 100", "SetAudio 100"}},
      {"transport first, device with sound", "200", false, {"SetAudio 100", "SetAudio 101", "SetAudio 101"}},
      {"picture first, device with sound", "200", true, {"SetAudio 100", "SetAudio 101", "SetAudio 101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 2000 ms is more than 1500 ms, so each case starts past both debounces whatever the previous
    // case did.
    clock_.AdvanceMs(2000);  // past both debounces
    Open(c.cid);
    ASSERT_EQ(part_.liveCid(), c.cid);
    EXPECT_EQ(CallsStartingWith("ConnectCamera"), std::vector<std::string>{"ConnectCamera " + c.cid + " live"});
    EXPECT_TRUE(host_.HasTimer(LiveViewPart::kLoadingTimerId));
    sdk_.ClearCalls();
    // Only one of these two OnFirstPicture calls runs, so each case sees the picture once, either
    // before or after the transport.
    if (c.pictureFirst) part_.OnFirstPicture();
    part_.OnTransportReady();
    if (!c.pictureFirst) part_.OnFirstPicture();
    EXPECT_EQ(CallsStartingWith("StartRenderRemoteView").size(), 1u);
    EXPECT_EQ(CallsStartingWith("SetAudio"), c.audio);
    EXPECT_NE(callIds_.Of(c.cid), 0);
    EXPECT_FALSE(host_.HasTimer(LiveViewPart::kLoadingTimerId)) << "the picture ends the loading";
    EXPECT_FALSE(video_.isHidden()) << "the picture shows";
    EXPECT_TRUE(snapshot_.IsEnabled() && talk_.IsEnabled() && volume_.IsEnabled());
    // The count grows by two and the last call reads "SetAudio 100", the same string the muted
    // device gets.
    part_.OnFirstPicture();  // a repeated picture: the speaker was used up
    EXPECT_EQ(CallsStartingWith("SetAudio").size(), c.audio.size() + 2);
    EXPECT_EQ(CallsStartingWith("SetAudio").back(), "SetAudio 100");
    sdk_.ClearCalls();
  }
}

TEST_F(LiveViewPartTest, AStartInsideTheCallDebounceIsHeldBackAndPlacedOnceItPasses) {
  Open("100");
  // After 1100 ms the start debounce (1000 ms) lets the open through, but the call debounce (1500
  // ms) holds the call back.
  clock_.AdvanceMs(1100);  // past the start debounce, inside the call debounce
  Open("200");
  EXPECT_EQ(CallsStartingWith("ConnectCamera"), std::vector<std::string>{"ConnectCamera 100 live"});
  ASSERT_TRUE(host_.HasTimer(LiveViewPart::kDeferredCallTimerId));
  EXPECT_EQ(host_.timers[LiveViewPart::kDeferredCallTimerId], LiveViewPart::kDeferredCallPollMs);

  // A tick at 1100 ms is still inside the call debounce, so no call is placed and the poll goes
  // on.
  part_.OnTimer(LiveViewPart::kDeferredCallTimerId);  // 1100 of 1500 ms
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 1u);
  // 1100 + 400 reaches exactly 1500 ms, which Ready accepts because it compares with >=.
  clock_.AdvanceMs(400);
  part_.OnTimer(LiveViewPart::kDeferredCallTimerId);
  EXPECT_EQ(CallsStartingWith("ConnectCamera").back(), "ConnectCamera 200 live");
  EXPECT_FALSE(host_.HasTimer(LiveViewPart::kDeferredCallTimerId));
  EXPECT_EQ(part_.liveCid(), "200");
}

TEST_F(LiveViewPartTest, AHeldBackCallIsDroppedWhenTheViewEndsFirst) {
  Open("100");
  clock_.AdvanceMs(1100);
  Open("200");
  // Ending the view before the tick makes that tick drop the held-back call and stop its timer.
  part_.Disconnect();
  clock_.AdvanceMs(400);
  part_.OnTimer(LiveViewPart::kDeferredCallTimerId);
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 1u);
  EXPECT_FALSE(host_.HasTimer(LiveViewPart::kDeferredCallTimerId));
}

TEST_F(LiveViewPartTest, AnEndedViewKeepsTheDevicesLastFrameAsItsCoverAndHidesTheRate) {
  Open("100");
  // This only makes the rate visible, so the test can see the end hide it.
  part_.ShowRate(12 * 1024, 65700);
  ASSERT_TRUE(rate_.IsVisible());
  part_.StopLiveView();
  EXPECT_FALSE(rate_.IsVisible()) << "the rate of a stream that no longer flows";
  // With picPath unset, the frame goes to snapshot/ under the working directory, and that folder
  // is then written into the settings.
  const std::string frame = CidPath(dir_.path() + "/snapshot/", "100", ".png");
  EXPECT_TRUE(std::filesystem::is_regular_file(frame)) << "the default folder under the working directory";
  EXPECT_EQ(settings_.picPath, dir_.path() + "/snapshot/");
  // StopLiveView does not end the call itself; the test plays the window's part on the next line.
  EXPECT_EQ(host_.steps.back(), "post disconnect") << "the call ends from the window's queue";
  EXPECT_FALSE(snapshot_.IsEnabled() || talk_.IsEnabled() || volume_.IsEnabled());

  part_.Disconnect();  // the posted ending
  EXPECT_EQ(CallsStartingWith("DisconnectCamera"), std::vector<std::string>{"DisconnectCamera 100"});
  EXPECT_TRUE(part_.liveCid().empty());
}

TEST_F(LiveViewPartTest, AnUnwritableSnapshotFolderIsToldOnlyForTheUsersOwnSnapshot) {
  const std::string blocked = dir_.File("file");
  // A plain file where the folder should be, so every write beneath it fails.
  std::ofstream(blocked) << "not a folder";
  settings_.picPath = blocked + "/";
  Open("100");
  EXPECT_FALSE(part_.TakeSnapShot("100", false));
  // Only the "history hidden" step of the Open is there; a last frame that failed to save puts up
  // no box.
  EXPECT_EQ(host_.steps, std::vector<std::string>{"history hidden"}) << "the last frame is only logged";
  EXPECT_FALSE(part_.TakeSnapShot("100", true));
  EXPECT_EQ(host_.steps.back(), "not saved in " + blocked + "/");
  // 999 is not in the device list, so no snapshot is taken even with withTime.
  EXPECT_FALSE(part_.TakeSnapShot("999", true)) << "not a listed device";
}

// A snapshot that meets a full disk is told as such and leaves no file; a
// picture a crash cut short is cleared from the folder before the first save,
// another program's unfinished file beside it is not.
TEST_F(LiveViewPartTest, ASnapshotOnAFullDiskIsToldAndLeavesNothing) {
  const std::string folder = dir_.File("pictures");
  std::filesystem::create_directories(folder);
  // This name has cid 100, the snapshot time shape and ".part", so it is expected to go;
  // x.png.part names no listed device and is expected to stay.
  std::ofstream(folder + "/100_2026_01_01_00_00_00.png.part") << "cut by a crash";
  std::ofstream(folder + "/x.png.part") << "a browser's download";
  std::ofstream(folder + "/kept.png") << "an earlier picture";
  settings_.picPath = folder + "/";
  Open("100");
  {
    // The size limit holds only inside this block; the write fails with EFBIG, which the host
    // records as "(full)".
    tavrin::testing::ScopedFileSizeLimit full(16);
    EXPECT_FALSE(part_.TakeSnapShot("100", true));
  }
  EXPECT_EQ(host_.steps.back(), "not saved in " + folder + "/ (full)");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // No partial picture from the failed save is left, and kept.png is untouched.
  EXPECT_EQ(names, (std::vector<std::string>{"kept.png", "x.png.part"}));
  EXPECT_TRUE(part_.TakeSnapShot("100", true)) << "room again";
}

TEST_F(LiveViewPartTest, RollplayTakesItsPaceFromTheSettingAndMovesToTheNextOnlineDevice) {
  const struct {
    const char* interval;
    unsigned ms;
  } paces[] = {{"10", 10000}, {"1", 3000}, {"", 3000}, {"100000", 24 * 3600 * 1000}};
  for (const auto& pace : paces) {
    SCOPED_TRACE(pace.interval);
    settings_.rollPlayInterval = pace.interval;
    part_.StartRollplay();
    part_.RestartRollplayTimer();
    EXPECT_EQ(host_.timers[LiveViewPart::kRollplayTimerId], pace.ms);
  }
  settings_.rollPlayInterval = "5";
  // StopRollplay only clears the flag; the timer keeps running, so a restart still changes its
  // pace.
  part_.StopRollplay();
  part_.RestartRollplayTimer();  // the timer runs on: the pace changes
  EXPECT_EQ(host_.timers[LiveViewPart::kRollplayTimerId], 5000u);
  // A tick with roll-play off places no call.
  part_.OnTimer(LiveViewPart::kRollplayTimerId);
  EXPECT_TRUE(CallsStartingWith("ConnectCamera").empty()) << "roll-play is off";

  Open("100");
  part_.StartRollplay();
  // Past both debounces, so the step after 100 is not held back.
  clock_.AdvanceMs(2000);
  part_.OnTimer(LiveViewPart::kRollplayTimerId);
  // The step first posts the ending; the call to the next device waits in the UI queue until
  // RunQueued.
  EXPECT_EQ(host_.steps.back(), "post disconnect");
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 1u) << "the next call waits for the posted ending";
  host_.RunQueued();
  EXPECT_EQ(CallsStartingWith("ConnectCamera").back(), "ConnectCamera 200 live");
  // Moving to the next device also selects its row in the tree.
  EXPECT_EQ(tree_.CidAt(view_.GetCurSel()), "200");
}

TEST_F(LiveViewPartTest, TheStallWatchdogOnlyPostsFromTheSdksThread) {
  const struct {
    const char* what;
    bool serverConnected;
    std::vector<std::string> posted;  // after each of three stalls
  } cases[] = {
      {"server up", true, {"post no media", "post no media"}},
      {"server down", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host(&sdk_);
    host.serverConnected = c.serverConnected;
    LiveViewPart part(host, LiveViewPart::Shared{settings_, devices_, tree_, history_, callIds_, dir_.path()});
    for (int stall = 0; stall < 3; ++stall)
      for (int i = 0; i <= StallWatch::kSampleLimit; ++i) part.WatchStall(0);
    // With the server up, only the first two stalls post a retry; with it down, none is posted.
    EXPECT_EQ(host.steps, c.posted);
    // In both cases the third stall queues a box for the UI thread instead of showing it from the
    // SDK's thread.
    ASSERT_EQ(host.queued.size(), 1u) << "the third stall's box waits for the UI thread";
    host.RunQueued();
    EXPECT_EQ(host.steps.back(), "timed box 106");
  }
}

// Roll-play's box closes itself; without roll-play the cause is a notice
// left up, which holds nothing (a ring may come next).
TEST_F(LiveViewPartTest, ACallsEndCausePicksItsBox) {
  const struct {
    const char* payload;
    bool rollPlay;
    std::string box;  // empty: none
  } cases[] = {
      {"100,11", true, "roll-play box 117"}, {"100,100", true, "roll-play box 105"},
      {"100,101", true, "roll-play box 106"}, {"100,102", true, "roll-play box 107"},
      {"100,11", false, "notice 117"},        {"100,100", false, "notice 105"},
      {"100,101", false, "notice 106"},       {"100,102", false, "notice 107"},
      {"100,5", true, ""},                    {"100,5", false, ""},
      {"100", false, ""},                     {"100,x", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.payload) + (c.rollPlay ? " roll-play" : ""));
    // settings_.rollPlay alone decides the kind of box here; StartRollplay is never called.
    settings_.rollPlay = c.rollPlay;
    host_.steps.clear();
    sdk_.ClearCalls();
    // The snapshot button is enabled and the rate shown before each case, so each case proves the
    // end turns them off again.
    snapshot_.SetEnabled(true);
    part_.ShowRate(12 * 1024, 65700);
    part_.OnRecvDisconnect(c.payload);
    // No call was opened, yet every payload, even one with no cause, disconnects device 100, the
    // cid the payload names.
    EXPECT_EQ(CallsStartingWith("DisconnectCamera"), std::vector<std::string>{"DisconnectCamera 100"});
    EXPECT_EQ(host_.steps, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    EXPECT_FALSE(snapshot_.IsEnabled());
    EXPECT_FALSE(rate_.IsVisible());
  }
}

TEST_F(LiveViewPartTest, AFailedTransportIsToldOverTheWindowAndEndsTheView) {
  Open("100");
  part_.ShowRate(12 * 1024, 65700);
  host_.steps.clear();
  part_.OnTransportFailed("100,101");
  // The failure's box comes over the window before the ending is posted.
  EXPECT_EQ(host_.steps, (std::vector<std::string>{"box 106 over 7", "post disconnect"}));
  EXPECT_FALSE(host_.HasTimer(LiveViewPart::kLoadingTimerId));
  // Play reads as released, as it does when the user ends the view.
  EXPECT_FALSE(play_.IsSelected());
  EXPECT_FALSE(rate_.IsVisible()) << "the rate of a stream that no longer flows";
}

}  // namespace
}  // namespace tavrin
