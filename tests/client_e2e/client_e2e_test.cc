// The client's main window on the real SDK, offscreen, against the stand-in
// cloud, two relays and the simulated devices on loopback: sign-in and the
// device tree, a wrong password, a forced logout, live video from a device,
// the doorbell popup and the main menu's windows. Screenshots of the windows
// go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/loopback_http_server.h"
#include "client/main_window/bell_call.h"
#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/video_render_widget.h"
#include "client/common/window_messages.h"
#include "client/testing/window_probes_test_support.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/include/sdk_settings.h"
#include "tests/support/call_stand_ins.h"
#include "tests/support/client_e2e_support.h"
#include "ui/edit.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"
#include "ui/window_host.h"

namespace tavrin {
namespace {

using testing::GreyLevels;
using testing::OpenWindow;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
constexpr int kIdPasswordChanged = 277;
constexpr int kIdAccountError = 103;


// Pumps the event loop before grabbing so that pending paints are in the picture; the file lands
// under TAVRIN_SCREENSHOT_DIR by the given name, and a failed save is a non-fatal expectation, so
// the test goes on.
void SaveShot(QWidget* widget, const char* name) {
  testing::Pump();
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath(name);
  EXPECT_TRUE(widget->grab().save(path)) << name;
}

// Fills both edits by their control names and sends the sign-in button a "click" notify as a user
// would; it does not wait for the answer, so callers pump or check afterwards.
void TypeAndSignIn(LoginDialog& login, const std::string& user, const std::string& password) {
  login.FindControl<ui::Edit>("editUser")->SetText(user);
  login.FindControl<ui::Edit>("editPasswd")->SetText(password);
  login.SendNotify(login.FindControl("btnLogin"), "click");
}

// Each test builds its own main window in its own temp folder, while the cloud, relays and
// simulated devices are started once for the whole suite and reset with CLEAR before every test.
class ClientE2eTest : public ::testing::Test {
 protected:
  // Suite setup cannot use ASSERT, so the outcome is kept in standInsUp_ and standInsError_, and
  // each test's SetUp fails on it instead.
  static void SetUpTestSuite() {
    standIns_ = new testing::CallStandIns;
    std::string error;
    standInsUp_ = StartStandIns(&error);
    standInsError_ = error;
  }
  // The call stand-ins, with device 200 a doorbell (os 14).
  static bool StartStandIns(std::string* error) {
    testing::CallStandIns& s = *standIns_;
    // The relays come first because the cloud's config is written from their addresses and ports.
    if (!s.relays.Start(2, 2, error)) return false;
    const std::string config = testing::CloudServerProcess::WriteSampleWithRelays(
        s.relays.addresses(), s.relays.ports(), suiteDir_.File("cloud.json"));
    std::string json = ReadFileBytes(config);
    // Device 200 is found by this exact text in the sample; if the sample's wording differs, the
    // search fails and the suite stops with an error instead of running with a camera where a
    // doorbell is expected.
    const std::string camera = "\"cid\": \"200\", \"text1\": \"Garden camera\", \"text\": \"night\", \"os\": 17";
    const size_t at = json.find(camera);
    // The comma expression stores the message and returns false in one statement.
    if (at == std::string::npos) return *error = "the sample's device 200 changed", false;
    json.replace(at, camera.size(), "\"cid\": \"200\", \"text1\": \"Back door\", \"text\": \"\", \"os\": 14");
    WriteFileBytes(config, json);
    if (!s.cloud.Start(error, config)) return false;
    // The simulated devices are given the cloud's port, so they can only be started once the cloud
    // is up.
    return s.device.StartScript("simulated_device.py",
                                {"--devices", "2", "--first-host", "127.0.0.10", "--cloud",
                                 "127.0.0.1:" + std::to_string(s.cloud.port())},
                                error);
  }
  static void TearDownTestSuite() {
    delete standIns_;
    standIns_ = nullptr;
  }

