// Every control that shows a picture (the main and history windows' last
// frame, the picture viewer, the doorbell popup, the message centre's
// thumbnails) keeps the picture's shape: 4:3, 16:9 and 1:1 pictures are each
// scaled to fit, centred, with bars on the rest.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <string>

#include "client/testing/test_temp_dir.h"
#include "ui/control.h"
#include "ui/image_cache.h"
#include "ui/resource_folder.h"
#include "ui/window.h"

namespace tavrin {
namespace {

class SkinOnly : public ui::Window {
 public:
  explicit SkinOnly(std::string skin) : skin_(std::move(skin)) {}
  std::string GetWindowClassName() const override { return "SkinOnly"; }
  std::string GetSkinFile() const override { return skin_; }

 private:
  std::string skin_;
};

// The bounding box of the picture's pure red pixels.
QRect RedBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) box |= QRect(x, y, 1, 1);
    }
  return box;
}

TEST(PictureAspect, EveryPictureControlKeepsThePicturesShape) {
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  TestTempDir dir;
  const struct {
    const char* name;
    QSize size;
  } pictures[] = {{"4x3", {640, 480}}, {"16x9", {640, 360}}, {"1x1", {300, 300}}};
  const struct {
    const char* skin;
    const char* control;
  } controls[] = {{"Client.xml", "video"},      {"History.xml", "video"},       {"PhotoView.xml", "bk"},
                  {"BellCall.xml", "picture"},  {"CamMsgItem.xml", "CamImg0"}, {"CamMsgItem.xml", "CamImg2"},
                  {"BellMsgItem.xml", "BellImg0"}};
  for (const auto& picture : pictures) {
    QImage red(picture.size, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const std::string path = dir.File(std::string(picture.name) + ".png");
    ASSERT_TRUE(red.save(QString::fromStdString(path)));
    const double aspect = double(picture.size.width()) / picture.size.height();
    for (const auto& c : controls) {
      SCOPED_TRACE(std::string(c.skin) + " " + c.control + " " + picture.name);
      SkinOnly window(c.skin);
      ASSERT_NE(window.Create(nullptr, "pictures"), 0u);
      ui::Control* control = window.FindControl(c.control);
      ASSERT_NE(control, nullptr);
      control->SetBkImage(path);
      const QImage shown = control->GetWidget()->grab().toImage();
      const QRect box = RedBox(shown);
      ASSERT_FALSE(box.isEmpty());
      EXPECT_NEAR(double(box.width()) / box.height(), aspect, aspect * 0.03);
      // Fills one side; centred on the other, with bars of equal size.
      EXPECT_TRUE(box.width() >= shown.width() - 1 || box.height() >= shown.height() - 1) << box.width() << "x"
                                                                                          << box.height();
      EXPECT_LE(std::abs(box.left() - (shown.width() - 1 - box.right())), 1);
      EXPECT_LE(std::abs(box.top() - (shown.height() - 1 - box.bottom())), 1);
      window.Close(1);
    }
  }
}

}  // namespace
}  // namespace tavrin
