// The main menu's windows on the real SDK, offscreen, against the stand-in
// cloud and a feedback server on loopback: the upgrade window with the
// version the cloud announces, feedback uploaded with the session id and the
// logs, the autostart entry written and removed from the settings window, and
// sign-out back to the sign-in window. Screenshots go to the build folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/loopback_http_server.h"
#include "client/settings/autostart_entry.h"
#include "client/testing/client_window_test_support.h"
#include "client/menu/log_archive.h"
#include "client/testing/recording_desktop.h"
#include "client/testing/sign_in_test_support.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "tests/support/cloud_server_process.h"
#include "ui/check_box.h"
#include "ui/edit.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/window_host.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::PumpUntil;

// The sample account's sign-in, passed by SignIn to CreateSignedIn for every test.
constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
constexpr char kCallerId[] = "10001";  // the sample account's, its session id
// WriteCloudConfig puts this version and address into the cloud's version_check answer; the
// upgrade test expects the version in txtNewV and the address as the only URL opened.
constexpr char kNewVersion[] = "9.2.0.1";
constexpr char kUpgradeUrl[] = "https://updates.example.com/tavrin/tavrin-9.2.0.1.deb";
// Passed as the dialog's crashReportName; the feedback test writes a file of this name into the
// working directory and expects it in the zip under log/ and gone from the folder afterwards.
constexpr char kCrashReport[] = "tavrin-e2e.dmp";
// String table ids, compared through ui::LoadString with what the recorded message boxes or the
// upgrade window show.
constexpr int kIdFeedbackSent = 260;
constexpr int kIdConfirmSignOut = 112;
constexpr int kIdUpgradeAvailable = 110;

// What the feedback server received.
struct FeedbackUpload {
  // path, act, sessid and content come from the request; body is the raw upload, which the
  // feedback test opens as a zip.
  std::string path, act, sessid, content, body;
};

// The feedback service's stand-in: records each upload, answers {"ret":0}.
class FeedbackServer {
 public:
  FeedbackServer() {
    auto server = std::make_unique<httplib::Server>();
    // The handler takes lock_ before appending, and uploads() copies under the same lock, so the
    // test reads a snapshot rather than the vector the handler writes to.
    server->Post("/index.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(lock_);
      uploads_.push_back({req.path, req.get_param_value("act"), req.get_param_value("sessid"),
                          req.get_param_value("content"), req.body});
      res.set_content("{\"ret\":0}", "application/json");
    });
    // The route is registered before the server is handed over, so it is in place before SetUp
    // reads port().
    http_ = std::make_unique<testing::LoopbackHttpServer>(std::move(server));
  }
  int port() const { return http_->port(); }
  std::vector<FeedbackUpload> uploads() const {
    std::lock_guard<std::mutex> lock(lock_);
    return uploads_;
  }

 private:
  // mutable so the const uploads() can lock it.
  mutable std::mutex lock_;
  std::vector<FeedbackUpload> uploads_;
  // Declared last, so it is destroyed first, before the vector and mutex its handler uses.
  std::unique_ptr<testing::LoopbackHttpServer> http_;
};

// The names and contents of a zip's entries.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 the source does not take `bytes`, which stays alive until the archive is closed
  // below.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  // A body that is not a zip gives an empty list, which the name checks in the test then print.
  if (!archive) {
    // zip_open_from_source takes the source only on success, so on failure it is freed here.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
    // Sized from the stat; a short read swaps in a marker so content comparisons fail visibly, and
    // an entry that cannot be opened keeps stat.size NUL bytes.
    std::string content(stat.size, '\0');
    if (zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0)) {
      if (zip_fread(file, content.data(), stat.size) != zip_int64_t(stat.size)) content = "<unreadable>";
      zip_fclose(file);
    }
    entries.emplace_back(stat.name, content);
  }
  // Closing the archive also releases the source it was opened from.
  zip_close(archive);
  zip_error_fini(&error);
  return entries;
}

