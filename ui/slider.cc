// Slider control.
#include "ui/slider.h"

#include <QMouseEvent>
#include <QStringList>

namespace tavrin::ui {
namespace {

// Trims surrounding whitespace before parsing, so " 42 " gives 42; returns false for text that is
// not an integer.
bool ToInt(const std::string& s, int* out) {
  bool ok = false;
  *out = QString::fromStdString(s).trimmed().toInt(&ok);
  return ok;
}

}  // namespace

Slider::Slider(QWidget* parent) : Skinned<QSlider>(parent) {
  setOrientation(Qt::Horizontal);
  // valueChanged fires for every setValue, so it is silenced while settingValue_ is set (values
  // set by code or by the own-drawn mouse handling) and while the style's own drag holds the
  // slider down.
  QObject::connect(this, &QSlider::valueChanged, [this] {
    if (!settingValue_ && !isSliderDown()) SendNotify("valuechanged");
  });
  // Ends the style's own drag with a single notify, since the valueChanged handler stayed quiet
  // while the slider was down.
  QObject::connect(this, &QSlider::sliderReleased, [this] { SendNotify("valuechanged"); });
}

// The flag spans only the setValue call, so a value set by code never notifies "valuechanged".
void Slider::SetValue(int v) {
  settingValue_ = true;
  setValue(v);
  settingValue_ = false;
}

bool Slider::SetAttribute(const std::string& name, const std::string& value) {
  int n = 0;
  if (name == "min" || name == "max" || name == "value" || name == "step") {
    // A value that is not a number rejects the attribute, and it is not remembered.
    if (!ToInt(value, &n)) return false;
    if (name == "min") setMinimum(n);
    else if (name == "max") setMaximum(n);
    else if (name == "value") SetValue(n);
    else setSingleStep(n);
  } else if (name == "thumbimage" || name == "thumbhotimage" || name == "thumbpushedimage" ||
             name == "foreimage") {
    // Each image name fills its own slot; an empty thumb_ returns the slider to the style's
    // painting (see OwnDrawn).
    const ImageSpec spec = ParseImageSpec(QString::fromStdString(value));
    if (name == "thumbimage") thumb_ = spec;
    else if (name == "thumbhotimage") thumbHot_ = spec;
    else if (name == "thumbpushedimage") thumbPushed_ = spec;
    else fore_ = spec;
    update();
  } else if (name == "thumbsize") {
    const QStringList parts = QString::fromStdString(value).split(',');
    bool okW = false, okH = false;
    const int w = parts.value(0).trimmed().toInt(&okW);
    const int h = parts.value(1).trimmed().toInt(&okH);
    // "12, 20" gives 12x20; "12", "12,20,3", "0,5" or "a,5" are rejected and the size is left
    // unchanged.
    if (parts.size() != 2 || !okW || !okH || w <= 0 || h <= 0) return false;
    thumbSize_ = QSize(w, h);
    update();
  } else if (name == "hor") {
    // A true value gives a horizontal slider, anything else a vertical one.
    setOrientation(ParseBool(QString::fromStdString(value)) ? Qt::Horizontal : Qt::Vertical);
  } else {
    // Returns the base's answer directly, so the Remember below is not reached for these names.
    return Control::SetAttribute(name, value);
  }
  // Only accepted attributes are remembered.
  Remember(name, value);
  return true;
}

QRect Slider::GetThumbRect() const {
  // The span is at least 1, so a range with min equal to max does not divide by zero.
  const int span = std::max(1, maximum() - minimum());
  const int track = std::max(0, width() - thumbSize_.width());
  // The product is taken in 64 bits against overflow; width 110, thumb 10, range 0..100 and value
  // 50 give track 100 and left 50.
  const int left = int(qint64(track) * (value() - minimum()) / span);
  return QRect(QPoint(left, (height() - thumbSize_.height()) / 2), thumbSize_);
}

// Inverse of GetThumbRect: width 110 and thumb 10 give half 5, x 55 gives 0 + 100 * 50 / 100 = 50,
// x of 105 or more gives the maximum and x of 5 or less the minimum.
int Slider::ValueFromX(int x) const {
  const int half = thumbSize_.width() / 2;
  if (x >= width() - half) return maximum();
  if (x <= half) return minimum();
  const int track = std::max(1, width() - thumbSize_.width());
  return minimum() + int(qint64(maximum() - minimum()) * (x - half) / track);
}

void Slider::DoPaint(QPaintEvent* event) {
  // Without a thumb image the painter is ended in its own scope before QSlider opens a painter of
  // its own on the same widget.
  if (!OwnDrawn()) {
    {
      QPainter painter(this);
      PaintBackground(painter);
      PaintExtra(painter);
    }
    QSlider::paintEvent(event);
    return;
  }
  QPainter painter(this);
  PaintBackground(painter);
  PaintExtra(painter);
  const QRect thumb = GetThumbRect();
  if (!fore_.empty()) {
    painter.save();
    // Clipping to the left of the thumb's centre shows the fore image only over the part already
    // passed.
    painter.setClipRect(QRect(0, 0, thumb.center().x(), height()));
    DrawImageSpec(painter, fore_, rect());
    painter.restore();
  }
  // The pushed image is used while dragging and the hot image while hovered; each falls back to
  // thumb_ when empty.
  const ImageSpec& state = dragging_ && !thumbPushed_.empty() ? thumbPushed_
                           : IsHot() && !thumbHot_.empty()    ? thumbHot_
                                                              : thumb_;
  DrawImageSpec(painter, state, thumb);
}

void Slider::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and sliders that do not track the mouse, keep QSlider's own handling.
  if (!TracksMouse() || event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  settingValue_ = true;
  // A press jumps the value to the clicked x without notifying; the notify comes on release.
  setValue(ValueFromX(event->position().toPoint().x()));
  settingValue_ = false;
  update();
}

void Slider::mouseMoveEvent(QMouseEvent* event) {
  // Moves matter only during a drag this control started.
  if (!TracksMouse() || !dragging_) {
    QSlider::mouseMoveEvent(event);
    return;
  }
  settingValue_ = true;
  setValue(ValueFromX(event->position().toPoint().x()));
  settingValue_ = false;
}

void Slider::mouseReleaseEvent(QMouseEvent* event) {
  if (!TracksMouse() || !dragging_) {
    QSlider::mouseReleaseEvent(event);
    return;
  }
  // The release sets the final value and then notifies once, whether or not the value changed.
  dragging_ = false;
  settingValue_ = true;
  setValue(ValueFromX(event->position().toPoint().x()));
  settingValue_ = false;
  update();
  SendNotify("valuechanged");
}

}  // namespace tavrin::ui
