// The main window with a fake SDK that calls back from its own thread, a
// fake clock and recorded boxes: the sign-in flow, the SDK events by state,
// the callback slots, the device tree rebuilds, reconnection and release.
#include "client/main_window/velmora_dialog.h"
#include "client/history/history_dialog.h"
#include "client/history/history_lan_downloads.h"
#include "client/main_window/bell_call.h"
#include "client/history/my_slider.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/scripted_download_receiver.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include "base/fake_clock.h"
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/testing/fake_qzt_api.h"
#include "client/testing/test_temp_dir.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"
#include "ui/edit.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"
#include "ui/window_input_test_support.h"

namespace tavrin {
namespace {

using namespace test_fixture;

TEST_F(VelmoraDialogTest, SignInConnectsLogsInSavesSettingsAndShowsTheTree) {
  SignIn();
  const std::vector<std::string> calls = fake_->Calls();
  auto index = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(index("SetCallback"), index("Connect 127.0.0.1:443"));
  EXPECT_LT(index("Connect 127.0.0.1:443"), index("CheckVersion 1.4.0.7"));
  EXPECT_LT(index("CheckVersion 1.4.0.7"), index("UserLogin user@host.com secret1 1.4.0.7"));
  EXPECT_LT(index("UserLogin user@host.com secret1 1.4.0.7"), index("RefreshDevList"));
  EXPECT_LT(index("RefreshDevList"), index("SetAudio 100"));
  EXPECT_LT(index("SetAudio 100"), index("GetMsgContents"));
  EXPECT_LT(index("GetMsgContents"), long(calls.size()));

  EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"Default", "100", "200", Offline("300")}));
  EXPECT_FALSE(Item("300")->enabled);
  EXPECT_TRUE(Item("100")->enabled);
  EXPECT_EQ(dialog_->GetCurrentCid(), "100");
  EXPECT_FALSE(dialog_->loginDialog()->IsWindowAlive());
  EXPECT_TRUE(dialog_->FindControl("btnPlay")->IsEnabled());

  // The settings after a sign-in, as the file holds them.
  const std::string folder = dir_.path();
  EXPECT_EQ(ReadFileBytes(dir_.File("opt.ini")),
            "appversion=1.4.0.7\r\nautologin=0\r\nautorun=0\r\ncamera=0\r\nlanguage=en\r\npass=\r\n"
            "picpath=" + folder + "/snapshot/\r\nrollplay=0\r\nrollplayinterval=30\r\nsave_password=0\r\n"
            "server_addr=127.0.0.1\r\nserver_port=443\r\nuser=user@host.com\r\n"
            "videopath=" + folder + "/video/\r\n");
}

// The main window is laid out for one size: it takes no other.
TEST_F(VelmoraDialogTest, MainWindowHasOneFixedSize) {
  SignIn();
  QWidget* host = dialog_->GetHostWidget();
  const QSize drawn = host->size();
  EXPECT_EQ(drawn, QSize(900, 550));
  EXPECT_EQ(host->minimumSize(), drawn);
  EXPECT_EQ(host->maximumSize(), drawn);
  host->resize(1920, 1080);
  EXPECT_EQ(host->size(), drawn);
}

TEST_F(VelmoraDialogTest, ClosingTheSignInEndsTheRunAndReleasesTheSdk) {
  CreateWith([](LoginDialog& login) { login.Close(2); });
  EXPECT_TRUE(dialog_->quitRequested());
  EXPECT_TRUE(fake_->released());
  EXPECT_EQ(fake_->Count("Connect"), 0);
}

TEST_F(VelmoraDialogTest, FirstConnectionLostShowsBox179AndReenablesSignIn) {
  fake_->connectSucceeds = false;
  bool buttonEnabled = false;
  CreateWith([&](LoginDialog& login) {
    TypeAndSignIn(login);
    PumpUntil([&] { return !boxes_.Texts().empty(); });
    testing::Pump();
    buttonEnabled = login.FindControl("btnLogin")->IsEnabled();
    login.Close(2);
  });
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(179)});
  EXPECT_TRUE(buttonEnabled);
  EXPECT_EQ(fake_->Count("UserLogin"), 0);
}

TEST_F(VelmoraDialogTest, ServerEventsByState) {
  SignIn();
  fake_->ClearCalls();

  // Connected again with the version known: only the login, no version check.
  dialog_->PostMessage(WM_VERSION_INFO, ui::WPARAM(new VersionInfo{0, "2.0", "http://127.0.0.1/u", ""}), 0,
                       ui::DeleteWParam<VersionInfo>);
  Deliver([](QztCallback* c) { c->OnServerConnected(); });
  EXPECT_EQ(fake_->Count("CheckVersion"), 0);
  EXPECT_EQ(fake_->Count("UserLogin"), 1);

  // Result 11 changes nothing; result 7 shows box 179.
  fake_->answerLogin = false;
  for (int result : {11, 7}) {
    boxes_.Clear();
    fake_->SetResult("UserLogin", result);
    Deliver([](QztCallback* c) { c->OnServerConnected(); });
    EXPECT_EQ(boxes_.Texts().size(), result == 7 ? 1u : 0u) << result;
  }

  // A device calling back is answered.
  Deliver([](QztCallback* c) { c->OnRecvCall("100,local-7"); });
  EXPECT_EQ(fake_->Count("AnswerCall 100,local-7"), 1);

  // After a sign-in every lost connection gives one attempt: the first 5 s
  // later, a second loss in a row 10 s after it.
  fake_->ClearCalls();
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  AdvanceAndTick(2000);
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  AdvanceAndTick(2999);
  EXPECT_EQ(fake_->Count("Connect"), 0);
  AdvanceAndTick(1);
  EXPECT_EQ(fake_->Count("Connect 127.0.0.1:443"), 1);
  AdvanceAndTick(6999);
  EXPECT_EQ(fake_->Count("Connect 127.0.0.1:443"), 1);
  AdvanceAndTick(1);
  EXPECT_EQ(fake_->Count("Connect 127.0.0.1:443"), 2);
  EXPECT_TRUE(dialog_->reconnects().empty());
}

