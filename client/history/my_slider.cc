/*
 * Draws and drives a one-day timeline slider. Its value runs 0..86400 in steps of 60, and it
 * paints an hour ruler with labels, a grey band and coloured recorded ranges on that band.
 * Painting goes DoPaint → PaintExtra, where the band rectangle is computed once ranges exist and
 * is then reused, so Widen must stretch it afterwards. The hour span firstHour_..lastHour_ feeds
 * the ruler ticks, the mouse tooltip time and the arrow-key step alike, so SetHourRange changes
 * all three. Left and Right are acted on only at key release.
 */
#include "client/history/my_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "client/history/history_timeline_math.h"

namespace tavrin {

namespace {
constexpr int kRulerOffset = 5;
constexpr int kBaseLine = 21;
constexpr int kBandHeight = 28;
constexpr int kLineColour = 0xC3C0BF;  // red BF, green C0, blue C3
constexpr int kBandColour = 0x676767;
constexpr int kLabelColour = 0x666666;
}  // namespace

// Unpacks a 0x00BBGGRR value with the low byte as red and the third byte as blue, so 0x60C4EC
// gives red EC, green C4, blue 60.
QColor FromColorRef(int colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

MySlider::MySlider(QWidget* parent) : ui::Slider(parent) {
  SetMinValue(0);
  // 86400 seconds is one day, and with a change step of 60 the value moves in whole minutes.
  SetMaxValue(86400);
  SetChangeStep(60);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // the time tip follows the mouse
}

QString MySlider::TimeTextAt(int x, bool zeroPadded) const {
  // The pixel is mapped to a slider value and then scaled into the shown hour span. 36000 seconds
  // prints as 10:00:00, padded with zeros in one form and with spaces in the other.
  const int64_t seconds =
      history::SecondsUnderSlider(firstHour_, lastHour_, ValueFromX(x), GetMinValue(), GetMaxValue());
  const int h = int(seconds / 3600), m = int(seconds % 3600 / 60), s = int(seconds % 60);
  return zeroPadded ? QString::asprintf(" %02d:%02d:%02d", h, m, s) : QString::asprintf(" %2d:%2d:%2d", h, m, s);
}

void MySlider::enterEvent(QEnterEvent* event) {
  // Entering sets the space-padded text, and the next mouse move replaces it with the zero-padded
  // one.
  if (isEnabled()) SetToolTip(TimeTextAt(event->position().toPoint().x(), false).toStdString());
  ui::Slider::enterEvent(event);
}

void MySlider::mouseMoveEvent(QMouseEvent* event) {
  ui::Slider::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  const QString text = TimeTextAt(at.x(), true);
  SetToolTip(text.toStdString());
  // The tip is shown again only when the column changed or the tip was hidden, so moving straight
  // up or down does not restart it.
  if (at.x() != lastTipX_ || !QToolTip::isVisible()) {
    lastTipX_ = at.x();
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
  }
}

int MySlider::GetTrackWidth() const {
  // A fixed width, when set, wins over the current geometry. For example, 734 px with a 14 px
  // thumb leaves a 720 px track.
  const int fixed = GetFixedWidth() > 0 ? GetFixedWidth() : width();
  return fixed - GetThumbSize().width();
}

void MySlider::GetHourRange(int* first, int* last) const {
  if (first) *first = firstHour_;
  if (last) *last = lastHour_;
}

void MySlider::SetHourRange(int first, int last) {
  firstHour_ = first;
  lastHour_ = last;
}

void MySlider::ResetScale() {
  colour_ = 0xEAEBE9;
  SetChangeStep(60);
  SetHourRange(0, 24);
  const int fixed = GetFixedWidth() > 0 ? GetFixedWidth() : width();
  // There is one tick per 1/144 of the width, so 734 px gives 5 px and 154 px gives 1 px.
  tickSpace_ = fixed / 144;
  update();
}

void MySlider::SetTickSpace(int px) {
  if (px < 0) return;
  if (x() != 0 && x() + width() != 0 && px > width()) return;
  tickSpace_ = px;
}

void MySlider::AddRange(int begin, int end, int colour) {
  if (begin < 0 || begin > end || end > GetMaxValue()) return;
  // The set's comparator treats two ranges as equivalent unless one ends at or before the other
  // begins. Insert therefore drops any range that overlaps a stored one, while a range that only
  // touches another's end is kept.
  ranges_.insert(Range{colour, end, begin});  // refused when it overlaps
}

void MySlider::Widen(int n) {
  if (n <= 0) return;
  const int before = GetFixedWidth() > 0 ? GetFixedWidth() : width();
  // n is the wanted track width, so the widget becomes n plus the thumb width. The band's right
  // edge grows by the same amount so painted ranges keep their place.
  const int after = n + GetThumbSize().width();
  SetFixedWidth(after);
  resize(after, height());
  band_.setRight(band_.right() + (after - before));
}

// Without a skin thumb image the style's own slider would paint over the
// ruler, so a plain thumb is drawn instead.
void MySlider::DoPaint(QPaintEvent* event) {
  // With an own-drawn thumb the base class paints everything and the ruler is not drawn.
  if (OwnDrawn()) {
    ui::Slider::DoPaint(event);
    return;
  }
  QPainter painter(this);
  PaintBackground(painter);
  PaintExtra(painter);
  painter.fillRect(GetThumbRect(), FromColorRef(kLineColour));
}

void MySlider::PaintExtra(QPainter& painter) {
  const int thumb = GetThumbSize().width();
  const int left = 0, right = width();
  // Also computed when ranges were added before the first paint, which would
  // otherwise leave them on an empty band.
  if (ranges_.empty() || band_.isEmpty()) {
    // The band sits below the ruler line at y 26, inset by half a thumb on each side so it lines
    // up with the thumb centres.
    band_ = QRect(left + thumb / 2, kRulerOffset + kBaseLine,
                  std::max(0, right - left - thumb), kBandHeight);
  }
  const QColor line = FromColorRef(kLineColour);
  painter.setPen(line);
  painter.drawLine(left + thumb / 2, kBaseLine, right - thumb / 2, kBaseLine);
  const QFont font = painter.font();
  for (const history::Tick& t :
       history::RulerTicks(left, right, thumb, tickSpace_, firstHour_, lastHour_)) {
    painter.setPen(line);
    painter.drawLine(t.x, kBaseLine, t.x, kBaseLine - t.height);
    if (t.hour) {
      painter.setPen(FromColorRef(kLabelColour));
      // A label starts at its tick, but the last one ends at the edge.
      const QString label = QString::asprintf("%02d", *t.hour);
      const int x = std::min(t.x, right - painter.fontMetrics().horizontalAdvance(label));
      // Labels get the rows above the band minus 9 px, at least 1, so a band at y 26 leaves 17
      // rows.
      const QRect box(x, 0, 50, std::max(1, band_.top() - 9));
      painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine, label);
    }
  }
  // Puts back the font read before the tick loop.
  painter.setFont(font);
  painter.fillRect(band_, FromColorRef(kBandColour));
  for (const Range& r : ranges_) {
    const int x1 = history::RangeX(left, right, thumb, r.begin, GetMaxValue());
    const int x2 = history::RangeX(left, right, thumb, r.end, GetMaxValue());
    painter.fillRect(QRect(x1, band_.top(), x2 - x1, band_.height()),
                     FromColorRef(r.colour));
  }
  painter.setPen(line);
  // Draws a closing line along the bottom row, with the same inset as the ruler line at the top.
  painter.drawLine(left + thumb / 2, height() - 1, right - thumb / 2, height() - 1);
}

// Left and Right move the value on release only, by one minute of time.
void MySlider::keyPressEvent(QKeyEvent* event) {
  // Swallowed so the base slider does not also move on press.
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) return;
  ui::Slider::keyPressEvent(event);
}

void MySlider::keyReleaseEvent(QKeyEvent* event) {
  if (!isEnabled() || (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)) {
    ui::Slider::keyReleaseEvent(event);
    return;
  }
  // MinuteStep scales one minute to the shown span. For hours 8..12 it is 360, so 1000 becomes
  // 1360; an empty span such as 5..5 still gives 60. The result is clamped to the slider range
  // before the notify.
  const int step = history::MinuteStep(firstHour_, lastHour_);
  const int moved = GetValue() + (event->key() == Qt::Key_Left ? -step : step);
  SetValue(std::clamp(moved, GetMinValue(), GetMaxValue()));
  SendNotify("valuechanged");
}

}  // namespace tavrin
