// The picture viewer: stepping between a camera message's pictures and
// closing past either end, a doorbell record without arrows, the saved copy's
// name at a pinned time zone under a picture folder whose path contains the
// cid, and a missing picture; a screenshot for review.
#include "client/messages/photo_view_dlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/file_size_limit_test_support.h"
#include "client/common/client_log.h"
#include "client/messages/message_folder.h"
#include "client/testing/msg_center_test_support.h"
#include "client/testing/text_fit_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ui::testing::PumpUntil;

constexpr int64_t kMorning = 1457158089;  // 2016-03-05 07:08:09 CET

class PhotoViewTest : public testing::CentreTestBase {
 protected:
  void SetUp() override {
    CentreTestBase::SetUp();
    // The folder's own path holds the cid's text.
    picpath_ = dir_.path() + "/u100/pics/";
    folder_ = MessageFolder(picpath_, "100", kMorning);
    fs::create_directories(folder_);
    for (int i = 1; i <= 3; ++i) WriteFileBytes(folder_ + std::to_string(i) + ".jpg", "jpeg" + std::to_string(i));
  }
  // Opens a viewer; it deletes itself when its window goes.
  PhotoViewDlg* OpenViewer(const std::string& cid, int index, bool navigable, unsigned langId = ui::kLangEnglish) {
    auto* viewer = new PhotoViewDlg(picpath_, cid, kMorning, index, navigable, langId);
    if (!viewer->Open(nullptr)) {
      delete viewer;
      return nullptr;
    }
    handle_ = viewer->GetHWND();
    return viewer;
  }
  bool Gone() { return PumpUntil([&] { return !ui::IsWindow(handle_); }); }
  void Click(PhotoViewDlg* viewer, const char* name) { viewer->SendNotify(viewer->FindControl(name), "click"); }

  std::string folder_;
  ui::WindowHandle handle_ = 0;
};

TEST_F(PhotoViewTest, StepsBetweenPicturesAndClosesPastEitherEnd) {
  struct Case {
    int start;
    const char* button;
    int steps;  // clicks that still show a picture
  } cases[] = {{0, "btnLeft", 0}, {0, "btnRight", 2}, {2, "btnRight", 0}, {1, "btnLeft", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " from " + std::to_string(c.start));
    PhotoViewDlg* viewer = OpenViewer("100", c.start, true);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->ShownImage(), folder_ + std::to_string(c.start + 1) + ".jpg");
    for (int i = 0; i < c.steps; ++i) {
      Click(viewer, c.button);
      EXPECT_EQ(viewer->ShownImage(), folder_ + std::to_string(viewer->index() + 1) + ".jpg");
    }
    Click(viewer, c.button);
    EXPECT_TRUE(Gone());
  }
  // A doorbell record: one picture, no arrows.
  PhotoViewDlg* bell = OpenViewer("100", 0, false);
  ASSERT_NE(bell, nullptr);
  EXPECT_FALSE(bell->FindControl("btnLeft")->IsVisible());
  EXPECT_FALSE(bell->FindControl("btnRight")->IsVisible());
  bell->Close(1);
  EXPECT_TRUE(Gone());
}

// The picture is given to "bk" whole, whatever the device's id and the
// picture folder hold; a missing one shows the skin's placeholder.
TEST_F(PhotoViewTest, ThePictureShownIsItsFileWhateverItsPathHolds) {
  const struct {
    const char* folder;  // below the test's folder
    const char* cid;
  } cases[] = {{"u100/pics", "100"}, {"u100/pics", "pic=1"}, {"snap='a=b'", "pic=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cid) + " in " + c.folder);
    picpath_ = dir_.path() + "/" + c.folder + "/";
    const std::string folder = MessageFolder(picpath_, c.cid, kMorning);
    fs::create_directories(folder);
    for (int i = 1; i <= 2; ++i) WriteFileBytes(folder + std::to_string(i) + ".jpg", "jpeg" + std::to_string(i));
    fs::remove(folder + "3.jpg");
    PhotoViewDlg* viewer = OpenViewer(c.cid, 0, true);
    ASSERT_NE(viewer, nullptr);
    ui::Control* bk = viewer->FindControl("bk");
    ASSERT_NE(bk, nullptr);
    EXPECT_EQ(bk->GetBkImage(), folder + "1.jpg");
    Click(viewer, "btnRight");
    EXPECT_EQ(bk->GetBkImage(), folder + "2.jpg");
    Click(viewer, "btnRight");  // the third was never downloaded
    EXPECT_EQ(bk->GetBkImage(), PhotoViewDlg::kMissingPicture);
    viewer->Close(1);
    EXPECT_TRUE(Gone());
  }
}

TEST_F(PhotoViewTest, SavesANamedCopyBesideTheMessageFolders) {
  // A real picture, so the screenshot shows one.
  QImage picture(320, 240, QImage::Format_RGB32);
  picture.fill(QColor(40, 120, 200));
  ASSERT_TRUE(picture.save(QString::fromStdString(folder_ + "2.jpg"), "JPG"));
  const std::string expected = picpath_ + "100_2016_03_05_07_08_09_2.jpg";
  WriteFileBytes(expected, "older copy");
  PhotoViewDlg* viewer = OpenViewer("100", 1, true);
  ASSERT_NE(viewer, nullptr);
  Click(viewer, "btnDown");
  EXPECT_EQ(viewer->lastSaved(), expected);
  EXPECT_EQ(ReadFileBytes(expected), ReadFileBytes(folder_ + "2.jpg"));
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{ui::LoadString(310)});

  const QString shot = QDir(TAVRIN_SCREENSHOT_DIR).filePath("client_photo_view.png");
  ui::testing::Pump(30);
  EXPECT_TRUE(viewer->GetHostWidget()->grab().save(shot));
  viewer->Close(1);
  EXPECT_TRUE(Gone());
}

