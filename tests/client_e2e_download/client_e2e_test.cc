// Downloads of recordings over the LAN through the client's windows, on the
// real SDK, offscreen: the stand-in cloud lists a LAN-download device (OS
// code 17) and its recordings; the simulated device answers on the LAN and
// its file sender streams the segments over TCP. The user keeps two ranges
// with the history window's range selector, stops the running one in the
// download list, and finds the other as an AVI through "OpenFile".
#include <gtest/gtest.h>

#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/db/db.h"
#include "client/common/desktop_services.h"
#include "client/download/download_controller.h"
#include "client/history/download_list_dlg.h"
#include "client/history/history_dialog.h"
#include "client/history/history_lan_downloads.h"
#include "client/history/range_select.h"
#include "client/testing/sign_in_test_support.h"
#include "client/testing/test_temp_dir.h"
#include "client/testing/window_probes_test_support.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/avi_test_support.h"
#include "tests/support/cloud_server_process.h"
#include "tests/support/stand_in_process.h"
#include "ui/list.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::PumpUntil;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
// Must equal the cid of the device that WriteCloudConfig turns into the LAN-download camera; it
// also opens every download-list row's user data, as "cid|start|".
constexpr char kCid[] = "100";
// Two recordings ten minutes apart on 2026-06-15 in Madrid (summer time).
constexpr int64_t kFirst = 1781510400;  // 10:00:00
constexpr int kFirstSeconds = 20;
constexpr int64_t kSecond = kFirst + 600;  // 10:10:00
constexpr int kSecondSeconds = 8;
// The AVI of a range holds seconds × this + 1 pictures: the 8-second second range gives 8 × 15 + 1
// = 121 frames, as both tests expect.
constexpr int kPicturesPerSecond = 15;  // the sender's rate

