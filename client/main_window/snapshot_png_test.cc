/*
 * Tests SaveSnapShotPng and RemoveLeftoverPngParts on files in temporary folders. Saved pictures
 * are read back with QImage to check their size, colours and that the top row stays on top.
 * Records that break a rule and a folder that does not exist are refused. A file-size limit cuts
 * the write short at chosen points to prove that nothing partial is left behind. The cleanup is
 * checked to remove only the ".part" files of snapshot names of the listed devices.
 */
#include "client/main_window/snapshot_png.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "base/file_size_limit_test_support.h"
#include "client/main_window/live_view_rules.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

// A width x height picture, red top row, blue below.
std::vector<uint8_t> RedTopRow(int width, int height) {
  // Four bytes per pixel with rows top-down, the layout whose size SaveSnapShotPng checks as width
  // * height * 4; a 4 x 3 picture is 48 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = y == 0 ? 0 : 255;    // blue
      p[1] = 0;                   // green
      p[2] = y == 0 ? 255 : 0;    // red
      p[3] = 255;                 // alpha
    }
  return pixels;
}

TEST(SnapShotPng, UprightRedTopRow) {
  TestTempDir dir;
  std::vector<uint8_t> pixels = RedTopRow(4, 3);
  // The fields go data, size, width, height, so this record claims 48 bytes for 4 x 3 and passes
  // the size check.
  SnapShot shot{pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 3};
  const std::string path = dir.File("cam1.png");
  ASSERT_TRUE(SaveSnapShotPng(shot, path));
  QImage image(QString::fromStdString(path));
  ASSERT_EQ(image.width(), 4);
  ASSERT_EQ(image.height(), 3);
  // Red at (0, 0) and blue at (0, 2) show the rows were copied in order, with no vertical flip.
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(3, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(0, 2)), QColor(0, 0, 255));
  // Saving again replaces the picture with the new content.
  std::vector<uint8_t> blue = RedTopRow(2, 2);
  // In a 2 x 2 picture the top row's two pixels start at bytes 0 and 4, so swapping red out and
  // blue in at 0/2 and 4/6 turns every pixel blue.
  blue[2] = 0;
  blue[0] = 255;
  blue[6] = 0;
  blue[4] = 255;
  SnapShot second{blue.data(), static_cast<uint32_t>(blue.size()), 2, 2};
  ASSERT_TRUE(SaveSnapShotPng(second, path));
  QImage again(QString::fromStdString(path));
  // Width 2 rather than the earlier 4, together with blue at (0, 0), shows the file now holds the
  // second picture and not the first.
  EXPECT_EQ(again.width(), 2);
  EXPECT_EQ(QColor(again.pixel(0, 0)), QColor(0, 0, 255));
}