// Losses of the connection in a row back off, 5 s doubling up to 5 min; a
// sign-in whose connection lasts a minute starts again at 5 s.
TEST(ReconnectTimersTest, LossesInARowBackOff) {
  const struct {
    int losses;
    int64_t delayMs;
  } schedule[] = {{1, 5000},   {2, 10000},  {3, 20000},  {4, 40000},     {5, 80000},
                  {6, 160000}, {7, 300000}, {8, 300000}, {100, 300000}, {5000, 300000}};
  for (const auto& row : schedule) EXPECT_EQ(ReconnectTimers::DelayAfter(row.losses), row.delayMs) << row.losses;

  const struct {
    const char* name;
    int64_t upMs;  // signed in for this long before the next loss; -1: no sign-in
    int64_t nextDelayMs;
  } runs[] = {
      {"no sign-in between the losses", -1, 40000},
      {"signed in, lost within the minute", ReconnectTimers::kStableMs - 1, 40000},
      {"signed in for a minute", ReconnectTimers::kStableMs, 5000},
  };
  for (const auto& run : runs) {
    ReconnectTimers timers;
    int64_t now = 0;
    for (int64_t delay : {5000, 10000, 20000}) {
      EXPECT_EQ(timers.Schedule(now), delay) << run.name;
      now += delay;
      EXPECT_EQ(timers.TakeDue(now), 1) << run.name;
    }
    if (run.upMs >= 0) {
      timers.SignedIn(now);
      now += run.upMs;
    }
    EXPECT_EQ(timers.Schedule(now), run.nextDelayMs) << run.name;
    EXPECT_EQ(timers.NextInMs(now), run.nextDelayMs) << run.name;
  }
  // A sign-out starts again too.
  ReconnectTimers timers;
  timers.Schedule(0);
  timers.Schedule(1);
  timers.CancelAll();
  EXPECT_FALSE(timers.NextInMs(2).has_value());
  EXPECT_EQ(timers.Schedule(2), 5000);
}

// A server that cannot be reached, or drops every connection right after the
// sign-in, is asked ever less often, and the caption bar says so with the
// time to the next try; a sign-in clears it.
TEST_F(VelmoraDialogTest, RepeatedLossesBackOffAndTheUserSeesIt) {
  SignIn();
  ui::Control* label = dialog_->FindControl("labelConnection");
  ASSERT_NE(label, nullptr);
  const std::string nextTry = ui::LoadString(359);
  fake_->ClearCalls();
  fake_->connectSucceeds = false;
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  EXPECT_EQ(label->GetText(), "") << "one loss is routine";
  // Each failed attempt is the next loss in a row.
  int attempts = 0;
  for (int64_t delay : {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}) {
    AdvanceAndTick(delay - 1);
    ASSERT_EQ(fake_->Count("Connect"), attempts) << "before the try due " << delay << " ms after the loss";
    AdvanceAndTick(1);
    ASSERT_EQ(fake_->Count("Connect"), ++attempts) << "the try due " << delay << " ms after the loss";
    Settle();
  }
  EXPECT_EQ(label->GetText(), nextTry + " 300 s");
  AdvanceAndTick(120000);
  EXPECT_EQ(label->GetText(), nextTry + " 180 s");
  EXPECT_TRUE(Logged("server connection lost 9 times in a row, next try in 300 s"));

  // The server is back: the sign-in clears the text.
  fake_->connectSucceeds = true;
  AdvanceAndTick(180000);
  Settle();
  ASSERT_TRUE(PumpUntil([&] { return dialog_->loggedIn() && label->GetText().empty(); }));
  // Lost again within the minute: still backing off, and said at once.
  clock_.AdvanceMs(30000);
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  EXPECT_EQ(label->GetText(), nextTry + " 300 s");
  AdvanceAndTick(300000);
  Settle();
  ASSERT_TRUE(PumpUntil([&] { return label->GetText().empty(); }));
  // A connection that lasted a minute: the next loss is routine again.
  clock_.AdvanceMs(ReconnectTimers::kStableMs);
  fake_->ClearCalls();
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  EXPECT_EQ(label->GetText(), "");
  AdvanceAndTick(5000);
  EXPECT_EQ(fake_->Count("Connect"), 1);
}

TEST_F(VelmoraDialogTest, LogoutReasonsShowTheirBoxAndSignOut) {
  const struct {
    int reason;
    int boxId;  // 0: none
    bool signsOut;
  } cases[] = {{14, 277, true}, {12, 274, true}, {13, 274, true}, {7, 0, true}, {0, 0, false}};
  for (const auto& c : cases) {
    SignIn();
    boxes_.Clear();
    bool loginShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      LoginDialog* login = dialog_->loginDialog();
      if (!login->IsWindowAlive() || loginShown) return;
      loginShown = true;
      clock_.AdvanceMs(2000);
      TypeAndSignIn(*login);  // signs in again
    });
    poll.start(10);
    Deliver([&](QztCallback* cb) { cb->OnLogoutByServer(c.reason); });
    PumpUntil([&] { return !c.signsOut || (loginShown && dialog_->loggedIn()); }, 3000);
    poll.stop();
    EXPECT_EQ(loginShown, c.signsOut) << c.reason;
    EXPECT_EQ(boxes_.Texts(), c.boxId ? std::vector<std::string>{ui::LoadString(c.boxId)}
                                      : std::vector<std::string>{})
        << c.reason;
    EXPECT_TRUE(dialog_->loggedIn()) << c.reason;
    EXPECT_FALSE(dialog_->signingOut()) << c.reason;
    dialog_.reset();
    fakeOwner_ = std::make_unique<FakeQztApi>();
    fake_ = fakeOwner_.get();
    fake_->devices = Devices({Device("100", 1, 1, true)});
  }
}

TEST_F(VelmoraDialogTest, MustReLoginExplainsThenSignsOut) {
  SignIn();
  boxes_.Clear();
  bool loginShown = false;
  size_t boxesWhenShown = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    LoginDialog* login = dialog_->loginDialog();
    if (!login->IsWindowAlive() || loginShown) return;
    loginShown = true;
    boxesWhenShown = boxes_.Texts().size();
    clock_.AdvanceMs(2000);
    TypeAndSignIn(*login);
  });
  poll.start(10);
  Deliver([](QztCallback* cb) { cb->OnMustReLogin(); });
  ASSERT_TRUE(PumpUntil([&] { return loginShown && dialog_->loggedIn(); }));
  poll.stop();
  EXPECT_EQ(boxesWhenShown, 1u);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(339)});
}

