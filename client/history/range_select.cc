/*
 * Provides two skinnable controls for the history window. ProgressUIEx is a label that paints a
 * foreground image over the stretch between value1 and value2 of min..max, either scaled into that
 * stretch or clipped from a full-width image. SliderUIEx reuses those two values as draggable
 * thumbs on the bottom edge: a press marks which thumb is held, moves drag it, and the release
 * sets its final value and sends "valuechanged". It also paints a band between the thumb centres
 * in up to three background colours, and on right-click it opens a menu when an owner is set.
 */
#include "client/history/range_select.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

#include "client/history/history_slider_menu.h"
#include "client/history/history_timeline_math.h"

namespace tavrin {

namespace {
bool DecimalInt(const std::string& text, int* out) {
  *out = std::atoi(text.c_str());
  return true;
}
}  // namespace

ProgressUIEx::ProgressUIEx(QWidget* parent) : ui::Label(parent) {
  setAlignment(Qt::AlignCenter);
  // The label is 12 px tall; SliderUIEx lifts this limit in its constructor.
  setFixedHeight(12);
}

bool ProgressUIEx::SetAttribute(const std::string& name, const std::string& value) {
  int n = 0;
  if (name == "foreimage") {
    fore_ = ui::ParseImageSpec(QString::fromStdString(value));
  } else if (name == "min" && DecimalInt(value, &n)) {
    min_ = n;
  } else if (name == "max" && DecimalInt(value, &n)) {
    max_ = n;
  } else if (name == "value1" && DecimalInt(value, &n)) {
    value1_ = n;
  } else if (name == "value2" && DecimalInt(value, &n)) {
    value2_ = n;
  } else if (name == "isstretchfore") {
    // Only the exact text "true" turns scaling on, and anything else clips.
    stretch_ = value == "true";
  } else {
    return ui::Label::SetAttribute(name, value);
  }
  // Every attribute handled here triggers a repaint.
  update();
  return true;
}

void ProgressUIEx::PaintStretch(QPainter& painter) {
  if (fore_.empty()) return;
  // The helper turns the two values into an x span, which is filled by scaling or by clipping
  // below.
  const history::Stretch s = history::ProgressStretch(min_, max_, value1_, value2_, width());
  const QRect area(s.x1, 0, s.x2 - s.x1, height());
  bool drawn = false;
  if (stretch_) {
    drawn = ui::DrawImageSpec(painter, fore_, area);
  } else {
    // The image stays put; only the stretch of it is shown.
    painter.save();
    painter.setClipRect(area);
    drawn = ui::DrawImageSpec(painter, fore_, rect());
    painter.restore();
  }
  // An image that fails to draw is dropped, so later paints return early instead of trying again.
  if (!drawn) fore_ = {};
}

void ProgressUIEx::DoPaint(QPaintEvent* event) {
  {
    // The painter is scoped so it is closed before QLabel paints its text, because the label opens
    // its own painter on the same widget.
    QPainter painter(this);
    PaintBackground(painter);
    PaintStretch(painter);
  }
  QLabel::paintEvent(event);
}

SliderUIEx::SliderUIEx(QWidget* parent) : ProgressUIEx(parent) {
  // Undoes the base class's fixed 12 px height so the layout can size the row that holds the
  // thumbs.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  setMouseTracking(true);  // the cursor follows the thumbs without a button down
}

bool SliderUIEx::SetAttribute(const std::string& name, const std::string& value) {
  ui::ImageSpec* image = name == "thumb1image"          ? &thumb1_
                         : name == "thumb2image"        ? &thumb2_
                         : name == "thumb1hotimage"     ? &thumb1Hot_
                         : name == "thumb2hotimage"     ? &thumb2Hot_
                         : name == "thumb1pushedimage"  ? &thumb1Pushed_
                         : name == "thumb2pushedimage"  ? &thumb2Pushed_
                                                        : nullptr;
  if (image) {
    *image = ui::ParseImageSpec(QString::fromStdString(value));
    update();
    return true;
  }
  if (name == "thumbsize") {
    // Two decimal numbers separated by one character.
    const char* text = value.c_str();
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    // For "10,12" the end pointer stops at the comma and the height is read after it. "10" alone
    // ends at the terminator and is refused.
    if (end == text || *end == '\0') return false;
    const long h = std::strtol(end + 1, nullptr, 10);
    // Both sides must be within 1..4096, otherwise the old size stays.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    thumb_ = QSize(int(w), int(h));
    update();
    return true;
  }
  return ProgressUIEx::SetAttribute(name, value);
}

QRect SliderUIEx::ThumbRect(int value) const {
  // Thumbs sit on the bottom edge. On a 110 by 30 control with 10 by 12 thumbs and a range of
  // 0..100, value 25 gives QRect(25, 18, 10, 12).
  const int left = history::ThumbLeft(0, width(), thumb_.width(), value, GetMin(), GetMax());
  return QRect(left, height() - thumb_.height(), thumb_.width(), thumb_.height());
}

int SliderUIEx::ValueAt(int x) const {
  return history::PositionFromX(x, 0, width(), thumb_.width(), GetMin(), GetMax());
}

void SliderUIEx::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Both flags can be set when the thumbs overlap, and moves and the release then act on thumb 1.
  // A press off both thumbs clears both flags.
  pushed1_ = GetThumb1Rect().contains(p);
  pushed2_ = GetThumb2Rect().contains(p);
  update();
}

