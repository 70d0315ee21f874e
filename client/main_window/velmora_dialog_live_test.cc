// The main window's live view with the fake SDK and clock: starting calls
// from the tree and the play button (debounced), the call events, roll-play,
// the stall watchdog, the last-frame cover, a view that resumes after the
// connection to the server came back, and a ring that ends the view.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/history/history_dialog.h"
#include "client/history/history_timeline_math.h"
#include "client/common/server_text_path.h"
#include "client/main_window/bell_call.h"
#include "client/main_window/velmora_dialog.h"
#include "client/main_window/velmora_dialog_centre.h"
#include "client/messages/message_deletion.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/common/video_render_widget.h"
#include "client/common/window_messages.h"
#include "ui/option.h"

namespace tavrin {
namespace {

using namespace test_fixture;

class LiveViewTest : public VelmoraDialogTest {
 protected:
  void SignInWith(DeviceMap devices, const std::string& extraSettings = "") {
    fake_->devices = std::move(devices);
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n" + extraSettings);
    SignIn();
  }
  // A user's double click on the cid's tree item.
  void DoubleClick(const std::string& cid) {
    Select(cid);
    dialog_->SendNotify(Tree(), "itemdbclick", std::max(ItemIndex(cid), 0));
    testing::Pump();
  }
  int Calls(const std::string& call) const {
    const std::vector<std::string> calls = fake_->Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : fake_->Calls())
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }
  ui::Option* Option(const char* name) const { return dialog_->FindControl<ui::Option>(name); }
  void Event(int code, const std::string& payload = "") {
    dialog_->SendMessage(WM_SDK_EVENT, code, ui::LPARAM(payload.empty() ? nullptr : new std::string(payload)));
    testing::Pump();
  }
};

TEST_F(LiveViewTest, DoubleClicksAndCallsAreDebounced) {
  SignInWith(Devices({Device("100", 1, 1), Device("300", 1, 0)}));
  DoubleClick("Default");
  DoubleClick("300");  // offline
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 0u);

  clock_.AdvanceMs(2000);
  DoubleClick("100");
  DoubleClick("100");  // within 1000 ms: one call
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 1);
  EXPECT_EQ(dialog_->liveCid(), "100");
  EXPECT_TRUE(Option("btnPlay")->IsSelected());
  EXPECT_EQ(dialog_->FindControl("ratio")->GetText(), "0K/s 0KB");

  clock_.AdvanceMs(1100);  // the start (1000 ms) passes, the call (1500 ms) does not
  DoubleClick("100");
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 1);
  clock_.AdvanceMs(1100);
  DoubleClick("100");
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 2);
  EXPECT_GE(Calls("DisconnectCamera 100"), 1);  // each start ends the view before
}

// Switching device within the call debounce ends the view before at once;
// the new device's call is held back and placed once the debounce passes,
// unless the view is stopped meanwhile.
TEST_F(LiveViewTest, ACallHeldBackByTheDebounceIsPlacedOnceItPasses) {
  SignInWith(Devices({Device("100", 1, 1), Device("200", 1, 1)}));
  const auto timer = [&] { dialog_->SendMessage(ui::WM_TIMER, VelmoraDialog::kDeferredCallTimerId, 0); };
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  clock_.AdvanceMs(1100);
  DoubleClick("200");
  EXPECT_GE(Calls("DisconnectCamera 100"), 1);
  EXPECT_EQ(Calls("ConnectCamera 200 live"), 0);
  timer();
  EXPECT_EQ(Calls("ConnectCamera 200 live"), 0);  // 1100 of 1500 ms
  clock_.AdvanceMs(400);
  timer();
  EXPECT_EQ(Calls("ConnectCamera 200 live"), 1);
  EXPECT_EQ(dialog_->liveCid(), "200");
  timer();
  EXPECT_EQ(Calls("ConnectCamera 200 live"), 1);

  clock_.AdvanceMs(1100);
  DoubleClick("100");  // held back again
  Option("btnPlay")->Selected(false);  // and the view stopped
  testing::Pump();
  clock_.AdvanceMs(1000);
  timer();
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 1);
}

