// The SD-card export window end to end, offscreen, on sparse card images
// written through libsorv's exports and reached through SORV_DRIVES.
#include "client/sdcard/output_dialog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "base/time_format.h"
#include "client/download/segment_file_fixture.h"
#include "client/common/window_messages.h"
#include "client/download/conversion_output.h"
#include "client/sdcard/file_list.h"
#include "client/sdcard/progress_dialog.h"
#include "client/sdcard/output_menu.h"
#include "client/sdcard/sd_card_image.h"
#include "client/testing/text_fit_test_support.h"
#include "client/testing/test_temp_dir.h"
#include "sdk/media/avi_test_support.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/ui_test_support.h"

namespace tavrin {
namespace {

using testing::SdCardImage;
using ui::testing::Pump;
using ui::testing::PumpUntil;

// Card sizes are given in MiB; 128 * kMiB is a 134,217,728-byte image.
constexpr uint64_t kMiB = 1 << 20;
// Record times are in microseconds, so kS is one second and kT0 + 120 * kS starts two minutes
// after kT0.
constexpr uint64_t kS = 1000000;
constexpr uint64_t kT0 = 1767225600000000ull;  // 2026-01-01 00:00:00 UTC

// An empty text stands for a missing window or control.
std::string TextOf(ui::Window* window, const char* name) {
  ui::Control* c = window ? window->FindControl(name) : nullptr;
  return c ? c->GetText() : "";
}

// Records boxes and what the progress window showed when each came up.
class Boxes : public ui::MessageBoxService {
 public:
  // Installing itself in the constructor means every box shown during a test is recorded instead
  // of displayed. Returning IDOK lets the calling code go on at once.
  Boxes() { ui::SetMessageBoxService(this); }
  ~Boxes() override { ui::SetMessageBoxService(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request);
    ui::Window* progress = dialog ? dialog->progress() : nullptr;
    // Captured while the box is up, so a test can tell what the progress window showed before it
    // was closed.
    progressAtBox.push_back(TextOf(progress, "progress") + "|" + TextOf(progress, "exporting"));
    return ui::IDOK;
  }
  std::vector<ui::MessageBoxRequest> shown;
  std::vector<std::string> progressAtBox;
  OutputDialog* dialog = nullptr;
};

class OutputDialogTest : public testing::LogTest {
 protected:
  // Pointing videopath at out_ makes the dialog export there instead of creating video/ under the
  // temp dir.
  void SetUp() override {
    testing::LogTest::SetUp();
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    out_ = dir_.File("exports");
    std::filesystem::create_directories(out_);
    WriteIni("language=en\r\nvideopath=" + out_ + "\r\n");
  }
  void TearDown() override {
    // Shutting the library down and dropping SORV_DRIVES keeps one test's card out of the next.
    SorvShutdown(0);
    unsetenv("SORV_DRIVES");
    testing::LogTest::TearDown();
  }
  std::string Ini() const { return dir_.File("opt.ini"); }
  void WriteIni(const std::string& text) const { testing::WriteBytes(Ini(), {text.begin(), text.end()}); }
  // The temp dir doubles as the working directory.
  OutputDialog::Options Options() const { return {Ini(), dir_.path(), ui::kLangEnglish}; }

  std::vector<std::string> Avis() const {
    std::vector<std::string> names = testing::FilesIn(out_);
    return names;
  }