TEST_F(VelmoraDialogTest, LogoutDuringTheFirstSignInStillLetsLaterDisconnectionsReconnect) {
  CreateWith([&](LoginDialog& login) {
    fake_->Deliver([](QztCallback* c) { c->OnLogoutByServer(7); });
    PumpUntil([&] { return dialog_->signingOut(); });
    clock_.AdvanceMs(2000);
    TypeAndSignIn(login);
  });
  ASSERT_TRUE(dialog_->loggedIn());
  EXPECT_FALSE(dialog_->signingOut());
  fake_->ClearCalls();
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  AdvanceAndTick(5000);
  EXPECT_EQ(fake_->Count("Connect"), 1);
}

TEST_F(VelmoraDialogTest, DisconnectJustBeforeReleaseConnectsNothing) {
  SignIn();
  fake_->ClearCalls();
  Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  ASSERT_FALSE(dialog_->reconnects().empty());
  dialog_.reset();
  clock_.AdvanceMs(10000);
  testing::Pump();
  EXPECT_TRUE(fake_->released());
  EXPECT_EQ(fake_->Count("Connect"), 0);
  EXPECT_EQ(fake_->callsAfterRelease(), 0);
}

TEST_F(VelmoraDialogTest, LoginResultEightRetriesAndElevenShowsTheTreeWithoutWritingSettings) {
  SignIn();
  const std::string before = ReadFileBytes(dir_.File("opt.ini"));
  fake_->ClearCalls();
  fake_->SetResult("UserLogin", 11);
  Deliver([](QztCallback* c) { c->OnLoginResult(8, ""); });
  EXPECT_EQ(fake_->Count("UserLogin"), 1);
  EXPECT_EQ(fake_->Count("RefreshDevList"), 0);
  EXPECT_TRUE(dialog_->FindControl("treeScene")->IsVisible());
  EXPECT_TRUE(Logged("User has logged in already."));
  EXPECT_EQ(ReadFileBytes(dir_.File("opt.ini")), before);
  // Code 9 and an unknown code: their boxes, nothing sent.
  for (int code : {9, 42}) {
    boxes_.Clear();
    Deliver([code](QztCallback* c) { c->OnLoginResult(code, ""); });
    const std::string expect = code == 9 ? ui::LoadString(103) : ui::LoadString(181) + ":42";
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{expect});
  }
}

TEST_F(VelmoraDialogTest, DeviceSlotsUpdateKnownDevicesOnly) {
  SignIn();
  // SD-card states.
  const struct {
    const char* cid;
    int state;
    int error;
    bool sdAfter;
  } sd[] = {{"100", 0, 0, false}, {"100", 1, 0, true}, {"100", 1, 5, false}, {"100", 1, 0, true},
            {"100", 2, 0, true},  {"200", 1, 0, false}, {"300", 1, 0, true}};
  for (const auto& c : sd) {
    Deliver([c](QztCallback* cb) { cb->OnSdcardStatus(c.cid, c.state, c.error, 0); });
    EXPECT_EQ(Status(c.cid).hasSdcard, c.sdAfter) << c.cid << " " << c.state << " " << c.error;
  }
  Deliver([](QztCallback* cb) { cb->OnSdcardStatus("999", 1, 0, 0); });
  EXPECT_EQ(Status("999").netType, -100);

  // Network types: outside 0..6 stored and shown as off-line.
  const struct {
    int netType;
    int stored;
    bool enabled;
  } net[] = {{9, 0, false}, {4, 4, true}, {-1, 0, false}, {3, 3, false}, {1, 1, true}};
  for (const auto& c : net) {
    DeviceStatus status = Device("100", 1, c.netType, true).status;
    Deliver([status](QztCallback* cb) { cb->OnUpdateDevStatus(status); });
    EXPECT_EQ(Status("100").netType, c.stored) << c.netType;
    EXPECT_EQ(Item("100")->enabled, c.enabled) << c.netType;
    EXPECT_EQ(Item("100")->text, c.enabled ? "100" : Offline("100")) << c.netType;
  }
  // A restricted device keeps its flag and never shows an SD card.
  DeviceStatus unrestricted = Device("200", 1, 1, true, false).status;
  Deliver([unrestricted](QztCallback* cb) { cb->OnUpdateDevStatus(unrestricted); });
  EXPECT_TRUE(Status("200").hasText);
  EXPECT_FALSE(Status("200").hasSdcard);

  DeviceStatus unknown = Device("999", 1, 1).status;
  Deliver([unknown](QztCallback* cb) { cb->OnUpdateDevStatus(unknown); });
  EXPECT_TRUE(Logged("No Device Finded: 999"));
  CameraSettings settings;
  settings.cid = "999";
  Deliver([settings](QztCallback* cb) { cb->OnUpdateCameraSettings(settings); });
  EXPECT_TRUE(Logged("OnUpdateCameraSettings::999 not found"));
  EXPECT_EQ(TreeTexts().size(), 4u);
}