  // Clearing the device's and cloud's records here means CloudSeqOf and DeviceSaw see only what
  // this test caused.
  void SetUp() override {
    ASSERT_TRUE(standInsUp_) << standInsError_;
    standIns_->Device("CLEAR");
    standIns_->cloud.Command("CLEAR");
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // The config home and the cloud's port go through the environment, pointing at this test's
    // folder and the suite's cloud.
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    setenv("TAVRIN_SERVER_PORT", std::to_string(standIns_->cloud.port()).c_str(), 1);
    // The options file uses CRLF line ends and names English and the loopback address.
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
  }
  // XDG_CONFIG_HOME is left set; the next SetUp overwrites it with its own folder.
  void TearDown() override {
    dialog_.reset();
    unsetenv("TAVRIN_SERVER_PORT");
  }

  // The SDK's LAN port is the one lanPort_ holds for this test.
  SdkSettings Settings() const { return LoopbackSdkSettings(lanPort_.port()); }

  void Make() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.File("sdk");
    std::filesystem::create_directories(sdkDir);
    // The lambda captures sdkDir by value, so the SDK is created whenever the dialog asks for it,
    // with its files in this test's sdk folder.
    options.makeSdk = [this, sdkDir] { return QztApiHandle(CreateQztApi(true, sdkDir, Settings())); };
    options.openDatabase = false;
    options.crashReportName = "tavrin-e2e.dmp";
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
  }

  // Creates the main window; `inLogin` runs while the sign-in window is
  // modal (it is closed with 2 if still up after 20 s).
  void CreateWith(std::function<void(LoginDialog&)> inLogin) {
    Make();
    // A zero-delay timer fires only once the event loop runs, which is inside Create's modal
    // sign-in loop, so inLogin acts on the live sign-in window; the handle is taken first so that
    // the 20 s close aims at that window.
    QTimer::singleShot(0, [this, inLogin] {
      LoginDialog* login = dialog_->loginDialog();
      const ui::WindowHandle handle = login->GetHWND();
      if (inLogin) inLogin(*login);
      QTimer::singleShot(20000, [handle] { ui::PostMessage(handle, ui::WM_CLOSE, 2, 0); });
    });
    // Create returns only after the sign-in window has ended; zero means the main window was not
    // made.
    ASSERT_NE(dialog_->Create(nullptr, "Orvane"), 0u);
  }
  void SignIn() {
    CreateWith([](LoginDialog& login) { TypeAndSignIn(login, kUser, kPassword); });
    ASSERT_TRUE(dialog_->loggedIn());
    // The device tree fills after sign-in, so the wait is for device 200's row, with the tree's
    // texts printed on a timeout.
    ASSERT_TRUE(PumpUntil([&] { return Item("200") != nullptr; }, 30000)) << ::testing::PrintToString(TreeTexts());
  }

  std::vector<std::string> TreeTexts() const {
    std::vector<std::string> texts;
    auto* tree = dialog_->FindControl<ui::VirtualTree>("treeScene");
    for (int i = 0; tree && i < tree->GetCount(); ++i) texts.push_back(tree->GetRow(i)->text);
    return texts;
  }
  const ui::TreeRow* Item(const std::string& cid) const {
    // Row 0 is skipped; the first test expects it to be the "Default" group. Rows match on name,
    // not on shown text: offline device 300 shows "300(...)" but is named "300".
    auto* tree = dialog_->FindControl<ui::VirtualTree>("treeScene");
    for (int i = 1; tree && i < tree->GetCount(); ++i)
      if (tree->GetRow(i)->name == cid) return tree->GetRow(i);
    return nullptr;
  }
  // A user's double click on the cid's tree item.
  void DoubleClick(const std::string& cid) {
    auto* tree = dialog_->FindControl<ui::VirtualTree>("treeScene");
    ASSERT_NE(Item(cid), nullptr) << cid;
    // The row's index is its distance from row 0 among the pointers GetRow returns.
    const int index = int(Item(cid) - tree->GetRow(0));
    // Selecting first and then notifying "itemdbclick" follows the order a real double click
    // takes.
    tree->SelectItem(index, false, false);
    dialog_->SendNotify(tree, "itemdbclick", index);
    testing::Pump();
  }
  // The sequence number of the cloud's first record of message `id` from
  // the client since the test began (-1: none).
  int CloudSeqOf(int id) {
    // The cloud waits up to 10 s for the message, and the command itself up to 20 s.
    const std::string answer =
        standIns_->cloud.Command("WAIT event=recv id=" + std::to_string(id) + " timeout=10000", 20000);
    const size_t at = answer.find("\"seq\":");
    // Reads the digits after "seq": with atoi; a reply not starting with OK or without a seq gives
    // -1, which the first test's checks against 0 reject.
    return answer.rfind("OK", 0) == 0 && at != std::string::npos ? std::atoi(answer.c_str() + at + 6) : -1;
  }