  TestTempDir dir_;
  std::string out_;
  Boxes boxes_;
};

TEST_F(OutputDialogTest, ExportsSelectedRowsInSelectionOrderThenACancelledRunLeavesNothing) {
  testing::H264Frames(kT0, 100);  // encodes the pictures once
  SdCardImage card(dir_.File("card.img"), 128 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  const int pictures[] = {80, 90, 100};
  const uint64_t starts[] = {kT0, kT0 + 120 * kS, kT0 + 240 * kS};
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(starts[0], pictures[0])));
  // Below 204,800 bytes: not offered.
  ASSERT_TRUE(card.WriteSegment(testing::SyntheticFrames(kT0 + 60 * kS, std::vector<uint32_t>(10, 1000), {1})));
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(starts[1], pictures[1])));
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(starts[2], pictures[2])));
  card.Unmount();
  testing::SetSorvDrives({card.path()});

  // The log is captured to read back the order in which Covert2AVI takes records.
  const auto log = Capture();
  OutputDialog dlg(Options());
  ASSERT_NE(0u, dlg.Create(nullptr, "Export"));
  dlg.ShowWindow(true, false);
  CFileList* list = dlg.list();
  ASSERT_NE(nullptr, list);
  // Three rows for four segments: the small synthetic one is left out.
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 3; }, 30000));
  EXPECT_EQ("Serial", TextOf(&dlg, "Serial"));
  EXPECT_EQ("Original size", TextOf(&dlg, "OriginalSize"));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(std::to_string(row + 1), dlg.CellText(row, 0));
    EXPECT_EQ(FormatTime(starts[row], true), dlg.CellText(row, 1));
    // The list's own model data for column 3 must match CellText, which shows that the list reads
    // its cells through the callback.
    EXPECT_EQ(list->model()->index(row, 3).data().toString().toStdString(), dlg.CellText(row, 3));
  }
  Pump(30);
  const QString shot = QDir(TAVRIN_SCREENSHOT_DIR).filePath("client_sdcard_list.png");
  EXPECT_TRUE(dlg.GetHostWidget()->grab().save(shot) && QFileInfo(shot).size() > 0);

  // The mouse and keys on the list: a band from row 1 to row 3, a right
  // click that keeps it (and opens the row menu), Ctrl+click, Ctrl+A.
  QWidget* view = list->viewport();
  const auto rowPoint = [&](int row) { return QPoint(40, list->rowViewportPosition(row) + 12); };
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, rowPoint(0));
  QTest::mouseMove(view, rowPoint(1));
  QTest::mouseMove(view, rowPoint(2));
  // While the button is held the band shows; releasing hides it and keeps rows 0 to 2 selected.
  EXPECT_TRUE(list->bandVisible());
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, rowPoint(2));
  EXPECT_FALSE(list->bandVisible());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), list->selection().rows());
  // A right click inside the selection moves the current row to 1 without dropping the band's
  // selection.
  QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, rowPoint(1));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), list->selection().rows());
  EXPECT_EQ(1, list->GetCurSel());
  QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, rowPoint(1));
  EXPECT_EQ((std::vector<int>{0, 2}), list->selection().rows());
  // MessageHandler lets Ctrl+A through to the list; from {0, 2} it leaves only row 1 selected.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ((std::vector<int>{1}), list->selection().rows());
  Pump(20);

  // Rows 3, 1, 2 in that order.
  list->SelectItem(2, false);
  list->SelectItem(0, true);
  list->SelectItem(1, true);
  ASSERT_EQ((std::vector<int>{2, 0, 1}), list->selection().rows());
  // From here on each box also records the progress window's texts.
  boxes_.dialog = &dlg;
  std::vector<std::string> counts;
  QTimer watch;
  // A zero-interval timer samples the count on every loop pass and keeps each new value, so counts
  // is the sequence the user saw.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::string now = TextOf(dlg.progress(), "progress");
    if (!now.empty() && (counts.empty() || counts.back() != now)) counts.push_back(now);
  });
  watch.start(0);
  std::string startCount;
  // The hook runs before the modal loop, so startCount is the count the window opens with.
  dlg.SetProgressShownHookForTesting([&](ProgressDialog* p) { startCount = TextOf(p, "progress"); });
  // Posting WM_START_EXPORT is what the row menu's item does.
  dlg.PostMessage(WM_START_EXPORT, 0, 0);
  // Waits for both the finished box and the progress window's close, which the done handler
  // performs after the box.
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty() && !dlg.progress()->IsWindowAlive(); }, 60000));
  watch.stop();
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Finished to export video.", boxes_.shown[0].text);
  // The last record's 100 percent was posted before the done message, so the window already read
  // 3/3 and the finished text when the box came up.
  EXPECT_EQ("3/3|Finished to export video.", boxes_.progressAtBox[0]);
  // The counter only moves forward, one record at a time (a loaded UI
  // thread may show several steps at once).
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ("1/3", startCount);
  EXPECT_EQ("3/3", counts.back());
  // Plain string order works here because every count is one digit over 3.
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));

  // Converted in selection order, each into its own file with every picture.
  std::vector<uint64_t> order;
  for (const std::string& line : log->Lines()) {
    const size_t at = line.find("Covert2AVI obj:");
    // 15 is the length of "Covert2AVI obj:", and the number after it is the record's start time.
    if (at != std::string::npos) order.push_back(std::stoull(line.substr(at + 15)));
  }
  EXPECT_EQ((std::vector<uint64_t>{starts[2], starts[0], starts[1]}), order);
  const std::vector<std::string> files = Avis();
  ASSERT_EQ(3u, files.size());
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const std::string name = files[static_cast<size_t>(row)];  // names begin with the start time
    int frames = -1;
    for (const auto& s : testing::Probe(out_ + "/" + name))
      if (s.codecType == "video") frames = s.frames;
    // Every picture of each segment reaches its file.
    EXPECT_EQ(pictures[row], frames);
    EXPECT_TRUE(testing::DecodesCleanly(out_ + "/" + name));
  }

  // A second run closed from its progress window: no box, nothing new.
  list->SelectAllWithCtrl();
  list->SelectItem(0, false);
  list->SelectItem(1, true);
  // The export thread waits until the close was sent, so the run cannot
  // finish before the user's close reaches it.
  int closes = 0;
  std::promise<void> closed;
  std::shared_future<void> closeSent = closed.get_future().share();
  // Blocks the export thread until the close was sent, with a 30-second bound so a broken run
  // cannot hang the test.
  dlg.SetExportThreadStartHookForTesting([closeSent] { closeSent.wait_for(std::chrono::seconds(30)); });
  dlg.SetProgressShownHookForTesting([&](ProgressDialog* p) {
    ++closes;
    // The close is sent synchronously, so ProgressDialog::OnClose has called Cancel and set abort_
    // before the thread is released. The thread then stops before its first record with
    // kCancelled, which shows no box.
    p->SendMessage(ui::WM_CLOSE, 2, 0);
    closed.set_value();
  });
  dlg.PostMessage(WM_START_EXPORT, 0, 0);
  // exporting() turns false only once kWmExportDone was handled and the thread joined.
  ASSERT_TRUE(PumpUntil([&] { return closes > 0 && !dlg.exporting(); }, 30000));
  // Extra pumping gives any late box time to appear.
  Pump(50);
  EXPECT_EQ(1u, boxes_.shown.size()) << boxes_.shown.back().text;
  EXPECT_EQ(files, Avis());
  dlg.Close(1);
  PumpUntil([&] { return !dlg.IsWindowAlive(); });
  // Cleared so Boxes does not reach the dialog after it is gone.
  boxes_.dialog = nullptr;
}