TEST(SnapShotPng, RefusesMismatchedRecords) {
  TestTempDir dir;
  std::vector<uint8_t> pixels = RedTopRow(4, 3);
  const std::string path = dir.File("x.png");
  // Each record breaks one rule: the size is one byte short; height 4 needs 64 bytes, not 48; zero
  // dimensions; negative dimensions; null data; and a width of 20000, over the 16384 limit.
  const SnapShot bad[] = {
      {pixels.data(), static_cast<uint32_t>(pixels.size()) - 1, 4, 3},
      {pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 4},
      {pixels.data(), 0, 0, 0},
      {pixels.data(), static_cast<uint32_t>(pixels.size()), -4, -3},
      {nullptr, static_cast<uint32_t>(pixels.size()), 4, 3},
      {pixels.data(), 48, 20000, 3},
  };
  for (const SnapShot& shot : bad) EXPECT_FALSE(SaveSnapShotPng(shot, path)) << shot.width << "x" << shot.height;
  // No refused record may have left a readable picture at the path.
  EXPECT_FALSE(QImage(QString::fromStdString(path)).width() > 0);
  SnapShot good{pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 3};
  // A valid record still fails when the target folder does not exist: the failure comes from the
  // write step, not the checks.
  EXPECT_FALSE(SaveSnapShotPng(good, dir.File("missing/x.png")));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  // The order of directory_iterator is unspecified, so the names are sorted before they are
  // compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that fills while the picture is written, even in its last bytes,
// gives false with the errno, leaves no file under the final name (a
// picture already there keeps its bytes) and no partial file.
TEST(SnapShotPng, AWriteCutShortIsNeverSaved) {
  std::vector<uint8_t> pixels = RedTopRow(64, 48);
  uint32_t noise = 1;  // hard to compress: the file is several kilobytes
  // The fixed seed gives the same bytes, and so the same PNG size, on every run; the top byte of
  // each step fills one pixel byte.
  for (uint8_t& byte : pixels) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
  const SnapShot shot{pixels.data(), static_cast<uint32_t>(pixels.size()), 64, 48};
  TestTempDir sizing;
  // A first, unlimited save in its own folder measures `whole`, the full file size, so each case
  // can set its room relative to it.
  ASSERT_TRUE(SaveSnapShotPng(shot, sizing.File("whole.png")));
  const uint64_t whole = std::filesystem::file_size(sizing.File("whole.png"));
  ASSERT_GT(whole, 1000u);
  struct Case {
    const char* what;
    uint64_t room;
    bool earlierPicture;
  } cases[] = {
      {"the last byte does not fit", whole - 1, false},
      {"the last byte does not fit, a picture of that name there", whole - 1, true},
      {"half fits", whole / 2, true},
      {"nothing fits", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTempDir dir;
    const std::string path = dir.File("cam1.png");
    // Some cases place a file under the final name first, to prove a failed save leaves its bytes
    // alone.
    if (c.earlierPicture) std::ofstream(path) << "an earlier picture";
    int error = 0;
    bool saved = true;
    {
      // The limit lasts only for this block, so the listing and reading below run without it.
      tavrin::testing::ScopedFileSizeLimit full(c.room);
      saved = SaveSnapShotPng(shot, path, &error);
    }
    EXPECT_FALSE(saved);
    // EFBIG is the errno of a write past the file-size limit; the save must pass it on rather than
    // the 0 used for a refused record.
    EXPECT_EQ(error, EFBIG);
    // No ".part" file may remain, and the only file left under the final name is the earlier
    // picture.
    EXPECT_EQ(Names(dir.path()), c.earlierPicture ? std::vector<std::string>{"cam1.png"} : std::vector<std::string>{});
    if (c.earlierPicture) EXPECT_EQ(ReadAll(path), "an earlier picture");
  }
}

// Only the ".part" of a snapshot name of the account's devices goes: another
// program's unfinished file of any other name stays, as do folders.
TEST(SnapShotPng, LeftoverPartsOfTheAccountsSnapshotsAreRemovedAndNothingElse) {
  TestTempDir dir;
  const std::vector<std::string> cids = {"cam1", "100"};
  const auto isSnapshot = [&cids](std::string_view name) { return IsSnapshotName(name, cids); };
  const std::vector<std::string> removed = {"cam1.png.part", "cam1_2026_03_05_00_05_09.png.part", "100.png.part"};
  const std::vector<std::string> kept = {
      "a.png.part",                         // a name this program never makes
      "x.png.part",
      "cam2.png.part",                      // not a device of the account
      "cam1_2026_03_05.png.part",           // not the time's shape
      "cam1_2026_03_05_00_05_0x.png.part",
      "cam1_2026_03_05_00_05_09_1.jpg.part",
      "cam1x.png.part",
      "cam1.png",
      "b.png",
      "c.part",
      "d.png.partial",
      ".png.part",
  };
  for (const std::vector<std::string>* names : {&removed, &kept})
    for (const std::string& name : *names) std::ofstream(dir.File(name)) << "x";
  // A folder with a matching ".part" name is not a regular file, so it is kept and is not counted
  // among the three removed.
  std::filesystem::create_directory(dir.File("100_2026_03_05_00_05_09.png.part"));
  EXPECT_EQ(RemoveLeftoverPngParts(dir.path(), isSnapshot), 3);
  std::vector<std::string> left = kept;
  left.push_back("100_2026_03_05_00_05_09.png.part");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(dir.path()), left);
  // directory_iterator with an error_code yields nothing for a missing folder, so the count is 0
  // and nothing throws.
  EXPECT_EQ(RemoveLeftoverPngParts(dir.File("missing"), isSnapshot), 0);
}

}  // namespace
}  // namespace tavrin
