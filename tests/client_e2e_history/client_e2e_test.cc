// The client's windows over the real SDK (CreateQztApi) against the stand-in
// cloud of peers/, offscreen: the message centre's roads from the sign-in to
// the server's deletions, for cameras and a doorbell, and the live view and
// history window a message opens (with the relays and simulated devices).
// Message pictures are http URLs on a loopback server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/loopback_http_server.h"
#include "client/common/button_ex.h"
#include "client/testing/client_window_test_support.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/history/history_dialog.h"
#include "client/messages/message_folder.h"
#include "client/messages/msg_center_dialog.h"
#include "client/messages/msg_menu_wnd.h"
#include "client/messages/option_ex.h"
#include "client/testing/sign_in_test_support.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"
#include "tests/support/cloud_server_process.h"
#include "client/testing/window_probes_test_support.h"
#include "tests/support/relay_server_process.h"
#include "tests/support/stand_in_process.h"
#include "ui/edit.h"
#include "ui/list.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/tab_layout.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::GreyLevels;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";

// Noise, so the JPEG is over the client's smallest accepted picture.
std::string JpegBytes() {
  QImage image(160, 120, QImage::Format_RGB32);
  uint32_t seed = 7;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      seed = seed * 1103515245u + 12345u;
      image.setPixel(x, y, seed >> 8);
    }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Alarm messages of device 100 on three days (the sample's own is the oldest).
constexpr int64_t kOldest = 1700000100;
constexpr int64_t kMiddle = 1700300000;
constexpr int64_t kNewest = 1700600000;
// Alarm messages of the doorbell 500, between them.
constexpr int64_t kBellOlder = 1700200000;
constexpr int64_t kBellNewer = 1700500000;
constexpr int64_t kBellCallAnswered = 1700300000;
constexpr int64_t kBellCallMissed = 1700400000;

// What the test's cloud holds beyond the sample.
struct CloudExtras {
  int later = 0;           // messages of device 100 a minute apart after kNewest
  int64_t recent = 0;      // one more message of device 100 at this time, 0: none
  std::string base;        // the data file to start from, empty: the sample
  bool bellCalls = false;  // doorbell 500 was rung twice (its caller list)
};

std::string AlarmMessage(const char* cid, int os, int64_t time, const char* picture) {
  return std::string("{\"type\": 3, \"cid\": \"") + cid + "\", \"userName\": \"demo@example.com\", \"time\": " +
         std::to_string(time) + ", \"title\": \"Visitor\", \"text1\": \"Motion\", \"pictures\": [\"" + picture +
         "\"], \"os\": " + std::to_string(os) + "},";
}

void InsertAfter(std::string& doc, const std::string& anchor, const std::string& text) {
  doc.insert(doc.find(anchor) + anchor.size(), text);
}

// The sample account with more messages of device 100, an online doorbell
// 500 in the "Home" group with two messages, and every message picture an
// http URL on `port`.
std::string WriteCloudConfig(const std::string& path, int port, const CloudExtras& extras) {
  std::string doc = ReadText(extras.base.empty()
                                 ? std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/peers/cloud_sample.json"
                                 : extras.base);
  std::string extra;
  std::vector<int64_t> times = {kMiddle, kNewest};
  for (int i = 1; i <= extras.later; ++i) times.push_back(kNewest + 60 * i);
  if (extras.recent != 0) times.push_back(extras.recent);
  for (int64_t time : times) extra += AlarmMessage("100", 5, time, "ring-2.jpg");
  for (int64_t time : {kBellOlder, kBellNewer}) extra += AlarmMessage("500", 14, time, "bell-1.jpg");
  // Alarm messages (type 3) are the ones shown with their pictures.
  const std::string sampleType = "{\"type\": 11, \"cid\": \"100\"";
  doc.replace(doc.find(sampleType), sampleType.size(), "{\"type\": 3, \"cid\": \"100\"");
  InsertAfter(doc, "\"messages\": [", extra);
  InsertAfter(doc, "\"devices\": [",
              "{\"cid\": \"500\", \"text1\": \"Back door\", \"os\": 14, \"netType\": 1, \"version\": \"2.3.1\", "
              "\"number\": 4" +
                  (extras.bellCalls ? ", \"doorbell_calls\": [{\"answered\": 1, \"time\": " +
                                          std::to_string(kBellCallAnswered) +
                                          ", \"picture\": \"bell-1.jpg\"}, {\"answered\": 0, \"time\": " +
                                          std::to_string(kBellCallMissed) + ", \"picture\": \"bell-1.jpg\"}]"
                                    : std::string()) +
                  "},");
  InsertAfter(doc, "\"cids\": [\"100\", \"200\"", ", \"500\"");
  for (const char* name : {"ring-1.jpg", "ring-2.jpg", "motion-1.jpg", "motion-2.jpg", "bell-1.jpg"}) {
    const std::string from = std::string("\"") + name + "\"";
    const std::string to = "\"http://127.0.0.1:" + std::to_string(port) + "/" + name + "\"";
    for (size_t at = doc.find(from); at != std::string::npos; at = doc.find(from, at + to.size()))
      doc.replace(at, from.size(), to);
  }
  std::ofstream(path) << doc;
  return path;
}

std::vector<std::string> JpegsUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.path().extension() == ".jpg") found.push_back(entry.path().string());
  return found;
}

