// The range selector: thumb rectangles (also with max == min), dragging a
// thumb past the other, and a release that moved nothing.
#include "client/range_select.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

namespace tavrin {
namespace {

void Mouse(QWidget* w, QEvent::Type type, int x, int y) {
  QMouseEvent event(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

TEST(RangeSelect, ThumbRectangles) {
  SliderUIEx slider;
  slider.SetAttribute("thumbsize", "10,12");
  slider.resize(110, 30);
  slider.SetValue1(25);
  slider.SetValue2(100);
  EXPECT_EQ(slider.GetThumb1Rect(), QRect(25, 18, 10, 12));
  EXPECT_EQ(slider.GetThumb2Rect(), QRect(100, 18, 10, 12));
  slider.SetMax(0);  // max == min: no division, thumbs at the left
  slider.SetMin(0);
  EXPECT_EQ(slider.GetThumb1Rect().left(), 0);
  EXPECT_FALSE(slider.SetAttribute("thumbsize", "10"));
}

TEST(RangeSelect, ThumbsCrossAndAReleaseAnywhereEndsTheDrag) {
  SliderUIEx slider;
  slider.resize(110, 30);
  slider.SetValue1(20);
  slider.SetValue2(80);
  const QPoint grab2 = slider.GetThumb2Rect().center();
  Mouse(&slider, QEvent::MouseButtonPress, grab2.x(), grab2.y());
  EXPECT_TRUE(slider.Thumb2Pushed());
  Mouse(&slider, QEvent::MouseMove, 10, grab2.y());
  Mouse(&slider, QEvent::MouseButtonRelease, 10, grab2.y());
  EXPECT_FALSE(slider.Thumb2Pushed());
  EXPECT_EQ(slider.GetValue2(), 5);
  EXPECT_EQ(slider.GetValue1(), 20);  // thumb 2 now left of thumb 1
  // A press and release away from both thumbs changes nothing.
  Mouse(&slider, QEvent::MouseButtonPress, 60, 2);
  Mouse(&slider, QEvent::MouseButtonRelease, 90, 2);
  EXPECT_EQ(slider.GetValue1(), 20);
  EXPECT_EQ(slider.GetValue2(), 5);
  slider.grab().toImage().save(QString(TAVRIN_BUILD_DIR) + "/history_range_select.png");
}

}  // namespace
}  // namespace tavrin