// An export that meets a full disk (a file-size limit standing in for it)
// shows the failure box with the reason, never "Finished", and leaves the
// export folder as it was.
TEST_F(OutputDialogTest, AnExportOnAFullDiskSaysItFailedAndLeavesTheFolderAsItWas) {
  SdCardImage card(dir_.File("card.img"), 48 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(kT0, 80)));
  card.Unmount();
  testing::SetSorvDrives({card.path()});
  // A file already in the folder, which the failed run must leave untouched.
  testing::WriteBytes(out_ + "/earlier.avi", {1, 2, 3});

  OutputDialog dlg(Options());
  ASSERT_NE(0u, dlg.Create(nullptr, "Export"));
  dlg.ShowWindow(true, false);
  ASSERT_TRUE(PumpUntil([&] { return dlg.list()->GetCount() == 1; }, 30000));
  dlg.list()->SelectItem(0, false);
  boxes_.dialog = &dlg;
  {
    // 16 << 10 is 16,384 bytes, so the AVI write fails with an error IsDiskFullError recognises.
    // The limit ends with this scope.
    testing::ScopedFileSizeLimit full(16 << 10);
    dlg.PostMessage(WM_START_EXPORT, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty() && !dlg.progress()->IsWindowAlive(); }, 60000));
  }
  ASSERT_EQ(1u, boxes_.shown.size());
  // The failure line plus the disk-full line, as FailureText builds them for a nonzero write
  // error.
  EXPECT_EQ(ui::LoadString(221) + "\n" + ui::LoadString(370), boxes_.shown[0].text);
  // No partial AVI is left beside earlier.avi.
  EXPECT_EQ(std::vector<std::string>{"earlier.avi"}, Avis());
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(out_), {})) << "no working folder";
  dlg.Close(1);
  PumpUntil([&] { return !dlg.IsWindowAlive(); });
  boxes_.dialog = nullptr;
}