class ClientE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    auto server = std::make_unique<httplib::Server>();
    server->Get(R"(/[a-z0-9-]+\.jpg)", [this](const httplib::Request&, httplib::Response& res) {
      ++pictureRequests_;
      res.set_content(JpegBytes(), "image/jpeg");
    });
    http_ = std::make_unique<testing::LoopbackHttpServer>(std::move(server));
    std::string error;
    ASSERT_TRUE(cloud_.Start(&error, WriteCloudConfig(dir_.File("cloud.json"), http_->port(), extras_))) << error;
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud_.port()).c_str(), 1);
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
  }
  void TearDown() override {
    if (dialog_ && dialog_->IsWindowAlive()) {
      dialog_->Close(1);
      PumpUntil([&] { return !dialog_->IsWindowAlive(); });
    }
    dialog_.reset();
    unsetenv("TAVRIN_SERVER_PORT");
  }

  static SdkSettings LoopbackSettings() { return LoopbackSdkSettings(0); }

  // Signs in through the sign-in window and waits for the device tree.
  void SignIn() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.path();
    options.makeSdk = [sdkDir] { return QztApiHandle(CreateQztApi(true, sdkDir, LoopbackSettings())); };
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    ASSERT_TRUE(testing::CreateSignedIn(*dialog_, kUser, kPassword));
    ASSERT_TRUE(PumpUntil([&] { return dialog_->settings().user == kUser; }, 30000));
  }

  std::string Rows() const { return testing::MsgRows(dir_.File("Client.db")); }

  // Waits for the cloud to have received message `id` (count-th time;
  // `more`: further filters), pumping the window meanwhile.
  std::string WaitRecv(int id, int count = 1, const std::string& more = "") {
    std::string answer;
    PumpUntil([&] {
      answer = cloud_.Command("WAIT event=recv id=" + std::to_string(id) + " count=" + std::to_string(count) +
                                  " timeout=50 " + more,
                              2000);
      return answer.rfind("OK", 0) == 0;
    }, 15000);
    return answer;
  }

  void Screenshot(ui::Window& window, const std::string& name) {
    window.GetHostWidget()->grab().save(QString::fromStdString(std::string(TAVRIN_SCREENSHOT_DIR "/") + name));
  }

  CloudExtras extras_;
  TestTempDir dir_;
  testing::RecordingBoxes boxes_;
  std::atomic<int> pictureRequests_{0};
  std::unique_ptr<testing::LoopbackHttpServer> http_;
  testing::CloudServerProcess cloud_;
  std::unique_ptr<VelmoraDialog> dialog_;
};

TEST_F(ClientE2eTest, SignInStoresTheMessagesAndDownloadsTheirPictures) {
  SignIn();
  // Both device messages land in Client.db under the account.
  // Device 200 is restricted: its messages are not asked for.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string rows = Rows();
    return rows.find("/100/" + std::to_string(kOldest)) != std::string::npos &&
           rows.find("/100/" + std::to_string(kNewest)) != std::string::npos;
  }, 30000)) << Rows();
  EXPECT_EQ(Rows().find("/200/"), std::string::npos) << Rows();
  const std::string picPath = dialog_->settings().picPath;
  for (int64_t time : {kOldest, kMiddle, kNewest})
    EXPECT_TRUE(PumpUntil([&] { return JpegsUnder(MessageFolder(picPath, "100", time)).size() == 1; }, 30000))
        << time;
  Screenshot(*dialog_, "e2e_main_signed_in.png");
}

