// The timeline control: ranges refused on overlap or out of bounds, the
// one-minute arrow step of a narrowed ruler, and the painted band (probed by
// pixel; a screenshot goes to the build folder).
#include "client/history/my_slider.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QToolTip>

#include "client/history/history_timeline_math.h"
#include "ui/window_input_test_support.h"

namespace tavrin {
namespace {

TEST(MySlider, RangesOverlapTouchAndBounds) {
  struct Case {
    int first_begin, first_end, begin, end;
    bool added;
  };
  const Case cases[] = {
      {150, 300, 100, 200, false},  // overlaps
      {200, 300, 100, 200, true},   // touches
      {100, 200, 200, 300, true},   // touches on the other side
      {100, 200, 120, 180, false},  // inside
      {100, 200, 50, 250, false},   // contains
      {100, 200, 300, 90000, false},  // past max
      {100, 200, -5, 10, false},    // negative
      {100, 200, 60, 40, false},    // reversed
  };
  for (const Case& c : cases) {
    MySlider slider;
    slider.AddRange(c.first_begin, c.first_end, 1);
    slider.AddRange(c.begin, c.end, 2);
    EXPECT_EQ(slider.GetRanges().size(), c.added ? 2u : 1u) << c.begin << ".." << c.end;
  }
}

TEST(MySlider, TheTimeUnderTheMouseFollowsItAsATip) {
  // A 1440-pixel track: one pixel is one minute of a full day.
  const struct {
    int first, last, x;
    const char* tip;
  } cases[] = {
      {0, 24, 5 + 600, " 10:00:00"},
      {0, 24, 5 + 1, " 00:01:00"},
      {8, 12, 5 + 720, " 10:00:00"},  // half of a four-hour ruler
  };
  MySlider slider;
  slider.SetAttribute("thumbsize", "10,10");
  slider.resize(1450, 60);
  slider.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tip);
    slider.SetHourRange(c.first, c.last);
    ui::testing::MoveInWindow(&slider, QPoint(c.x, 30));
    EXPECT_EQ(slider.toolTip().toStdString(), c.tip);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), c.tip);
  }
  QToolTip::hideText();
}

TEST(MySlider, ArrowStepIsOneMinuteOfTheShownHours) {
  MySlider slider;
  slider.resize(300, 60);
  slider.SetHourRange(8, 12);
  slider.SetValue(1000);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
  QCoreApplication::sendEvent(&slider, &press);
  QCoreApplication::sendEvent(&slider, &release);
  EXPECT_EQ(slider.GetValue(), 1360);
  slider.SetValue(86300);
  QCoreApplication::sendEvent(&slider, &release);
  EXPECT_EQ(slider.GetValue(), 86400);  // kept within max
  slider.SetHourRange(5, 5);             // an empty span never divides by zero
  QKeyEvent left(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QCoreApplication::sendEvent(&slider, &left);
  EXPECT_EQ(slider.GetValue(), 86340);
}

// With no skin thumb image (as in the history window) it paints a plain
// thumb, and a click puts the value under the mouse, not a page step on.
TEST(MySlider, AClickWithoutAThumbImagePutsTheValueUnderTheMouse) {
  MySlider slider;
  slider.resize(734, 60);
  slider.ResetScale();
  ASSERT_EQ(slider.GetValue(), 0);
  for (const int x : {300, 40, 700}) {
    const QPointF at(x, 30);
    QMouseEvent press(QEvent::MouseButtonPress, at, slider.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &press);
    QCoreApplication::sendEvent(&slider, &release);
    EXPECT_EQ(slider.GetValue(), slider.ValueFromX(x)) << x;
    EXPECT_NEAR(slider.GetThumbRect().center().x(), x, 2) << x;  // the painted thumb is there
  }
}

TEST(MySlider, PaintsRangesOnTheBand) {
  MySlider slider;
  slider.resize(154, 60);  // track 144 px: one pixel per 600 units
  slider.ResetScale();
  slider.AddRange(43200, 86400, 0x0000FF);  // red as 0x00BBGGRR
  const QImage image = slider.grab().toImage();
  image.save(QString(TAVRIN_BUILD_DIR) + "/history_timeline.png");
  const QRect band = slider.GetBand();
  const int y = band.top() + band.height() / 2;
  EXPECT_EQ(image.pixelColor(5 + 100, y), QColor(255, 0, 0));   // inside the range
  EXPECT_EQ(image.pixelColor(5 + 20, y), QColor(0x67, 0x67, 0x67));  // empty band
  EXPECT_EQ(FromColorRef(0x60C4EC), QColor(0xEC, 0xC4, 0x60));
}

// The hour labels stand above the ruler; the last one, whose tick is the
// right edge, is drawn whole like the first.
TEST(MySlider, TheLastHourLabelIsDrawnWhole) {
  MySlider slider;  // as the history window has it: the 24 tick on the track's right end
  slider.resize(734, 60);
  ASSERT_TRUE(slider.SetAttribute("thumbsize", "14,20"));
  slider.SetHourRange(0, 24);
  const history::Scale scale = history::ScaleTrack(slider.GetTrackWidth(), 24);
  if (scale.track_width != slider.GetTrackWidth()) slider.Widen(scale.track_width);
  slider.SetTickSpace(scale.tick);
  const QImage image = slider.grab().toImage();
  const int labelRows = slider.GetBand().top() - 9;
  // Columns of the label's dark pixels within `width` px of one edge.
  const auto inkColumns = [&](bool rightEdge, int width) {
    int columns = 0;
    for (int i = 0; i < width; ++i) {
      const int x = rightEdge ? image.width() - 1 - i : i;
      for (int y = 0; y < labelRows; ++y) {
        if (qGray(image.pixel(x, y)) < 160) {
          ++columns;
          break;
        }
      }
    }
    return columns;
  };
  const int first = inkColumns(false, 18);
  ASSERT_GT(first, 6) << "the first label \"00\"";
  EXPECT_GE(inkColumns(true, 18), first - 2) << "the last label \"24\" is cut";
}

}  // namespace
}  // namespace tavrin