// The sample account with a newer version announced at an https address.
std::string WriteCloudConfig(const std::string& path) {
  // Needs TAVRIN_SOURCE_DIR in the environment.
  std::string doc = ReadFileBytes(std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/peers/cloud_sample.json");
  // The match is textual, spacing included; when the sample no longer contains it, the empty
  // result becomes SetUpTestSuite's failure message.
  const std::string noUpdate = "\"version_check\": {\"ret\": 0, \"update\": 0}";
  const size_t at = doc.find(noUpdate);
  if (at == std::string::npos) return "";
  doc.replace(at, noUpdate.size(),
              std::string("\"version_check\": {\"ret\": 0, \"update\": 1, \"version\": \"") + kNewVersion +
                  "\", \"url\": \"" + kUpgradeUrl + "\"}");
  WriteFileBytes(path, doc);
  return path;
}

// The visible window of a class, or null.
ui::Window* OpenWindow(const char* className) {
  // Hidden widgets are skipped, so a window already hidden while being torn down counts as gone;
  // the first visible match wins.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == className)
      if (auto* host = dynamic_cast<ui::WindowHost*>(widget)) return host->GetOwner();
  return nullptr;
}

void SaveShot(ui::Window& window, const std::string& name) {
  // Pumping first lets pending paints land in the grab; a failed save is a non-fatal expectation
  // naming the file.
  testing::Pump();
  EXPECT_TRUE(window.GetHostWidget()->grab().save(QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString::fromStdString(name))))
      << name;
}

void Click(ui::Window& window, const char* name) {
  // Sends the "click" notification straight to the window instead of a mouse event; the ASSERT
  // ends only this helper, and callers wrap it where they must stop.
  ui::Control* control = window.FindControl(name);
  ASSERT_NE(control, nullptr) << name;
  window.SendNotify(control, "click");
}

// Key presses of `text` (ASCII) on `widget`, as a user types them.
void TypeInto(QWidget* widget, const std::string& text) {
  widget->setFocus();
  for (const char ch : text) {
    // Every character but tab and space is sent as Key_A, with its real character in the event
    // text: 'L' goes as Key_A with text "L", '\t' as Key_Tab with text "\t".
    const int key = ch == '\t' ? Qt::Key_Tab : ch == ' ' ? Qt::Key_Space : Qt::Key_A;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(ch)));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(ch)));
    QApplication::sendEvent(widget, &release);
  }
}

std::string TextOf(ui::Window& window, const char* name) {
  ui::Control* control = window.FindControl(name);
  // A missing control yields a placeholder, so the comparison fails with its name instead of
  // crashing.
  return control ? control->GetText() : "<no " + std::string(name) + ">";
}