TEST_F(OutputDialogTest, ProgressCountsRecordsAndSaysFinishedAtTheLastOne) {
  // The owner is never created; it only receives Cancel when the progress window closes.
  OutputDialog owner(Options());
  ProgressDialog progress(&owner);
  progress.SetTotal(3);
  ASSERT_NE(0u, progress.Create(nullptr, "Progress"));
  // With 3 records, 100 at count 1 (100 < 300) and at count 2 (200 < 300) advances the count, and
  // 99 at count 3 (297 < 300) changes nothing. 100 at count 3 (300) switches to the finished text
  // while the count stays 3/3.
  const struct {
    int percent;
    const char* count;
    const char* state;
  } steps[] = {{0, "1/3", "Converting format and exporting..."},   {57, "1/3", "Converting format and exporting..."},
               {100, "2/3", "Converting format and exporting..."}, {3, "2/3", "Converting format and exporting..."},   {100, "3/3", "Converting format and exporting..."},
               {99, "3/3", "Converting format and exporting..."},  {100, "3/3", "Finished to export video."}};
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    progress.OnProgress(step.percent);
    EXPECT_EQ(step.count, TextOf(&progress, "progress"));
    EXPECT_EQ(step.state, TextOf(&progress, "exporting"));
  }
  progress.Close(1);
  PumpUntil([&] { return !progress.IsWindowAlive(); });
}