// What a message in the centre asks of the main window: a known device is
// selected or opened live; an unknown one changes nothing.
TEST_F(LiveViewTest, CentreActionsSelectAndOpenKnownDevicesOnly) {
  SignInWith(Devices({Device("100", 1, 1), Device("200", 1, 1)}));
  clock_.AdvanceMs(2000);
  const std::unique_ptr<CentreDeviceActions> actions = MakeCentreDeviceActions(*dialog_);
  EXPECT_FALSE(actions->OpenDeviceByCid("999"));
  EXPECT_FALSE(actions->SelectDeviceByCid(""));
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 0u);

  EXPECT_TRUE(actions->SelectDeviceByCid("200"));
  EXPECT_EQ(dialog_->GetCurrentCid(), "200");
  EXPECT_TRUE(actions->OpenDeviceByCid("200"));
  testing::Pump();
  EXPECT_EQ(Calls("ConnectCamera 200 live"), 1);
  EXPECT_EQ(dialog_->liveCid(), "200");

  actions->StopLiveView();
  testing::Pump();
  EXPECT_GE(Calls("DisconnectCamera 200"), 1);
}

TEST_F(LiveViewTest, PlayButtonStartsAndStopsTheSelectedDevice) {
  SignInWith(Devices({Device("100", 1, 1), Device("300", 1, 0)}));
  clock_.AdvanceMs(2000);
  auto* play = Option("btnPlay");
  Select("300");
  play->SetEnabled(true);
  play->Selected(true);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(105)});
  EXPECT_FALSE(play->IsSelected());
  EXPECT_FALSE(play->IsEnabled());

  Select("100");
  play->SetEnabled(true);
  play->Selected(true);
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 1);
  play->Selected(false);
  testing::Pump();  // the posted disconnection
  EXPECT_EQ(Calls("DisconnectCamera 100"), 1);
  EXPECT_EQ(dialog_->liveCid(), "");
  EXPECT_FALSE(dialog_->FindControl("btnCarema")->IsEnabled());
}

TEST_F(LiveViewTest, MediaButtonsStartOffAndALanguageChangeLeavesThemAsTheyWere) {
  SignInWith(Devices({Device("100", 1, 1)}));
  dialog_->ShowWindow(true, false);
  testing::Pump();
  for (const char* name : {"btnCarema", "btnVolume", "btnPhone"})
    EXPECT_FALSE(dialog_->FindControl(name)->IsEnabled()) << name;
  EXPECT_FALSE(Option("btnVolume")->LooksOn());
  EXPECT_FALSE(Option("btnPhone")->LooksOn());
  fake_->ClearCalls();
  QTest::mouseClick(Option("btnPhone"), Qt::LeftButton);
  testing::Pump();
  EXPECT_EQ(CallsStartingWith("SetAudio"), std::vector<std::string>{}) << "talk clicked with nothing playing";

  // During a live view with its sound on, a new language re-texts the
  // buttons and leaves their state alone.
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  Event(kSdkTransportReady);
  Event(kSdkNotifyResolution);
  Option("btnVolume")->Selected(false);
  ASSERT_TRUE(Option("btnVolume")->LooksOn());
  const auto state = [&] {
    std::vector<bool> s;
    for (const char* name : {"btnCarema", "btnVolume", "btnPhone"}) s.push_back(dialog_->FindControl(name)->IsEnabled());
    s.push_back(Option("btnVolume")->IsSelected());
    s.push_back(Option("btnPhone")->IsSelected());
    return s;
  };
  const std::vector<bool> before = state();
  ui::SetUILanguage(ui::kLangSpanish);
  dialog_->mainPort().SetLanguage("sp", ui::kLangSpanish);
  dialog_->mainPort().InitControls();
  EXPECT_EQ(state(), before);
  EXPECT_EQ(Option("btnVolume")->GetText(), ui::LoadString(132, ui::kLangSpanish));
  ui::SetUILanguage(ui::kLangEnglish);
}

