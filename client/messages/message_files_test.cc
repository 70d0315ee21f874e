#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/messages/local_day_range.h"
#include "client/messages/message_folder.h"
#include "client/messages/photo_copy.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {
namespace fs = std::filesystem;

// 2016-03-05 07:08:09 in Europe/Berlin (CET, UTC+1).
constexpr int64_t kBerlinMorning = 1457158089;
constexpr int64_t kBerlinNextMidnight = 1457218800;  // 2016-03-06 00:00:00

class MessageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/u100/pics";
    fs::create_directories(root_);
  }
  // A message folder with its pictures 1.jpg .. count.jpg.
  std::string MakeMessage(const std::string& cid, int64_t time, int count) {
    const std::string folder = MessageFolder(root_, cid, time);
    fs::create_directories(folder);
    for (int i = 1; i <= count; ++i) WriteFileBytes(folder + std::to_string(i) + ".jpg", "jpeg" + std::to_string(i));
    return folder;
  }

  ScopedTimeZone berlin_{"Europe/Berlin"};
  TestTempDir temp_;
  std::string root_;
};

TEST_F(MessageFilesTest, RemovesAMessageFolderButNothingAboveOrOutside) {
  const std::string folder = MakeMessage("C1", 1000, 3);
  const std::string sibling = MakeMessage("C1", 2000, 1);
  ASSERT_TRUE(DeleteDirectoryTree(root_, folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(sibling + "1.jpg"));

  // Server cids that are not one plain component name no folder at all.
  for (const char* cid : {"", ".", "..", "a/../..", "../u100"}) {
    EXPECT_EQ(MessageFolder(root_, cid, 2000), "") << cid;
    EXPECT_FALSE(DeleteDirectoryTree(root_, MessageFolder(root_, cid, 2000))) << cid;
  }
  // Paths handed in directly: the root itself, above it, beside it.
  const std::string outside = temp_.path() + "/elsewhere";
  fs::create_directories(outside);
  for (const std::string& path : {root_, root_ + "/", root_ + "/.", root_ + "/C1/..", root_ + "/../..",
                                  root_ + "/C1/../../pics2", outside, std::string("/")}) {
    EXPECT_FALSE(DeleteDirectoryTree(root_, path)) << path;
  }
  EXPECT_TRUE(fs::exists(sibling + "1.jpg"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(DeleteDirectoryTree(root_, MessageFolder(root_, "C1", 3000)));  // missing
}

TEST_F(MessageFilesTest, LinksAreRemovedNeverFollowed) {
  const std::string target = temp_.path() + "/target";
  fs::create_directories(target + "/inner");
  WriteFileBytes(target + "/keep.txt", "keep");
  WriteFileBytes(target + "/inner/keep2.txt", "keep");

  const std::string folder = MakeMessage("C1", 1000, 1);
  fs::create_directory_symlink(target, folder + "dirlink");
  fs::create_symlink(target + "/keep.txt", folder + "filelink");
  ASSERT_TRUE(DeleteDirectoryTree(root_, folder));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(ReadFileBytes(target + "/keep.txt"), "keep");
  EXPECT_EQ(ReadFileBytes(target + "/inner/keep2.txt"), "keep");

  // A device folder that is itself a link is not walked through.
  fs::create_directory_symlink(target, root_ + "/C2");
  fs::create_directories(target + "/5000");
  EXPECT_FALSE(DeleteDirectoryTree(root_, MessageFolder(root_, "C2", 5000)));
  EXPECT_FALSE(DeleteDirectoryTree(root_, DeviceFolder(root_, "C2")));
  EXPECT_TRUE(fs::exists(target + "/5000"));
  EXPECT_TRUE(fs::exists(target + "/keep.txt"));
}

// A device's sweep takes the second-named folders it is not told to keep,
// in the form the program writes them, and nothing else: files, links (and
// what they point at), folders of other names stay, and so does the device's
// folder then. Without them the device's folder goes too; a device folder
// that is a link is not entered.
TEST_F(MessageFilesTest, ASweepTakesOnlyUnnamedSecondFolders) {
  const auto named = [](int64_t time) { return time == 2000; };
  const std::string target = temp_.path() + "/target";
  fs::create_directories(target + "/3000");
  WriteFileBytes(target + "/3000/1.jpg", "theirs");

  const std::string unnamed = MakeMessage("C1", 1000, 2);
  const std::string kept = MakeMessage("C1", 2000, 1);
  fs::create_directories(MessageFolder(root_, "C1", -5));
  const std::string device = DeviceFolder(root_, "C1");
  const std::vector<std::string> notOurs = {"01000", "+1000", "1000x", "99999999999999999999", "holiday"};
  for (const std::string& name : notOurs) fs::create_directories(device + name);
  WriteFileBytes(device + "4000", "a file named as a second");
  WriteFileBytes(root_ + "/C1_2016_03_05_07_08_09_1.jpg", "a saved copy");
  fs::create_directory_symlink(target + "/3000", device + "3000");

  RemoveUnnamedMessageFolders(root_, "C1", named);
  EXPECT_FALSE(fs::exists(unnamed));
  EXPECT_FALSE(fs::exists(MessageFolder(root_, "C1", -5)));
  EXPECT_TRUE(fs::exists(kept + "1.jpg"));
  for (const std::string& name : notOurs) EXPECT_TRUE(fs::is_directory(device + name)) << name;
  EXPECT_EQ(ReadFileBytes(device + "4000"), "a file named as a second");
  EXPECT_TRUE(fs::is_symlink(device + "3000"));
  EXPECT_EQ(ReadFileBytes(target + "/3000/1.jpg"), "theirs");
  EXPECT_EQ(ReadFileBytes(root_ + "/C1_2016_03_05_07_08_09_1.jpg"), "a saved copy");

  // Only folders of seconds no row names: the device's folder goes with them.
  MakeMessage("C2", 1000, 1);
  fs::create_directories(MessageFolder(root_, "C2", 1500));
  RemoveUnnamedMessageFolders(root_, "C2", named);
  EXPECT_FALSE(fs::exists(DeviceFolder(root_, "C2")));
  EXPECT_TRUE(fs::exists(root_));

  // A device folder that is a link, and a refused cid, are not entered.
  fs::create_directory_symlink(target, root_ + "/C3");
  RemoveUnnamedMessageFolders(root_, "C3", named);
  EXPECT_EQ(ReadFileBytes(target + "/3000/1.jpg"), "theirs");
  for (const char* cid : {"..", ".", ""}) RemoveUnnamedMessageFolders(root_, cid, named);
  EXPECT_TRUE(fs::exists(kept + "1.jpg"));
  EXPECT_TRUE(fs::exists(target + "/3000/1.jpg"));
}

TEST_F(MessageFilesTest, SavedCopyIsNamedFromCidAndLocalTime) {
  // The picture folder holds the cid's text ("u100"): the name must not be cut there.
  MakeMessage("100", kBerlinMorning, 3);
  const std::string expected = root_ + "/100_2016_03_05_07_08_09_2.jpg";
  EXPECT_EQ(PhotoCopyPath(root_, "100", kBerlinMorning, 1), expected);
  WriteFileBytes(expected, "older copy");
  EXPECT_EQ(SavePhotoCopy(root_, "100", kBerlinMorning, 1), expected);
  EXPECT_EQ(ReadFileBytes(expected), "jpeg2");

  MakeMessage("C", kBerlinMorning, 1);
  EXPECT_EQ(SavePhotoCopy(root_, "C", kBerlinMorning, 0), root_ + "/C_2016_03_05_07_08_09_1.jpg");
  EXPECT_EQ(SavePhotoCopy(root_, "C", kBerlinMorning, 1), "");  // no second picture
  EXPECT_FALSE(fs::exists(root_ + "/C_2016_03_05_07_08_09_2.jpg"));
  EXPECT_EQ(SavePhotoCopy(root_, "C", kBerlinMorning, 3), "");
  EXPECT_EQ(SavePhotoCopy(root_, "..", kBerlinMorning, 0), "");
  EXPECT_EQ(SavePhotoCopy(root_, "C", kBerlinMorning + 1, 0), "");  // no such message

  // A link planted at the destination is replaced, its target untouched.
  const std::string victim = temp_.path() + "/victim";
  WriteFileBytes(victim, "victim");
  const std::string dest = root_ + "/C_2016_03_05_07_08_09_1.jpg";
  fs::remove(dest);
  fs::create_symlink(victim, dest);
  EXPECT_EQ(SavePhotoCopy(root_, "C", kBerlinMorning, 0), dest);
  EXPECT_EQ(ReadFileBytes(victim), "victim");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest)));
}

TEST_F(MessageFilesTest, DayIsHalfOpenAtLocalMidnights) {
  const LocalDayRange day = LocalDayOf(kBerlinMorning);
  EXPECT_EQ(day.end, kBerlinNextMidnight);
  EXPECT_EQ(day.end - day.start, 86400);
  EXPECT_TRUE(day.Contains(day.start));
  EXPECT_TRUE(day.Contains(day.end - 1));
  EXPECT_FALSE(day.Contains(day.end));  // the next midnight's message belongs to the next day
  EXPECT_EQ(LocalDayOf(kBerlinNextMidnight).start, kBerlinNextMidnight);

  // The day the clocks go forward has 23 hours.
  const LocalDayRange shortDay = LocalDayOf(1459033200 + 12 * 3600);
  EXPECT_EQ(shortDay.start, 1459033200);
  EXPECT_EQ(shortDay.end, 1459116000);
}

}  // namespace
}  // namespace tavrin