TEST_F(OutputDialogTest, NoCardSaysSoAndACardNeedingRecoveryIsListed) {
  // A path with no image behind it makes listing report no card.
  testing::SetSorvDrives({dir_.File("absent.img")});
  {
    OutputDialog dlg(Options());
    ASSERT_NE(0u, dlg.Create(nullptr, "Export"));
    // No ShowWindow call is needed: the list thread alone brings the box.
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }, 30000));
    EXPECT_NE(std::string::npos, boxes_.shown[0].text.find(ui::LoadString(213)));
    EXPECT_NE(std::string::npos, boxes_.shown[0].text.find(ui::LoadString(358)));
    EXPECT_EQ(ui::LoadString(169), boxes_.shown[0].caption);
    // The end of the scope destroys the dialog, and its destructor joins the list thread.
    EXPECT_EQ(0, dlg.list()->GetCount());
  }

  SdCardImage card(dir_.File("dirty.img"), 64 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  // One complete segment at kT0 before the crash.
  ASSERT_TRUE(card.WriteSegment(testing::SyntheticFrames(kT0, std::vector<uint32_t>(30, 9000), {1})));
  card.Unmount();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and atexit handlers, so the child's writes end without any close.
  if (child == 0) {
    // A writer that dies mid-segment.
    if (card.Mount() != 0) _exit(2);
    uint32_t h = 0;
    if (SorvWriteStart(&h, 0, 16, 0, nullptr, 0) != 0) _exit(3);
    for (auto& f : testing::SyntheticFrames(kT0 + 600 * kS, std::vector<uint32_t>(40, 20000), {1}))
      if (SorvWrite(h, &f.head, f.data.data(), nullptr, 0, 0) != 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  // Only a child that wrote every frame counts, so the listing below really meets an unfinished
  // segment.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  testing::SetSorvDrives({card.path()});
  OutputDialog dlg(Options());
  ASSERT_NE(0u, dlg.Create(nullptr, "Export"));
  ASSERT_TRUE(PumpUntil([&] { return dlg.list()->GetCount() >= 1; }, 30000));
  // The first row is the complete segment at kT0.
  EXPECT_EQ(FormatTime(kT0, true), dlg.CellText(0, 1));
  // Still the one no-card box from the first dialog; the interrupted card raises none.
  EXPECT_EQ(1u, boxes_.shown.size());
}

// In each language the export window with a listed card, its row menu and
// the progress window (running with a three-digit count, then finished) fit
// their texts; a picture of each is kept for review.
TEST_F(OutputDialogTest, EveryLanguageFitsItsTextsAndIsPictured) {
  SdCardImage card(dir_.File("card.img"), 64 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  ASSERT_TRUE(card.WriteSegment(testing::SyntheticFrames(kT0, std::vector<uint32_t>(30, 9000), {1})));
  card.Unmount();
  testing::SetSorvDrives({card.path()});
  // CutTexts lists the texts that do not fit, and every window must give this empty list.
  const std::vector<testing::CutText> nothingCut;
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    const std::string suffix = std::string("_") + language.code + ".png";
    // The options carry the language so the boxes follow it as well.
    OutputDialog dlg({Ini(), dir_.path(), language.id});
    ASSERT_NE(0u, dlg.Create(nullptr, "Export"));
    dlg.ShowWindow(true, false);
    ASSERT_TRUE(PumpUntil([&] { return dlg.list()->GetCount() == 1; }, 30000));
    Pump(30);
    EXPECT_EQ(ui::LoadString(246), TextOf(&dlg, "labelUserID"));
    EXPECT_EQ(testing::CutTexts(dlg), nothingCut) << "export window";
    EXPECT_TRUE(testing::SaveWindowPicture(dlg, "client_sdcard_list" + suffix));

    // Opened directly at a fixed point rather than through a right click.
    OutputMenu* menu = OutputMenu::Init(&dlg, 100, 100);
    ASSERT_NE(menu, nullptr);
    // The handle is kept because the menu deletes itself once its window goes, so the pointer
    // cannot be used after Close.
    const ui::WindowHandle menuHandle = menu->GetHWND();
    Pump(20);
    EXPECT_EQ(ui::LoadString(210), TextOf(menu, "menuOutput"));
    EXPECT_EQ(testing::CutTexts(*menu), nothingCut) << "row menu";
    EXPECT_TRUE(testing::SaveWindowPicture(*menu, "client_sdcard_menu" + suffix));
    menu->Close(2);
    ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(menuHandle); }));

    ProgressDialog progress(&dlg);
    // A three-digit total gives the widest count text.
    progress.SetTotal(100);
    ASSERT_NE(0u, progress.Create(nullptr, ui::LoadString(251)));
    progress.ShowWindow(true, false);
    // The count starts at 1, and each 100 advances it because 100 * count stays below 100 * 100
    // until the count reaches 100.
    for (int i = 1; i < 100; ++i) progress.OnProgress(100);  // the last record running: "100/100"
    // 40 at count 100 gives 4,000 < 10,000 and is under 100, so the state text stays the running
    // one.
    progress.OnProgress(40);
    Pump(20);
    EXPECT_EQ("100/100", TextOf(&progress, "progress"));
    EXPECT_EQ(ui::LoadString(252), TextOf(&progress, "exporting"));
    EXPECT_EQ(testing::CutTexts(progress), nothingCut) << "progress window, running";
    EXPECT_TRUE(testing::SaveWindowPicture(progress, "client_sdcard_progress" + suffix));
    // 100 at count 100 reaches 10,000 and shows the finished text.
    progress.OnProgress(100);
    Pump(20);
    EXPECT_EQ(ui::LoadString(271), TextOf(&progress, "exporting"));
    EXPECT_EQ(testing::CutTexts(progress), nothingCut) << "progress window, finished";
    EXPECT_TRUE(testing::SaveWindowPicture(progress, "client_sdcard_progress_done" + suffix));
    progress.Close(1);
    PumpUntil([&] { return !progress.IsWindowAlive(); });
    dlg.Close(1);
    PumpUntil([&] { return !dlg.IsWindowAlive(); });
  }
  // English is restored for the tests that follow.
  ui::SetUILanguage(ui::kLangEnglish);
}

}  // namespace
}  // namespace tavrin