// A snapshot into a folder that cannot be made or written is told in a box
// naming the folder, and logged; so is a last frame that cannot be kept.
TEST_F(LiveViewTest, ASnapshotThatCannotBeWrittenIsToldAndLogged) {
  fakeOwner_ = std::make_unique<SnapShotFake>();
  fake_ = fakeOwner_.get();
  WriteFileBytes(dir_.File("not a folder"), "");
  const std::string folder = dir_.File("not a folder") + "/snapshot/";  // beneath a file: even root cannot
  SignInWith(Devices({Device("100", 1, 1)}), "picpath=" + folder + "\r\n");
  ASSERT_EQ(dialog_->settings().picPath, folder);
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  Event(kSdkTransportReady);
  ASSERT_TRUE(dialog_->FindControl("btnCarema")->IsEnabled());
  boxes_.Clear();
  dialog_->SendNotify(dialog_->FindControl("btnCarema"), "click");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(365) + "\n" + folder});
  EXPECT_TRUE(Logged("picture not saved: cannot write into " + folder));
  Option("btnPlay")->Selected(false);
  testing::Pump();
  EXPECT_TRUE(Logged("last frame not saved: cannot write into " + folder));
}

TEST_F(LiveViewTest, StartSoundFollowsTheDeviceOs) {
  DeviceInfo chime = Device("600", 1, 1);
  chime.os = 6;
  SignInWith(Devices({Device("100", 1, 1), chime}));
  clock_.AdvanceMs(2000);
  DoubleClick("600");
  EXPECT_FALSE(Option("btnVolume")->IsSelected());  // os 6 starts with sound
  EXPECT_TRUE(Option("btnPhone")->IsSelected());
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  EXPECT_TRUE(Option("btnVolume")->IsSelected());  // others start muted

  // Switched straight from a view with its sound on, the os-6 device is
  // still asked to switch its own on.
  Option("btnVolume")->Selected(false);
  clock_.AdvanceMs(2000);
  fake_->ClearCalls();
  DoubleClick("600");
  EXPECT_FALSE(Option("btnVolume")->IsSelected());
  const std::vector<std::string> audio = CallsStartingWith("SetAudio 0");
  EXPECT_NE(std::find(audio.begin(), audio.end(), "SetAudio 011"), audio.end()) << ::testing::PrintToString(audio);
}

TEST_F(LiveViewTest, AnOs6ViewGetsItsSpeakerWhicheverOfPictureAndTransportComesFirst) {
  DeviceInfo chimeA = Device("600", 1, 1), chimeB = Device("601", 1, 1);
  chimeA.os = chimeB.os = 6;
  SignInWith(Devices({chimeA, chimeB}));
  struct Case {
    const char* order;
    const char* cid;
    std::vector<int> events;
  } cases[] = {
      {"transport first", "600", {kSdkTransportReady, kSdkNotifyResolution}},
      {"picture first", "601", {kSdkNotifyResolution, kSdkTransportReady}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    clock_.AdvanceMs(2000);
    DoubleClick(c.cid);
    ASSERT_EQ(dialog_->liveCid(), c.cid);
    EXPECT_FALSE(Option("btnVolume")->IsSelected());
    fake_->ClearCalls();
    for (int event : c.events) Event(event);
    const std::vector<std::string> audio = CallsStartingWith("SetAudio 10");
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.back(), "SetAudio 101") << ::testing::PrintToString(audio);
  }
}

TEST_F(LiveViewTest, AClickedDeviceShowsItsLastFrameWhileNothingIsLive) {
  SignInWith(Devices({Device("100", 1, 1), Device("200", 1, 1)}));
  const std::string path = CidPath(dialog_->settings().picPath, "200", ".png");
  QImage frame(4, 4, QImage::Format_RGB32);
  frame.fill(Qt::red);
  ASSERT_TRUE(frame.save(QString::fromStdString(path)));
  Select("200");
  dialog_->SendNotify(Tree(), "itemclick", ItemIndex("200"));
  EXPECT_EQ(dialog_->FindControl("video")->GetBkImage(), path);
}

TEST_F(LiveViewTest, TheHistoryListEndsRollPlay) {
  SignInWith(Devices({Device("100", 1, 1, true), Device("200", 1, 1)}), "rollplay=1\r\nrollplayinterval=10\r\n");
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  ASSERT_TRUE(dialog_->rollplaying());
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  dialog_->PostMessage(WM_SHOW_HISTORY, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return history->IsVisible(); }));
  const int64_t nine = history::ToUnix({2016, 12, 14, 9, 0, 0});
  Deliver([nine](QztCallback* cb) { cb->OnUpdateHistoryVideoList({{nine, 600}}); });
  EXPECT_FALSE(dialog_->rollplaying());
  // Roll-play's next step places no live call over the history.
  fake_->ClearCalls();
  clock_.AdvanceMs(20000);
  dialog_->SendMessage(ui::WM_TIMER, VelmoraDialog::kRollplayTimerId, 0);
  testing::Pump();
  EXPECT_EQ(CallsStartingWith("ConnectCamera"), std::vector<std::string>{});
  history->Close(1);
  PumpUntil([&] { return !history->HasWindow(); });
}

// A ring over a live view ends the view as releasing Play does: the call
// ends, Play is released, Snapshot, Sound and Talk are off and disabled and
// the rate is hidden, so after Refuse a click on Talk asks the camera for
// nothing.
TEST_F(LiveViewTest, ARingOverALiveViewEndsItAsReleasingPlayDoes) {
  SignInWith(Devices({Device("300", 1, 1), Device("D1", 4, 1)}));
  dialog_->ShowWindow(true, false);
  clock_.AdvanceMs(2000);
  DoubleClick("300");
  Event(kSdkTransportReady);
  Event(kSdkNotifyResolution);
  dialog_->SendMessage(WM_RTCP_STATS, 12, 53300);
  ui::Control* rate = dialog_->FindControl("ratio");
  ASSERT_TRUE(rate->IsVisible());
  ASSERT_TRUE(Option("btnPhone")->IsEnabled());
  fake_->ClearCalls();

  Ring("D1");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  BellCall& bell = *dialog_->bellCall();
  bell.SendNotify(bell.FindControl("btnCancel"), "click");
  ASSERT_TRUE(PumpUntil([&] { return !bell.IsWindowAlive(); }));

  EXPECT_EQ(Calls("DisconnectCamera 300"), 1);
  EXPECT_EQ(dialog_->liveCid(), "");
  EXPECT_FALSE(Option("btnPlay")->IsSelected());
  for (const char* name : {"btnCarema", "btnVolume", "btnPhone"})
    EXPECT_FALSE(dialog_->FindControl(name)->IsEnabled()) << name;
  EXPECT_FALSE(rate->IsVisible());
  QTest::mouseClick(Option("btnPhone"), Qt::LeftButton);
  testing::Pump();
  EXPECT_EQ(CallsStartingWith("SetAudio"), std::vector<std::string>{}) << "talk asked of a camera with no call";
}

TEST_F(LiveViewTest, CallEventsByCause) {
  struct Case {
    int code;
    std::string payload;
    std::vector<std::string> boxes;
    std::string log;
  };
  const std::vector<Case> cases = {
      {kSdkRecvDisconnect, "100,102", {ui::LoadString(107)}, ""},
      {kSdkRecvDisconnect, "100,5", {}, ""},
      {kSdkTransportFailed, "100,101", {ui::LoadString(106)}, "TRANSPORT_FAILED: 101"},
      {kSdkTransportFailed, "100", {}, "Socket create  FAILED"},
  };
  SignInWith(Devices({Device("100", 1, 1)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " code " + std::to_string(c.code));
    clock_.AdvanceMs(2000);
    DoubleClick("100");
    ASSERT_EQ(dialog_->liveCid(), "100");
    dialog_->FindControl("btnCarema")->SetEnabled(true);
    boxes_.Clear();
    const int disconnects = Calls("DisconnectCamera 100");
    Event(c.code, c.payload);
    EXPECT_EQ(boxes_.Texts(), c.boxes);
    if (!c.log.empty()) {
      EXPECT_TRUE(Logged(c.log));
    }
    EXPECT_GT(Calls("DisconnectCamera 100"), disconnects);
    EXPECT_FALSE(dialog_->FindControl("btnCarema")->IsEnabled());
    EXPECT_FALSE(Option("btnPlay")->IsSelected());
    EXPECT_EQ(dialog_->liveCid(), "");
    EXPECT_EQ(dialog_->FindControl("video")->GetBkImage().find("online_bg") != std::string::npos, true);
  }
}

TEST_F(LiveViewTest, TransportReadyBindsTheSelectedDeviceWithAKeptCallId) {
  DeviceInfo chime = Device("600", 1, 1);
  chime.os = 6;
  SignInWith(Devices({Device("100", 1, 1), chime}));
  Tree()->SelectItem(-1, false, false);
  Event(kSdkTransportReady);
  EXPECT_EQ(CallsStartingWith("StartRenderRemoteView").size(), 0u);  // no selected item

  clock_.AdvanceMs(2000);
  DoubleClick("600");
  Event(kSdkTransportReady);
  const int id = dialog_->CallIdOf("600");
  EXPECT_NE(id, 0);
  Event(kSdkTransportReady);
  EXPECT_EQ(dialog_->CallIdOf("600"), id);
  EXPECT_EQ(CallsStartingWith("StartRenderRemoteView").size(), 2u);
  EXPECT_TRUE(dialog_->FindControl("btnCarema")->IsEnabled());

  // The first picture: the video shows, with the speaker of an os-6 device.
  fake_->ClearCalls();
  Event(kSdkNotifyResolution);
  EXPECT_FALSE(dialog_->videoWidget()->isHidden());
  EXPECT_EQ(CallsStartingWith("SetAudio"), (std::vector<std::string>{"SetAudio 101", "SetAudio 101"}));
  fake_->ClearCalls();
  Event(kSdkNotifyResolution);  // the speaker flag was used up
  EXPECT_EQ(CallsStartingWith("SetAudio"), (std::vector<std::string>{"SetAudio 100", "SetAudio 100"}));

  // A new device list forgets the drawn ids.
  Deliver([devices = fake_->devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
  EXPECT_EQ(dialog_->CallIdOf("600"), 0);
}

TEST_F(LiveViewTest, RollPlayMovesToTheNextOnlineCallableDevice) {
  struct Case {
    const char* name;
    DeviceMap devices;
    std::string live;
    std::string next;  // "" for no call
  };
  const std::vector<Case> cases = {
      {"C live goes to A", Devices({Device("A", 1, 1), Device("B", 1, 1), Device("C", 1, 1)}), "C", "A"},
      {"one live device", Devices({Device("A", 1, 1), Device("B", 1, 0)}), "A", ""},
      {"the next is type 0", Devices({Device("A", 1, 1), Device("B", 0, 1)}), "A", ""},
  };
  SignInWith(Devices({Device("A", 1, 1)}), "rollplay=1\r\nrollplayinterval=10\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver([devices = c.devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
    clock_.AdvanceMs(2000);
    DoubleClick(c.live);
    ASSERT_EQ(dialog_->liveCid(), c.live);
    ASSERT_TRUE(dialog_->rollplaying());
    fake_->ClearCalls();
    clock_.AdvanceMs(2000);
    dialog_->SendMessage(ui::WM_TIMER, VelmoraDialog::kRollplayTimerId, 0);
    testing::Pump();
    const std::vector<std::string> calls = CallsStartingWith("ConnectCamera");
    if (c.next.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(dialog_->liveCid(), c.live);
    } else {
      EXPECT_EQ(calls, std::vector<std::string>{"ConnectCamera " + c.next + " live"});
      EXPECT_EQ(dialog_->liveCid(), c.next);
    }
  }
  // Stopping the view with the play button pauses the cycle.
  Option("btnPlay")->Selected(false);
  EXPECT_FALSE(dialog_->rollplaying());
}

TEST_F(LiveViewTest, StallWatchdogCallsAgainTwiceThenShowsTheBoxOnTheUiThread) {
  SignInWith(Devices({Device("100", 1, 1)}));
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  RtcpStats stats;  // received bytes stay 0: the video stalls
  for (int episode = 0; episode < 3; ++episode) {
    clock_.AdvanceMs(2000);
    for (int i = 0; i < 9; ++i) fake_->Deliver([stats](QztCallback* cb) { cb->OnNotifyRtcp(stats); });
    Settle();
  }
  EXPECT_EQ(Calls("ConnectCamera 100 live"), 3);  // the first call and two retries
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(106)});
}

TEST_F(LiveViewTest, AViewResumesAfterTheConnectionCameBack) {
  SignInWith(Devices({Device("100", 1, 1), Device("200", 1, 1)}));
  clock_.AdvanceMs(2000);
  DoubleClick("200");
  ASSERT_EQ(dialog_->liveCid(), "200");
  fake_->ClearCalls();
  Deliver([](QztCallback* cb) { cb->OnServerDisconnected(); });
  AdvanceAndTick(6000);
  ASSERT_TRUE(PumpUntil([&] { return Calls("ConnectCamera 200 live") == 1; }));
  EXPECT_EQ(dialog_->liveCid(), "200");
  EXPECT_EQ(CallsStartingWith("ConnectCamera").size(), 1u);
}

TEST_F(LiveViewTest, StoppingSavesTheLastFrameAndShowsItAsTheCover) {
  auto fake = std::make_unique<SnapShotFake>();
  fakeOwner_ = std::move(fake);
  fake_ = fakeOwner_.get();
  SignInWith(Devices({Device("100", 1, 1)}));
  clock_.AdvanceMs(2000);
  DoubleClick("100");
  Option("btnPlay")->Selected(false);
  testing::Pump();
  const std::string path = dialog_->settings().picPath + "100.png";
  ASSERT_TRUE(std::filesystem::exists(path));
  QImage image(QString::fromStdString(path));
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(255, 0, 0));  // upright
  EXPECT_EQ(dialog_->FindControl("video")->GetBkImage(), path);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

class MessageSlotsTest : public LiveViewTest {
 protected:
  void SetUp() override {
    LiveViewTest::SetUp();
    openDatabase_ = true;
  }
  std::string Rows() const { return testing::MsgRows(dir_.File("Client.db")); }
};

// Message pages are stored on the storage worker, never on the window's
// thread: a page is a transaction with its disk sync. The window still
// names the device from the page.
TEST_F(MessageSlotsTest, MessagesAreStoredOffTheWindowsThread) {
  std::mutex lock;
  std::vector<std::thread::id> storedOn;
  std::vector<std::string> users;
  storeMessages_ = [&](const std::list<MsgInfoRecord>& records) {
    std::lock_guard<std::mutex> hold(lock);
    storedOn.push_back(std::this_thread::get_id());
    users.push_back(records.front().UserName);
    return 0;
  };
  SignInWith(Devices({Device("100", 1, 1)}));
  PushMessage message;
  message.cid = "100";
  message.userName = "Porch";
  message.time = 1700000000;
  message.pushType = 1;
  Deliver([message](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {message}); });
  PushMessage system;
  system.cid = "system";
  system.time = 1700000005;
  system.pushType = -1;
  Deliver([system](QztCallback* cb) { cb->OnUpdateSysMessage({system}); });
  EXPECT_EQ(dialog_->GetDeviceName("100"), "Porch");
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(storedOn.size(), 2u);
  for (const std::thread::id& id : storedOn) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(users, (std::vector<std::string>{"user@host.com", ""}));  // system rows belong to no account
}

