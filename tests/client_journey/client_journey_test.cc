// A user's journey through the client on its own X server: the real SDK
// against the stand-in cloud and relays, tavrin_camera (the SDK in the
// camera role, with a card of recordings) and the simulated device's file
// sender (an os-17 device on the LAN), the main window in its own modal
// run as the program runs it, and every input made by the X server (XTest)
// at places taken from the widgets. Each step runs on a timer inside the
// modal run, checks what the user would see and leaves a screenshot of the
// screen in the build folder. Without Xvfb the test is skipped. Besides the
// main path the user meets the edges: nothing playing at the start, History
// in Spanish, an empty range kept before a real one, a snapshot into a
// folder that cannot be written, Escape twice after a box from a window, a
// button or a row menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/loopback_http_server.h"
#include "client/history/calender_wnd.h"
#include "client/settings/config_file.h"
#include "client/download/download_controller.h"
#include "client/history/download_list_dlg.h"
#include "client/testing/client_window_test_support.h"
#include "client/history/history_dialog.h"
#include "client/history/history_lan_downloads.h"
#include "client/messages/msg_center_dialog.h"
#include "client/history/my_slider.h"
#include "client/messages/option_ex.h"
#include "client/history/range_select.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "client/sdcard/file_list.h"
#include "client/sdcard/output_dialog.h"
#include "client/sdcard/sd_card_image.h"
#include "client/common/video_render_widget.h"
#include "client/testing/window_probes_test_support.h"
#include "engine/capture_test_pattern.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/test_pattern_recording.h"
#include "tests/client_journey/xtest_input.h"
#include "tests/support/client_e2e_support.h"
#include "tests/support/camera_stand_ins.h"
#include "tests/support/xvfb_application.h"
#include "ui/check_box.h"
#include "ui/edit.h"
#include "ui/list.h"
#include "ui/option.h"
#include "ui/qt_message_box_service.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

// libxkbcommon-x11 hands strndup a length past the end of a reply that
// holds no terminator; it stops at the end of the string, but the checking
// strndup reads all of the length.
extern "C" const char* __asan_default_options() { return "intercept_strndup=0"; }

namespace tavrin {
namespace {

using testing::OpenWindow;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
constexpr char kCameraCid[] = "300";

// One minute of recording on 2023-11-15 from 10:00 UTC (the test pins the
// zone), and a later day the window opens on.
constexpr int64_t kRecorded = 1700042400;
const testing::TestPatternRecording kRecordings[] = {{kRecorded, 60}, {1700229600, 8}};
constexpr history::Date kRecordedDate{2023, 11, 15};

// Device 200 downloads over the LAN (os 17): its one recording, served by
// the simulated device's file sender.
constexpr char kLanCid[] = "200";
constexpr int64_t kLanRecorded = 1700060000;  // 2023-11-15 14:53:20
constexpr int kLanSeconds = 8;

// The X server and the application on it, made once for the program.
using JourneyEnvironment = testing::XvfbApplication;
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new JourneyEnvironment);

// The Unix second burned into a recorded picture (nullopt: none readable).
std::optional<int64_t> ShownSecond(const QImage& frame) {
  if (frame.isNull()) return std::nullopt;
  const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
  uint32_t second = 0, ms = 0;
  if (!webrtc::CaptureTestPattern::ReadArgb(argb.constBits(), argb.width(), argb.height(),
                                            static_cast<int>(argb.bytesPerLine()), &second, &ms))
    return std::nullopt;
  return second;
}

// A message picture as the cloud's picture server hands it out: a JPEG
// with enough detail to be over the client's smallest accepted size.
std::string MessagePictureJpeg() {
  QImage image(320, 240, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

ui::Window* ShownWindow(const char* className) { return OpenWindow(className); }

bool Exposed(QWidget* widget) {
  return widget && widget->window()->windowHandle() && widget->window()->windowHandle()->isExposed();
}

size_t FilesUnder(const std::string& dir) {
  size_t n = 0;
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error))
    if (entry.is_regular_file()) ++n;
  return n;
}

// The folder dialog the client opens, once it shows.
QFileDialog* ShownFolderDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

std::string IniValue(const std::string& path, const char* key) {
  ConfigFile config(path);
  config.Load();
  std::string value;
  config.GetString(key, &value);
  return value;
}

// Runs `script` from the event loop once `ready` holds (asked every 100 ms,
// for at most 20 s): so it runs inside the modal loop that the caller's
// next click starts, where the caller's own code waits.
class WhenReady {
 public:
  WhenReady(std::function<bool()> ready, std::function<void()> script)
      : ready_(std::move(ready)), script_(std::move(script)) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (clock_.elapsed() > 20000) return timer_.stop();
      if (!ready_()) return;
      timer_.stop();
      script_();
      ran_ = true;
    });
    timer_.start(100);
  }
  bool ran() const { return ran_; }

 private:
  std::function<bool()> ready_;
  std::function<void()> script_;
  QTimer timer_;
  QElapsedTimer clock_;
  bool ran_ = false;
};

// Boxes shown as the program shows them (QMessageBox, at the X server), in
// place of `after` while this lives; their texts kept. A box nobody closes
// goes by itself after 10 s, so a failing step cannot hang the journey.
class ShownBoxes : public ui::MessageBoxService {
 public:
  explicit ShownBoxes(ui::MessageBoxService* after) : after_(after) { ui::SetMessageBoxService(this); }
  ~ShownBoxes() override { ui::SetMessageBoxService(after_); }
  int Show(const ui::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    ui::MessageBoxRequest guarded = request;
    if (guarded.timeoutMs <= 0) guarded.timeoutMs = 10000;
    return real_.Show(guarded);
  }
  std::vector<std::string> texts;

 private:
  ui::MessageBoxService* after_;
  ui::QtMessageBoxService real_;
};

// The message box on the screen, or null.
QMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && Exposed(box)) return box;
  return nullptr;
}

class ClientJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JourneyEnvironment::up()) GTEST_SKIP() << "no Xvfb to run the journey on";
    input_ = std::make_unique<testing::XTestInput>(JourneyEnvironment::display());
    if (!input_->ok()) GTEST_SKIP() << "the X server has no XTest";
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    const std::string records = dir_.File("records");
    std::filesystem::create_directories(records);
    for (const testing::TestPatternRecording& r : kRecordings)
      ASSERT_TRUE(testing::WriteTestPatternRecording(records, r)) << testing::TestPatternRecordingName(r);
    auto server = std::make_unique<httplib::Server>();
    server->Get("/ring-1.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(MessagePictureJpeg(), "image/jpeg");
    });
    http_ = std::make_unique<testing::LoopbackHttpServer>(std::move(server));
    std::string error;
    ASSERT_TRUE(standIns_.Start({dir_.path(), TAVRIN_CAMERA_PROGRAM, records, 5,
                                 [this](std::string* json, std::string* error) { return PointMessage(json, error); }},
                                &error))
        << error;
    ASSERT_TRUE(lanDevice_.StartScript("simulated_device.py", {"--devices", "1", "--cids", kLanCid}, &error)) << error;
    lanPort_ = static_cast<uint16_t>(std::atoi(lanDevice_.Field("lan").c_str()));
    ASSERT_GT(lanPort_, 0) << lanDevice_.Field("lan");
    const std::string sender = lanDevice_.Command("SENDER h264=" DEVICE_FIXTURE_H264 " pace_ms=15 segments=" +
                                                  std::to_string(kLanRecorded) + ":" + std::to_string(kLanSeconds));
    const size_t portAt = sender.find("\"port\":");
    ASSERT_TRUE(sender.rfind("OK", 0) == 0 && portAt != std::string::npos) << sender;
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud_.port()).c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    // The file receiver reaches the device's sender through the setting.
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\nfilerecvport=" +
                                             std::to_string(std::atoi(sender.c_str() + portAt + 7)) + "\r\n");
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

  // Device 100's message becomes an alarm (shown with its picture), the
  // picture on the loopback server; device 200 gets its recording.
  bool PointMessage(std::string* json, std::string* error) {
    const std::string ring = "{\"type\": 11, \"cid\": \"100\"";
    const size_t message = json->find(ring);
    if (message == std::string::npos) {
      *error = "the sample's message of device 100 changed";
      return false;
    }
    json->replace(message, ring.size(), "{\"type\": 3, \"cid\": \"100\"");
    // Device 200 (os 17) has a card with one recording (and no text, which
    // would hide the card).
    const std::string named = "\"text\": \"night\", \"os\": 17";
    const size_t name = json->find(named);
    if (name != std::string::npos) json->replace(name, named.size(), "\"text\": \"\", \"os\": 17");
    const std::string lan = "\"version\": \"3.0.0\", \"hasSdcard\": 0,";
    const size_t device = json->find(lan);
    if (name == std::string::npos || device == std::string::npos) {
      *error = "the sample's device 200 changed";
      return false;
    }
    json->replace(device, lan.size(),
                  "\"version\": \"3.0.0\", \"hasSdcard\": 1, \"status\": {\"netType\": 2, \"netName\": \"HomeNet\", "
                  "\"version\": \"3.0.0\", \"hasSdcard\": 1}, \"videos\": [{\"start\": " + std::to_string(kLanRecorded) +
                      ", \"length\": " + std::to_string(kLanSeconds) + "}],");
    const std::string picture = "\"ring-1.jpg\"";
    const std::string url = "\"" + http_->Url("http", "/ring-1.jpg") + "\"";
    for (size_t p = json->find(picture); p != std::string::npos; p = json->find(picture, p + url.size()))
      json->replace(p, picture.size(), url);
    return true;
  }

  VelmoraDialogOptions Options() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.File("sdk");
    std::filesystem::create_directories(sdkDir);
    const uint16_t lan = lanPort_;
    options.makeSdk = [sdkDir, lan] { return QztApiHandle(CreateQztApi(true, sdkDir, LoopbackSdkSettings(lan))); };
    options.makeHistoryDownloads = &HistoryLanDownloads::ForWindow;  // as the program has it
    return options;
  }

  // The sign-in window, as the program opens it before the main window:
  // the account and password typed, the button clicked.
  bool SignIn() {
    dialog_ = std::make_unique<VelmoraDialog>(Options());
    QTimer::singleShot(0, [this] {
      LoginDialog* login = dialog_->loginDialog();
      const ui::WindowHandle handle = login->GetHWND();
      QTimer::singleShot(20000, [handle] { ui::PostMessage(handle, ui::WM_CLOSE, 2, 0); });
      QWidget* user = login->FindControl<ui::Edit>("editUser")->GetWidget();
      QWidget* password = login->FindControl<ui::Edit>("editPasswd")->GetWidget();
      if (!PumpUntil([&] { return Exposed(user); })) return;
      Screenshot("journey_00_sign_in_window.png");
      for (const std::pair<QWidget*, const char*>& field : {std::pair{user, kUser}, std::pair{password, kPassword}}) {
        QWidget* edit = field.first;
        const char* text = field.second;
        input_->Click(edit);
        PumpUntil([&] { return edit->hasFocus(); }, 2000);
        input_->Key("End");
        for (int i = 0; i < 40; ++i) input_->Key("BackSpace");
        input_->Type(text);
      }
      Screenshot("journey_01_sign_in_typed.png");
      input_->Click(login->FindControl("btnLogin")->GetWidget());
    });
    return dialog_->Create(nullptr, "Orvane") != 0 && dialog_->loggedIn();
  }

  void Screenshot(const std::string& name) {
    testing::Pump();
    QScreen* screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(QDir(TAVRIN_SCREENSHOT_DIR).filePath(QString::fromStdString(name)));
  }

  // Clicks `name` of `window` where it shows, once it shows.
  bool ClickControl(ui::Window& window, const char* name) {
    ui::Control* control = window.FindControl(name);
    if (!control || !PumpUntil([&] { return Exposed(control->GetWidget()) && control->GetWidget()->isVisible(); }))
      return false;
    input_->Click(control->GetWidget());
    return true;
  }

  static ui::Control* FindSub(ui::Control* row, const char* name) {
    for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
      if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
    return nullptr;
  }

  ui::VirtualTree* Tree() const { return dialog_->FindControl<ui::VirtualTree>("treeScene"); }
  const ui::TreeRow* TreeItem(const std::string& cid) const {
    auto* tree = Tree();
    for (int i = 1; tree && i < tree->GetCount(); ++i)
      if (tree->GetRow(i)->name == cid) return tree->GetRow(i);
    return nullptr;
  }
  // The point of the cid's tree row in the tree's viewport, scrolled into view.
  QPoint TreeItemPoint(const std::string& cid) const {
    const int index = int(TreeItem(cid) - Tree()->GetRow(0));
    Tree()->EnsureVisible(index);
    return Tree()->VisualRect(index).center();
  }

  // The timeline's x positions whose time lies in [from, to].
  std::vector<int> XsBetween(HistoryDialog& history, int64_t from, int64_t to) const {
    MySlider* s = history.timeline();
    int lo = 0, hi = 24;
    s->GetHourRange(&lo, &hi);
    std::vector<int> xs;
    for (int x = 0; x < s->GetWidget()->width(); ++x) {
      const int64_t t = history::TimeUnderSlider(history.selectedDate(), lo, hi, s->ValueFromX(x),
                                                 s->GetMinValue(), s->GetMaxValue());
      if (t >= from && t <= to) xs.push_back(x);
    }
    return xs;
  }
  int64_t ThumbTime(HistoryDialog& history) const {
    MySlider* s = history.timeline();
    int lo = 0, hi = 24;
    s->GetHourRange(&lo, &hi);
    return history::TimeUnderSlider(history.selectedDate(), lo, hi, s->GetValue(), s->GetMinValue(),
                                     s->GetMaxValue());
  }

  // Opens History on device `cid` by its button; `recordings` listed.
  std::string OpenHistory(HistoryDialog& history, const std::string& cid, size_t recordings) {
    // The card's state comes with the device's status, after the device
    // list: the user clicks the device again until History shows.
    ui::Control* button = dialog_->FindControl("btnHistory");
    QElapsedTimer waited;
    waited.start();
    while (!(dialog_->GetCurrentCid() == cid && button->IsVisible() && button->IsEnabled())) {
      if (waited.elapsed() > 15000)
        return "no History button for " + cid + " (current " + dialog_->GetCurrentCid() + ", shown " +
               std::to_string(button->IsVisible()) + ", enabled " + std::to_string(button->IsEnabled()) + ")";
      input_->Click(Tree()->GetViewport(), TreeItemPoint(cid));
      testing::PumpFor(500);
    }
    if (!ClickControl(*dialog_, "btnHistory")) return "the History button does not show";
    if (!PumpUntil([&] { return history.HasWindow() && Exposed(history.GetRoot()->GetWidget()); }))
      return "the History window did not open";
    if (!PumpUntil([&] { return history.segments().Get().size() == recordings; }, 30000))
      return "recordings listed: " + std::to_string(history.segments().Get().size());
    return "";
  }

  // Replaces the text of `edit` by `text`, typed.
  std::string TypeInto(QWidget* edit, const std::string& text, std::function<std::string()> shown) {
    input_->Click(edit);
    if (!PumpUntil([&] { return edit->hasFocus(); }, 30000)) return "the field took no focus";
    input_->Key("Control_L+a");
    input_->Type(text);
    if (!PumpUntil([&] { return shown() == text; }, 30000)) return "the field shows " + shown();
    return "";
  }

  // In the folder dialog: the folder typed into its name field, Return.
  std::string ChooseFolder(QFileDialog& dialog, const std::string& folder) {
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (!name) return "the folder dialog has no name field";
    // With the closing "/" the completer has nothing left to offer, so
    // Return reaches the dialog.
    const std::string typed = folder + "/";
    if (std::string failed = TypeInto(name, typed, [&] { return name->text().toStdString(); }); !failed.empty())
      return "folder dialog: " + failed;
    Screenshot("journey_folder_dialog.png");
    input_->Key("Return");
    if (!PumpUntil([&] { return !dialog.isVisible(); }, 30000)) return "the folder dialog stayed";
    return "";
  }

  // In the settings window: the snapshot folder chosen, roll-play ticked
  // with `interval` seconds, saved.
  std::string FillSettings(ui::Window& settings, const std::string& folder, const std::string& interval) {
    std::string chosen = "the folder dialog did not open";
    QFileDialog* dialog = nullptr;
    WhenReady inDialog([&] { return (dialog = ShownFolderDialog()) && Exposed(dialog); },
                       [&] {
                         chosen = ChooseFolder(*dialog, folder);
                         if (!chosen.empty()) dialog->reject();
                       });
    if (!ClickControl(settings, "setpicfolder")) return "no snapshot-folder button";
    PumpUntil([&] { return inDialog.ran() && !ShownFolderDialog(); }, 25000);
    if (!chosen.empty()) return chosen;
    const std::string shown = settings.FindControl("picedit")->GetText();
    if (shown != folder + "/") return "the settings show the folder " + shown;
    auto* rollplay = settings.FindControl<ui::CheckBox>("checkrollplay");
    if (!rollplay || !ClickControl(settings, "checkrollplay") || !PumpUntil([&] { return rollplay->GetCheck(); }, 30000))
      return "roll-play did not tick";
    ui::Control* edit = settings.FindControl("rollplayedit");
    if (std::string failed = TypeInto(edit->GetWidget(), interval, [&] { return edit->GetText(); }); !failed.empty())
      return "roll-play interval: " + failed;
    Screenshot("journey_settings.png");
    if (!ClickControl(settings, "btnsave")) return "no Save button";
    return "";
  }

  // In the settings window, the language `option` ("english", "spanish",
  // "chinese") clicked and saved.
  std::string SwitchLanguage(const char* option) {
    std::string failed = "the settings window did not open";
    ui::Window* settings = nullptr;
    WhenReady inSettings([&] { return (settings = ShownWindow("SettingDialog")) && Exposed(settings->GetRoot()->GetWidget()); },
                         [&] {
                           failed = ClickControl(*settings, option) ? "" : std::string("no language ") + option;
                           if (failed.empty() && !ClickControl(*settings, "btnsave")) failed = "no Save button";
                           if (!failed.empty()) settings->Close(2);
                         });
    if (std::string menu = ClickMenuItem("menu_s"); !menu.empty()) return menu;
    PumpUntil([&] { return inSettings.ran() && !ShownWindow("SettingDialog"); }, 30000);
    return failed;
  }

  // Drags the range selector's thumbs to the timeline's x positions `from`
  // and `to` and keeps the range from the selector's menu.
  std::string KeepRange(HistoryDialog& history, int from, int to) {
    SliderUIEx* selector = history.rangeSelector();
    QWidget* timeline = history.timeline()->GetWidget();
    const int y = selector->GetThumb1Rect().center().y();
    auto onSelector = [&](int x) { return QPoint(selector->mapFromGlobal(timeline->mapToGlobal(QPoint(x, 0))).x(), y); };
    input_->Drag(selector, selector->GetThumb1Rect().center(), onSelector(from));
    input_->Drag(selector, selector->GetThumb2Rect().center(), onSelector(to));
    input_->Click(selector, QPoint((onSelector(from).x() + onSelector(to).x()) / 2, y), 3);
    ui::Window* menu = nullptr;
    if (!PumpUntil([&] { return (menu = OpenWindow("HistorySliderMenu")) && Exposed(menu->GetRoot()->GetWidget()); }))
      return "the selector's menu did not open";
    if (!ClickControl(*menu, "menuKeep")) return "no Keep item";
    if (!PumpUntil([&] { return !selector->IsVisible(); })) return "the range was not kept";
    return "";
  }

  // A card reader holding a card of one recording (as a camera leaves it)
  // reaches the client: the menu's export window lists it; a click on its
  // row and the row menu's Export write it into the export folder as an AVI
  // file with every picture, which plays.
  static constexpr int kCardPictures = 100;  // over the 204,800 bytes a record needs to be offered

  // A card holding one recording from `start` reaches the card reader (and
  // stays there until the next one).
  std::string InsertCard(const std::string& name, int64_t start) {
    card_ = std::make_unique<testing::SdCardImage>(dir_.File(name), 64ull << 20);
    if (!card_->ok() || card_->Mount() != 0) return "no card image";
    const bool written = card_->WriteSegment(testing::H264Frames(uint64_t(start) * 1000000, kCardPictures));
    card_->Unmount();
    if (!written) return "the card's recording was not written";
    testing::SetSorvDrives({card_->path()});
    return "";
  }

  // Opens the export window from the menu and runs `script` in it once it
  // lists the card's one recording; the window is closed after, if still up.
  std::string InExportWindow(const std::function<std::string(OutputDialog&)>& script) {
    std::string failed = "the export window did not list the card's recording";
    ui::Window* output = nullptr;
    WhenReady inOutput(
        [&] {
          output = ShownWindow("OutputDialog");
          auto* window = dynamic_cast<OutputDialog*>(output);
          return window && Exposed(window->GetRoot()->GetWidget()) && window->list() && window->list()->GetCount() == 1;
        },
        [&] {
          failed = script(*dynamic_cast<OutputDialog*>(output));
          if (ShownWindow("OutputDialog") == output && !ClickControl(*output, "closebtn")) output->Close(1);
        });
    // A window that never lists the recording is closed, so the journey
    // goes on to report it rather than wait in the window's modal loop.
    QObject guard;  // ends the timer with this step
    QTimer::singleShot(45000, &guard, [] {
      if (ui::Window* shown = ShownWindow("OutputDialog")) shown->Close(2);
    });
    if (std::string menu = ClickMenuItem("menu_h"); !menu.empty()) return menu;
    PumpUntil([&] { return inOutput.ran() && !ShownWindow("OutputDialog"); }, 60000);
    return failed;
  }

  std::string ExportFromTheCard() {
    constexpr int kPictures = kCardPictures;
    if (std::string failed = InsertCard("card.img", kRecorded); !failed.empty()) return failed;
    const std::vector<std::string> before = AvisIn(IniValue(dir_.File("opt.ini"), "videopath"));
    const std::string failed = InExportWindow([&](OutputDialog& output) {
      std::string exported = ExportFirstRow(output);
      Screenshot("journey_sdcard_export.png");
      return exported;
    });
    unsetenv("SORV_DRIVES");
    if (!failed.empty()) return failed;
    // The export's file: the AVI file the folder did not hold before (a
    // download made earlier is there too).
    std::vector<std::string> avis = AvisIn(IniValue(dir_.File("opt.ini"), "videopath"));
    for (const std::string& old : before) avis.erase(std::remove(avis.begin(), avis.end(), old), avis.end());
    if (avis.size() != 1) return std::to_string(avis.size()) + " new AVI files";
    int frames = -1;
    for (const testing::ProbedStream& stream : testing::Probe(avis[0]))
      if (stream.codecType == "video") frames = stream.frames;
    if (frames != kPictures) return "the AVI file holds " + std::to_string(frames) + " pictures";
    return testing::DecodesCleanly(avis[0]) ? "" : "the AVI file does not decode cleanly";
  }

  static std::vector<std::string> AvisIn(const std::string& folder) {
    std::vector<std::string> avis;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.path().extension() == ".avi") avis.push_back(entry.path().string());
    return avis;
  }

  // In the export window: the first row clicked, its menu opened by the
  // right button, Export clicked; done when the finished box came.
  std::string ExportFirstRow(OutputDialog& output) {
    if (std::string failed = StartExportOfFirstRow(output); !failed.empty()) return failed;
    // "Finished to export video."
    const std::string finished = ui::LoadString(271);
    const auto done = [&] {
      const std::vector<std::string> texts = boxes_.Texts();
      return std::find(texts.begin(), texts.end(), finished) != texts.end();
    };
    if (!PumpUntil(done, 60000))
      return "no finished box: " + ::testing::PrintToString(boxes_.Texts());
    return "";
  }

  // The first row clicked, its menu opened by the right button, Export clicked.
  std::string StartExportOfFirstRow(OutputDialog& output) {
    CFileList* list = output.list();
    const QPoint row(40, list->rowViewportPosition(0) + 12);
    input_->Click(list->viewport(), row);
    if (!PumpUntil([&] { return list->selection().rows() == std::vector<int>{0}; })) return "the row did not select";
    input_->Click(list->viewport(), row, 3);
    ui::Window* menu = nullptr;
    if (!PumpUntil([&] { return (menu = OpenWindow("OutputMenu")) && Exposed(menu->GetRoot()->GetWidget()); }))
      return "the row menu did not open";
    if (!ClickControl(*menu, "menuOutput")) return "no Export item";
    return "";
  }

  // With the box that `raise` brings up at the X server: Escape, and once
  // the box has gone, Escape again, as a user who dismisses the box and then
  // the window. "" when that closed the window (`openerShown` false) and
  // nothing else came up: no box asking to end the program, which a key
  // lost to the main window brings.
  std::string EscapeTwice(const std::function<std::string()>& raise, const std::function<bool()>& openerShown,
                          const std::string& shot) {
    ShownBoxes shown(&boxes_);
    WhenReady onBox([] { return ShownBox() != nullptr; },
                    [&] {
                      Screenshot(shot);
                      input_->Key("Escape");
                    });
    if (std::string failed = raise(); !failed.empty()) return failed;
    if (!PumpUntil([&] { return onBox.ran() && !ShownBox(); }, 30000))
      return "no box, or it stayed after Escape: " + ::testing::PrintToString(shown.texts);
    testing::Pump();
    input_->Key("Escape");
    const bool closed = PumpUntil([&] { return !openerShown(); }, 5000);
    testing::PumpFor(300);  // time for a box the key might have brought
    if (shown.texts.size() != 1) return "boxes shown: " + ::testing::PrintToString(shown.texts);
    if (!closed) return "the window that opened the box stayed after the second Escape";
    if (!dialog_->GetHostWidget()->isVisible()) return "the main window went";
    return "";
  }

  // The message centre, opened by its button, on its camera tab.
  MsgCenterDialog* OpenCentreOnCameras() {
    auto* centre = dynamic_cast<MsgCenterDialog*>(dialog_->messageCentre());
    if (!centre) return nullptr;
    if (!centre->HasWindow() && !ClickControl(*dialog_, "btnMsg")) return nullptr;
    if (!PumpUntil([&] { return centre->HasWindow() && centre->initialTab() != -1 && Exposed(centre->GetRoot()->GetWidget()); }))
      return nullptr;
    input_->Click(centre->GetOption(kMsgSrcCamera)->GetWidget());
    ui::List* cameras = centre->GetList(kMsgSrcCamera);
    if (!PumpUntil([&] { return cameras->GetCount() > 0 && cameras->GetItemAt(0)->GetWidget()->isVisible() &&
                                Exposed(cameras->GetItemAt(0)->GetWidget()); }, 30000))
      return nullptr;
    return centre;
  }

  // Escape, Escape after a box from each way a window brings one up: the
  // window that brought it closes, and the program is never asked to end.
  std::string EscapeAfterBoxes(HistoryDialog& history) {
    struct Case {
      const char* name;
      std::function<std::string()> run;
    };
    MsgCenterDialog* centre = nullptr;
    const auto centreShown = [&] { return centre && centre->HasWindow(); };
    const Case cases[] = {
        {"the picture viewer's Save",
         [&]() -> std::string {
           if (!(centre = OpenCentreOnCameras())) return "the message centre did not open";
           ui::List* cameras = centre->GetList(kMsgSrcCamera);
           ui::Control* picture = nullptr;
           for (int i = 0; i < cameras->GetCount() && !picture; ++i)
             if (ui::Control* p = FindSub(cameras->GetItemAt(i), "CamImg0"); p && !p->GetBkImage().empty()) picture = p;
           if (!picture) return "no picture";
           input_->Click(picture->GetWidget());
           ui::Window* viewer = nullptr;
           if (!PumpUntil([&] { return (viewer = ShownWindow("PhotoViewDlg")) && Exposed(viewer->GetRoot()->GetWidget()); }))
             return "the picture viewer did not open";
           std::string failed = EscapeTwice([&] { return ClickControl(*viewer, "btnDown") ? "" : "no Save button"; },
                                            [] { return ShownWindow("PhotoViewDlg") != nullptr; },
                                            "journey_escape_viewer.png");
           if (ClickControl(*centre, "closebtn")) PumpUntil([&] { return !centreShown(); });
           return failed;
         }},
        {"the message centre's Delete",
         [&]() -> std::string {
           if (!(centre = OpenCentreOnCameras())) return "the message centre did not open";
           // The first alarm's (only alarms can be deleted one by one).
           ui::List* cameras = centre->GetList(kMsgSrcCamera);
           ui::Control* del = nullptr;
           for (int i = 0; i < cameras->GetCount() && !del; ++i)
             if (ui::Control* d = FindSub(cameras->GetItemAt(i), "DelCamMsg"); d && d->GetWidget()->isVisible()) del = d;
           if (!del) return "no Delete button";
           return EscapeTwice(
               [&]() -> std::string {
                 input_->Click(del->GetWidget());
                 return "";
               },
               centreShown, "journey_escape_centre_delete.png");
         }},
        {"the message centre's row menu",
         [&]() -> std::string {
           if (!(centre = OpenCentreOnCameras())) return "the message centre did not open";
           ui::Control* row = centre->GetList(kMsgSrcCamera)->GetItemAt(0);
           return EscapeTwice(
               [&]() -> std::string {
                 input_->Click(row->GetWidget(), QPoint(row->GetWidget()->width() / 2, 12), 3);
                 ui::Window* menu = nullptr;
                 if (!PumpUntil([&] { return (menu = OpenWindow("CMsgMenuWnd")) && Exposed(menu->GetRoot()->GetWidget()); }))
                   return "the row menu did not open";
                 return ClickControl(*menu, "del_day") ? "" : "no Delete-this-day item";
               },
               centreShown, "journey_escape_centre_menu.png");
         }},
        {"the download list's row menu",
         [&]() -> std::string {
           if (std::string failed = OpenHistory(history, kLanCid, 1); !failed.empty()) return failed;
           if (!ClickControl(history, "btnDownList")) return "no download-list button";
           auto* downloads = dynamic_cast<HistoryLanDownloads*>(&history.Downloads());
           DownLoadListDlg* list = nullptr;
           ui::Control* row = nullptr;
           if (!PumpUntil([&] {
                 if (!downloads || !(list = downloads->listWindow()) || list->GetTabCount() != 1 ||
                     !Exposed(list->GetList(0)))
                   return false;
                 ui::List* rows = list->GetList(0);
                 for (int i = 0; i < rows->GetCount(); ++i)
                   if (rows->GetItemAt(i)->GetWidget()->isVisible()) return (row = rows->GetItemAt(i)) != nullptr;
                 return false;
               }))
             return "the download list shows no row";
           std::string failed = EscapeTwice(
               [&]() -> std::string {
                 input_->Click(row->GetWidget(), QPoint(8, row->GetWidget()->height() / 2), 3);
                 ui::Window* menu = nullptr;
                 if (!PumpUntil([&] {
                       return (menu = OpenWindow("CDownLoadListMenuWnd")) && Exposed(menu->GetRoot()->GetWidget());
                     }))
                   return "the row menu did not open";
                 return ClickControl(*menu, "del_item") ? "" : "no Delete item";
               },
               [&] { return downloads->listWindow() && downloads->listWindow()->IsVisible(); },
               "journey_escape_download_list.png");
           if (ClickControl(history, "closebtn")) PumpUntil([&] { return !history.HasWindow(); });
           return failed;
         }},
        {"the export window's row menu",
         [&]() -> std::string {
           // A recording of another day than the journey's own export, so
           // its file is a new one.
           if (std::string failed = InsertCard("escape-card.img", kRecorded + 86400); !failed.empty()) return failed;
           std::string failed = InExportWindow([&](OutputDialog& output) {
             ui::Window* window = &output;
             return EscapeTwice([&] { return StartExportOfFirstRow(output); },
                                [&] { return ShownWindow("OutputDialog") == window; }, "journey_escape_export.png");
           });
           unsetenv("SORV_DRIVES");
           return failed;
         }},
    };
    std::string failures;
    for (const Case& c : cases) {
      const std::string failed = c.run();
      if (!failed.empty()) failures += std::string(failures.empty() ? "" : "; ") + c.name + ": " + failed;
      if (centreShown()) centre->Close(1);
      PumpUntil([&] { return !centreShown() && !ShownBox(); }, 15000);
    }
    return failures;
  }

  // Opens the main menu and clicks `item`.
  std::string ClickMenuItem(const char* item) {
    if (!ClickControl(*dialog_, "btnMenu")) return "no Menu button";
    ui::Window* menu = nullptr;
    if (!PumpUntil([&] { return (menu = OpenWindow("ResMenu")) && Exposed(menu->GetRoot()->GetWidget()); }))
      return "the menu did not open";
    if (!ClickControl(*menu, item)) return std::string("no menu item ") + item;
    return "";
  }

  ScopedTimeZone utc_{"UTC"};
  TestTempDir dir_;
  testing::StandInProcess lanDevice_;  // device 200 on the LAN
  uint16_t lanPort_ = 0;
  testing::RecordingBoxes boxes_;
  testing::CardCameraStandIns standIns_;
  testing::CloudServerProcess& cloud_ = standIns_.cloud;
  std::unique_ptr<testing::LoopbackHttpServer> http_;
  std::unique_ptr<testing::XTestInput> input_;
  std::unique_ptr<VelmoraDialog> dialog_;
  std::unique_ptr<testing::SdCardImage> card_;
};