  // Static inline members give one instance for the whole suite, shared by SetUpTestSuite and
  // every test.
  static inline testing::CallStandIns* standIns_ = nullptr;
  static inline TestTempDir suiteDir_;
  static inline bool standInsUp_ = false;
  static inline std::string standInsError_;

  TestTempDir dir_;
  testing::HeldUdpPort lanPort_;
  // Its Texts() are what the tests compare with the expected message strings; empty means no box
  // was shown.
  testing::RecordingBoxes boxes_;
  std::unique_ptr<VelmoraDialog> dialog_;
};

TEST_F(ClientE2eTest, SignInListsTheCloudsDevicesAndAForcedLogoutReturnsToSignIn) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The version check goes before the sign-in request.
  const int checkSeq = CloudSeqOf(106), loginSeq = CloudSeqOf(1012);
  EXPECT_GT(checkSeq, 0);
  EXPECT_GT(loginSeq, checkSeq);
  EXPECT_FALSE(dialog_->loginDialog()->IsWindowAlive());
  const std::vector<std::string> texts = TreeTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Default");
  // Row 1, the first device under the group, is selected after sign-in.
  EXPECT_EQ(dialog_->FindControl<ui::VirtualTree>("treeScene")->GetCurSel(), 1) << "the first online device";
  EXPECT_EQ(dialog_->GetCurrentCid(), "100");
  for (const char* cid : {"100", "200"}) {
    ASSERT_NE(Item(cid), nullptr) << cid;
    EXPECT_TRUE(Item(cid)->enabled) << cid;
  }
  ASSERT_NE(Item("300"), nullptr);
  // An offline device shows its cid with string 273 in brackets and is disabled, unlike 100 and
  // 200.
  EXPECT_EQ(Item("300")->text, "300(" + ui::LoadString(273) + ")");
  EXPECT_FALSE(Item("300")->enabled);
  EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());
  SaveShot(dialog_->GetHostWidget(), "client_e2e_main_window.png");

  // The cloud ends the session: the box, then the sign-in window again.
  bool loginShown = false;
  QTimer poll;
  // The sign-in window runs modal inside the logout handling, so only a timer can see it;
  // loginShown makes sure it is shot and closed just once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    LoginDialog* login = dialog_->loginDialog();
    if (loginShown || !login->IsWindowAlive()) return;
    loginShown = true;
    SaveShot(login->GetHostWidget(), "client_e2e_login_after_logout.png");
    login->Close(2);
  });
  poll.start(20);
  EXPECT_EQ(standIns_->cloud.Command("PUSH logout reason=200").rfind("OK", 0), 0u);
  EXPECT_TRUE(PumpUntil([&] { return loginShown; }, 30000));
  poll.stop();
  // Exactly one box, and it carries the password-changed string for the pushed logout reason.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(kIdPasswordChanged)});
  // Closing the sign-in window instead of signing in ends the program.
  EXPECT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); })) << "the main window stayed";
}

TEST_F(ClientE2eTest, AWrongPasswordShowsTheBoxAndKeepsTheSignInWindow) {
  bool stillUp = false;
  CreateWith([&](LoginDialog& login) {
    TypeAndSignIn(login, kUser, "not-the-password");
    PumpUntil([&] { return !boxes_.Texts().empty(); }, 10000);
    stillUp = login.IsWindowAlive();
    login.Close(2);
  });
  EXPECT_TRUE(stillUp);
  EXPECT_FALSE(dialog_->loggedIn());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(kIdAccountError)});
}