// In each language the window title, the buttons' tips and the "saved" box
// speak it and nothing is cut; a picture of the viewer with a 16:9 picture
// is kept.
TEST_F(PhotoViewTest, EveryLanguageSpeaksItAndIsPictured) {
  QImage picture(640, 360, QImage::Format_RGB32);
  picture.fill(QColor(200, 120, 40));
  ASSERT_TRUE(picture.save(QString::fromStdString(folder_ + "1.jpg"), "JPG"));
  for (const testing::TestLanguage& language : testing::kTestLanguages) {
    SCOPED_TRACE(language.code);
    ui::SetUILanguage(language.id);
    boxes_.shown.clear();
    PhotoViewDlg* viewer = OpenViewer("100", 0, true, language.id);
    ASSERT_NE(viewer, nullptr);
    ui::testing::Pump(30);
    EXPECT_EQ(viewer->FindControl("btnDown")->GetToolTip(), ui::LoadString(244, language.id));
    EXPECT_EQ(viewer->FindControl("closebtn")->GetToolTip(), ui::LoadString(226, language.id));
    EXPECT_EQ(viewer->GetHostWidget()->windowTitle().toStdString(), ui::LoadString(238, language.id));
    EXPECT_EQ(testing::CutTexts(*viewer), std::vector<testing::CutText>{});
    EXPECT_TRUE(testing::SaveWindowPicture(*viewer, std::string("client_photo_view_") + language.code + ".png"));
    Click(viewer, "btnDown");
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{ui::LoadString(310, language.id)});
    viewer->Close(1);
    EXPECT_TRUE(Gone());
  }
  ui::SetUILanguage(ui::kLangEnglish);
}

std::vector<std::string> g_errors;
void RecordErrors(ClientLogSeverity severity, const char*, const std::string& text) {
  if (severity == ClientLogSeverity::kError) g_errors.push_back(text);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A copy that cannot be made is told in a box that says why and logged: its
// name taken by a folder names the folder to check; a disk that fills
// while the copy is written says the disk is full, leaves nothing under the
// name (an earlier copy keeps its bytes) and no partial file; a picture gone
// since it was shown names the picture.
TEST_F(PhotoViewTest, ACopyThatCannotBeMadeIsToldWhyAndLeavesAnEarlierCopyWhole) {
  const std::string copy = picpath_ + "100_2016_03_05_07_08_09_1.jpg";
  const std::string picture(20000, 'j');
  const struct Case {
    const char* what;
    std::function<void()> fault;
    uint64_t room;  // bytes a file may grow to while saving
    bool earlierCopy;
    std::string box;
  } cases[] = {
      {"the name is a folder", [&] { fs::create_directories(copy); }, UINT64_MAX, false,
       ui::LoadString(365) + "\n" + picpath_},
      {"the disk fills in the last byte", nullptr, picture.size() - 1, true, ui::LoadString(372) + "\n" + picpath_},
      {"the disk fills half-way", nullptr, picture.size() / 2, false, ui::LoadString(372) + "\n" + picpath_},
      {"the picture went after it was shown", [&] { fs::remove(folder_ + "1.jpg"); }, UINT64_MAX, true,
       ui::LoadString(399) + "\n" + folder_ + "1.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(copy);
    WriteFileBytes(folder_ + "1.jpg", picture);
    if (c.earlierCopy) WriteFileBytes(copy, "an earlier copy");
    boxes_.shown.clear();
    g_errors.clear();
    PhotoViewDlg* viewer = OpenViewer("100", 0, true);
    ASSERT_NE(viewer, nullptr);
    if (c.fault) c.fault();
    const std::vector<std::string> before = Names(picpath_);
    const ClientLogSink previous = SetClientLogSink(&RecordErrors);
    {
      tavrin::testing::ScopedFileSizeLimit full(c.room);
      Click(viewer, "btnDown");
    }
    SetClientLogSink(previous);
    EXPECT_EQ(viewer->lastSaved(), "");
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{c.box});
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].find(c.box.substr(c.box.find('\n') + 1)), std::string::npos) << g_errors[0];
    EXPECT_EQ(Names(picpath_), before) << "nothing new beside the copies";
    if (c.earlierCopy) {
      const std::string kept = ReadFileBytes(copy);
      EXPECT_TRUE(kept == "an earlier copy") << "the copy holds " << kept.size() << " bytes";
    }
    viewer->Close(1);
    EXPECT_TRUE(Gone());
  }
}

TEST_F(PhotoViewTest, AMissingPictureShowsThePlaceholderAndSavesNothing) {
  fs::remove(folder_ + "3.jpg");
  for (const char* cid : {"100", ".."}) {
    SCOPED_TRACE(cid);
    PhotoViewDlg* viewer = OpenViewer(cid, 2, true);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->ShownImage(), PhotoViewDlg::kMissingPicture);
    Click(viewer, "btnDown");
    EXPECT_EQ(viewer->lastSaved(), "");
    viewer->Close(1);
    EXPECT_TRUE(Gone());
  }
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(fs::exists(picpath_ + "100_2016_03_05_07_08_09_3.jpg"));
}

}  // namespace
}  // namespace tavrin