TEST_F(VelmoraDialogTest, TreeRebuilds) {
  SignIn();
  const struct {
    const char* what;
    DeviceMap devices;
    std::vector<std::string> texts;
    std::string current;
    bool playShown;
  } cases[] = {
      {"types 5-7 are not listed", Devices({Device("a5", 5, 1), Device("a6", 6, 1), Device("a7", 7, 1)}),
       {"Default"}, "100", true},
      {"doorbell without SD flag, netType 9 off-line",
       Devices({Device("b4", 4, 1, true), Device("c1", 1, 9, true)}), {"Default", "b4", Offline("c1")}, "b4", true},
      {"offline current device: first online selected",
       Devices({Device("b4", 4, 0), Device("d1", 1, 2), Device("e1", 1, 1)}),
       {"Default", Offline("b4"), "d1", "e1"}, "d1", true},
      {"current device online stays selected", Devices({Device("a1", 1, 1), Device("d1", 1, 1)}),
       {"Default", "a1", "d1"}, "d1", true},
      {"empty list", DeviceMap{}, {}, "d1", false},
  };
  for (const auto& c : cases) {
    fake_->ClearCalls();
    DeviceMap list = c.devices;
    Deliver([list](QztCallback* cb) { cb->OnReprotQztDevices(list, {}); });
    EXPECT_EQ(TreeTexts(), c.texts) << c.what;
    EXPECT_EQ(dialog_->GetCurrentCid(), c.current) << c.what;
    EXPECT_EQ(dialog_->FindControl("btnPlay")->IsVisible(), c.playShown) << c.what;
  }
  // The doorbell's caller list was asked for, and it never shows an SD card.
  DeviceMap bell = Devices({Device("b4", 4, 1, true)});
  Deliver([bell](QztCallback* cb) { cb->OnReprotQztDevices(bell, {}); });
  EXPECT_EQ(fake_->Count("GetDoorBellCallerListByTime b4 0 0"), 1);
  EXPECT_FALSE(Status("b4").hasSdcard);
  EXPECT_EQ(Status("b4").netType, 1);
}

// A large device list is in the tree as one event-loop turn handles it:
// the rows are data the tree paints where they are in view, not widgets made
// per row. The rows end in cid order, the selection and the message request
// follow, and every row is usable through the window: the scroll bar reaches
// the last, whose row takes the click; the keyboard moves on from it; a
// double click opens its live view; the folder folds and unfolds the rows.
TEST_F(VelmoraDialogTest, ALargeDeviceListIsUsableThroughTheWindowWithoutAWidgetPerRow) {
  SignIn();
  constexpr int kDevices = 1000;
  DeviceMap many;
  for (int i = 0; i < kDevices; ++i) {
    char cid[8];
    std::snprintf(cid, sizeof cid, "d%03d", i);
    many[cid] = Device(cid, 1, i == 0 ? 0 : 1);
  }
  auto* tree = Tree();
  const size_t widgetsBefore = tree->findChildren<QWidget*>().size();
  fake_->ClearCalls();
  Deliver([many](QztCallback* cb) { cb->OnReprotQztDevices(many, {}); });
  ASSERT_EQ(tree->GetCount(), kDevices + 1);
  EXPECT_EQ(tree->findChildren<QWidget*>().size(), widgetsBefore);
  const std::vector<std::string> texts = TreeTexts();
  EXPECT_EQ(texts[1], Offline("d000"));
  EXPECT_FALSE(Item("d000")->enabled);
  EXPECT_EQ(texts[kDevices], "d999");
  EXPECT_TRUE(std::is_sorted(texts.begin() + 1, texts.end()));
  EXPECT_EQ(dialog_->GetCurrentCid(), "d001");  // the first online device

  dialog_->ShowWindow(true, false);
  testing::Pump();
  QWidget* viewport = tree->GetViewport();
  QScrollBar* bar = tree->GetVerticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Pages down the trough; the last steps, once the handle covers the
  // trough's end, by the arrow.
  const QPoint trough(bar->width() / 2, bar->height() - bar->width() - 4);
  const QPoint arrow(bar->width() / 2, bar->height() - bar->width() / 2);
  for (int i = 0; i < 400 && bar->value() < bar->maximum(); ++i) {
    const int before = bar->value();
    ui::testing::ClickInWindow(bar, trough);
    if (bar->value() == before) ui::testing::ClickInWindow(bar, arrow);
  }
  ASSERT_EQ(bar->value(), bar->maximum());
  const QRect lastInView = tree->VisualRect(kDevices);
  ASSERT_TRUE(viewport->rect().contains(lastInView)) << lastInView.y() << " of " << viewport->height();
  ui::testing::ClickInWindow(viewport, lastInView.center());
  EXPECT_EQ(tree->GetCurSel(), kDevices);
  EXPECT_EQ(dialog_->GetCurrentCid(), "d999");
  ui::testing::KeyInWindow(viewport, Qt::Key_Up);
  EXPECT_EQ(tree->GetCurSel(), kDevices - 1);
  clock_.AdvanceMs(2000);
  ui::testing::DoubleClickInWindow(viewport, tree->VisualRect(kDevices - 1).center());
  testing::Pump();
  EXPECT_EQ(fake_->Count("ConnectCamera d998 live"), 1);

  // The folder's button, at the top again.
  bar->setValue(0);
  const QRect folderRow = tree->VisualRect(0);
  const QPoint folderButton(folderRow.left() + 8, folderRow.center().y());
  ui::testing::ClickInWindow(viewport, folderButton);
  EXPECT_TRUE(tree->VisualRect(kDevices).isEmpty());
  EXPECT_EQ(bar->maximum(), 0);
  ui::testing::ClickInWindow(viewport, folderButton);
  EXPECT_FALSE(tree->VisualRect(kDevices).isEmpty());
  EXPECT_GT(tree->VisualRect(kDevices).y(), tree->VisualRect(kDevices - 1).y());
}