class ClientE2eMenuTest : public ::testing::Test {
 protected:
  // The cloud is started once for the whole suite with the edited config; failures are only
  // recorded here and SetUp asserts on cloudUp_, so each test fails with the reason.
  static void SetUpTestSuite() {
    cloud_ = new testing::CloudServerProcess;
    const std::string config = WriteCloudConfig(suiteDir_.File("cloud.json"));
    if (config.empty()) {
      cloudError_ = "the sample's version_check changed";
      return;
    }
    std::string error;
    cloudUp_ = cloud_->Start(&error, config);
    cloudError_ = error;
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(cloudUp_) << cloudError_;
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // Keeps the autostart entry the settings test writes inside this test's folder, under
    // config/autostart.
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud_->port()).c_str(), 1);
    setenv("TAVRIN_FEEDBACK_PORT", std::to_string(feedback_.port()).c_str(), 1);
    // The client reads opt.ini from its working directory: English and the loopback address, with
    // ports from the variables above.
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
  }
  void TearDown() override {
    // The main window is closed and pumped until gone before dialog_ is reset, so the object
    // outlives its window.
    if (dialog_ && dialog_->IsWindowAlive()) {
      dialog_->Close(1);
      PumpUntil([&] { return !dialog_->IsWindowAlive(); });
    }
    dialog_.reset();
    unsetenv("TAVRIN_SERVER_PORT");
    unsetenv("TAVRIN_FEEDBACK_PORT");
  }

  // Signs in through the sign-in window. The SDK writes its logs into the
  // working directory, as the program's does; with no device port its LAN
  // side reaches nobody.
  void SignIn() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.path();
    options.makeSdk = [sdkDir] { return QztApiHandle(CreateQztApi(true, sdkDir, LoopbackSdkSettings(0))); };
    options.openDatabase = false;
    // Makes the client look for the crash report under the name the feedback test writes.
    options.crashReportName = kCrashReport;
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    ASSERT_TRUE(testing::CreateSignedIn(*dialog_, kUser, kPassword));
  }

  // Opens the main menu with its button and clicks `item`; `inWindow` runs
  // once the window of `className` is up, while it runs modally. The window
  // is closed with 2 if `inWindow` left it open. False when it never showed.
  bool RunFromMenu(const char* item, const char* className, std::function<void(ui::Window&)> inWindow) {
    dialog_->SendNotify(dialog_->FindControl("btnMenu"), "click");
    if (!PumpUntil([] { return OpenWindow("ResMenu") != nullptr; })) return false;
    ui::Window* menu = OpenWindow("ResMenu");
    ui::Control* entry = menu->FindControl(item);
    if (entry == nullptr) return false;
    bool seen = false, done = false;
    // The window runs modally inside the itemclick notification, so nothing after SendNotify runs
    // until it closes; this 20 ms timer fires inside that loop, finds the window and runs inWindow
    // there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      ui::Window* window = OpenWindow(className);
      // seen makes inWindow run once, though the timer keeps firing.
      if (seen || window == nullptr) return;
      seen = true;
      // The handle is taken first, since inWindow may close the window; IsWindow then checks it
      // without touching the object.
      const ui::WindowHandle handle = window->GetHWND();
      inWindow(*window);
      if (ui::IsWindow(handle)) ui::PostMessage(handle, ui::WM_CLOSE, 2, 0);
      done = true;
    });
    poll.start(20);
    menu->SendNotify(entry, "itemclick");
    // Waits up to 20 s for both the callback and the window's end.
    const bool closed = PumpUntil([&] { return done && OpenWindow(className) == nullptr; }, 20000);
    poll.stop();
    // Also requires the menu closed, so the next RunFromMenu starts with none open.
    return seen && closed && PumpUntil([] { return OpenWindow("ResMenu") == nullptr; });
  }

  // Shared by all tests: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline testing::CloudServerProcess* cloud_ = nullptr;
  // Holds cloud.json for the suite's lifetime.
  static inline TestTempDir suiteDir_;
  static inline bool cloudUp_ = false;
  static inline std::string cloudError_;

  // dialog_ is declared last, so it is destroyed before feedback_, desktop_, boxes_ and dir_,
  // which it may still use.
  TestTempDir dir_;
  // boxes_ records message boxes and answers them; desktop_ records the URLs the client opens.
  testing::RecordingBoxes boxes_;
  testing::RecordingDesktop desktop_;
  FeedbackServer feedback_;
  std::unique_ptr<VelmoraDialog> dialog_;
};

TEST_F(ClientE2eMenuTest, UpgradeWindowShowsTheAnnouncedVersionAndUpdateNowOpensItsAddress) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(RunFromMenu("menu_u", "UpgradeDialog", [&](ui::Window& window) {
    EXPECT_EQ(TextOf(window, "txtNewV"), kNewVersion);
    EXPECT_EQ(TextOf(window, "txtCurrV"), kAppVersion);
    EXPECT_EQ(TextOf(window, "newVersion"), ui::LoadString(kIdUpgradeAvailable));
    EXPECT_TRUE(window.FindControl("btnUpgrade")->IsVisible());
    EXPECT_FALSE(window.FindControl("btnOK")->IsVisible());
    SaveShot(window, "client_e2e_menu_upgrade.png");
    // No URL before the click, so the single URL checked after the window closes comes from Update
    // now.
    EXPECT_TRUE(desktop_.urls.empty());
    const ui::WindowHandle handle = window.GetHWND();
    Click(window, "btnUpgrade");
    // The window closes itself here, so RunFromMenu finds the handle gone and posts no WM_CLOSE.
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); })) << "Update now left the window open";
  }));
  EXPECT_EQ(desktop_.urls, std::vector<std::string>{kUpgradeUrl});
  // No message box at all during the upgrade path.
  EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());
}