ui::Control* Sub(ui::Control* row, const char* name) {
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

// The connection number of the signed-in client in the cloud's STATUS.
int ClientConn(testing::CloudServerProcess& cloud) {
  const std::string status = cloud.Command("STATUS");
  const size_t role = status.find("\"role\":\"client\"");
  if (role == std::string::npos) return -1;
  const size_t conn = status.rfind("\"conn\":", role);
  if (conn == std::string::npos) return -1;
  return std::atoi(status.c_str() + conn + 7);
}

class CentreE2eTest : public ClientE2eTest {
 protected:
  MsgCenterDialog& OpenCentre() {
    dialog_->SendNotify(dialog_->FindControl("btnMsg"), "click");
    auto* centre = dynamic_cast<MsgCenterDialog*>(dialog_->messageCentre());
    EXPECT_NE(centre, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return centre->HasWindow() && centre->initialTab() != -1; }));
    return *centre;
  }
  void Menu(MsgCenterDialog& centre, int src, int row, const char* item) {
    ui::List* list = centre.GetList(src);
    list->SelectItem(row, false, false);
    centre.SendNotify(list->GetItemAt(row), "menu");
    CMsgMenuWnd* menu = centre.lastMenu();
    ASSERT_NE(menu, nullptr);
    menu->SendNotify(menu->FindControl(item), "itemclick");
  }
  // Deletes the whole tab through its menu and waits for its list to empty
  // and for `cid` to lose its rows. Returns the cids of the clear requests
  // (1038) the cloud received, sorted; two are waited for.
  std::vector<std::string> DeleteTab(MsgCenterDialog& centre, int src, const std::string& cid) {
    EXPECT_EQ(cloud_.Command("CLEAR").rfind("OK", 0), 0u);
    Menu(centre, src, 0, "del_all");
    EXPECT_FALSE(WaitRecv(1038, 2).empty());
    ui::List* list = centre.GetList(src);
    EXPECT_TRUE(PumpUntil([&] { return list->GetCount() == 0 && Rows().find("/" + cid + "/") == std::string::npos; }))
        << Rows();
    const std::string events = cloud_.Command("EVENTS event=recv id=1038");
    static const std::regex kClear(R"re(\[1038,"[^"]*","[^"]*","([^"]*)")re");
    std::vector<std::string> cids;
    for (auto it = std::sregex_iterator(events.begin(), events.end(), kClear); it != std::sregex_iterator(); ++it)
      cids.push_back((*it)[1]);
    std::sort(cids.begin(), cids.end());
    return cids;
  }
  int Unsynced(const std::string& cid) {
    MsgInfoRows rows;
    DB::GetInstance()->GetUnsyncedMsgInfo(kUser, cid.c_str(), rows);
    return static_cast<int>(rows.size());
  }
};

// Sign-in, the red dot, the lists with their pictures, and the three kinds
// of deletion with the requests the cloud receives for them.
TEST_F(CentreE2eTest, ListsPicturesAndDeletionsReachTheCloud) {
  SignIn();
  const std::string newest = "/100/" + std::to_string(kNewest);
  const std::string middle = "/100/" + std::to_string(kMiddle);
  ASSERT_TRUE(PumpUntil([&] { return Rows().find(newest) != std::string::npos; }, 30000)) << Rows();
  const std::string picPath = dialog_->settings().picPath;
  const std::string newestFolder = MessageFolder(picPath, "100", kNewest);
  ASSERT_TRUE(PumpUntil([&] { return JpegsUnder(newestFolder).size() == 1; }, 30000)) << newestFolder;

  // A pushed message lights the dot. Its follow-up asks for the newest
  // messages again; the cloud makes those answers at once but holds them
  // until after the deletion below.
  auto* button = dialog_->FindControl<ButtonEx>("btnMsg");
  button->SetDot(false);
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  ASSERT_EQ(cloud_.Command("FAULT hold_message_pages on"), "OK");
  ASSERT_EQ(cloud_.Command("PUSH message index=0").rfind("OK", 0), 0u);
  EXPECT_TRUE(PumpUntil([&] { return button->HasDot(); }, 30000));
  auto pagesAsked = [&] { return cloud_.Command("EVENTS event=recv id=1036"); };
  ASSERT_TRUE(PumpUntil([&] { return pagesAsked().find("\"100\"") != std::string::npos; }, 30000)) << pagesAsked();

  MsgCenterDialog& centre = OpenCentre();
  ui::List* cameras = centre.GetList(kMsgSrcCamera);
  ASSERT_TRUE(PumpUntil([&] { return cameras->GetCount() == 3; })) << cameras->GetCount();
  EXPECT_NE(Sub(cameras->GetItemAt(0), "CamImg0"), nullptr);
  Screenshot(centre, "e2e_message_centre.png");

  // One message: 1044 with its time; row and folder go.
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  centre.SendNotify(Sub(cameras->GetItemAt(0), "DelCamMsg"), "click");
  const std::string one = WaitRecv(1044);
  EXPECT_NE(one.find(std::to_string(kNewest)), std::string::npos) << one;
  EXPECT_TRUE(PumpUntil([&] { return cameras->GetCount() == 2; }));
  EXPECT_TRUE(PumpUntil([&] { return Rows().find(newest) == std::string::npos; })) << Rows();
  // A message pushed after the cloud's answer to the deletion: once its
  // follow-up reaches the cloud, the window has handled that answer too.
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  ASSERT_EQ(cloud_.Command("PUSH message index=0").rfind("OK", 0), 0u);
  ASSERT_FALSE(WaitRecv(1036).empty());
  // The held answers arrive, the first made before the deletion: stored,
  // they bring back neither the row nor its pictures.
  ASSERT_EQ(cloud_.Command("FAULT hold_message_pages off"), "OK");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->messageLedger().Idle(); }, 30000));
  dialog_->WaitForWorkers();
  EXPECT_FALSE(fs::exists(newestFolder));
  EXPECT_EQ(Rows().find(newest), std::string::npos) << Rows();
  EXPECT_EQ(cameras->GetCount(), 2);

  // With the connection closed a day deletion only marks its rows; the
  // sync after the reconnect sends them and they go.
  const int conn = ClientConn(cloud_);
  ASSERT_GT(conn, 0);
  ASSERT_EQ(cloud_.Command("CLOSE conn=" + std::to_string(conn)), "OK");
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->serverConnected(); }, 30000));
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  Menu(centre, kMsgSrcCamera, 0, "del_day");
  EXPECT_TRUE(PumpUntil([&] { return cameras->GetCount() == 1; }));
  dialog_->WaitForStorage();  // marked off the window's thread; the send refused
  EXPECT_EQ(Unsynced("100"), 1);
  const std::string synced = WaitRecv(1044);
  EXPECT_NE(synced.find(std::to_string(kMiddle)), std::string::npos) << synced;
  EXPECT_TRUE(PumpUntil([&] { return Rows().find(middle) == std::string::npos; }, 30000)) << Rows();
  EXPECT_TRUE(dialog_->serverConnected());

  // The reconnect's sign-in asks for the devices' messages again. A tab
  // deletion clears each of the tab's devices on the server, the doorbells
  // staying; it goes while those answers may still be on their way, and once
  // they have all landed none of them has brought a row back.
  ASSERT_FALSE(WaitRecv(1036).empty());
  EXPECT_EQ(DeleteTab(centre, kMsgSrcCamera, "100"), (std::vector<std::string>{"100", "200"}));
  PumpUntil([] { return false; }, 1000);
  dialog_->WaitForWorkers();
  EXPECT_EQ(Rows().find("/100/"), std::string::npos) << Rows();
  EXPECT_NE(Rows().find("/500/"), std::string::npos) << Rows();
  centre.Close(1);
  PumpUntil([&] { return !centre.HasWindow(); });
}