// Every device list rebuilds the rows as it says: the same devices in new
// states, then another list, then two lists back to back (the last wins).
TEST_F(VelmoraDialogTest, EachDeviceListSetsTheTreesRowsAsItSays) {
  SignIn();
  auto list = [](int count, const char* prefix, int offlineEvery) {
    DeviceMap map;
    for (int i = 0; i < count; ++i) {
      char cid[16];
      std::snprintf(cid, sizeof cid, "%s%03d", prefix, i);
      map[cid] = Device(cid, 1, offlineEvery && i % offlineEvery == 0 ? 0 : 1);
    }
    return map;
  };
  auto deliver = [&](const DeviceMap& devices) {
    fake_->Deliver([devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
  };
  fake_->ClearCalls();
  deliver(list(250, "a", 0));
  Settle();
  std::vector<std::string> texts = TreeTexts();
  ASSERT_EQ(texts.size(), 251u);
  EXPECT_EQ(texts[1], "a000");

  // The same devices, every third now off-line: new states.
  deliver(list(250, "a", 3));
  Settle();
  texts = TreeTexts();
  EXPECT_EQ(texts[1], Offline("a000"));
  EXPECT_EQ(texts[2], "a001");
  EXPECT_EQ(texts[250], Offline("a249"));
  EXPECT_EQ(dialog_->GetCurrentCid(), "a001");

  deliver(list(300, "b", 0));
  deliver(list(120, "c", 0));
  Settle();
  texts = TreeTexts();
  ASSERT_EQ(texts.size(), 121u);
  EXPECT_EQ(texts[1], "c000");
  EXPECT_EQ(texts[120], "c119");
  EXPECT_TRUE(std::is_sorted(texts.begin() + 1, texts.end()));

  // The same list twice more: each device once, and no page asked again
  // (the newest pages are asked once per sign-in, before these lists).
  deliver(list(300, "d", 0));
  deliver(list(300, "d", 0));
  Settle();
  texts = TreeTexts();
  ASSERT_EQ(texts.size(), 301u);
  EXPECT_EQ(texts[300], "d299");
  EXPECT_TRUE(std::adjacent_find(texts.begin(), texts.end()) == texts.end());
  EXPECT_EQ(fake_->Count("GetMsgContents"), 0);
}

// Requests sent per device (hundreds of them for a large account) leave from
// the request thread, in order: on the window's thread each would wait for
// the SDK's thread, which may be busy storing answers.
TEST_F(VelmoraDialogTest, PerDeviceRequestsLeaveOffTheWindowsThread) {
  fake_->devices = Devices({Device("100", 1, 1), Device("b4", 4, 1), Device("300", 1, 0)});
  SignIn();
  MessageSummary first, second;
  first.cid = "100";
  first.time = 1700000100;
  second = first;
  second.cid = "300";
  Deliver([first, second](QztCallback* cb) { cb->OnUpdateMessage({first, second, first}); });
  dialog_->SendMessage(WM_QUERY_MSGS, 1000, 0);
  dialog_->WaitForRequests();
  std::vector<std::string> sent;
  for (const std::string& call : fake_->Calls())
    if (call.rfind("GetMsgsByTime", 0) == 0 || call == "GetSysMsgs") sent.push_back(call);
  EXPECT_EQ(sent, (std::vector<std::string>{"GetSysMsgs", "GetMsgsByTime 100 0", "GetMsgsByTime 300 0",
                                            "GetMsgsByTime 100 1000", "GetMsgsByTime 300 1000",
                                            "GetMsgsByTime b4 1000", "GetSysMsgs"}));
  const std::thread::id windowThread = std::this_thread::get_id();
  for (const char* op : {"GetMsgsByTime", "GetSysMsgs", "GetDoorBellCallerListByTime", "GetMsgContents"}) {
    EXPECT_GT(fake_->Count(op), 0) << op;
    EXPECT_EQ(fake_->CountOn(op, windowThread), 0) << op;
  }
}

TEST_F(VelmoraDialogTest, CloseAsksFirstAndSignOutConfirmationCanBeCancelled) {
  SignIn();
  boxes_.Answer(ui::IDCANCEL);
  dialog_->Close(1);
  testing::Pump();
  EXPECT_TRUE(dialog_->IsWindowAlive());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(113)});
  boxes_.Answer(ui::IDCANCEL);
  dialog_->SendMessage(WM_CONFIRM_SIGNOUT, 0, 0);
  EXPECT_TRUE(dialog_->loggedIn());
  dialog_->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); }));
  EXPECT_TRUE(fake_->released());
}

class RecordingCentre : public MessageCentreApi {
 public:
  bool HasWindow() const override { return open; }
  void Close(int) override { open = false; }
  void PostMsgUpdate(int kind) override { updates.push_back(kind); }
  void PostAlarmPictures() override { ++alarmPictures; }
  bool TakeRefreshRequest() override { return std::exchange(refreshRequested, false); }
  bool open = true;
  bool refreshRequested = false;
  std::vector<int> updates;
  int alarmPictures = 0;
};

class VelmoraCentreSlotsTest : public VelmoraDialogTest {
 protected:
  // Signs in with a recording centre in place of the real one.
  void SignInWithRecordingCentre(RecordingCentre** seen) {
    auto centre = std::make_unique<RecordingCentre>();
    *seen = centre.get();
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    options.makeSdk = [this] { return QztApiHandle(fake_); };
    options.openDatabase = false;
    options.centre = std::move(centre);
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    QTimer::singleShot(0, [this] {
      clock_.AdvanceMs(2000);
      TypeAndSignIn(*dialog_->loginDialog());
    });
    ASSERT_NE(dialog_->Create(nullptr, "Orvane"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts().size() > 1; }));
    dialog_->WaitForRequests();
  }
};

TEST_F(VelmoraCentreSlotsTest, MainWindowMessagesAndMessageSlots) {
  RecordingCentre* seen = nullptr;
  ASSERT_NO_FATAL_FAILURE(SignInWithRecordingCentre(&seen));

  // Message queries skip the restricted device 200; the time is the low 32 bits.
  fake_->ClearCalls();
  dialog_->SendMessage(WM_QUERY_MSGS, 0xFFFFFFFFu, 0);
  dialog_->WaitForRequests();
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"GetMsgsByTime 100 4294967295",
                                                      "GetMsgsByTime 300 4294967295", "GetSysMsgs"}));
  dialog_->SendMessage(WM_ALARM_PICTURES, 0, 0);
  EXPECT_EQ(seen->alarmPictures, 1);
  dialog_->FindControl("cover")->SetVisible(true);
  dialog_->SendMessage(WM_HIDE_COVER, 0, 0);
  EXPECT_FALSE(dialog_->FindControl("cover")->IsVisible());

  // Pushed messages: the centre hears the kind, the red dot shows, summaries
  // are asked for: one request once the sign-in's is answered, for them all.
  fake_->ClearCalls();
  for (int pushType : {-1, 4, 0}) {
    PushMessage message;
    message.pushType = pushType;
    Deliver([message](QztCallback* cb) { cb->OnServerPushMessage(message); });
  }
  EXPECT_EQ(seen->updates, (std::vector<int>{0, 2, 1}));
  dialog_->WaitForRequests();
  EXPECT_EQ(fake_->Count("GetMsgContents"), 0) << "the sign-in's request is still out";
  Deliver([](QztCallback* cb) { cb->OnUpdateMessage({}); });
  dialog_->WaitForRequests();
  EXPECT_EQ(fake_->Count("GetMsgContents"), 1);
  EXPECT_TRUE(dialog_->FindControl<ButtonEx>("btnMsg")->HasDot());

  // A version answer is kept for the upgrade window, and no further check is sent.
  VersionInfo version{0, "2.0.0.1", "http://127.0.0.1/setup", ""};
  Deliver([version](QztCallback* cb) { cb->OnCheckVersionResult(&version); });
  fake_->ClearCalls();
  Deliver([](QztCallback* cb) { cb->OnServerConnected(); });
  EXPECT_EQ(fake_->Count("CheckVersion"), 0);
}

