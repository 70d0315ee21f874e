// Tests of the download list window over a seeded temporary Client.db:
// paging by key over rows stored out of start order, tabs per camera, row
// states, the row menu's deletions (only this camera's files), opening a
// downloaded file and camera ids holding "|"; a screenshot goes to the
// build folder.
#include "client/history/download_list_dlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>
#include <climits>
#include <cstring>
#include <filesystem>
#include <list>
#include <set>

#include "client/history/cam_tab_option.h"
#include "client/db/db.h"
#include "client/history/download_list_menu_wnd.h"
#include "base/fake_clock.h"
#include "client/testing/dialog_test_fakes.h"
#include "client/testing/text_fit_test_support.h"
#include "client/download/video_file_path.h"
#include "client/common/window_messages.h"
#include "ui/list.h"
#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/tab_layout.h"

namespace tavrin {
namespace {

using testing::DialogTest;
using testing::PumpUntil;

// Every seeded start time is an offset from this fixed base. The tests can then work out any row's
// key, such as kBase + 300 for camB, without reading the database.
constexpr int64_t kBase = 1774771200;

// Stands in for the history window. The fields let a test choose the current camera, the videos
// folder and the LAN state. `cover` records the last SetCoverVisible call. GetDownloads returns
// nullptr, so these tests run the list with no download controller behind it.
class FakeOwner : public DownloadListOwner {
 public:
  std::string GetCurrentCid() const override { return cid; }
  std::vector<std::string> GetDeviceCids() const override { return {"camA", "camB"}; }
  std::string GetVideoPath() const override { return videoPath; }
  bool IsPlaying() const override { return false; }
  bool IsLanOnline(const std::string&) const override { return online; }
  void SetCoverVisible(bool visible) override { cover = visible; }
  unsigned GetLanguage() const override { return ui::kLangEnglish; }
  DownloadController* GetDownloads() override { return nullptr; }
  std::string cid = "camA";
  std::string videoPath;
  bool cover = true;
  bool online = true;
};

// Searches every widget below the row's widget for the control with this name, such as
// "DownloadStatus" or "OpenFile". It returns the first match in findChildren order, or nullptr
// when none has that name.
ui::Control* Sub(ui::Control* row, const char* name) {
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

// The file only has to exist for the dialog's lookups to find it; its bytes are never read back.
void Touch(const std::string& path) { WriteFileBytes(path, "avi"); }

class DownloadListDlgTest : public DialogTest {
 protected:
  // Each test gets a fresh Client.db and an empty videos folder inside its own temporary
  // directory. The owner reports that folder as its video path.
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_EQ(db_.Open(dir_.File("Client.db").c_str()), 0);
    owner_.videoPath = dir_.File("video");
    std::filesystem::create_directories(owner_.videoPath);
  }
  // 45 rows of camA whose Ids do not follow their start times, and one of camB.
  void Seed(int state = 5) {
    std::list<DownVInfoRecord> rows;
    for (int i = 0; i < 45; ++i) {
      DownVInfoRecord row{};
      std::strcpy(row.DevCid, "camA");
      // Because 7 and 45 share no factor, i * 7 % 45 visits each slot 0..44 exactly once, but out
      // of order: i = 0, 1, 2, 7 give slots 0, 7, 14, 4. Ids therefore follow insertion order
      // rather than start order, and starts are 600 s apart.
      row.StartTime = kBase + (i * 7 % 45) * 600;
      row.EndTime = row.StartTime + 60;
      row.State = state;
      rows.push_back(row);
    }
    DownVInfoRecord other{};
    std::strcpy(other.DevCid, "camB");
    // This camB row lies between camA's slots 0 and 1. Later tests address it by exactly these
    // start and end times.
    other.StartTime = kBase + 300;
    other.EndTime = kBase + 360;
    other.State = 5;
    rows.push_back(other);
    ASSERT_EQ(db_.InsertDownVInfoList(rows), 0);
  }
  void Open() {
    // Once Create succeeds, the first fill has not happened yet, so the test pumps events until a
    // tab exists.
    ASSERT_NE(dlg_.Create(nullptr, "Download information"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return dlg_.GetTabCount() > 0; }));
  }
  // The first tab's list, which belongs to the open camera camA.
  ui::List* List() { return dlg_.GetList(0); }