// Treated as a press so the second click of a double click still grabs a thumb.
void SliderUIEx::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void SliderUIEx::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int x = at.x();
  const bool overThumb = GetThumb1Rect().contains(at) || GetThumb2Rect().contains(at);
  // The hand cursor shows over either thumb while enabled; otherwise the widget's default cursor
  // is used.
  if (overThumb && isEnabled())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  if (pushed1_) {
    SetValue1(ValueAt(x));
  } else if (pushed2_) {
    SetValue2(ValueAt(x));
  }
  update();
}

void SliderUIEx::mouseReleaseEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  if (pushed1_) {
    // The flag is cleared before the value is set, so the drag ends even when the release lands
    // outside the control.
    pushed1_ = false;
    SetValue1(ValueAt(x));
  } else if (pushed2_) {
    pushed2_ = false;
    SetValue2(ValueAt(x));
  }
  // Every release reports, even one that moved no thumb.
  SendNotify("valuechanged");
  update();
}

void SliderUIEx::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    // A drag in progress is dropped when the control is disabled, so it does not resume on the
    // next move.
    pushed1_ = pushed2_ = false;
  }
  ProgressUIEx::changeEvent(event);
}

void SliderUIEx::contextMenuEvent(QContextMenuEvent* event) {
  // Without an owner there is no window to report to, so no menu opens.
  if (!owner_) return;
  auto* menu = new HistorySliderMenu(owner_, event->globalPos().x(), event->globalPos().y());
  if (!menu->Create(GetManager(), "HistorySliderMenu")) {
    // A menu that fails to build is freed here.
    delete menu;
    return;
  }
  menu->ShowWindow(true, true);
}

void SliderUIEx::PaintThumb(QPainter& painter, const QRect& rect, bool pushed, bool hot,
                            ui::ImageSpec& normal, ui::ImageSpec& hotImage,
                            ui::ImageSpec& pushedImage) {
  // Pushed takes precedence over hot, and a state whose image is empty falls back to the normal
  // image.
  ui::ImageSpec* state = pushed && !pushedImage.empty() ? &pushedImage
                         : hot && !hotImage.empty()     ? &hotImage
                                                        : nullptr;
  if (state) {
    // A failed draw clears that state's image and falls through to the normal one.
    if (ui::DrawImageSpec(painter, *state, rect)) return;
    *state = {};
  }
  if (normal.empty()) {
    // With no normal image, a dark grey block marks the thumb.
    painter.fillRect(rect, QColor(0x60, 0x60, 0x60));
  } else if (!ui::DrawImageSpec(painter, normal, rect)) {
    normal = {};
  }
}

namespace {

// `steps` bands of colour from `from` to `to`, top to bottom.
void FillSteps(QPainter& painter, const QRect& area, const QColor& from, const QColor& to, int steps) {
  for (int i = 0; i < steps; ++i) {
    // Integer edges put each band's bottom at the next band's top, so the bands cover the area
    // without gaps. For example, 18 rows in 16 steps give bands of one or two rows.
    const int top = area.top() + area.height() * i / steps;
    const int bottom = area.top() + area.height() * (i + 1) / steps;
    // t runs from 0 to 1, so the first band is exactly from and the last is exactly to.
    const double t = double(i) / (steps - 1);
    const QColor colour = QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                                           float(from.greenF() + (to.greenF() - from.greenF()) * t),
                                           float(from.blueF() + (to.blueF() - from.blueF()) * t));
    painter.fillRect(QRect(area.left(), top, area.width(), bottom - top), colour);
  }
}

}  // namespace

// The kept range: from the middle of the left thumb to the middle of the
// right one, above the thumbs, in one to three background colours.
void SliderUIEx::PaintBand(QPainter& painter) {
  const QColor c1 = GetBkColor(), c2 = GetBkColor2(), c3 = GetBkColor3();
  // Without a first background colour nothing is drawn.
  if (!c1.isValid()) return;
  const QRect r1 = GetThumb1Rect(), r2 = GetThumb2Rect();
  // The thumbs may cross, so the ends are chosen by position, not by thumb number.
  const QRect& left = r1.left() <= r2.left() ? r1 : r2;
  const QRect& right = r1.left() <= r2.left() ? r2 : r1;
  // The band runs between the two thumb centres, from the top row down to just above the thumbs.
  const QRect band(QPoint(left.center().x(), 0), QPoint(right.center().x(), r1.top() - 1));
  if (band.width() <= 0 || band.height() <= 0) return;
  if (!c2.isValid()) {
    painter.fillRect(band, c1);
  } else if (!c3.isValid()) {
    FillSteps(painter, band, c1, c2, 16);
  } else {
    // With three colours the band splits at its middle, going from c1 to c2 above and from c2 to
    // c3 below.
    const int middle = band.top() + band.height() / 2;
    FillSteps(painter, QRect(QPoint(band.left(), band.top()), QPoint(band.right(), middle - 1)), c1, c2, 8);
    FillSteps(painter, QRect(QPoint(band.left(), middle), QPoint(band.right(), height() - 1)), c2, c3, 8);
  }
}

void SliderUIEx::DoPaint(QPaintEvent* event) {
  QPainter painter(this);
  PaintBackgroundImage(painter);
  PaintBand(painter);
  PaintStretch(painter);
  // The cursor position is read at paint time to decide which thumb is hot.
  const QPoint mouse = mapFromGlobal(QCursor::pos());
  const QRect r1 = GetThumb1Rect(), r2 = GetThumb2Rect();
  // Thumbs are painted last so they sit over the band and the stretch.
  PaintThumb(painter, r1, pushed1_, IsHot() && r1.contains(mouse), thumb1_, thumb1Hot_,
             thumb1Pushed_);
  PaintThumb(painter, r2, pushed2_, IsHot() && r2.contains(mouse), thumb2_, thumb2Hot_,
             thumb2Pushed_);
  (void)event;
}

}  // namespace tavrin
