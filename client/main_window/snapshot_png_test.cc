#include "client/main_window/snapshot_png.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <vector>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

// A width x height picture, red top row, blue below.
std::vector<uint8_t> RedTopRow(int width, int height) {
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
  SnapShot shot{pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 3};
  const std::string path = dir.File("cam1.png");
  ASSERT_TRUE(SaveSnapShotPng(shot, path));
  QImage image(QString::fromStdString(path));
  ASSERT_EQ(image.width(), 4);
  ASSERT_EQ(image.height(), 3);
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(3, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(0, 2)), QColor(0, 0, 255));
  // Saving again replaces the picture with the new content.
  std::vector<uint8_t> blue = RedTopRow(2, 2);
  blue[2] = 0;
  blue[0] = 255;
  blue[6] = 0;
  blue[4] = 255;
  SnapShot second{blue.data(), static_cast<uint32_t>(blue.size()), 2, 2};
  ASSERT_TRUE(SaveSnapShotPng(second, path));
  QImage again(QString::fromStdString(path));
  EXPECT_EQ(again.width(), 2);
  EXPECT_EQ(QColor(again.pixel(0, 0)), QColor(0, 0, 255));
}

TEST(SnapShotPng, RefusesMismatchedRecords) {
  TestTempDir dir;
  std::vector<uint8_t> pixels = RedTopRow(4, 3);
  const std::string path = dir.File("x.png");
  const SnapShot bad[] = {
      {pixels.data(), static_cast<uint32_t>(pixels.size()) - 1, 4, 3},
      {pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 4},
      {pixels.data(), 0, 0, 0},
      {pixels.data(), static_cast<uint32_t>(pixels.size()), -4, -3},
      {nullptr, static_cast<uint32_t>(pixels.size()), 4, 3},
      {pixels.data(), 48, 20000, 3},
  };
  for (const SnapShot& shot : bad) EXPECT_FALSE(SaveSnapShotPng(shot, path)) << shot.width << "x" << shot.height;
  EXPECT_FALSE(QImage(QString::fromStdString(path)).width() > 0);
  SnapShot good{pixels.data(), static_cast<uint32_t>(pixels.size()), 4, 3};
  EXPECT_FALSE(SaveSnapShotPng(good, dir.File("missing/x.png")));
}

}  // namespace
}  // namespace tavrin