// A step does what a user does and returns what went wrong ("" when the
// user saw what they should).
struct Step {
  const char* name;
  std::function<std::string()> run;
};

TEST_F(ClientJourneyTest, AUserSignsInPlaysARecordingWatchesLiveAndSignsOut) {
  ASSERT_TRUE(SignIn()) << "not signed in: " << ::testing::PrintToString(boxes_.Texts());
  auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
  ASSERT_NE(history, nullptr);
  auto* volume = dialog_->FindControl<ui::Option>("btnVolume");
  auto* phone = dialog_->FindControl<ui::Option>("btnPhone");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(phone, nullptr);
  CalenderWnd* calendar = nullptr;
  int64_t chosen = 0;
  const std::string newFolder = dir_.File("new-snapshots");
  const std::string kInterval = "3";

  auto toggles = [&](ui::Option* option, const char* what) -> std::string {
    if (!PumpUntil([&] { return option->IsEnabled(); }, 30000)) return std::string(what) + " stays disabled";
    const bool before = option->IsSelected();
    input_->Click(option->GetWidget());
    if (!PumpUntil([&] { return option->IsSelected() != before; }, 30000)) return std::string(what) + " did not toggle";
    return "";
  };

  const Step steps[] = {
      {"the camera appears in the tree",
       [&]() -> std::string {
         if (!PumpUntil([&] { return TreeItem(kCameraCid) && TreeItem(kCameraCid)->enabled &&
                                     Exposed(Tree()->GetViewport()); }, 30000))
           return "no camera in the tree";
         return "";
       }},
      {"nothing plays yet: Sound, Talk and Snapshot are off and take no click",
       [&]() -> std::string {
         for (const char* name : {"btnVolume", "btnPhone", "btnCarema"})
           if (dialog_->FindControl(name)->IsEnabled()) return std::string(name) + " is enabled with nothing playing";
         if (volume->LooksOn() || phone->LooksOn()) return "Sound or Talk looks on with nothing playing";
         const bool before = phone->IsSelected();
         input_->Click(phone->GetWidget());
         testing::PumpFor(300);
         if (phone->IsSelected() != before) return "Talk took a click with nothing playing";
         return "";
       }},
      {"in Spanish, History's buttons speak Spanish",
       [&]() -> std::string {
         if (std::string failed = SwitchLanguage("spanish"); !failed.empty()) return failed;
         if (dialog_->settings().language != "sp") return "the language is " + dialog_->settings().language;
         if (std::string failed = OpenHistory(*history, kCameraCid, 2); !failed.empty()) return failed;
         for (const auto& [name, text] : {std::pair{"btnPlay", 268}, std::pair{"btnDate", 361}})
           if (history->FindControl(name)->GetText() != ui::LoadString(text, ui::kLangSpanish))
             return std::string(name) + " reads " + history->FindControl(name)->GetText();
         Screenshot("journey_history_sp.png");
         if (!ClickControl(*history, "closebtn")) return "no close button";
         if (!PumpUntil([&] { return !history->HasWindow(); })) return "the History window stayed";
         if (std::string failed = SwitchLanguage("english"); !failed.empty()) return "back to English: " + failed;
         return dialog_->settings().language == "en" ? "" : "the language stayed " + dialog_->settings().language;
       }},
      {"History opens on the latest day",
       [&]() -> std::string {
         return OpenHistory(*history, kCameraCid, 2);
       }},
      {"a day is picked in the calendar",
       [&]() -> std::string {
         if (!ClickControl(*history, "btnDate")) return "no date button";
         if (!PumpUntil([&] { return (calendar = dynamic_cast<CalenderWnd*>(OpenWindow("CalenderWnd"))); }))
           return "the calendar did not open";
         for (int i = 0; i < 600 && !(calendar->GetShownMonth() == history::Date{2023, 11, 1}); ++i) {
           const history::Date shown = calendar->GetShownMonth();
           if (!ClickControl(*calendar, "btnBeforeMonth")) return "no previous-month button";
           if (!PumpUntil([&] { return !(calendar->GetShownMonth() == shown); }, 30000))
             return "the month did not change";
         }
         if (!ClickControl(*calendar, ("btnDay" + std::to_string(kRecordedDate.day)).c_str())) return "no day";
         if (!PumpUntil([&] { return history->selectedDate().day == kRecordedDate.day; }))
           return "the day was not taken";
         if (ui::Window* open = OpenWindow("CalenderWnd")) open->Close(1);
         if (history->timeline()->GetRanges().size() != 1) return "the timeline shows no segment";
         return "";
       }},
      {"a click inside the segment",
       [&]() -> std::string {
         const std::vector<int> xs = XsBetween(*history, kRecorded + 15, kRecorded + 35);
         if (xs.empty()) return "the segment is not on the timeline";
         MySlider* s = history->timeline();
         input_->Click(s->GetWidget(), QPoint(xs[xs.size() / 2], s->GetWidget()->height() / 2));
         if (!PumpUntil([&] { return ThumbTime(*history) >= kRecorded + 15 && ThumbTime(*history) <= kRecorded + 35; }))
           return "the thumb did not move to the click";
         chosen = ThumbTime(*history);
         return "";
       }},
      {"Play shows the recording",
       [&]() -> std::string {
         if (!ClickControl(*history, "btnPlay")) return "no Play button";
         VideoRenderWidget* video = history->GetVideoWidget();
         std::optional<int64_t> shown;
         if (!PumpUntil([&] {
               shown = ShownSecond(video->LastFrame());
               return shown && *shown >= kRecorded && !video->isHidden();
             }, 30000))
           return "no recorded picture, frames: " + std::to_string(video->frameCount());
         if (*shown < chosen || *shown > chosen + 8) return "the picture is of " + std::to_string(*shown);
         return "";
       }},
      {"a click earlier on the timeline seeks there",
       [&]() -> std::string {
         // Before the chosen second: pictures of these seconds come only
         // from the seek.
         const std::vector<int> xs = XsBetween(*history, kRecorded, kRecorded + 5);
         if (xs.empty()) return "the segment's start is not on the timeline";
         MySlider* s = history->timeline();
         input_->Click(s->GetWidget(), QPoint(xs[xs.size() / 2], s->GetWidget()->height() / 2));
         VideoRenderWidget* video = history->GetVideoWidget();
         std::optional<int64_t> shown;
         if (!PumpUntil([&] {
               shown = ShownSecond(video->LastFrame());
               return shown && *shown >= kRecorded && *shown <= kRecorded + 5 + 8 && !video->isHidden();
             }, 30000))
           return "no picture from the new place; the last is of " + (shown ? std::to_string(*shown) : "none");
         return "";
       }},
      {"History closes by its x",
       [&]() -> std::string {
         if (!ClickControl(*history, "closebtn")) return "no close button";
         if (!PumpUntil([&] { return !history->HasWindow(); })) return "the History window stayed";
         return "";
       }},
      {"an os-17 device: a range kept in History shows in the download list",
       [&]() -> std::string {
         if (std::string failed = OpenHistory(*history, kLanCid, 1); !failed.empty()) return failed;
         if (!PumpUntil([&] { return history->IsLanOnline(kLanCid); }, 30000)) return "the device is not seen on the LAN";
         if (!ClickControl(*history, "btnDown")) return "no Download button";
         SliderUIEx* selector = history->rangeSelector();
         if (!PumpUntil([&] { return selector->IsVisible() && Exposed(selector); })) return "no range selector";
         // A range before the recording holds none: the window says so and
         // asks the device nothing.
         const std::vector<int> before = XsBetween(*history, kLanRecorded - 600, kLanRecorded - 1);
         if (std::string failed = KeepRange(*history, before[before.size() / 4], before[before.size() * 3 / 4]);
             !failed.empty())
           return "the empty range: " + failed;
         if (!PumpUntil([&] {
               const auto texts = boxes_.Texts();
               return std::find(texts.begin(), texts.end(), ui::LoadString(366)) != texts.end();
             }, 30000))
           return "no word that the range holds no recording";
         if (!ClickControl(*history, "btnDown")) return "no Download button after the empty range";
         if (!PumpUntil([&] { return selector->IsVisible() && Exposed(selector); })) return "no range selector";
         // The thumbs are dragged to either side of the recording.
         const std::vector<int> after = XsBetween(*history, kLanRecorded + kLanSeconds + 1, kLanRecorded + kLanSeconds + 600);
         if (before.empty() || after.empty()) return "the recording's sides are not on the timeline";
         QWidget* timeline = history->timeline()->GetWidget();
         const int y = selector->GetThumb1Rect().center().y();
         auto onSelector = [&](int x) { return QPoint(selector->mapFromGlobal(timeline->mapToGlobal(QPoint(x, 0))).x(), y); };
         input_->Drag(selector, selector->GetThumb1Rect().center(), onSelector(before[before.size() / 2]));
         input_->Drag(selector, selector->GetThumb2Rect().center(), onSelector(after[after.size() / 2]));
         int64_t from = 0, to = 0;
         if (!PumpUntil([&] {
               history->GetSelectedRange(&from, &to);
               return from <= kLanRecorded && to >= kLanRecorded + kLanSeconds;
             }, 30000))
           return "the thumbs hold " + std::to_string(from - kLanRecorded) + " .. " +
                  std::to_string(to - kLanRecorded - kLanSeconds) + " s around the recording";
         Screenshot("journey_range.png");
         // Kept from the selector's own menu.
         input_->Click(selector, QPoint((onSelector(before.back()).x() + onSelector(after.front()).x()) / 2, y), 3);
         ui::Window* menu = nullptr;
         if (!PumpUntil([&] { return (menu = OpenWindow("HistorySliderMenu")) && Exposed(menu->GetRoot()->GetWidget()); }))
           return "the selector's menu did not open";
         if (!ClickControl(*menu, "menuKeep")) return "no Keep item";
         if (!PumpUntil([&] { return !selector->IsVisible(); })) return "the range was not kept";
         if (!ClickControl(*history, "btnDownList")) return "no download-list button";
         auto* downloads = dynamic_cast<HistoryLanDownloads*>(&history->Downloads());
         DownLoadListDlg* list = nullptr;
         if (!PumpUntil([&] {
               return downloads && (list = downloads->listWindow()) && list->GetTabCount() == 1 &&
                      Exposed(list->GetList(0));
             }))
           return "the download list did not open";
         // The recording's row, received in full.
         ui::List* rows = list->GetList(0);
         const std::string prefix = std::string(kLanCid) + "|" + std::to_string(kLanRecorded) + "|";
         int state = -1;
         if (!PumpUntil([&] {
               for (int i = 0; i < rows->GetCount(); ++i)
                 if (ui::Control* row = rows->GetItemAt(i); row->GetUserData().rfind(prefix, 0) == 0 &&
                                                             row->GetWidget()->isVisible())
                   if (ui::Control* status = FindSub(row, "DownloadStatus")) state = static_cast<int>(status->GetTag());
               return state == DOWNLOAD_FINISHED;
             }, 30000))
           return "the recording's row is in state " + std::to_string(state) + " of " + std::to_string(rows->GetCount()) +
                  " rows";
         Screenshot("journey_download_list.png");
         if (!ClickControl(*list, "closebtn")) return "the download list has no close button";
         if (!PumpUntil([&] { return !downloads->listWindow() || !downloads->listWindow()->IsVisible(); }))
           return "the download list stayed";
         if (!ClickControl(*history, "closebtn")) return "no close button";
         if (!PumpUntil([&] { return !history->HasWindow(); })) return "the History window stayed";
         return "";
       }},
      {"a double click shows the live picture",
       [&]() -> std::string {
         testing::PumpFor(1600);  // past the tree's double-click debounce
         VideoRenderWidget* video = dialog_->videoWidget();
         const int64_t before = video->lastPaintedFrame();
         input_->DoubleClick(Tree()->GetViewport(), TreeItemPoint(kCameraCid));
         if (!PumpUntil([&] { return dialog_->liveCid() == kCameraCid; }, 30000)) return "no live call";
         if (!PumpUntil([&] { return video->lastPaintedFrame() > before + 5 && !video->isHidden(); }, 30000))
           return "no live pictures, painted: " + std::to_string(video->lastPaintedFrame());
         if (testing::GreyLevels(video->grab().toImage()) <= 8) return "the video widget shows no picture";
         return "";
       }},
      {"Sound toggles", [&] { return toggles(volume, "Sound"); }},
      {"Talk toggles on and off",
       [&]() -> std::string {
         std::string failed = toggles(phone, "Talk");
         if (failed.empty()) {
           testing::PumpFor(1000);
           failed = toggles(phone, "Talk");
         }
         return failed;
       }},
      {"a snapshot into a folder that cannot be written is told",
       [&]() -> std::string {
         // Read-only for a user; beneath a file for root, whom modes do not stop.
         std::string folder = dir_.File("read-only");
         if (geteuid() == 0) {
           WriteFileBytes(dir_.File("a-file"), "");
           folder = dir_.File("a-file") + "/snapshot";
         } else {
           std::filesystem::create_directories(folder);
           std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         }
         const std::string kept = dialog_->settings().picPath;
         dialog_->mainPort().SetPicPath(folder + "/");
         boxes_.Clear();
         const bool clicked = ClickControl(*dialog_, "btnCarema");
         const bool told = clicked && PumpUntil([&] {
           const auto texts = boxes_.Texts();
           return texts.size() == 1 && texts[0] == ui::LoadString(365) + "\n" + folder + "/";
         }, 5000);
         const auto texts = boxes_.Texts();
         dialog_->mainPort().SetPicPath(kept);
         if (!clicked) return "no Snapshot button";
         return told ? "" : "the boxes: " + ::testing::PrintToString(texts);
       }},
      {"a snapshot is saved",
       [&]() -> std::string {
         const std::string folder = dir_.File("snapshot");
         const size_t before = FilesUnder(folder);
         if (!ClickControl(*dialog_, "btnCarema")) return "no Snapshot button";
         if (!PumpUntil([&] { return FilesUnder(folder) > before; }, 30000)) return "no picture in " + folder;
         return "";
       }},
      {"a message picture opens the viewer; both close by their x",
       [&]() -> std::string {
         if (!ClickControl(*dialog_, "btnMsg")) return "no Message button";
         auto* centre = dynamic_cast<MsgCenterDialog*>(dialog_->messageCentre());
         if (!centre || !PumpUntil([&] { return centre->HasWindow() && centre->initialTab() != -1; }))
           return "the message centre did not open";
         input_->Click(centre->GetOption(kMsgSrcCamera)->GetWidget());
         ui::List* cameras = centre->GetList(kMsgSrcCamera);
         ui::Control* picture = nullptr;
         if (!PumpUntil([&] {
               // The first row with a picture (device 100's alarm).
               for (int i = 0; i < cameras->GetCount(); ++i) {
                 picture = FindSub(cameras->GetItemAt(i), "CamImg0");
                 if (picture && picture->GetWidget()->isVisible() && !picture->GetBkImage().empty()) return true;
               }
               return false;
             }, 30000))
           return "no camera message with its picture";
         Screenshot("journey_message_centre.png");
         input_->Click(picture->GetWidget());
         ui::Window* viewer = nullptr;
         if (!PumpUntil([&] { return (viewer = ShownWindow("PhotoViewDlg")) != nullptr; }))
           return "the picture viewer did not open";
         Screenshot("journey_picture_viewer.png");
         if (!ClickControl(*viewer, "closebtn")) return "the viewer has no close button";
         if (!PumpUntil([&] { return ShownWindow("PhotoViewDlg") == nullptr; })) return "the viewer stayed";
         if (!ClickControl(*centre, "closebtn")) return "the message centre has no close button";
         if (!PumpUntil([&] { return !centre->HasWindow(); })) return "the message centre stayed";
         return "";
       }},
      {"Escape, Escape after a box closes the box's window, never the program",
       [&] { return EscapeAfterBoxes(*history); }},
      {"settings: a new snapshot folder and roll-play act at once",
       [&]() -> std::string {
         std::filesystem::create_directories(newFolder);
         std::string failed = "the settings window did not open";
         ui::Window* settings = nullptr;
         WhenReady inSettings([&] { return (settings = ShownWindow("SettingDialog")) && Exposed(settings->GetRoot()->GetWidget()); },
                              [&] {
                                failed = FillSettings(*settings, newFolder, kInterval);
                                if (!failed.empty()) settings->Close(2);
                              });
         if (std::string menu = ClickMenuItem("menu_s"); !menu.empty()) return menu;
         PumpUntil([&] { return inSettings.ran() && !ShownWindow("SettingDialog"); }, 30000);
         if (!failed.empty()) return failed;
         const ClientSettings& now = dialog_->settings();
         if (now.picPath != newFolder + "/" || !now.rollPlay || now.rollPlayInterval != kInterval)
           return "the window keeps " + now.picPath + ", roll-play " + std::to_string(now.rollPlay) + " every " +
                  now.rollPlayInterval;
         // A picture of the live view lands in the new folder (the Snapshot
         // button's, or the roll-play's last frame if its tick came first).
         const std::string from = dialog_->liveCid();
         if (!ClickControl(*dialog_, "btnCarema")) return "no Snapshot button";
         if (!PumpUntil([&] { return FilesUnder(newFolder) > 0; }, 30000)) return "no picture in " + newFolder;
         if (!PumpUntil([&] { return !dialog_->liveCid().empty() && dialog_->liveCid() != from; }, 30000))
           return "roll-play did not move the live view on from " + from;
         return "";
       }},
      {"the settings outlive a reconnect",
       [&]() -> std::string {
         const std::string status = cloud_.Command("STATUS");
         std::smatch client;
         if (!std::regex_search(status, client, std::regex(R"re("conn":(\d+),"peer":"[^"]*","role":"[^"]*","id":"10001")re")))
           return "the cloud has no connection of the client: " + status;
         const std::string seq = cloud_.Command("SEQ").substr(3);
         if (cloud_.Command("CLOSE conn=" + client[1].str()).rfind("OK", 0) != 0) return "the cloud did not close it";
         // Signed in again: the device-list request follows the sign-in's
         // stored settings.
         if (!PumpUntil([&] {
               return cloud_.Command("WAIT event=recv id=1028 from=10001 since=" + seq + " timeout=50", 2000)
                          .rfind("OK", 0) == 0;
             }, 30000))
           return "the client did not sign in again";
         testing::Pump();
         const std::string ini = dir_.File("opt.ini");
         if (IniValue(ini, "picpath") != newFolder + "/" || IniValue(ini, "rollplay") != "1" ||
             IniValue(ini, "rollplayinterval") != kInterval)
           return "opt.ini holds " + IniValue(ini, "picpath") + ", roll-play " + IniValue(ini, "rollplay") + " every " +
                  IniValue(ini, "rollplayinterval");
         const ClientSettings& now = dialog_->settings();
         if (now.picPath != newFolder + "/" || !now.rollPlay || !dialog_->rollplaying())
           return "the window went back to " + now.picPath + ", roll-play " + std::to_string(dialog_->rollplaying());
         return "";
       }},
      {"a card's recording exported from the export window's row menu plays",
       [&] { return ExportFromTheCard(); }},
      {"sign out from the menu; the sign-in window's x ends the program",
       [&]() -> std::string {
         // The sign-in window runs its own modal loop inside the click: it
         // is watched from a timer, which clicks its x once. A click that is
         // not taken fails the step (the window is then closed for the user
         // after 10 s, so a dead window cannot hang the test).
         std::string seen = "the sign-in window did not come back";
         LoginDialog* login = dialog_->loginDialog();
         bool clicked = false;
         QElapsedTimer since;
         QTimer watch;
         watch.setInterval(250);
         QObject::connect(&watch, &QTimer::timeout, [&] {
           if (clicked && since.elapsed() > 10000) {
             watch.stop();
             seen = "the sign-in window's x did not take the click";
             if (login->IsWindowAlive()) ui::PostMessage(login->GetHWND(), ui::WM_CLOSE, 2, 0);
             return;
           }
           if (clicked || !login->IsWindowAlive()) return;
           ui::Control* close = login->FindControl("closebtn");
           if (!close || !Exposed(close->GetWidget()) || !close->GetWidget()->isVisible()) return;
           seen = dialog_->loggedIn() ? "still signed in under the sign-in window"
                  : dialog_->GetHostWidget()->isVisible() ? "the main window stayed up"
                                                          : "";
           Screenshot("journey_signed_out.png");
           clicked = true;
           since.start();
           input_->Click(close->GetWidget());
         });
         watch.start();
         if (std::string menu = ClickMenuItem("menu_l"); !menu.empty()) return menu;
         PumpUntil([&] { return !dialog_->IsWindowAlive(); }, 20000);
         watch.stop();
         if (!seen.empty()) return seen;
         if (dialog_->IsWindowAlive()) return "the program did not end with the sign-in window";
         return "";
       }},
  };

  std::vector<std::string> failures;
  QTimer::singleShot(0, [&] {
    int index = 2;
    for (const Step& step : steps) {
      const std::string failed = step.run();
      char name[64];
      std::snprintf(name, sizeof name, "journey_%02d.png", index++);
      Screenshot(name);
      if (!failed.empty()) {
        failures.push_back(std::string(step.name) + ": " + failed + " (" + name + ")");
        break;
      }
    }
    if (history->HasWindow()) history->Close(1);
    if (dialog_->IsWindowAlive()) dialog_->Close(1);
  });
  // As the program runs it: centred on the screen, then modal.
  dialog_->CenterWindow();
  dialog_->ShowModal();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// A widget whose press runs a modal loop, as the main menu's items do
// (they act on the press).
class OpensOnPress : public QWidget {
 public:
  std::function<void()> onPress;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (onPress) onPress();
  }
};