  DB db_;
  FakeOwner owner_;
  // Declared after db_ and owner_, so both are built before the dialog and outlive it.
  DownLoadListDlg dlg_{&owner_, &db_};
};

TEST_F(DownloadListDlgTest, PagesTwentyTwentyFiveNewestFirstNoneSkipped) {
  // The fake clock fixes the time, so the 3 s gap between accepted pages depends only on
  // AdvanceMs.
  rtc::ScopedFakeClock clock(100000);
  Seed();
  Open();
  ASSERT_EQ(dlg_.GetTabCount(), 1);
  EXPECT_EQ(dlg_.GetTab(0)->GetText(), "camA");
  EXPECT_EQ(List()->GetUserData(), "camA");
  // The first fill shows 20 rows, and the first Page right after it is accepted, giving 40. After
  // 2 s the next page is dropped. One more second makes 3 s, and the remaining 5 rows arrive.
  EXPECT_EQ(List()->GetCount(), 20);
  dlg_.Page(false);
  EXPECT_EQ(List()->GetCount(), 40);
  clock.AdvanceMs(2000);
  dlg_.Page(false);  // within 3 s: ignored
  EXPECT_EQ(List()->GetCount(), 40);
  EXPECT_TRUE(boxes_.shown.empty());
  clock.AdvanceMs(1000);
  dlg_.Page(false);
  EXPECT_EQ(List()->GetCount(), 45);
  clock.AdvanceMs(3000);
  // With all 45 rows shown, a page 3 s later adds nothing and raises exactly one "no more data"
  // box.
  dlg_.Page(false);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "There is no more data.");
  std::set<std::string> seen;
  int64_t previous = INT64_MAX;
  for (int i = 0; i < List()->GetCount(); ++i) {
    ui::Control* row = List()->GetItemAt(i);
    seen.insert(row->GetUserData());
    // substr(5) skips "camA|"; stoll then reads the start digits and stops at the next "|".
    const int64_t start = std::stoll(row->GetUserData().substr(5));
    EXPECT_LT(start, previous) << i;  // newest first
    previous = start;
    DownVInfoRecord rec{};
    // The tag is the row's DownVInfo Id. Its stored StartTime must equal the start in the user
    // data, which ties each shown row to its own database entry.
    ASSERT_EQ(db_.GetDownVInfoById(static_cast<int64_t>(row->GetTag()), &rec), 0);
    EXPECT_EQ(rec.StartTime, start);
  }
  // 45 distinct user data strings across the page joins: no row repeats and none is skipped.
  EXPECT_EQ(seen.size(), 45u);
}

TEST_F(DownloadListDlgTest, RowStatesShowTheirTextOrTheFinishedButtons) {
  // Every row is seeded in state 3, so a fresh row shows "Waiting for download".
  Seed(3);
  Open();
  ui::Control* row = List()->GetItemAt(0);
  ui::Control* status = Sub(row, "DownloadStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetText(), "Waiting for download");
  const std::string cid = "camA";
  const int64_t start = std::stoll(row->GetUserData().substr(5));
  const struct {
    int state, percent;
    const char* text;  // nullptr: finished, buttons shown
  } cases[] = {
      {7, 37, "Downloading   37%"}, {7, -1, "Downloading"}, {1, -1, "Transcoding"}, {2, -1, "Download failed"},
      {6, -1, "Download failed"},   {4, -1, "Stopped download"}, {3, -1, "Waiting for download"}, {5, -1, nullptr},
  };
  // Each case sends a state to the same row. States 2 and 6 share a text; 7 shows its percent only
  // when one is given. State 5 hides the text and shows both buttons.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // start + 1 still reaches this row, because a state matches a row whose start is within 2 s.
    dlg_.OnItemState(cid, start + 1, start + 60, c.state, c.percent);  // within 2 s of the start
    EXPECT_EQ(int(status->GetTag()), c.state);
    EXPECT_EQ(status->IsVisible(), c.text != nullptr);
    EXPECT_EQ(Sub(row, "OpenFile")->IsVisible(), c.text == nullptr);
    EXPECT_EQ(Sub(row, "OpenPath")->IsVisible(), c.text == nullptr);
    if (c.text) {
      EXPECT_EQ(status->GetText(), c.text);
    }
  }
  // State updates change existing rows in place and never add one.
  EXPECT_EQ(List()->GetCount(), 20);
  // Waiting and receiving rows fail together.
  dlg_.OnItemState(cid, start, start + 60, 7, 10);
  // Right after the row is put in state 7, failing the waiting items with state 2 fails this
  // receiving row too.
  dlg_.FailWaitingItems(cid, 2);
  EXPECT_EQ(int(status->GetTag()), 2);
  // A camera without a tab gets one when the database holds the row, not otherwise.
  dlg_.OnItemState("camB", kBase + 600, kBase + 660, 7, 0);
  EXPECT_EQ(dlg_.GetTabCount(), 1);
  dlg_.OnItemState("camB", kBase + 300, kBase + 360, 7, 0);
  ASSERT_EQ(dlg_.GetTabCount(), 2);
  EXPECT_EQ(dlg_.GetTab(1)->GetText(), "camB");
  EXPECT_EQ(dlg_.GetList(1)->GetCount(), 1);
  // Tabs switch by option and the dot goes off.
  dlg_.SetDot("camB", true);
  EXPECT_TRUE(dlg_.GetTab(1)->HasDot());
  // Selecting the option switches the "CamTab" layout to that camera's list and turns its dot off.
  dlg_.SendNotify(dlg_.GetTab(1), "selectchanged");
  EXPECT_EQ(dlg_.FindControl<ui::TabLayout>("CamTab")->GetCurSel(), 1);
  EXPECT_FALSE(dlg_.GetTab(1)->HasDot());
  // A removal drops the row within 2 s of the start.
  dlg_.OnRemoveItem("camB", kBase + 302, kBase + 360);
  EXPECT_EQ(dlg_.GetList(1)->GetCount(), 0);
}