// The centre's reload follows the last answer to its query: the restricted
// device 200 is not asked so not waited for, and an empty last answer counts.
TEST_F(VelmoraCentreSlotsTest, CentreReloadsAfterTheLastAskedDeviceAnswers) {
  RecordingCentre* seen = nullptr;
  ASSERT_NO_FATAL_FAILURE(SignInWithRecordingCentre(&seen));

  seen->refreshRequested = true;
  dialog_->SendMessage(WM_QUERY_MSGS, 1000, 0);
  PushMessage message;
  message.cid = "100";
  message.time = 900;
  Deliver([message](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {message}); });
  EXPECT_EQ(seen->alarmPictures, 0);
  Deliver([](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("300", {}); });
  EXPECT_TRUE(PumpUntil([&] { return seen->alarmPictures == 1; }));
  EXPECT_FALSE(seen->refreshRequested);
}

// An older page out when the connection is lost is asked again once signed
// in, of the devices that had not answered it, and once only; the centre's
// reload follows the answers on the new connection.
TEST_F(VelmoraCentreSlotsTest, OlderPageLostWithTheConnectionIsAskedAgainAfterTheSignIn) {
  RecordingCentre* seen = nullptr;
  ASSERT_NO_FATAL_FAILURE(SignInWithRecordingCentre(&seen));
  auto olderAsked = [&] {
    std::vector<std::string> asked;
    for (const std::string& call : fake_->Calls())
      if (call.rfind("GetMsgsByTime", 0) == 0 && call.find(" 1000") != std::string::npos) asked.push_back(call);
    return asked;
  };
  auto signInAgain = [&](std::function<void()> whileDown) {
    fake_->ClearCalls();
    clock_.AdvanceMs(ReconnectTimers::kStableMs);  // each loss the first in a row
    Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
    if (whileDown) whileDown();
    AdvanceAndTick(ReconnectTimers::kDelayMs);
    Settle();
    ASSERT_TRUE(PumpUntil([&] { return fake_->Count("UserLogin") == 1; })) << ::testing::PrintToString(fake_->Calls());
    Settle();
  };

  seen->refreshRequested = true;
  dialog_->SendMessage(WM_QUERY_MSGS, 1000, 0);
  dialog_->WaitForRequests();
  Deliver([](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {}); });
  // The user scrolls again while the connection is down: the SDK refuses the
  // sends, and the page is still asked once per device after the sign-in.
  ASSERT_NO_FATAL_FAILURE(signInAgain([&] {
    fake_->SetResult("GetMsgsByTime", QZT_ERROR_NOT_LOGIN);
    dialog_->SendMessage(WM_QUERY_MSGS, 1000, 0);
    dialog_->WaitForRequests();
    fake_->SetResult("GetMsgsByTime", QZT_ERROR_NONE);
    fake_->ClearCalls();
  }));
  EXPECT_EQ(olderAsked(), (std::vector<std::string>{"GetMsgsByTime 100 1000", "GetMsgsByTime 300 1000"}));
  EXPECT_EQ(seen->alarmPictures, 0);
  Deliver([](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {}); });
  Deliver([](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("300", {}); });
  EXPECT_TRUE(PumpUntil([&] { return seen->alarmPictures == 1; }));

  // Answered: a later loss asks nothing again.
  ASSERT_NO_FATAL_FAILURE(signInAgain(nullptr));
  EXPECT_EQ(olderAsked(), std::vector<std::string>{});
}

