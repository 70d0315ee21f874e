/*
 * Tests the file-name helpers in a temporary folder with the time zone fixed, so the local-time
 * names are predictable. One test checks the window of end times that FindDownloadedFile accepts.
 * The other checks that deleting removes only the matching AVI and the receiver's numeric .tmp
 * files.
 */
#include "client/download/video_file_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/log_test_support.h"
#include "sdk/media/avi_test_support.h"

namespace tavrin {
namespace {

constexpr int64_t kStart = 1774771200;  // 2026-03-29 10:00:00 in Madrid

class VideoFilePathTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Names are built in local time, so setting TZ and calling tzset keeps the expected names the
    // same on every machine.
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }
  void Touch(const std::string& name) { std::ofstream(dir_.File(name)) << "x"; }
  tavrin::testing::TempDir dir_;
};

TEST_F(VideoFilePathTest, AFileIsFoundWithAnEndUpToTwoSecondsEarlierOrOneLater) {
  EXPECT_EQ(MakeVideoFilePath(dir_.path(), "camA", kStart, kStart + 60),
            dir_.path() + "/20260329100000-20260329100100.avi");
  // Ends saved 3 s early or 2 s late lie outside the -2..1 window searched.
  struct Case { int64_t savedEndDelta; bool found; } cases[] = {{-3, false}, {-2, true}, {0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savedEndDelta);
    const std::string saved = MakeVideoFilePath(dir_.path(), "", kStart, kStart + 60 + c.savedEndDelta);
    std::ofstream(saved) << "x";
    EXPECT_EQ(FindDownloadedFile(dir_.path(), kStart, kStart + 60, -2, 1), c.found ? saved : "");
    // Removed each round so the next case sees only its own file.
    std::filesystem::remove(saved);
  }
}

TEST_F(VideoFilePathTest, DeletingTouchesOnlyTheCamerasFilesAndTheReceiversSegments) {
  const std::string ours = MakeVideoFilePath(dir_.path(), "", kStart, kStart + 58);  // saved 2 s short
  std::ofstream(ours) << "x";
  // Its span is not among the rows to delete, so it must survive.
  const std::string other = MakeVideoFilePath(dir_.path(), "", kStart + 600, kStart + 660);  // another camera's
  std::ofstream(other) << "x";
  Touch("1774771200.tmp");
  Touch("1774771200_17.tmp");
  Touch("notes.tmp");
  // Rejected names follow: letters in the stem, letters after '_', and an empty number.
  Touch("12ab.tmp");
  Touch("12_ab.tmp");
  Touch("12_.tmp");
  std::filesystem::create_directory(dir_.File("export"));
  // A matching name in a sub-folder is out of reach of the folder scan.
  std::ofstream(dir_.File("export/1774771200.tmp")) << "x";
  EXPECT_EQ(DeleteDownloadedFiles(dir_.path(), {{kStart, kStart + 60}}), 1);
  // Only the two all-digit names count.
  EXPECT_EQ(DeleteReceiverTempFiles(dir_.path()), 2);
  EXPECT_FALSE(std::filesystem::exists(ours));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("1774771200.tmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("1774771200_17.tmp")));
  for (const char* kept : {"notes.tmp", "12ab.tmp", "12_ab.tmp", "12_.tmp", "export/1774771200.tmp"})
    EXPECT_TRUE(std::filesystem::exists(dir_.File(kept))) << kept;
}

}  // namespace
}  // namespace tavrin