// The table fixes which end times count as the row's file. A file ending 2 s early, on time or 1 s
// late is found. One ending 2 s late or 3 s early is not.
TEST_F(DownloadListDlgTest, OpenFileFindsTheFileEndingUpToTwoSecondsEarly) {
  Seed();
  Open();
  ui::Control* row = List()->GetItemAt(0);
  const int64_t start = std::stoll(row->GetUserData().substr(5));
  const struct {
    int64_t endDelta;
    bool found;
  } cases[] = {{-2, true}, {0, true}, {1, true}, {2, false}, {-3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endDelta);
    // The folder is emptied for each case, so only the one candidate file exists.
    std::filesystem::remove_all(owner_.videoPath);
    std::filesystem::create_directories(owner_.videoPath);
    const std::string file = MakeVideoFilePath(owner_.videoPath, "camA", start, start + 60 + c.endDelta);
    Touch(file);
    desktop_.files.clear();
    desktop_.revealed.clear();
    desktop_.folders.clear();
    boxes_.shown.clear();
    // Both buttons are clicked. A found file is opened and then revealed. A missing file gives a
    // single "not exist" box, and the videos folder is opened in its place.
    dlg_.SendNotify(Sub(row, "OpenFile"), "click");
    dlg_.SendNotify(Sub(row, "OpenPath"), "click");
    if (c.found) {
      EXPECT_EQ(desktop_.files, std::vector<std::string>{file});
      EXPECT_EQ(desktop_.revealed, std::vector<std::string>{file});
      EXPECT_TRUE(boxes_.shown.empty());
    } else {
      EXPECT_TRUE(desktop_.files.empty());
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_EQ(boxes_.shown[0].text, "The file is not exist.");
      EXPECT_EQ(desktop_.folders, std::vector<std::string>{owner_.videoPath});
    }
  }
  // A finished row opens its file on double click too.
  desktop_.files.clear();
  const std::string file = MakeVideoFilePath(owner_.videoPath, "camA", start, start + 60);
  Touch(file);
  // Activating a finished row opens its file, just as the OpenFile button does.
  dlg_.SendNotify(row, "itemactivate");
  EXPECT_EQ(desktop_.files, std::vector<std::string>{file});
  // A file that is there but no program takes says so, not that it is missing.
  desktop_.opensFiles = false;
  boxes_.shown.clear();
  dlg_.SendNotify(Sub(row, "OpenFile"), "click");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  // The file exists but no program opens it, so the box uses string 363 and not the missing-file
  // text 329.
  EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(363));
  EXPECT_NE(boxes_.shown[0].text, ui::LoadString(329));
  // No program to show the folder: said for the file's folder and for the
  // videos folder alike.
  desktop_.opensFolders = false;
  // With no folder opener, OpenPath shows the same box whether it would have shown the file or
  // fallen back to the videos folder.
  for (bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere);
    if (!fileThere) std::filesystem::remove(file);
    boxes_.shown.clear();
    dlg_.SendNotify(Sub(row, "OpenPath"), "click");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(kNoFolderOpenerTextId));
  }
}

TEST_F(DownloadListDlgTest, MenuDeletesOneRowOrOnlyThisCamerasRowsAndFiles) {
  Seed();
  Open();
  ui::Control* row = List()->GetItemAt(0);
  const int64_t id = static_cast<int64_t>(row->GetTag());
  const int64_t start = std::stoll(row->GetUserData().substr(5));
  // This file ends 61 s after the start, one second past the row's end, and still counts as the
  // row's file.
  const std::string mine = MakeVideoFilePath(owner_.videoPath, "camA", start, start + 61);
  const std::string otherCamera = MakeVideoFilePath(owner_.videoPath, "camB", kBase + 300, kBase + 360);
  const std::string usersFile = owner_.videoPath + "/notes.txt";
  Touch(mine);
  Touch(otherCamera);
  Touch(usersFile);

  // The row is selected first, and then the row menu's single-item deletion is sent with the row
  // as sender.
  List()->SelectItem(0, false, false);
  dlg_.SendNotify(row, "menu_del_item");
  // One confirmation box is shown, and the deletion goes ahead: the row, its database entry and
  // its file all go.
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "Delete the item and the downloaded file?");
  EXPECT_EQ(List()->GetCount(), 19);
  DownVInfoRecord rec{};
  EXPECT_NE(db_.GetDownVInfoById(id, &rec), 0);
  EXPECT_FALSE(std::filesystem::exists(mine));

  // Every file of camA's rows goes; camB's row, its file and the user's file stay.
  for (int64_t k : {0, 6, 43}) Touch(MakeVideoFilePath(owner_.videoPath, "camA", kBase + k * 600, kBase + k * 600 + 59));
  // The delete-all notification comes from the list itself; the list's user data names the camera.
  dlg_.SendNotify(List(), "menu_del_all");
  EXPECT_EQ(List()->GetCount(), 0);
  int64_t minId = 0, maxId = 0;
  DownVInfoRows left;
  // The returned value is compared as a count: nothing is left for camA, and camB's single row
  // remains.
  EXPECT_EQ(db_.GetDownVInfoLatest("camA", 100, &minId, &maxId, left), 0);
  EXPECT_EQ(db_.GetDownVInfoLatest("camB", 100, &minId, &maxId, left), 1);
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(owner_.videoPath)) files.insert(entry.path().string());
  // Only the other camera's file and the user's unrelated file stay in the folder.
  EXPECT_EQ(files, (std::set<std::string>{otherCamera, usersFile}));
}

// A row's data is "cid|start|end" and a camera id may hold "|": each row
// still takes its own state, opens its own file and is deleted with it.
TEST_F(DownloadListDlgTest, CameraIdsHoldingABarKeepTheirRowsWorking) {
  // A bar in the middle, at the start and at the end of a camera id: none of them may move where
  // the row's "cid|start|end" data is split.
  const std::vector<std::string> cids = {"a|b", "|a", "a|"};
  std::list<DownVInfoRecord> rows;
  for (size_t i = 0; i < cids.size(); ++i) {
    DownVInfoRecord row{};
    std::strcpy(row.DevCid, cids[i].c_str());
    row.StartTime = kBase + static_cast<int64_t>(i) * 600;
    row.EndTime = row.StartTime + 60;
    row.State = DOWNLOAD_FINISHED;
    rows.push_back(row);
  }
  ASSERT_EQ(db_.InsertDownVInfoList(rows), 0);
  // The first id is the current camera, so its tab is the only one at first.
  owner_.cid = cids[0];
  Open();
  for (size_t n = 0; n < cids.size(); ++n) {
    const std::string& cid = cids[n];
    SCOPED_TRACE(cid);
    const int64_t start = kBase + static_cast<int64_t>(n) * 600;
    // Later cameras have no tab yet. A finished state for their stored row makes one.
    if (n > 0) dlg_.OnItemState(cid, start, start + 60, DOWNLOAD_FINISHED, 0);  // its tab comes from the store
    ASSERT_EQ(dlg_.GetTabCount(), static_cast<int>(n) + 1);
    dlg_.SendNotify(dlg_.GetTab(static_cast<int>(n)), "selectchanged");
    ui::List* list = dlg_.GetList(static_cast<int>(n));
    ASSERT_EQ(list->GetCount(), 1);
    ui::Control* row = list->GetItemAt(0);
    dlg_.OnItemState(cid, start, start + 60, DOWNLOAD_STOPPED, 0);
    // The stopped state (text 299) lands on the existing row instead of adding a second one.
    // Returning the row to finished brings OpenFile back.
    ASSERT_EQ(list->GetCount(), 1) << "the state goes to the row shown";
    EXPECT_EQ(Sub(row, "DownloadStatus")->GetText(), ui::LoadString(299));
    dlg_.OnItemState(cid, start, start + 60, DOWNLOAD_FINISHED, 0);

    const std::string file = MakeVideoFilePath(owner_.videoPath, cid, start, start + 60);
    Touch(file);
    desktop_.files.clear();
    dlg_.SendNotify(Sub(row, "OpenFile"), "click");
    EXPECT_EQ(desktop_.files, std::vector<std::string>{file});

    const int64_t id = static_cast<int64_t>(row->GetTag());
    // Deleting from the row removes the list entry, the database entry found by the tag, and the
    // file named by this camera's id.
    dlg_.SendNotify(row, "menu_del_item");
    EXPECT_EQ(list->GetCount(), 0);
    DownVInfoRecord rec{};
    EXPECT_NE(db_.GetDownVInfoById(id, &rec), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST_F(DownloadListDlgTest, DoubleClickRestartsOrStopsAndSavesTheRow) {
  // Every row starts failed (state 2). Each case writes its before state to the database, sets the
  // LAN state and activates the row.
  Seed(2);
  Open();
  ui::Control* row = List()->GetItemAt(0);
  ui::Control* status = Sub(row, "DownloadStatus");
  const int64_t id = static_cast<int64_t>(row->GetTag());
  const auto stored = [&] {
    DownVInfoRecord rec{};
    EXPECT_EQ(db_.GetDownVInfoById(id, &rec), 0);
    return rec.State;
  };
  // The rows read: failed or waiting while offline gives the network box and no change. Online,
  // failed or error restarts to waiting, waiting stops, and stopped restarts. A running row stops
  // even offline. State 0 is left alone.
  const struct {
    bool online;
    int before, after;
    const char* box;  // nullptr: none
  } cases[] = {
      {false, 2, 2, "Please check your device and network status."},
      {true, 2, 3, nullptr},  // restart
      {false, 3, 3, "Please check your device and network status."},
      {true, 3, 4, nullptr},  // stop a waiting one
      {true, 4, 3, nullptr},
      {true, 6, 3, nullptr},
      {false, 7, 4, nullptr},  // stopping a running one needs no network
      {true, 0, 0, nullptr},   // no entry of the history window: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    DownVInfoRecord rec{};
    ASSERT_EQ(db_.GetDownVInfoById(id, &rec), 0);
    rec.State = c.before;
    ASSERT_EQ(db_.SaveDownVInfo(rec), 0);
    owner_.online = c.online;
    boxes_.shown.clear();
    dlg_.SendNotify(row, "itemactivate");
    EXPECT_EQ(stored(), c.after);
    // The status tag is checked only when the state changed. In the unchanged cases it may still
    // hold an earlier value.
    if (c.after != c.before) {
      EXPECT_EQ(int(status->GetTag()), c.after);
    }
    ASSERT_EQ(boxes_.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes_.shown[0].text, c.box);
    }
  }
}

TEST_F(DownloadListDlgTest, RowMenuItemsNotifyTheOwnersWindowAndScreenshot) {
  Seed();
  Open();
  dlg_.SendNotify(dlg_.GetTab(0), "selectchanged");
  dlg_.ShowWindow(true, false);
  ui::testing::Pump(30);
  // The picture goes to the build's screenshot folder and must be a non-empty file.
  const QString path = QDir(TAVRIN_SCREENSHOT_DIR).filePath("client_download_list.png");
  EXPECT_TRUE(dlg_.GetHostWidget()->grab().save(path) && QFileInfo(path).size() > 0);
  ui::Control* row = List()->GetItemAt(0);
  // Opens the row menu at screen point (100, 100) for the first row.
  auto* menu = CDownLoadListMenuWnd::Init(row, 100, 100);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->FindControl("del_item")->GetText(), "Delete");
  const ui::WindowHandle handle = menu->GetHWND();
  menu->SendNotify(menu->FindControl("del_item"), "itemclick");
  // The item click reaches the list window before SendNotify returns, so the count drops without
  // pumping. The menu's own window goes later.
  EXPECT_EQ(List()->GetCount(), 19);  // sent synchronously to the list window
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
  // A null owner gives no menu.
  EXPECT_EQ(CDownLoadListMenuWnd::Init(nullptr, 0, 0), nullptr);
}

// In each language: the rows' texts in every state fit; the title keeps a
// margin from the edge; the close button's white cross stands on a dark
// ground; every camera tab has its images and the selected tab's white text
// a dark ground. A picture of each is kept for review, with the row menu.
TEST_F(DownloadListDlgTest, EveryLanguageFitsAndTheTitleBarAndTabsCanBeSeen) {
  Seed(3);
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    // Each language gets a fresh dialog over the same database, so the texts are loaded in that
    // language.
    DownLoadListDlg dlg(&owner_, &db_);
    ASSERT_NE(dlg.Create(nullptr, "Download information"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return dlg.GetTabCount() > 0; }));
    // camB's stored row makes the second tab whose images are checked below.
    dlg.OnItemState("camB", kBase + 300, kBase + 360, 7, 0);  // a second tab
    ASSERT_EQ(dlg.GetTabCount(), 2);
    ui::List* list = dlg.GetList(0);
    // The first six rows get six different states, so every status text and the finished buttons
    // all appear in one picture.
    const int states[][2] = {{7, 37}, {1, -1}, {2, -1}, {4, -1}, {3, -1}, {5, -1}};
    for (int i = 0; i < 6; ++i) {
      const int64_t start = std::stoll(list->GetItemAt(i)->GetUserData().substr(5));
      dlg.OnItemState("camA", start, start + 60, states[i][0], states[i][1]);
    }
    dlg.ShowWindow(true, false);
    ui::testing::Pump(30);
    // An empty list means no text is clipped by its control.
    EXPECT_EQ(testing::CutTexts(dlg), std::vector<testing::CutText>{});
    EXPECT_GE(dlg.FindControl("lblDownInfo")->GetPos().x(), 8);
    const QImage close = dlg.FindControl("closebtn")->GetWidget()->grab().toImage();
    // The pixel at (1, 1) stands for the close button's background; a gray level below 160 counts
    // as dark enough.
    EXPECT_LT(qGray(close.pixel(1, 1)), 160) << "the close button's ground is too light for its white cross";
    for (int tab = 0; tab < 2; ++tab) {
      for (const char* image : {"normalimage", "hotimage", "pushedimage", "selectedimage"})
        EXPECT_FALSE(dlg.GetTab(tab)->GetAttribute(image).empty()) << image;
    }
    ASSERT_TRUE(dlg.GetTab(0)->IsSelected());
    const QImage selected = dlg.GetTab(0)->GetWidget()->grab().toImage();
    // Sampled near the left edge at mid-height, inside the selected tab's background.
    EXPECT_LT(qGray(selected.pixel(2, selected.height() / 2)), 160) << "white text on a light tab";
    EXPECT_TRUE(testing::SaveWindowPicture(dlg, std::string("client_download_list_") + language.code + ".png"));
    auto* menu = CDownLoadListMenuWnd::Init(list->GetItemAt(0), 100, 100);
    ASSERT_NE(menu, nullptr);
    const ui::WindowHandle handle = menu->GetHWND();
    menu->ShowWindow(true, false);
    ui::testing::Pump(20);
    EXPECT_EQ(testing::CutTexts(*menu), std::vector<testing::CutText>{}) << "row menu";
    EXPECT_TRUE(testing::SaveWindowPicture(*menu, std::string("client_download_list_menu_") + language.code + ".png"));
    // The menu is closed and its window waited out before the dialog closes. The next language
    // then starts with neither open.
    menu->Close(2);
    ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
    dlg.Close(1);
    ui::testing::Pump();
  }
  // English is restored so later tests compare against English texts.
  ui::SetUILanguage(ui::kLangEnglish);
}

}  // namespace
}  // namespace tavrin