TEST_F(VelmoraDialogTest, BridgeLogsMaskThePhoneAndNameErrors) {
  SignIn();
  Deliver([](QztCallback* cb) {
    cb->OnReprotSmsPhone("13812345678");
    cb->OnError(3);
    cb->OnError(99);
    cb->OnBindResult(0);
    cb->OnRobotMsgAck(5);
  });
  EXPECT_TRUE(Logged("OnReprotSmsPhone: 138******78"));
  EXPECT_FALSE(Logged("13812345678"));
  EXPECT_TRUE(Logged("OnError::QZT_ERROR_INTERNAL"));
  EXPECT_TRUE(Logged("OnError::unknown error"));
  EXPECT_TRUE(Logged("OnBindResult  success!"));
  EXPECT_TRUE(Logged("OnRobotMsgAck|sn:5"));
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST_F(VelmoraDialogTest, TalkAndMuteSwitchBothSides) {
  SignIn();
  auto* volume = dialog_->FindControl<ui::Option>("btnVolume");
  auto* phone = dialog_->FindControl<ui::Option>("btnPhone");
  ASSERT_TRUE(volume && phone);
  volume->Selected(true, false);
  phone->Selected(true, false);
  volume->SetEnabled(true);
  const auto audioCalls = [&] {
    std::vector<std::string> calls;
    for (const std::string& call : fake_->Calls())
      if (call.rfind("SetAudio", 0) == 0) calls.push_back(call);
    return calls;
  };
  const size_t before = audioCalls().size();
  volume->Selected(false);  // sound on, no talk
  phone->Selected(false);   // talk on: speaker remembered, volume locked on
  EXPECT_FALSE(volume->IsEnabled());
  EXPECT_FALSE(volume->IsSelected());
  phone->Selected(true);  // talk off: the remembered speaker (on) comes back
  EXPECT_TRUE(volume->IsEnabled());
  EXPECT_FALSE(volume->IsSelected());
  phone->Selected(false);  // talk on again
  volume->SetEnabled(true);
  volume->Selected(true);  // mute while talking also ends the talk
  EXPECT_TRUE(phone->IsSelected());
  EXPECT_TRUE(volume->IsSelected());
  std::vector<std::string> calls = audioCalls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  const std::vector<std::string> expected = {
      "SetAudio 101", "SetAudio 011",  // sound on
      "SetAudio 111", "SetAudio 011",  // talk on
      "SetAudio 101", "SetAudio 011",  // talk off, speaker kept
      "SetAudio 111", "SetAudio 011",  // talk on
      "SetAudio 100", "SetAudio 000",  // mute
      "SetAudio 100", "SetAudio 000",  // talk off follows, speaker off
  };
  EXPECT_EQ(calls, expected);
}

TEST_F(VelmoraDialogTest, SnapShotWritesAnUprightPngUnderThePictureFolder) {
  auto fake = std::make_unique<SnapShotFake>();
  fake->devices = fake_->devices;
  fakeOwner_ = std::move(fake);
  fake_ = fakeOwner_.get();
  SignIn();
  EXPECT_FALSE(dialog_->TakeSnapShot("", false));
  EXPECT_FALSE(dialog_->TakeSnapShot("999", false));  // not a device of the account
  ASSERT_TRUE(dialog_->TakeSnapShot("100", false));
  const std::string path = dialog_->settings().picPath + "100.png";
  QImage image(QString::fromStdString(path));
  ASSERT_EQ(image.height(), 2) << path;
  EXPECT_EQ(QColor(image.pixel(1, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(0, 0, 255));
}

TEST_F(VelmoraDialogTest, RtcpStatsFillTheRateLabel) {
  SignIn();
  RtcpStats stats;
  stats.bitRate = 8000;
  stats.receivedBytes = 1536;
  Deliver([stats](QztCallback* cb) { cb->OnNotifyRtcp(stats); });
  EXPECT_EQ(dialog_->FindControl("ratio")->GetText(), "1000K/s 1.5KB");
}

// The real message centre: btnMsg opens it over the cover, and the server's
// answer to a deletion removes the rows of a known device only.
TEST_F(VelmoraDialogTest, MessageButtonOpensTheCentreAndDeletionAnswersRemoveRows) {
  VelmoraDialogOptions options;
  options.workingDirectory = dir_.path();
  options.makeSdk = [this] { return QztApiHandle(fake_); };
  dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
  QTimer::singleShot(0, [this] {
    clock_.AdvanceMs(2000);
    TypeAndSignIn(*dialog_->loginDialog());
  });
  ASSERT_NE(dialog_->Create(nullptr, "Orvane"), 0u);
  ASSERT_TRUE(PumpUntil([&] { return TreeTexts().size() > 1; }));
  const std::string user = dialog_->settings().user;
  DB* db = DB::GetInstance();
  for (const char* cid : {"100", "999"})
    for (int64_t t : {1000, 2000}) ASSERT_GT(db->InsertMsgInfo(testing::MakeMsg(user, 1, cid, t)), 0);

  ui::Control* cover = dialog_->FindControl("cover");
  ASSERT_NE(cover, nullptr);
  cover->SetVisible(false);
  dialog_->SendNotify(dialog_->FindControl("btnMsg"), "click");
  EXPECT_TRUE(cover->IsVisible());

  for (const char* cid : {"100", "999"}) {
    DelMsgInfo info;
    info.cid = cid;
    info.times = {1000};
    info.deleteFlag = true;
    Deliver([info](QztCallback* cb) { cb->OnUpdateDelMsg(info); });
  }
  EXPECT_EQ(testing::MsgRows(dir_.File("Client.db")),
            user + "/1/100/2000 " + user + "/1/999/1000 " + user + "/1/999/2000");
  dialog_->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); }));
}

TEST_F(VelmoraDialogTest, HistoryOpensOnItsButtonAndFollowsTheListAndTheErrors) {
  ScopedTimeZone tz("Europe/Madrid");
  SignIn();
  ASSERT_EQ(dialog_->GetCurrentCid(), "100");
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  dialog_->SendNotify(dialog_->FindControl("btnHistory"), "click");
  ASSERT_TRUE(PumpUntil([&] { return history->HasWindow(); }));
  EXPECT_EQ(fake_->Count("GetVideoList"), 1);
  EXPECT_TRUE(history->HasTimer(HistoryDialog::kWaitTimerId));

  // The list: short records are left out, the latest day is shown.
  const int64_t nine = history::ToUnix({2016, 12, 14, 9, 0, 0});
  Deliver([nine](QztCallback* cb) {
    cb->OnUpdateHistoryVideoList({{nine, 600}, {nine + 3600, 3}, {nine - 86400, 900}});
  });
  EXPECT_EQ(history->segments().Get().size(), 2u);
  EXPECT_EQ(history->selectedDate().day, 14);
  EXPECT_FALSE(history->HasTimer(HistoryDialog::kWaitTimerId));
  EXPECT_TRUE(history->FindControl("btnPlay")->IsVisible());

  // The device's play time moves the timeline while in history mode.
  history->SendNotify(history->FindControl("btnPlay"), "click");
  EXPECT_EQ(fake_->Count("ConnectCamera 100 history"), 1);
  RtcpStats stats;
  stats.remoteNtpTime = uint32_t(nine + 300);
  Deliver([stats](QztCallback* cb) { cb->OnNotifyRtcp(stats); });
  EXPECT_GT(history->timeline()->GetValue(), 0);

  // A read error stops playback and keeps the window; an SD card error closes it.
  Deliver([nine](QztCallback* cb) { cb->OnUpdateHistoryErrorCode({nine, 2}); });
  EXPECT_EQ(boxes_.Texts().back(), ui::LoadString(289));
  EXPECT_FALSE(history->IsPlaying());
  EXPECT_TRUE(history->HasWindow());
  Deliver([nine](QztCallback* cb) { cb->OnUpdateHistoryErrorCode({nine, 3}); });
  EXPECT_EQ(boxes_.Texts().back(), ui::LoadString(288));
  EXPECT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));

  // Opened at a message's time: the day and the time are chosen, playback starts.
  const int64_t at = history::ToUnix({2016, 12, 13, 9, 7, 10});
  dialog_->PostMessage(WM_SHOW_HISTORY, ui::WPARAM(new std::string(std::to_string(at))),
                       ui::LPARAM(new std::string("100")), ui::DeleteBoth<std::string, std::string>);
  ASSERT_TRUE(PumpUntil([&] { return history->HasWindow(); }));
  const int connects = fake_->Count("ConnectCamera 100 history");
  Deliver([nine](QztCallback* cb) { cb->OnUpdateHistoryVideoList({{nine, 600}, {nine - 86400, 900}}); });
  ASSERT_TRUE(PumpUntil([&] { return history->selectedDate().day == 13; }));
  EXPECT_TRUE(PumpUntil([&] { return fake_->Count("ConnectCamera 100 history") == connects + 1; }));
  int first = 0, last = 0;
  history->timeline()->GetHourRange(&first, &last);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(last, 12);
  EXPECT_EQ(history->RequestedTime(), 0);
  history->Close(1);
  testing::Pump();
}