// The sample account with device 100 a LAN-download camera holding the two
// recordings.
std::string WriteCloudConfig(const std::string& path) {
  std::string doc = ReadFileBytes(std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/peers/cloud_sample.json");
  // Replaces only the first occurrence of `from`, and reports false when the text is absent so the
  // caller can tell that the sample no longer matches.
  const auto replace = [&doc](const std::string& from, const std::string& to) {
    const size_t at = doc.find(from);
    if (at == std::string::npos) return false;
    doc.replace(at, from.size(), to);
    return true;
  };
  // Both edits must apply. If the first anchor is missing, the second is not tried and the empty
  // path makes SetUp fail with its "device 100 changed" message.
  if (!replace("\"cid\": \"100\", \"text1\": \"Front door\", \"text\": \"\", \"os\": 5",
               "\"cid\": \"100\", \"text1\": \"Front door\", \"text\": \"\", \"os\": 17") ||
      !replace("\"videos\": [{\"start\": 1700000000, \"length\": 60}, {\"start\": 1700003600, \"length\": 120}]",
               "\"videos\": [{\"start\": " + std::to_string(kFirst) + ", \"length\": " +
                   std::to_string(kFirstSeconds) + "}, {\"start\": " + std::to_string(kSecond) +
                   ", \"length\": " + std::to_string(kSecondSeconds) + "}]"))
    return "";
  WriteFileBytes(path, doc);
  return path;
}

// For its lifetime this object is the process's desktop services. It records each path handed to
// OpenFile and answers every other request with success without doing anything.
class OpenedFiles : public DesktopServices {
 public:
  OpenedFiles() { SetDesktopServices(this); }
  ~OpenedFiles() override { SetDesktopServices(nullptr); }
  bool OpenUrl(const std::string&) override { return true; }
  bool OpenFolder(const std::string&) override { return true; }
  bool OpenFile(const std::string& file) override {
    files.push_back(file);
    return true;
  }
  bool ShowInFolder(const std::string&) override { return true; }
  // Whatever the test puts in chosenFolder is what the settings window receives from its folder
  // dialog.
  std::optional<std::string> ChooseFolder(const std::string&) override { return chosenFolder; }
  std::vector<std::string> files;
  std::optional<std::string> chosenFolder;  // what the user picks in a folder dialog
};

// Searches every descendant widget of `row`, not only direct children, and returns the first
// control with that name, or null.
ui::Control* Sub(ui::Control* row, const char* name) {
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

class DownloadE2eTest : public ::testing::Test {
 protected:
  // The file names and ranges below are local times. Fixing the zone once, before any test, makes
  // 10:10:00 to 10:10:08 become the name 20260615101000-20260615101008.
  static void SetUpTestSuite() {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }

  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    std::string error;
    const std::string config = WriteCloudConfig(dir_.File("cloud.json"));
    ASSERT_FALSE(config.empty()) << "the cloud sample's device 100 changed";
    ASSERT_TRUE(cloud_.Start(&error, config)) << error;
    ASSERT_TRUE(device_.StartScript("simulated_device.py", {"--devices", "1"}, &error)) << error;
    // atoi gives 0 for a missing or non-numeric field, which the next assertion rejects.
    lanPort_ = std::atoi(device_.Field("lan").c_str());
    ASSERT_GT(lanPort_, 0) << device_.Field("lan");
    // The segments are given as "start:seconds" pairs joined by commas, the same two recordings
    // the cloud lists, so the ranges the client asks for exist on the sender.
    const std::string answer = device_.Command("SENDER h264=" DEVICE_FIXTURE_H264 " pace_ms=15 segments=" +
                                               std::to_string(kFirst) + ":" + std::to_string(kFirstSeconds) + "," +
                                               std::to_string(kSecond) + ":" + std::to_string(kSecondSeconds));
    const size_t portAt = answer.find("\"port\":");
    ASSERT_TRUE(answer.rfind("OK", 0) == 0 && portAt != std::string::npos) << answer;
    // The offset 7 skips the seven characters of "port": so atoi starts at the number; garbage
    // there yields 0 and fails below.
    const int senderPort = std::atoi(answer.c_str() + portAt + 7);
    ASSERT_GT(senderPort, 0) << answer;
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud_.port()).c_str(), 1);
    // The receiver reaches the device's sender through the client's setting.
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\nfilerecvport=" +
                                             std::to_string(senderPort) + "\r\n");
  }
  void TearDown() override {
    // The main window is closed and pumped until gone before the pointer is reset, so it is not
    // destroyed while still shown.
    if (dialog_ && dialog_->IsWindowAlive()) {
      dialog_->Close(1);
      PumpUntil([&] { return !dialog_->IsWindowAlive(); });
    }
    dialog_.reset();
    unsetenv("TAVRIN_SERVER_PORT");
  }

  void SignIn() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    const std::string sdkDir = dir_.File("sdk");
    fs::create_directories(sdkDir);
    // The SDK is told the simulated device's LAN port, so discovery and file requests reach it.
    const SdkSettings settings = LoopbackSdkSettings(static_cast<uint16_t>(lanPort_));
    // The lambda captures the folder and settings by value because it runs later, when the dialog
    // creates its SDK.
    options.makeSdk = [sdkDir, settings] { return QztApiHandle(CreateQztApi(true, sdkDir, settings)); };
    options.makeHistoryDownloads = &HistoryLanDownloads::ForWindow;
    dialog_ = std::make_unique<VelmoraDialog>(std::move(options));
    ASSERT_TRUE(testing::CreateSignedIn(*dialog_, kUser, kPassword));
    // Sign-in alone is not enough: the tests need device 100 selected before they open its
    // history.
    ASSERT_TRUE(PumpUntil([&] { return dialog_->GetCurrentCid() == kCid; }, 30000)) << dialog_->GetCurrentCid();
  }

  // Shows the range selector with btnDown, moves its thumbs over `start` ..
  // `end` and keeps the range as the selector's menu does.
  void KeepRange(HistoryDialog& history, int64_t start, int64_t end) {
    history.SendNotify(history.FindControl("btnDown"), "click");
    SliderUIEx* selector = history.rangeSelector();
    ASSERT_TRUE(selector && selector->IsVisible());
    testing::Pump();
    // The time under each thumb position; the thumbs go to the last position
    // at or before `start` and the first at or after `end`.
    std::optional<int> from, to;
    // With both thumbs on one position v, GetSelectedRange's first output is the time at v. `from`
    // keeps the last position at or before `start`; `to` keeps the first at or after `end`.
    for (int v = selector->GetMin(); v <= selector->GetMax(); ++v) {
      selector->SetValue1(v);
      selector->SetValue2(v);
      int64_t at = 0, same = 0;
      history.GetSelectedRange(&at, &same);
      if (at <= start) from = v;
      if (at >= end && !to) to = v;
    }
    ASSERT_TRUE(from && to) << "the selector does not span the range";
    selector->SetValue1(*from);
    selector->SetValue2(*to);
    int64_t s = 0, e = 0;
    history.GetSelectedRange(&s, &e);
    // The kept range must cover the whole recording yet end before start + 600, which is where the
    // other recording begins ten minutes later, so each kept range holds only one recording.
    ASSERT_TRUE(s <= start && e >= end && e < start + 600) << s - start << " " << e - end;
    // Keeping the range through the menu's message starts its download and hides the selector.
    history.SendMessage(WM_SLIDER_KEEP, 0, 0);
    EXPECT_FALSE(selector->IsVisible());
  }

  // Opens the history window of device 100 and waits for its recordings
  // and for the device on the LAN.
  HistoryDialog* OpenHistory() {
    auto* history = dynamic_cast<HistoryDialog*>(&dialog_->history());
    if (history == nullptr) return nullptr;
    dialog_->SendNotify(dialog_->FindControl("btnHistory"), "click");
    // The two waits run one after the other, so this can take up to 60 s. Null means the
    // recordings never numbered two or the device never came online on the LAN.
    if (!PumpUntil([&] { return history->HasWindow() && history->segments().Get().size() == 2; }, 30000) ||
        !PumpUntil([&] { return history->IsLanOnline(kCid); }, 30000))
      return nullptr;
    return history;
  }

  std::string DeviceWait(const std::string& filters, int timeoutMs) {
    std::string answer;
    PumpUntil([&] {
      // Each WAIT lasts only 50 ms on the device so PumpUntil keeps the client's event loop
      // turning between tries. The last answer is returned, starting with OK on success.
      answer = device_.Command("WAIT " + filters + " timeout=50", 2000);
      return answer.rfind("OK", 0) == 0;
    }, timeoutMs);
    return answer;
  }

  // Members are destroyed in reverse order, so the dialog goes before the device, cloud, desktop
  // services and temporary folder it uses.
  TestTempDir dir_;
  testing::RecordingBoxes boxes_;
  OpenedFiles opened_;
  testing::CloudServerProcess cloud_;
  testing::StandInProcess device_;
  int lanPort_ = 0;
  std::unique_ptr<VelmoraDialog> dialog_;
};

// The list row of the range starting at `start`, or null.
ui::Control* RowOf(ui::List* list, int64_t start) {
  // The trailing "|" stops a start from matching a longer number that begins with the same digits.
  // A null list yields null.
  const std::string prefix = std::string(kCid) + "|" + std::to_string(start) + "|";
  for (int i = 0; list && i < list->GetCount(); ++i)
    if (list->GetItemAt(i)->GetUserData().rfind(prefix, 0) == 0) return list->GetItemAt(i);
  return nullptr;
}

int RowState(ui::Control* row) {
  // -1 stands for "no row or no status control", so a poll can tell it apart from any real state
  // tag.
  ui::Control* status = row ? Sub(row, "DownloadStatus") : nullptr;
  return status ? static_cast<int>(status->GetTag()) : -1;
}

TEST_F(DownloadE2eTest, AStoppedRangeIsDroppedAndTheQueuedOneArrivesAsAnAvi) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  HistoryDialog* history = OpenHistory();
  ASSERT_NE(history, nullptr) << "no recordings, or the device was never seen on the LAN";
  EXPECT_TRUE(history->FindControl("btnDown")->IsVisible());

  // The first kept range starts downloading and the second queues behind it, as the RECEIVING and
  // WAITING checks below show.
  ASSERT_NO_FATAL_FAILURE(KeepRange(*history, kFirst, kFirst + kFirstSeconds));
  ASSERT_NO_FATAL_FAILURE(KeepRange(*history, kSecond, kSecond + kSecondSeconds));
  EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());
  // The device seeing the file request for the first range proves the download reached the LAN
  // before the list is opened.
  EXPECT_NE(DeviceWait("event=recv name=file_trans_req first=" + std::to_string(kFirst), 10000), "");

  history->SendNotify(history->FindControl("btnDownList"), "click");
  auto* downloads = dynamic_cast<HistoryLanDownloads*>(&history->Downloads());
  ASSERT_NE(downloads, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return downloads->listWindow() && downloads->listWindow()->GetTabCount() == 1; }));
  DownLoadListDlg& list = *downloads->listWindow();
  ui::List* rows = list.GetList(0);
  ASSERT_NE(rows, nullptr);

  // The first range is being received: the user stops it with a double click.
  ASSERT_TRUE(PumpUntil([&] { return RowState(RowOf(rows, kFirst)) == DOWNLOAD_RECEIVING; }, 30000))
      << RowState(RowOf(rows, kFirst));
  EXPECT_EQ(RowState(RowOf(rows, kSecond)), DOWNLOAD_WAITING);
  // "itemactivate" is the row's double click, which stops a running range.
  list.SendNotify(RowOf(rows, kFirst), "itemactivate");
  // Stopping must reach the device as a refusal, and the device must then cut the segment short.
  const std::string refused = DeviceWait("event=recv name=refuse_files_trans_req first=" + std::to_string(kFirst), 10000);
  EXPECT_NE(refused, "");
  const std::string cut =
      DeviceWait("event=segment_sent start=" + std::to_string(kFirst) + " cancelled=True", 10000);
  EXPECT_NE(cut, "") << "the device never ended the segment with finish_rsp 5";

  // The second range follows and ends finished, converted to an AVI.
  DB& db = *DB::GetInstance();
  // Gives the stored State of the range, or -1 when no row exists or reading it fails.
  const auto state = [&db](int64_t start, int seconds) {
    const int64_t id = db.GetDownVInfo(kCid, start, start + seconds);
    DownVInfoRecord row{};
    return id > 0 && db.GetDownVInfoById(id, &row) == 0 ? row.State : -1;
  };
  ASSERT_TRUE(PumpUntil([&] { return state(kSecond, kSecondSeconds) == DOWNLOAD_FINISHED; }, 30000))
      << state(kSecond, kSecondSeconds);
  // A stopped range's database row is deleted; GetDownVInfo returns 0 when none matches.
  EXPECT_EQ(db.GetDownVInfo(kCid, kFirst, kFirst + kFirstSeconds), 0) << "the stopped range's row stayed";
  // The open list shows it stopped; it is not listed again.
  EXPECT_EQ(RowState(RowOf(rows, kFirst)), DOWNLOAD_STOPPED);
  ASSERT_TRUE(PumpUntil([&] { return RowState(RowOf(rows, kSecond)) == DOWNLOAD_FINISHED; }))
      << RowState(RowOf(rows, kSecond));

  const std::string videos = dialog_->settings().videoPath;
  // The name is the local start and end of the second range: 10:10:00 and 10:10:08 on 2026-06-15.
  const std::string file = videos + "20260615101000-20260615101008.avi";
  ui::Control* openFile = Sub(RowOf(rows, kSecond), "OpenFile");
  ASSERT_TRUE(openFile && openFile->IsVisible());
  list.SendNotify(openFile, "click");
  // Clicking OpenFile must hand exactly this path, once, to the desktop services.
  EXPECT_EQ(opened_.files, std::vector<std::string>{file});
  const auto streams = tavrin::testing::Probe(file);
  ASSERT_EQ(streams.size(), 2u) << file;
  EXPECT_EQ(streams[0].codecName, "h264");
  // 8 s × 15 + 1 = 121 pictures in the video stream.
  EXPECT_EQ(streams[0].frames, kSecondSeconds * kPicturesPerSecond + 1);
  EXPECT_EQ(streams[1].codecName, "pcm_mulaw");

  history->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));
  // Only the AVI is left: no segment file, no working folder.
  EXPECT_EQ(tavrin::testing::FilesIn(videos), std::vector<std::string>{"20260615101000-20260615101008.avi"});
}

// History was opened once; the user then picks another Videos folder in
// the settings window and saves. The next download goes to that folder,
// without a restart.
TEST_F(DownloadE2eTest, AVideosFolderChangedInSettingsTakesTheNextDownload) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  HistoryDialog* history = OpenHistory();
  ASSERT_NE(history, nullptr) << "no recordings, or the device was never seen on the LAN";
  // Kept to show afterwards that nothing was written to the old folder.
  const std::string before = dialog_->settings().videoPath;
  history->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));

  // The trailing "/" matters: the saved videoPath is compared with `moved` exactly.
  const std::string moved = dir_.File("other disk") + "/";
  fs::create_directories(moved);
  opened_.chosenFolder = moved;
  bool saved = false;
  // The settings window opened by the message below runs its own event loop. This zero-delay
  // callback runs inside it, picks the folder, saves and closes the window, and `saved` proves it
  // ran.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(PumpUntil([] { return testing::OpenWindow("SettingDialog") != nullptr; }));
    ui::Window* settings = testing::OpenWindow("SettingDialog");
    const ui::WindowHandle handle = settings->GetHWND();
    settings->SendNotify(settings->FindControl("setvideofolder"), "click");
    settings->SendNotify(settings->FindControl("btnsave"), "click");
    saved = true;
    // The window may already be gone after saving, so the close is posted only if its handle is
    // still valid.
    if (ui::IsWindow(handle)) ui::PostMessage(handle, ui::WM_CLOSE, 2, 0);
  });
  dialog_->SendMessage(WM_SHOW_SETTING, 0, 0);
  ASSERT_TRUE(saved);
  // The new folder takes effect in the running client, with no restart.
  ASSERT_EQ(dialog_->settings().videoPath, moved);
  EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());

  history = OpenHistory();
  ASSERT_NE(history, nullptr);
  ASSERT_NO_FATAL_FAILURE(KeepRange(*history, kSecond, kSecond + kSecondSeconds));
  DB& db = *DB::GetInstance();
  ASSERT_TRUE(PumpUntil([&] {
    // The second range is downloaded again; it finishes once its row reaches FINISHED.
    const int id = db.GetDownVInfo(kCid, kSecond, kSecond + kSecondSeconds);
    DownVInfoRecord row{};
    return id > 0 && db.GetDownVInfoById(id, &row) == 0 && row.State == DOWNLOAD_FINISHED;
  }, 30000));
  const std::string name = "20260615101000-20260615101008.avi";
  const auto streams = tavrin::testing::Probe(moved + name);
  ASSERT_EQ(streams.size(), 2u) << moved + name;
  EXPECT_EQ(streams[0].frames, kSecondSeconds * kPicturesPerSecond + 1);
  // The new download must not also land in the previous Videos folder.
  EXPECT_FALSE(fs::exists(before + name));
  history->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !history->HasWindow(); }));
  EXPECT_EQ(tavrin::testing::FilesIn(moved), std::vector<std::string>{name});
}

}  // namespace
}  // namespace tavrin