TEST_F(ClientE2eMenuTest, FeedbackReachesTheServerWithTheSessionIdAndTheLogs) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // A crash report from an earlier run goes with the feedback.
  WriteFileBytes(dir_.File(kCrashReport), "crash report of an earlier run");
  const std::string sdkLog = dir_.File(kSdkLogName);
  // Sign-in must already have produced the SDK log that the upload should carry.
  ASSERT_TRUE(fs::exists(sdkLog)) << "the SDK writes no log into the working directory";

  const std::string text = "Live view\tstops after a minute & the sound goes.";
  ASSERT_TRUE(RunFromMenu("menu_p", "FeedbackDialog", [&](ui::Window& window) {
    ui::Control* edit = window.FindControl("inputedit");
    ui::Control* submit = window.FindControl("btsubmit");
    ASSERT_TRUE(edit && submit);
    // Typed by the user: four characters leave Submit off; with more it is on.
    TypeInto(edit->GetWidget(), text.substr(0, 4));
    EXPECT_FALSE(submit->IsEnabled());
    TypeInto(edit->GetWidget(), text.substr(4));
    EXPECT_EQ(edit->GetText(), text);
    EXPECT_TRUE(submit->IsEnabled());
    // The text is 48 characters, so the expected label is 47/200.
    EXPECT_EQ(TextOf(window, "length"), std::to_string(text.size() - 1) + "/200");  // counts before each key
    SaveShot(window, "client_e2e_menu_feedback.png");
    const ui::WindowHandle handle = window.GetHWND();
    Click(window, "btsubmit");
    // Up to 30 s: the window closes only after the feedback server has answered.
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }, 30000)) << "the server's answer left it open";
  }));
  // Exactly one box, the sent notice, and the main window no longer holds a feedback window.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(kIdFeedbackSent)});
  EXPECT_EQ(dialog_->feedbackWindow(), 0u);

  const std::vector<FeedbackUpload> uploads = feedback_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const FeedbackUpload& upload = uploads[0];
  EXPECT_EQ(upload.act, "feedback");
  // The session id travels as the sessid parameter of the upload.
  EXPECT_EQ(upload.sessid, kCallerId);
  // The typed tab arrives as &nbsp in content, while the typed & stays as it is.
  EXPECT_EQ(upload.content, "Live view&nbspstops after a minute & the sound goes.");

  const auto entries = ZipEntries(upload.body);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.first);
  // Both files sit under log/ in the zip.
  ASSERT_NE(std::find(names.begin(), names.end(), "log/" + std::string(kSdkLogName)), names.end())
      << ::testing::PrintToString(names);
  ASSERT_NE(std::find(names.begin(), names.end(), "log/" + std::string(kCrashReport)), names.end())
      << ::testing::PrintToString(names);
  for (const auto& [name, content] : entries) {
    if (name == "log/" + std::string(kSdkLogName)) {
      // "login success" proves it is this session's log; no "httpPost:" shows it was packed before
      // the upload was logged.
      EXPECT_NE(content.find("login success"), std::string::npos) << "not this session's log";
      EXPECT_EQ(content.find("httpPost:"), std::string::npos) << "packed after the upload began";
    }
    if (name == "log/" + std::string(kCrashReport)) EXPECT_EQ(content, "crash report of an earlier run");
  }
  // The report is moved; the SDK log stays in place and is still written to.
  EXPECT_FALSE(fs::exists(dir_.File(kCrashReport)));
  const std::string log = ReadFileBytes(sdkLog);
  // "httpPost:" in the file shows the log kept growing after it was packed.
  EXPECT_NE(log.find("httpPost:"), std::string::npos) << "the log stopped growing";
  // The request path's session id never reaches the log.
  EXPECT_EQ(log.find(std::string("sessid=") + kCallerId), std::string::npos) << "the session id was logged";
}

