/*
 * Tests the name parser case by case, then builds a temporary directory of touched files and lists
 * and looks them up. It checks numeric order, the half-open range of each recording and the empty
 * results when nothing matches. It also checks that a file added later is found without an
 * explicit refresh, and that an unlistable directory yields -1 and empty paths.
 */
#include "sdk/media/video_file_index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

// The file's contents do not matter; only its name is parsed.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(VideoFileIndexTest, OnlyNamesOfTwoInRangeNumbersAndAPositiveLengthAreRecordings) {
  struct Case {
    const char* name;
    bool listed;
  } cases[] = {
      {"100-60.avi", true},
      {"100-0.avi", false},          // no length
      {"100.avi", false},            // no "-"
      {"-5.avi", false},             // no start
      {"100-.avi", false},
      {"abc-5.avi", false},
      {"1-2-3.avi", false},          // split at the last "-": start "1-2"
      {"100-60.AVI", false},         // the extension is case-sensitive
      {"100-60.avi.part", false},
      {"2147483647-1.avi", true},    // the largest int32
      {"2147483648-1.avi", false},   // one past it
      {"99999999999-5.avi", false},  // eleven digits
      {"100-2147483648.avi", false},
      {"+100-5.avi", false},
      {" 100-5.avi", false},
  };
  for (const Case& c : cases) {
    // The /rec/ prefix exercises splitting at the last slash.
    EXPECT_EQ(VideoFileIndex::ParseName(std::string("/rec/") + c.name, nullptr, nullptr), c.listed) << c.name;
  }
  int32_t start = 0, seconds = 0;
  // Dashes in directory names are skipped because only the last component is parsed.
  ASSERT_TRUE(VideoFileIndex::ParseName("/a-b/dir-1/1700000000-3600.avi", &start, &seconds));
  EXPECT_EQ(start, 1700000000);
  EXPECT_EQ(seconds, 3600);
}

TEST(VideoFileIndexTest, ListsAndFindsByNumberNotByText) {
  testing::TempDir dir;
  for (const char* name : {"1000-60.avi", "999-1.avi", "160-60.avi", "100-60.avi", "100-0.avi", "notes.txt"}) {
    Touch(dir.File(name));
  }
  VideoFileIndex index(dir.path());
  std::vector<std::pair<int32_t, int32_t>> list;
  ASSERT_EQ(index.GetVideoList(&list), 0);
  // The list is latest first. 100-0.avi and notes.txt are not recordings, and 999 sorts before
  // 1000 even though its text would not.
  EXPECT_EQ(list, (std::vector<std::pair<int32_t, int32_t>>{{1000, 60}, {999, 1}, {160, 60}, {100, 60}}));

  struct Case {
    int32_t time;
    const char* found;  // FindFileOfTime, "" for none
    const char* after;  // GetFirstFileAfter
  } cases[] = {
      {50, "", "100-60.avi"},   {100, "100-60.avi", "160-60.avi"}, {130, "100-60.avi", "160-60.avi"},
      {159, "100-60.avi", "160-60.avi"}, {160, "160-60.avi", "999-1.avi"}, {220, "", "999-1.avi"},
      {999, "999-1.avi", "1000-60.avi"}, {1059, "1000-60.avi", ""}, {1060, "", ""},
  };
  const auto path = [&](const char* name) { return *name ? dir.File(name) : std::string(); };
  for (const Case& c : cases) {
    int32_t start = -1, seconds = -1;
    EXPECT_EQ(index.FindFileOfTime(c.time, &start, &seconds), path(c.found)) << c.time;
    if (!*c.found) {
      // Both outputs were -1 before the call; the expected reset to 0 leaves a sum of 0.
      EXPECT_EQ(start + seconds, 0) << c.time;
    }
    EXPECT_EQ(index.GetFirstFileAfter(c.time, &start, &seconds), path(c.after)) << c.time;
  }
  int32_t start = 0, seconds = 0;
  EXPECT_EQ(index.GetNextFile(dir.File("160-60.avi"), &start, &seconds), dir.File("999-1.avi"));
  EXPECT_EQ(start, 999);
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(index.GetNextFile(dir.File("1000-60.avi"), &start, &seconds), "");
  // A path without the .avi extension is not a recording, so no successor is looked up.
  EXPECT_EQ(index.GetNextFile("not-a-recording", &start, &seconds), "");

  // A recording finished after the last lookup is found by the next one.
  Touch(dir.File("2000-10.avi"));
  EXPECT_EQ(index.FindFileOfTime(2005, &start, &seconds), dir.File("2000-10.avi"));
}

TEST(VideoFileIndexTest, AMissingDirectoryListsNothing) {
  VideoFileIndex index("/nonexistent/recordings");
  std::vector<std::pair<int32_t, int32_t>> list{{1, 1}};
  // GetVideoList returns before touching the list on failure, so only the return value is checked.
  EXPECT_EQ(index.GetVideoList(&list), -1);
  int32_t start = 0, seconds = 0;
  EXPECT_EQ(index.FindFileOfTime(5, &start, &seconds), "");
  EXPECT_EQ(index.GetFirstFileAfter(0, &start, &seconds), "");
}

}  // namespace
}  // namespace tavrin