// The doorbell's alarm messages have their own tab, with their pictures; its
// tab deletion clears each doorbell on the server and leaves the cameras.
TEST_F(CentreE2eTest, DoorbellTabListsItsPicturesAndItsDeletionClearsEachDoorbell) {
  SignIn();
  const std::string picPath = dialog_->settings().picPath;
  for (int64_t time : {kBellOlder, kBellNewer})
    ASSERT_TRUE(PumpUntil([&] { return JpegsUnder(MessageFolder(picPath, "500", time)).size() == 1; }, 30000))
        << time;
  ASSERT_TRUE(PumpUntil([&] { return JpegsUnder(MessageFolder(picPath, "100", kNewest)).size() == 1; }, 30000));
  dialog_->WaitForWorkers();

  MsgCenterDialog& centre = OpenCentre();
  ui::List* bells = centre.GetList(kMsgSrcDoorbell);
  ui::List* cameras = centre.GetList(kMsgSrcCamera);
  ASSERT_TRUE(PumpUntil([&] { return bells->GetCount() == 2 && cameras->GetCount() == 3; }))
      << bells->GetCount() << " " << cameras->GetCount();
  // Newest first, each row showing its own downloaded picture.
  const int64_t order[] = {kBellNewer, kBellOlder};
  for (int row = 0; row < 2; ++row) {
    ui::Control* picture = Sub(bells->GetItemAt(row), "BellImg0");
    ASSERT_NE(picture, nullptr) << row;
    const std::string expected = MessageFolder(picPath, "500", order[row]) + "1.jpg";
    EXPECT_EQ(picture->GetBkImage(), expected) << row;
    EXPECT_FALSE(QImage(QString::fromStdString(expected)).isNull()) << expected;
    EXPECT_EQ(Sub(bells->GetItemAt(row), "BellCid")->GetText(), "500");
  }
  EXPECT_TRUE(Sub(bells->GetItemAt(0), "BellLive")->IsEnabled());
  centre.GetOption(kMsgSrcDoorbell)->Selected(true);
  auto* tabs = centre.FindControl<ui::TabLayout>("tabMsg");
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return tabs->GetCurSel() == kMsgSrcDoorbell; }));
  Screenshot(centre, "e2e_message_centre_doorbell.png");

  // Both doorbells, the offline 300 too, are cleared; the cameras stay.
  EXPECT_EQ(DeleteTab(centre, kMsgSrcDoorbell, "500"), (std::vector<std::string>{"300", "500"}));
  EXPECT_EQ(cameras->GetCount(), 3);
  EXPECT_NE(Rows().find("/100/"), std::string::npos) << Rows();
  dialog_->WaitForStorage();  // the pictures go behind the marks
  EXPECT_FALSE(fs::exists(DeviceFolder(picPath, "500")));
  EXPECT_TRUE(fs::exists(MessageFolder(picPath, "100", kNewest)));
  centre.Close(1);
  PumpUntil([&] { return !centre.HasWindow(); });
}