// The modal window opened by a press takes the very next click: the
// release of the opening click is not held back while the loop runs.
TEST(XTestInputTest, APressThatRunsAModalLoopLeavesTheNextClickToItsWindow) {
  if (!JourneyEnvironment::up()) GTEST_SKIP() << "no Xvfb";
  testing::XTestInput input(JourneyEnvironment::display());
  if (!input.ok()) GTEST_SKIP() << "the X server has no XTest";
  OpensOnPress opener;
  opener.setGeometry(40, 40, 200, 80);
  opener.show();
  ASSERT_TRUE(PumpUntil([&] { return Exposed(&opener); }));
  bool closed = false;
  bool done = false;
  opener.onPress = [&] {
    QWidget modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.setGeometry(400, 300, 200, 100);
    auto* ok = new QPushButton("OK", &modal);
    ok->setGeometry(50, 30, 100, 40);
    QEventLoop loop;
    QObject::connect(ok, &QPushButton::clicked, [&] {
      closed = true;
      loop.quit();
    });
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!Exposed(ok)) return;
      watch.stop();
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      input.Click(ok);
    });
    watch.start();
    modal.show();
    loop.exec();
    done = true;
  };
  input.Click(&opener);
  ASSERT_TRUE(PumpUntil([&] { return done; }, 30000)) << "the press opened no modal window";
  EXPECT_TRUE(closed) << "the modal window's button did not take the first click";
  EXPECT_EQ(input.ButtonsHeld(), 0u);
}

}  // namespace
}  // namespace tavrin
