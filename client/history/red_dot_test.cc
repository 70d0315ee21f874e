// The red dot of ButtonEx and CamTabOption, both painted by one helper: each
// keeps its own size, place and shade, and shows only while set.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

#include "client/common/button_ex.h"
#include "client/history/cam_tab_option.h"

namespace tavrin {
namespace {

struct DotCase {
  const char* control;
  std::function<std::unique_ptr<QWidget>(bool dot)> make;
  QPoint centreFromTopRight;  // the dot's centre: pixels left of the right edge, below the top
  QColor color;
};

TEST(RedDot, EachControlPaintsItsOwnDotOnlyWhileSet) {
  const DotCase cases[] = {
      {"ButtonEx",
       [](bool dot) {
         auto button = std::make_unique<ButtonEx>();
         button->SetDot(dot);
         return std::unique_ptr<QWidget>(std::move(button));
       },
       QPoint(5, 5), QColor(0xE0, 0x20, 0x20)},
      {"CamTabOption",
       [](bool dot) {
         auto option = std::make_unique<CamTabOption>();
         option->SetDot(dot);
         return std::unique_ptr<QWidget>(std::move(option));
       },
       QPoint(8, 5), QColor(0xFF, 0x00, 0x00)},
  };
  for (const DotCase& c : cases) {
    SCOPED_TRACE(c.control);
    for (bool dot : {true, false}) {
      std::unique_ptr<QWidget> widget = c.make(dot);
      widget->resize(60, 24);
      const QImage image = widget->grab().toImage();
      const QPoint centre(widget->width() - c.centreFromTopRight.x(), c.centreFromTopRight.y());
      EXPECT_EQ(image.pixelColor(centre) == c.color, dot) << "dot " << dot;
      // Nothing of it strays to the left half of the control.
      EXPECT_NE(image.pixelColor(QPoint(widget->width() / 4, c.centreFromTopRight.y())), c.color);
    }
  }
}

}  // namespace
}  // namespace tavrin
