// The small red dot a control paints over its top-right corner to say that
// something new waits behind it (ButtonEx, CamTabOption). Each control keeps
// its own size, place and shade of the dot.
#pragma once

#include <QColor>

class QWidget;

namespace tavrin {

struct RedDotLook {
  int size;       // diameter in pixels
  int fromRight;  // the dot's left edge, in pixels left of the widget's right edge
  int top;        // the dot's top edge, in pixels below the widget's top
  QColor color;
};

// Paints the dot onto `widget`; call from its paint handler, after the
// control itself is painted.
void PaintRedDot(QWidget& widget, const RedDotLook& look);

}  // namespace tavrin