class CallRecordsE2eTest : public CentreE2eTest {
 protected:
  CallRecordsE2eTest() { extras_.bellCalls = true; }
};

// A doorbell call record comes from the caller list, so deleting it asks
// the cloud to delete that call (by its time), not a message: the next
// sign-in's caller list no longer brings it back.
TEST_F(CallRecordsE2eTest, ADeletedCallRecordDoesNotComeBackWithTheNextSignIn) {
  SignIn();
  const std::string answered = "/500/" + std::to_string(kBellCallAnswered);
  const std::string missed = "/500/" + std::to_string(kBellCallMissed);
  // The centre reads its first page once: all four of the doorbell's rows,
  // its two messages as well as the calls, are stored before it opens.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string rows = Rows();
    for (int64_t time : {kBellOlder, kBellNewer, kBellCallAnswered, kBellCallMissed})
      if (rows.find("/500/" + std::to_string(time)) == std::string::npos) return false;
    return true;
  }, 30000)) << Rows();
  dialog_->WaitForWorkers();
  MsgCenterDialog& centre = OpenCentre();
  ui::List* bells = centre.GetList(kMsgSrcDoorbell);
  ASSERT_TRUE(PumpUntil([&] { return bells->GetCount() == 4; })) << bells->GetCount();
  int row = -1;
  for (int i = 0; i < bells->GetCount(); ++i)
    if (ParseItemUserData(bells->GetItemAt(i)->GetUserData())->time == kBellCallAnswered) row = i;
  ASSERT_GE(row, 0);
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  centre.SendNotify(Sub(bells->GetItemAt(row), "DelBellMsg"), "click");
  const std::string sent = WaitRecv(1085);
  EXPECT_NE(sent.find(std::to_string(kBellCallAnswered)), std::string::npos) << sent;
  EXPECT_TRUE(PumpUntil([&] { return Rows().find(answered) == std::string::npos; }, 30000)) << Rows();
  centre.Close(1);
  PumpUntil([&] { return !centre.HasWindow(); });

  // The other call's row goes here only: its return proves the next
  // sign-in's caller list was stored.
  dialog_->WaitForWorkers();
  ASSERT_EQ(DB::GetInstance()->DeleteMsgInfoAt(kUser, "500", {kBellCallMissed}, false), 0);
  const int conn = ClientConn(cloud_);
  ASSERT_GT(conn, 0);
  ASSERT_EQ(cloud_.Command("CLOSE conn=" + std::to_string(conn)), "OK");
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->serverConnected(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return Rows().find(missed) != std::string::npos; }, 30000)) << Rows();
  dialog_->WaitForWorkers();
  EXPECT_EQ(Rows().find(answered), std::string::npos) << Rows();
}