// The server may answer a page asked before a deletion with the rows being
// deleted, and the answer is stored after the window deleted them: the answer must not bring them back. A page asked after the
// deletion is stored whole, with a message new since then.
TEST_F(MessageSlotsTest, AnAnswerAskedBeforeADeletionBringsNoDeletedRowBack) {
  SignInWith(Devices({Device("100", 1, 1)}));
  auto page = [](std::initializer_list<int64_t> times) {
    std::vector<PushMessage> messages;
    for (int64_t time : times) {
      PushMessage message;
      message.cid = "100";
      message.time = time;
      message.pushType = 1;
      messages.push_back(message);
    }
    return messages;
  };
  const LocalDayRange day = LocalDayOf(1700000000);
  const int64_t one = day.start + 100, two = day.start + 200, dayBefore = day.start - 100;
  Deliver([m = page({one, two, dayBefore})](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", m); });
  const std::string row = "user@host.com/1/100/";
  ASSERT_EQ(Rows(), row + std::to_string(dayBefore) + " " + row + std::to_string(one) + " " + row + std::to_string(two));

  // Older pages are asked; the user deletes a message, then its day, while
  // the answers (made before the server deleted anything) are on their way.
  dialog_->SendMessage(WM_QUERY_MSGS, 0xFFFFFFFFu, 0);
  dialog_->SendMessage(WM_QUERY_MSGS, static_cast<uint32_t>(two), 0);
  dialog_->WaitForRequests();
  MessageDeletion deletion(*dialog_->messageWork(), "user@host.com", &dialog_->messageLedger());
  deletion.DeleteMessagesAt("100", two);
  dialog_->WaitForStorage();
  Deliver([m = page({one, two, dayBefore})](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", m); });
  EXPECT_EQ(Rows(), row + std::to_string(dayBefore) + " " + row + std::to_string(one));
  deletion.DeleteDay({"100"}, day);
  dialog_->WaitForStorage();
  Deliver([m = page({one, two, dayBefore})](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", m); });
  EXPECT_EQ(Rows(), row + std::to_string(dayBefore));

  // Asked after the deletions: a message of that day new since then is kept.
  dialog_->SendMessage(WM_QUERY_MSGS, 0xFFFFFFFFu, 0);
  dialog_->WaitForRequests();
  const int64_t later = day.start + 300;
  Deliver([m = page({later, dayBefore})](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", m); });
  EXPECT_EQ(Rows(), row + std::to_string(dayBefore) + " " + row + std::to_string(later));
}

TEST_F(MessageSlotsTest, MessagesAreStoredNamedDeletedAndSynced) {
  SignInWith(Devices({Device("100", 1, 1), Device("200", 1, 1, false, true)}));
  PushMessage message;
  message.cid = "100";
  message.userName = "Porch";  // the device's name in the record
  message.text1 = "Motion detected";
  message.time = 1700000000;
  message.pushType = 1;
  Deliver([message](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {message}); });
  dialog_->WaitForWorkers();
  EXPECT_EQ(Rows(), "user@host.com/1/100/1700000000");
  EXPECT_EQ(dialog_->GetDeviceName("100"), "Porch");

  PushMessage system;
  system.cid = "system";
  system.time = 1700000005;
  system.pushType = -1;
  system.pictures = {"Maintenance"};
  Deliver([system](QztCallback* cb) { cb->OnUpdateSysMessage({system}); });
  EXPECT_EQ(Rows(), "user@host.com/1/100/1700000000 /0/system/1700000005");

  // Summaries: messages of restricted devices are not asked for, and a
  // device with many summaries is asked once.
  MessageSummary a, b;
  a.cid = "100";
  a.deviceType = 1;
  a.time = 1700000100;
  b.cid = "200";
  b.deviceType = 1;
  b.time = 1700000100;
  fake_->ClearCalls();
  MessageSummary later = a;
  later.time = 1700000200;
  Deliver([a, b, later](QztCallback* cb) { cb->OnUpdateMessage({a, later, b, a}); });
  EXPECT_EQ(CallsStartingWith("GetMsgsByTime"), std::vector<std::string>{"GetMsgsByTime 100 0"});
  EXPECT_EQ(Calls("GetSysMsgs"), 1);

  // A local deletion is reported with the next device list; the row goes
  // once its request is sent.
  ASSERT_EQ(DB::GetInstance()->MarkMsgInfoDeleted("user@host.com", "100"), 0);
  fake_->ClearCalls();
  Deliver([devices = fake_->devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
  dialog_->WaitForWorkers();
  EXPECT_EQ(Calls("DelMsgByCid 100 1700000000"), 1);
  EXPECT_EQ(Rows(), "/0/system/1700000005");

  // Doorbell callers become rows of their own.
  DoorBellCallerInfo caller;
  caller.cid = "100";
  caller.time = 1700000200;
  Deliver([caller](QztCallback* cb) { cb->OnUpdateCallerInfos({caller}); });
  EXPECT_EQ(Rows(), "/0/system/1700000005 user@host.com/2/100/1700000200");
}

}  // namespace
}  // namespace tavrin