// The device streams ffmpeg's test pattern: colour bars above and a
// rainbow gradient band across the lower part. Upright, the row through the
// band has far more distinct colours than its mirror row through the bars.
int RowColours(const QImage& image, int y) {
  std::vector<QRgb> colours;
  for (int x = 0; x < image.width(); ++x) {
    // Masking keeps the top four bits of each channel, so small decoding noise does not count as a
    // new colour.
    const QRgb c = image.pixel(x, y) & 0xF0F0F0;
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  return static_cast<int>(colours.size());
}
bool IsUprightTestPattern(const QImage& image) {
  // For a 240-high picture the band row is 240*81/100 = 194 and its mirror row is 239-194 = 45.
  const int band = image.height() * 81 / 100;
  return RowColours(image, band) > 2 * RowColours(image, image.height() - 1 - band);
}

TEST_F(ClientE2eTest, DoubleClickedCameraShowsLiveVideoThenItsLastFrameAndASnapshot) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  DoubleClick("100");
  EXPECT_EQ(dialog_->liveCid(), "100");
  ASSERT_TRUE(standIns_->DeviceSaw("event=answered cid=100")) << "the device was never called";

  VideoRenderWidget* video = dialog_->videoWidget();
  ASSERT_NE(video, nullptr);
  // The device streams its H.264 fixture until a picture was decoded.
  const bool pictured = PumpUntil(
      [&] {
        if (video->frameCount() > 0 && GreyLevels(video->LastFrame()) > 8) return true;
        // Each failed poll asks the device for 60 more media packets, until a decoded frame has
        // more than 8 grey levels, so a blank first frame does not pass.
        standIns_->Device("MEDIA cid=100 count=60 kind=1");
        return false;
      },
      20000);
  ASSERT_TRUE(pictured) << "frames: " << video->frameCount();
  EXPECT_TRUE(PumpUntil([&] { return !video->isHidden(); })) << "the picture never showed";
  const QImage grabbed = video->grab().toImage();
  EXPECT_GT(GreyLevels(grabbed), 8);
  // While the device keeps streaming, the rate label shows the incoming rate.
  ui::Control* rate = dialog_->FindControl("ratio");
  ASSERT_NE(rate, nullptr);
  QElapsedTimer streaming;
  streaming.start();
  const bool rated = PumpUntil(
      [&] {
        // For example "12K/s" passes, while "0K/s" or a label without "K/s" keeps the wait going.
        if (rate->GetText().rfind("0K/s", 0) != 0 && rate->GetText().find("K/s") != std::string::npos) return true;
        // A burst of 15 goes out only in the first 20 ms of each 200 ms of elapsed time, so the
        // stream stays steady while the loop polls more often.
        if (streaming.elapsed() % 200 < 20) standIns_->Device("MEDIA cid=100 count=15 kind=1");
        return false;
      },
      6000);
  EXPECT_TRUE(rated) << rate->GetText();
  SaveShot(dialog_->GetHostWidget(), "client_e2e_live_view.png");

  // A snapshot of the live picture decodes, upright: same as the frame.
  ASSERT_TRUE(dialog_->TakeSnapShot("100", false));
  // TakeSnapShot writes the picture folder's path plus the cid and ".png".
  const std::string shot = dialog_->settings().picPath + "100.png";
  QImage snapshot(QString::fromStdString(shot));
  ASSERT_FALSE(snapshot.isNull()) << shot;
  const QImage frame = video->LastFrame();
  ASSERT_EQ(snapshot.size(), frame.size());
  EXPECT_TRUE(IsUprightTestPattern(frame));
  // The mirrored frame must fail, which shows that the band check really tells upright from
  // flipped.
  EXPECT_FALSE(IsUprightTestPattern(frame.mirrored(false, true)));  // the check tells the two apart
  EXPECT_TRUE(IsUprightTestPattern(snapshot));

  // Stopping keeps the last frame as the view's cover.
  std::filesystem::remove(shot);
  dialog_->FindControl<ui::Option>("btnPlay")->Selected(false);
  testing::Pump();
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_EQ(dialog_->FindControl("video")->GetBkImage(), shot);
  SaveShot(dialog_->GetHostWidget(), "client_e2e_stopped_view.png");
}

std::string VisitorJpeg() {
  // A 320x240 pattern gives the JPEG real content that the popup's picture must decode to a
  // non-null image.
  QImage image(320, 240, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x ^ y) & 0xFF, (y * 3) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return std::string(bytes.constData(), size_t(bytes.size()));
}

