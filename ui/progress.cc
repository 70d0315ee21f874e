// Progress bar control.
#include "ui/progress.h"

#include <algorithm>

namespace tavrin::ui {
namespace {

// On text that is not a number toInt yields 0, but the caller returns false before using it.
bool ToInt(const std::string& s, int* out) {
  bool ok = false;
  *out = QString::fromStdString(s).trimmed().toInt(&ok);
  return ok;
}

}  // namespace

Progress::Progress(QWidget* parent) : Skinned<QProgressBar>(parent) { setTextVisible(false); }

bool Progress::SetAttribute(const std::string& name, const std::string& value) {
  int n = 0;
  if (name == "min" || name == "max" || name == "value") {
    if (!ToInt(value, &n)) return false;
    // A bad number rejects the attribute before anything changes or is remembered.
    if (name == "min") setMinimum(n);
    else if (name == "max") setMaximum(n);
    else setValue(n);
  } else if (name == "foreimage") {
    fore_ = ParseImageSpec(QString::fromStdString(value));
  } else if (name == "forecolor") {
    auto color = ParseColor(QString::fromStdString(value));
    if (!color) return false;
    foreColor_ = *color;
  } else {
    return Control::SetAttribute(name, value);
  }
  // Only attributes handled here are remembered; the others are left to Control::SetAttribute.
  Remember(name, value);
  update();
  return true;
}

void Progress::DoPaint(QPaintEvent* event) {
  // With neither fore image nor fore colour, the base class paints the bar.
  if (fore_.empty() && !foreColor_.isValid()) {
    Skinned<QProgressBar>::DoPaint(event);
    return;
  }
  QPainter painter(this);
  PaintBackground(painter);
  const int span = std::max(1, maximum() - minimum());
  // span is at least 1, so min equal to max does not divide by zero; width 200, min 0, max 50,
  // value 20 fills 200*20/50 = 80 pixels.
  const int filled = width() * (std::clamp(value(), minimum(), maximum()) - minimum()) / span;
  const QRect part(0, 0, filled, height());
  if (foreColor_.isValid()) painter.fillRect(part, foreColor_);
  if (!fore_.empty()) {
    // The fore image is laid over the whole bar and clipped to the filled part, so it is uncovered
    // as the value grows rather than stretched.
    painter.setClipRect(part);
    DrawImageSpec(painter, fore_, rect());
  }
}

}  // namespace tavrin::ui