TEST_F(VelmoraDialogTest, TheHistoryWindowClosesWhenItsDeviceCannotServeIt) {
  SignIn();
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  struct Case {
    const char* what;
    std::function<void(QztCallback*)> event;
    int box;
  };
  DeviceStatus offline;
  offline.cid = "100";
  offline.netType = 0;
  offline.hasSdcard = true;
  const Case cases[] = {
      {"SD card ejected", [](QztCallback* cb) { cb->OnSdcardStatus("100", 0, 0, 0); }, 283},
      {"device offline", [offline](QztCallback* cb) { cb->OnUpdateDevStatus(offline); }, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_->PostMessage(WM_SHOW_HISTORY, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return history->IsVisible(); }));
    boxes_.Clear();
    Deliver(c.event);
    ASSERT_FALSE(boxes_.Texts().empty());
    EXPECT_EQ(boxes_.Texts().back(), ui::LoadString(c.box));
    EXPECT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));
  }
}

// A ring during a LAN download in the history window: the window closes
// without asking (a question under the popup would hold it), the download's
// entries fail as at any close, and the popup's Accept opens the doorbell at
// the first click.
TEST_F(VelmoraDialogTest, ARingDuringAHistoryDownloadClosesTheWindowUnaskedAndIsAnsweredAtOnce) {
  ScopedTimeZone tz("Europe/Madrid");
  DeviceInfo lanCamera = Device("100", 1, 1, true);
  lanCamera.os = 17;
  fake_->devices = Devices({lanCamera, Device("D1", 4, 1)});
  // Kept by the window's options, which outlive the window.
  auto downloadsDb = std::make_shared<DB>();
  ASSERT_EQ(downloadsDb->Open(dir_.File("Downloads.db").c_str()), 0);
  makeHistoryDownloads_ = [downloadsDb](HistoryDialog& window) -> std::unique_ptr<HistoryDownloadApi> {
    return std::make_unique<HistoryLanDownloads>(window, downloadsDb.get(), 0, [](FileRecverObserver*) {
      return std::make_unique<testing::ScriptedReceiver>();
    });
  };
  SignIn();
  clock_.AdvanceMs(5000);
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  dialog_->SendNotify(dialog_->FindControl("btnHistory"), "click");
  ASSERT_TRUE(PumpUntil([&] { return history->HasWindow(); }));
  const int64_t eight = history::ToUnix({2016, 12, 14, 8, 0, 0});
  Deliver([eight](QztCallback* cb) { cb->OnUpdateHistoryVideoList({{eight, 3600}}); });
  history->SendNotify(history->FindControl("btnDown"), "click");
  history->SendMessage(WM_SLIDER_KEEP, 0, 0);
  ASSERT_EQ(fake_->Count("FileTransReq"), 1);
  ui::PostMessage(history->GetHWND(), WM_FILE_TRANS_RSP, ui::WPARAM(new std::string("100_127.0.0.1")), 0,
                  ui::DeleteWParam<std::string>);
  ASSERT_TRUE(PumpUntil([&] { return history->Downloads().IsReceiving("100"); }));
  boxes_.Clear();
  fake_->ClearCalls();

  Ring("D1");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  EXPECT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{}) << "asked under the popup";
  DownVInfoRows rows;
  int64_t minId = 0, maxId = 0;
  ASSERT_GE(downloadsDb->GetDownVInfoLatest("100", 20, &minId, &maxId, rows), 1);
  for (const auto& row : rows) EXPECT_EQ(row->State, DOWNLOAD_FAILED);

  BellCall& bell = *dialog_->bellCall();
  bell.SendNotify(bell.FindControl("btnAnswer"), "click");
  EXPECT_TRUE(PumpUntil([&] { return !bell.IsWindowAlive(); }));
  const std::vector<std::string> calls = fake_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ConnectCamera D1 live"), calls.end());
  EXPECT_EQ(dialog_->liveCid(), "D1");
  EXPECT_FALSE(history->HasWindow());
}

// The main window runs application-modal, as the program runs it; a window
// it opens takes the user's clicks and keys only when it is owned by it.
TEST_F(VelmoraDialogTest, TheHistoryWindowTakesInputOverTheModalMainWindow) {
  SignIn();
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  using ui::testing::ClickInWindow;
  struct Step {
    const char* what;
    std::function<void()> close;
  };
  const Step steps[] = {
      {"its x", [&] { ClickInWindow(history->FindControl("closebtn")->GetWidget()); }},
      {"Escape", [&] { ui::testing::KeyInWindow(history->GetRoot()->GetWidget(), Qt::Key_Escape); }},
  };
  std::vector<std::string> failures;
  QTimer::singleShot(0, [&] {
    for (const Step& step : steps) {
      ClickInWindow(dialog_->FindControl("btnHistory")->GetWidget());
      if (!PumpUntil([&] { return history->IsVisible(); })) {
        failures.push_back(std::string("not opened for ") + step.what);
        break;
      }
      step.close();
      if (!PumpUntil([&] { return !history->HasWindow(); })) {
        failures.push_back(std::string("not closed by ") + step.what);
        history->Close(1);
        PumpUntil([&] { return !history->HasWindow(); });
      }
    }
    dialog_->Close(1);
  });
  dialog_->ShowModal();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrin
