// The history window with its LAN download side: a range kept on the
// timeline becomes the device's file request and a task of the download
// controller, the device's answer reaches the receiver, the list window
// opens from btnDownList, and closing the window fails what was left.
#include "client/history/history_lan_downloads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

#include "client/common/button_ex.h"
#include "client/testing/dialog_test_fakes.h"
#include "client/db/db.h"
#include "client/history/history_dialog.h"
#include "client/history/history_timeline_math.h"
#include "client/history/range_select.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/scripted_download_receiver.h"
#include "client/testing/test_temp_dir.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// This binary's box recorder answers OK; its fakes header has its own.
void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Request {
  std::string cid;
  int64_t start = 0, end = 0;
};

class LanDevice : public HistoryOwner {
 public:
  explicit LanDevice(std::string folder) : videoPath(std::move(folder)) {}
  ui::WindowHandle MainHandle() const override { return 0; }
  std::string GetCurrentCid() const override { return "cam_A"; }
  std::vector<std::string> GetDeviceCids() const override { return {"cam_A"}; }
  int GetDeviceOs(const std::string&) const override { return 17; }
  bool IsLanOnline(const std::string&) override { return true; }
  void ConnectCamera(bool) override {}
  void PlayVideoByTime(int64_t) override {}
  void DisconnectCamera() override {}
  void SetLiveToCurrent() override {}
  void LeaveHistoryMode() override {}
  void FileTransReq(const std::string& cid, int64_t start, int64_t end) override {
    requests->push_back({cid, start, end});
  }
  std::string GetPicPath() const override { return videoPath; }
  std::string GetVideoPath() const override { return videoPath; }
  std::vector<Request>* requests = nullptr;
  std::string videoPath;  // the settings' download folder
};

using testing::ScriptedReceiver;

// Opens the window on a day with an hour recorded from 08:00.
void OpenOnARecording(HistoryDialog& window) {
  window.Open(0, 1033, 0, "");
  window.BeginVideoList();
  window.AddVideoSegment(history::ToUnix({2016, 12, 14, 8, 0, 0}), 3600);
  window.UpdateTimeline(false);
  window.ShowListButtons(true);
}

// Closing over the running download stops everything and fails what was
// left, whoever closes: the user's close (its x) asks first, the program's
// (a ring, a sign-out, the device gone) asks nothing.
TEST(HistoryLanDownloads, AKeptRangeIsRequestedReceivedListedAndFailedAtClose) {
  const struct {
    const char* what;
    bool byTheUser;
  } closes[] = {{"the user's x", true}, {"the program's close", false}};
  for (const auto& close : closes) {
    SCOPED_TRACE(close.what);
    ScopedTimeZone tz("Europe/Madrid");
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    testing::DialogBoxRecorder boxes;
    TestTempDir dir;
    const std::string videos = dir.File("video") + "/";
    std::filesystem::create_directories(videos);
    // Left over by an earlier run: removed at close; another file stays.
    WriteFileBytes(videos + "1481706000.tmp", "x");
    WriteFileBytes(videos + "notes.tmp", "x");
    DB db;
    ASSERT_EQ(db.Open(dir.File("Client.db").c_str()), 0);

    std::vector<Request> requests;
    auto device = std::make_unique<LanDevice>(videos);
    device->requests = &requests;
    ScriptedReceiver* receiver = nullptr;
    HistoryLanDownloads* downloads = nullptr;
    HistoryDialog window(std::move(device), [&](HistoryDialog& w) {
      auto made = std::make_unique<HistoryLanDownloads>(w, &db, 0, [&](FileRecverObserver*) {
        auto r = std::make_unique<ScriptedReceiver>();
        receiver = r.get();
        return r;
      });
      downloads = made.get();
      return made;
    });
    OpenOnARecording(window);
    ASSERT_NE(downloads, nullptr);
    EXPECT_TRUE(window.FindControl("btnDown")->IsVisible());

    window.SendNotify(window.FindControl("btnDown"), "click");
    ASSERT_TRUE(window.rangeSelector()->IsVisible());
    window.SendMessage(WM_SLIDER_KEEP, 0, 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].cid, "cam_A");
    EXPECT_LT(requests[0].start, requests[0].end);
    EXPECT_TRUE(window.HasTimer(DownloadController::kResendTimerId));
    ASSERT_EQ(downloads->controller().tasks().size(), 1u);
    EXPECT_TRUE(window.downListButton()->HasDot());

    // The device accepts: its address goes to the receiver (a cid may hold '_').
    ui::PostMessage(window.GetHWND(), WM_FILE_TRANS_RSP, ui::WPARAM(new std::string("cam_A_127.0.0.1")), 0,
                    ui::DeleteWParam<std::string>);
    Pump();
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->ip, "127.0.0.1");
    EXPECT_EQ(receiver->connects, 1);
    EXPECT_TRUE(downloads->IsReceiving("cam_A"));
    EXPECT_TRUE(window.HasTimer(501));

    window.SendNotify(window.downListButton(), "click");
    Pump();
    EXPECT_FALSE(window.downListButton()->HasDot());
    ASSERT_NE(downloads->listWindow(), nullptr);
    EXPECT_TRUE(downloads->listWindow()->IsWindowAlive());

    // Closing over the running download: the user's close asks first.
    if (close.byTheUser) window.SendNotify(window.FindControl("closebtn"), "click");
    else window.Close(1);
    Pump();
    EXPECT_FALSE(window.HasWindow());
    std::vector<std::string> asked;
    for (const ui::MessageBoxRequest& box : boxes.shown) asked.push_back(box.text);
    EXPECT_EQ(asked, close.byTheUser ? std::vector<std::string>{ui::LoadString(338)} : std::vector<std::string>{});
    EXPECT_TRUE(downloads->controller().tasks().empty());
    EXPECT_FALSE(downloads->IsTransferActive());
    EXPECT_FALSE(window.HasTimer(DownloadController::kResendTimerId));
    EXPECT_FALSE(std::filesystem::exists(videos + "1481706000.tmp"));
    EXPECT_TRUE(std::filesystem::exists(videos + "notes.tmp"));
    DownVInfoRows rows;
    int64_t minId = 0, maxId = 0;
    ASSERT_GE(db.GetDownVInfoLatest("cam_A", 20, &minId, &maxId, rows), 1);
    EXPECT_EQ(rows[0]->State, DOWNLOAD_FAILED);
  }
}

// The window was opened and closed once; the user then names another
// download folder in the settings. The next download goes there, and the
// clean-up at close covers it, without a restart.
TEST(HistoryLanDownloads, AFolderChangedAfterTheFirstOpeningIsTakenByTheNextDownload) {
  ScopedTimeZone tz("Europe/Madrid");
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  testing::DialogBoxRecorder boxes;
  TestTempDir dir;
  const std::string before = dir.File("video") + "/", after = dir.File("other disk") + "/";
  DB db;
  ASSERT_EQ(db.Open(dir.File("Client.db").c_str()), 0);
  std::vector<Request> requests;
  auto owned = std::make_unique<LanDevice>(before);
  LanDevice* device = owned.get();
  device->requests = &requests;
  ScriptedReceiver* receiver = nullptr;
  HistoryDialog window(std::move(owned), [&](HistoryDialog& w) {
    return std::make_unique<HistoryLanDownloads>(w, &db, 0, [&](FileRecverObserver*) {
      auto r = std::make_unique<ScriptedReceiver>();
      receiver = r.get();
      return r;
    });
  });
  OpenOnARecording(window);
  window.Close(1);
  Pump();
  ASSERT_FALSE(window.HasWindow());

  device->videoPath = after;
  OpenOnARecording(window);
  window.SendNotify(window.FindControl("btnDown"), "click");
  window.SendMessage(WM_SLIDER_KEEP, 0, 0);
  ASSERT_EQ(requests.size(), 1u);
  ui::PostMessage(window.GetHWND(), WM_FILE_TRANS_RSP, ui::WPARAM(new std::string("cam_A_127.0.0.1")), 0,
                  ui::DeleteWParam<std::string>);
  Pump();
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->connects, 1);
  EXPECT_EQ(receiver->saveDir, after);

  std::filesystem::create_directories(after);
  WriteFileBytes(after + "1481706000_1.tmp", "x");
  window.Close(1);
  Pump();
  EXPECT_FALSE(window.HasWindow());
  EXPECT_FALSE(std::filesystem::exists(after + "1481706000_1.tmp"));
}

}  // namespace
}  // namespace tavrin