TEST_F(ClientE2eTest, DoorbellRingShowsThePopupWithPictureAndAcceptOpensItsLiveView) {
  const std::string visitor = VisitorJpeg();
  auto server = std::make_unique<httplib::Server>();
  // The handler holds visitor by reference; http is declared after visitor and so is destroyed
  // first, before the bytes go away.
  server->Get("/visitor.jpg",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(visitor, "image/jpeg"); });
  testing::LoopbackHttpServer http(std::move(server));
  ASSERT_NO_FATAL_FAILURE(SignIn());

  // The push names the local HTTP server's URL, so the client fetches the visitor picture over
  // loopback.
  const std::string push = "PUSH doorbell cid=200 url=" + http.Url("http", "/visitor.jpg");
  ASSERT_EQ(standIns_->cloud.Command(push).rfind("OK", 0), 0u);
  BellCall* bell = dialog_->bellCall();
  ASSERT_TRUE(PumpUntil([&] { return bell->IsWindowAlive(); }, 30000)) << "no popup";
  EXPECT_EQ(bell->cid(), "200");
  ASSERT_TRUE(PumpUntil([&] { return !bell->picturePath().empty(); }, 30000)) << "no picture";
  EXPECT_EQ(bell->FindControl("picture")->GetBkImage(), bell->picturePath());
  EXPECT_FALSE(QImage(QString::fromStdString(bell->picturePath())).isNull());
  // The countdown's first tick, a second after the ring.
  ASSERT_TRUE(PumpUntil([&] { return bell->countdown() == 29; }, 30000));
  EXPECT_EQ(bell->FindControl("timeLbl")->GetText(), "00:29");
  SaveShot(bell->GetHostWidget(), "client_e2e_doorbell.png");

  // Answering must close the popup and switch the live view to 200.
  bell->SendNotify(bell->FindControl("btnAnswer"), "click");
  EXPECT_TRUE(PumpUntil([&] { return !bell->IsWindowAlive() && dialog_->liveCid() == "200"; }, 30000))
      << dialog_->liveCid();
  EXPECT_TRUE(standIns_->DeviceSaw("event=answered cid=200")) << "the doorbell was never called";
}

// Each menu item, clicked in the menu the menu button opens, opens its
// window over the signed-in main window.
TEST_F(ClientE2eTest, MainMenuItemsOpenTheirWindows) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const struct {
    const char* item;
    const char* window;
  } items[] = {{"menu_s", "SettingDialog"}, {"menu_p", "FeedbackDialog"}, {"menu_u", "UpgradeDialog"}};
  for (const auto& item : items) {
    dialog_->SendNotify(dialog_->FindControl("btnMenu"), "click");
    ASSERT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") != nullptr; })) << item.item;
    ui::Window* menu = OpenWindow("ResMenu");
    // The names are compared as pointers into the same array, so only the first entry is true and
    // the menu is shot once.
    if (item.item == items[0].item) SaveShot(menu->GetHostWidget(), "client_e2e_menu.png");
    ui::Control* entry = menu->FindControl(item.item);
    ASSERT_NE(entry, nullptr) << item.item;

    // The window runs modal: a timer looks at it, then closes it.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      ui::Window* window = OpenWindow(item.window);
      if (seen || window == nullptr) return;
      seen = true;
      SaveShot(window->GetHostWidget(), (std::string("client_e2e_") + item.window + ".png").c_str());
      // Posting WM_CLOSE queues the close for the window's own modal loop instead of closing it
      // from inside this timer's call.
      ui::PostMessage(window->GetHWND(), ui::WM_CLOSE, 2, 0);
    });
    poll.start(20);
    menu->SendNotify(entry, "itemclick");
    EXPECT_TRUE(PumpUntil([&] { return seen && OpenWindow(item.window) == nullptr; })) << item.window;
    poll.stop();
    // Waiting until the menu is gone makes the next pass's OpenWindow("ResMenu") find the new
    // menu, not the old one.
    ASSERT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") == nullptr; })) << item.item;
  }
  // None of the menu windows signed the client out.
  EXPECT_TRUE(dialog_->loggedIn());
}

}  // namespace
}  // namespace tavrin