class CentrePagingE2eTest : public CentreE2eTest {
 protected:
  CentrePagingE2eTest() { extras_.later = 25; }
};

// A page holds 20 rows; scrolling to the bottom asks the cloud for the
// messages before the oldest shown one and the rest are appended.
TEST_F(CentrePagingE2eTest, ABottomScrollFetchesOlderMessages) {
  SignIn();
  ASSERT_TRUE(PumpUntil([&] { return Rows().find("/100/" + std::to_string(kOldest)) != std::string::npos; }, 30000));
  MsgCenterDialog& centre = OpenCentre();
  ui::List* cameras = centre.GetList(kMsgSrcCamera);
  ASSERT_TRUE(PumpUntil([&] { return cameras->GetCount() == MsgCenterDialog::kPageRows; }));
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  centre.SendMessage(ui::WM_VSCROLL, ui::SB_BOTTOM, 0);
  const std::string asked = WaitRecv(1036);
  EXPECT_EQ(asked.find("\"100\",0]"), std::string::npos) << asked;  // a time, not the first query
  EXPECT_TRUE(PumpUntil([&] { return cameras->GetCount() == 28; }, 30000)) << cameras->GetCount();
  centre.Close(1);
  PumpUntil([&] { return !centre.HasWindow(); });
}

// The history window asks the device (answered by the cloud for an
// unconnected one) for its recordings and shows them on the timeline.
TEST_F(ClientE2eTest, HistoryShowsTheDevicesRecordingsOnTheTimeline) {
  SignIn();
  ASSERT_TRUE(PumpUntil([&] { return dialog_->GetCurrentCid() == "100"; }, 30000)) << dialog_->GetCurrentCid();
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  dialog_->SendNotify(dialog_->FindControl("btnHistory"), "click");
  ASSERT_TRUE(PumpUntil([&] { return history->HasWindow(); }));
  const std::string asked = WaitRecv(14);
  EXPECT_NE(asked.find("\"100\""), std::string::npos) << asked;
  // The sample's two recordings of device 100, 60 s and 120 s long.
  ASSERT_TRUE(PumpUntil([&] { return history->segments().Get().size() == 2; }, 30000));
  EXPECT_EQ(history->segments().Get().front().unix_start, 1700000000);
  EXPECT_FALSE(history->HasTimer(HistoryDialog::kWaitTimerId));
  EXPECT_TRUE(history->FindControl("btnPlay")->IsVisible());
  Screenshot(*history, "e2e_history.png");
  history->Close(1);
  EXPECT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));
}

// The relays and the simulated devices 100 and 200 signed in to the cloud,
// and a message of device 100 from a minute ago.
class CentreLiveE2eTest : public CentreE2eTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(relays_.Start(2, 2, &error)) << error;
    extras_.base = testing::CloudServerProcess::WriteSampleWithRelays(relays_.addresses(), relays_.ports(),
                                                                     dir_.File("sample.json"));
    extras_.recent = static_cast<int64_t>(std::time(nullptr)) - 60;
    CentreE2eTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(device_.StartScript("simulated_device.py",
                                    {"--devices", "2", "--first-host", "127.0.0.10", "--cloud",
                                     "127.0.0.1:" + std::to_string(cloud_.port())},
                                    &error))
        << error;
  }
  // The camera row of the message at `time` in the centre's camera list.
  ui::Control* CameraRow(MsgCenterDialog& centre, int64_t time) {
    ui::List* cameras = centre.GetList(kMsgSrcCamera);
    const std::string suffix = "|100|" + std::to_string(time);
    for (int i = 0; i < cameras->GetCount(); ++i) {
      const std::string data = cameras->GetItemAt(i)->GetUserData();
      if (data.size() >= suffix.size() && data.compare(data.size() - suffix.size(), suffix.size(), suffix) == 0)
        return cameras->GetItemAt(i);
    }
    return nullptr;
  }

  testing::RelayServerProcess relays_;
  testing::StandInProcess device_;
};

