// The range selector: thumb rectangles (also with max == min), dragging a
// thumb past the other, and a release that moved nothing.
#include "client/history/range_select.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "ui/window_input_test_support.h"

namespace tavrin {
namespace {

// Sends one left-button mouse event; the button is reported held for press and move and released
// for release.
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
  // The track is 110 − 10 = 100 px for 0..100, so values land on the same pixels, and the top is
  // 30 − 12 = 18.
  EXPECT_EQ(slider.GetThumb1Rect(), QRect(25, 18, 10, 12));
  EXPECT_EQ(slider.GetThumb2Rect(), QRect(100, 18, 10, 12));
  slider.SetMax(0);  // max == min: no division, thumbs at the left
  slider.SetMin(0);
  EXPECT_EQ(slider.GetThumb1Rect().left(), 0);
  // A size without a second number is refused.
  EXPECT_FALSE(slider.SetAttribute("thumbsize", "10"));
}

TEST(RangeSelect, ThumbsCrossAndAReleaseAnywhereEndsTheDrag) {
  SliderUIEx slider;
  // Keeps the default 10 by 10 thumbs.
  slider.resize(110, 30);
  slider.SetValue1(20);
  slider.SetValue2(80);
  const QPoint grab2 = slider.GetThumb2Rect().center();
  Mouse(&slider, QEvent::MouseButtonPress, grab2.x(), grab2.y());
  EXPECT_TRUE(slider.Thumb2Pushed());
  // Dragging to x 10 puts thumb 2 at value 5, which is past thumb 1 at 20.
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
  // Saves a screenshot for inspection; the image itself is not checked.
  slider.grab().toImage().save(QString(TAVRIN_BUILD_DIR) + "/history_range_select.png");
}

// Thumbs 10 by 12 at 20 and 80 of 0..100 on a 110 by 30 control: the band
// runs from x 25 to 85, above y 18.
TEST(RangeSelect, TheKeptRangeIsABandAboveTheThumbsInItsColours) {
  // An invalid expected colour means the pixel must match the background sampled at (10, 2).
  const struct {
    const char* what;
    std::vector<const char*> colours;
    QColor top, aboveThumbs;  // invalid: nothing painted there
  } cases[] = {
      {"no colour", {}, QColor(), QColor()},
      {"one colour", {"#FF00FF00"}, QColor(0, 255, 0), QColor(0, 255, 0)},
      {"three colours", {"#FFFF0000", "#FF00FF00", "#FF0000FF"}, QColor(255, 0, 0), QColor()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SliderUIEx slider;
    slider.SetAttribute("thumbsize", "10,12");
    const char* names[] = {"bkcolor", "bkcolor2", "bkcolor3"};
    for (size_t i = 0; i < c.colours.size(); ++i) ASSERT_TRUE(slider.SetAttribute(names[i], c.colours[i]));
    slider.resize(110, 30);
    slider.SetValue1(20);
    slider.SetValue2(80);
    const QImage image = slider.grab().toImage();
    const QColor outside = image.pixelColor(10, 2);
    // Both sides outside the band paint alike, so the band does not spill past the thumb centres.
    EXPECT_EQ(image.pixelColor(100, 2), outside);
    if (c.top.isValid()) {
      EXPECT_EQ(image.pixelColor(50, 0), c.top);
      EXPECT_NE(outside, c.top);
    } else {
      EXPECT_EQ(image.pixelColor(50, 0), outside);
    }
    if (c.aboveThumbs.isValid()) EXPECT_EQ(image.pixelColor(50, 17), c.aboveThumbs);
    if (c.colours.size() == 3) {
      // Red to green to blue, top to bottom.
      const QColor low = image.pixelColor(50, 17);
      EXPECT_GT(low.blue(), low.red());
      // Row 0 carries the first colour, pure red, with no blue in it.
      EXPECT_EQ(image.pixelColor(50, 0).blue(), 0);
    }
  }
}

TEST(RangeSelect, TheHandCursorShowsOverEitherThumb) {
  SliderUIEx slider;
  slider.SetAttribute("thumbsize", "10,12");
  slider.resize(110, 30);
  slider.SetValue1(20);
  slider.SetValue2(80);
  // Shown and exposed so the cursor moves reach the widget.
  slider.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
  const struct {
    const char* where;
    QPoint at;
    Qt::CursorShape shape;
  } cases[] = {
      {"thumb 1", slider.GetThumb1Rect().center(), Qt::PointingHandCursor},
      {"between", QPoint(55, 5), Qt::ArrowCursor},
      {"thumb 2", slider.GetThumb2Rect().center(), Qt::PointingHandCursor},
      {"left of both", QPoint(3, 25), Qt::ArrowCursor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ui::testing::MoveInWindow(&slider, c.at);
    // Between the thumbs and outside both, the cursor is unset and reads as the arrow.
    EXPECT_EQ(slider.cursor().shape(), c.shape);
  }
}

}  // namespace
}  // namespace tavrin