TEST_F(ClientE2eMenuTest, AutorunSavedInSettingsWritesTheAutostartEntryAndOffRemovesIt) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The entry lives under the XDG_CONFIG_HOME that SetUp points into the test's folder.
  const std::string entry = dir_.File("config") + "/autostart/" + kAutostartFileName;
  ASSERT_FALSE(fs::exists(entry));

  // A user's tick on the check box, then Save.
  ASSERT_TRUE(RunFromMenu("menu_s", "SettingDialog", [&](ui::Window& window) {
    auto* autorun = window.FindControl<ui::CheckBox>("checkautorun");
    ASSERT_NE(autorun, nullptr);
    EXPECT_FALSE(autorun->GetCheck());
    // Activate toggles the box as a user's click would; Save is pressed and RunFromMenu closes the
    // window if it stays open.
    autorun->Activate();
    EXPECT_TRUE(autorun->GetCheck());
    SaveShot(window, "client_e2e_menu_settings.png");
    Click(window, "btnsave");
  }));
  ASSERT_TRUE(fs::exists(entry));
  const std::string desktop = ReadFileBytes(entry);
  EXPECT_NE(desktop.find("Type=Application\n"), std::string::npos) << desktop;
  const size_t exec = desktop.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << desktop;
  // Cuts the Exec line from "\nExec=" to the next newline and requires the program's path in it.
  EXPECT_NE(desktop.substr(exec, desktop.find('\n', exec + 1) - exec).find(CurrentProgramPath()), std::string::npos)
      << desktop;
  EXPECT_NE(desktop.find("Path=" + dir_.path()), std::string::npos) << desktop;

  // Opened again it shows the box ticked; untick and Save removes the entry.
  ASSERT_TRUE(RunFromMenu("menu_s", "SettingDialog", [&](ui::Window& window) {
    auto* autorun = window.FindControl<ui::CheckBox>("checkautorun");
    ASSERT_NE(autorun, nullptr);
    EXPECT_TRUE(autorun->GetCheck());
    autorun->Activate();
    Click(window, "btnsave");
  }));
  EXPECT_FALSE(fs::exists(entry));
  // Saving settings leaves the session signed in.
  EXPECT_TRUE(dialog_->loggedIn());
}

TEST_F(ClientE2eMenuTest, SignOutAsksThenShowsTheSignInWindowAndClosingItEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // Uses ASSERTs, so each call is wrapped in ASSERT_NO_FATAL_FAILURE.
  const auto signOutFromMenu = [&] {
    dialog_->SendNotify(dialog_->FindControl("btnMenu"), "click");
    ASSERT_TRUE(PumpUntil([] { return OpenWindow("ResMenu") != nullptr; }));
    ui::Window* menu = OpenWindow("ResMenu");
    SaveShot(*menu, "client_e2e_menu_popup.png");
    menu->SendNotify(menu->FindControl("menu_l"), "itemclick");
  };

  // Cancel keeps the session.
  boxes_.Answer(ui::IDCANCEL);
  ASSERT_NO_FATAL_FAILURE(signOutFromMenu());
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.Texts().empty(); }));
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  EXPECT_EQ(boxes_.Shown()[0].text, ui::LoadString(kIdConfirmSignOut));
  // Masked, so other flags in the box do not matter.
  EXPECT_EQ(boxes_.Shown()[0].flags & ui::MB_OKCANCEL, ui::MB_OKCANCEL);
  testing::Pump();
  EXPECT_TRUE(dialog_->loggedIn());
  // Cancel opens no sign-in window.
  EXPECT_FALSE(dialog_->loginDialog()->IsWindowAlive());
  // Cleared, so the OK part below sees only its own box.
  boxes_.Clear();

  // OK signs out: the sign-in window shows; closing it ends the program.
  bool loginShown = false;
  QTimer poll;
  // Polled like RunFromMenu: the sign-in window is seen within 20 ms of showing, checked signed
  // out, shot and closed with 2, once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    LoginDialog* login = dialog_->loginDialog();
    if (loginShown || !login->IsWindowAlive()) return;
    loginShown = true;
    EXPECT_FALSE(dialog_->loggedIn());
    SaveShot(*login, "client_e2e_menu_signed_out.png");
    login->Close(2);
  });
  poll.start(20);
  ASSERT_NO_FATAL_FAILURE(signOutFromMenu());
  EXPECT_TRUE(PumpUntil([&] { return loginShown; }, 30000)) << "no sign-in window";
  poll.stop();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(kIdConfirmSignOut)});
  // Closing the sign-in window also ends the main window.
  EXPECT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); })) << "the main window stayed";
  dialog_.reset();

  // Nothing is left: no window, no connection to the cloud.
  testing::Pump();
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
  EXPECT_TRUE(PumpUntil([&] {
    return cloud_->Command("STATUS").find("\"connections\":[]") != std::string::npos;
  }, 30000)) << cloud_->Command("STATUS");
}

}  // namespace
}  // namespace tavrin