// A message's live button: a recent message opens the device's live view on
// the SDK and its picture shows; an older one stops it and opens the history
// window at the message's time and asks the device for its recordings; a
// doorbell's message calls the doorbell.
TEST_F(CentreLiveE2eTest, ARecentMessageOpensLiveViewAnOlderOneItsRecordings) {
  SignIn();
  ASSERT_TRUE(PumpUntil([&] { return Rows().find("/100/" + std::to_string(extras_.recent)) != std::string::npos; },
                        30000))
      << Rows();
  MsgCenterDialog* centre = &OpenCentre();
  ASSERT_TRUE(PumpUntil([&] { return centre->GetList(kMsgSrcCamera)->GetCount() == 4; }));
  ui::Control* live = Sub(CameraRow(*centre, extras_.recent), "CamLive");
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->IsEnabled());
  ui::Control* recordings = Sub(CameraRow(*centre, kNewest), "CamLive");
  ASSERT_NE(recordings, nullptr);
  EXPECT_NE(live->GetText(), recordings->GetText());
  QElapsedTimer sinceCall;
  sinceCall.start();
  centre->SendNotify(live, "click");
  EXPECT_TRUE(PumpUntil([&] { return !centre->HasWindow(); }));
  EXPECT_EQ(dialog_->liveCid(), "100");
  ASSERT_EQ(device_.Command("WAIT event=answered cid=100 timeout=10000", 20000).rfind("OK", 0), 0u)
      << "the device was never called";
  // Transport ready enables the snapshot button and draws into the widget,
  // where a picture decodes while the device streams.
  ui::Control* snapshot = dialog_->FindControl("btnCarema");
  ASSERT_NE(snapshot, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return snapshot->IsEnabled(); }, 30000)) << "no transport ready";
  VideoRenderWidget* video = dialog_->videoWidget();
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (video->frameCount() > 0 && GreyLevels(video->LastFrame()) > 8) return true;
        device_.Command("MEDIA cid=100 count=60 kind=1", 20000);
        return false;
      },
      30000))
      << "frames: " << video->frameCount();
  EXPECT_TRUE(PumpUntil([&] { return !video->isHidden(); })) << "the picture never showed";
  EXPECT_GT(GreyLevels(video->grab().toImage()), 8);
  Screenshot(*dialog_, "e2e_centre_live_view.png");

  // The older message: live view stops, the history window opens at its time.
  centre = &OpenCentre();
  ASSERT_TRUE(PumpUntil([&] { return CameraRow(*centre, kNewest) != nullptr; }));
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  centre->SendNotify(Sub(CameraRow(*centre, kNewest), "CamLive"), "click");
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return history->HasWindow(); }));
  EXPECT_FALSE(centre->HasWindow());
  EXPECT_EQ(history->RequestedTime(), kNewest);
  // Stopping the live view kept its last frame as the device's cover.
  EXPECT_FALSE(QImage(QString::fromStdString(dialog_->settings().picPath + "100.png")).isNull());
  EXPECT_EQ(dialog_->GetCurrentCid(), "100");
  // The cloud passes it on to the signed-in device.
  const std::string asked = WaitRecv(14);
  EXPECT_NE(asked.find("\"100\""), std::string::npos) << asked;
  EXPECT_NE(asked.find("relayed"), std::string::npos) << asked;
  Screenshot(*history, "e2e_centre_history.png");
  history->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));

  // A doorbell's message calls the doorbell whatever its age (once the
  // window takes a new call: it drops one within 1.5 s of the last).
  PumpUntil([&] { return sinceCall.elapsed() > 1600; }, 3000);
  centre = &OpenCentre();
  ui::List* bells = centre->GetList(kMsgSrcDoorbell);
  ASSERT_TRUE(PumpUntil([&] { return bells->GetCount() == 2; }));
  ASSERT_TRUE(cloud_.Command("CLEAR").rfind("OK", 0) == 0);
  centre->SendNotify(Sub(bells->GetItemAt(1), "BellLive"), "click");
  EXPECT_TRUE(PumpUntil([&] { return !centre->HasWindow(); }));
  EXPECT_EQ(dialog_->liveCid(), "500");
  const std::string call = WaitRecv(22, 1, "callee=500");  // a doorbell's call request
  EXPECT_EQ(call.rfind("OK", 0), 0u) << call;
  EXPECT_FALSE(history->HasWindow());
}

}  // namespace
}  // namespace tavrin
