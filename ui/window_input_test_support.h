// Input as the window system hands it over: mouse and keys go to the
// top-level QWindow holding a widget, at the widget's place in it, so Qt's
// modal blocking, hit testing and focus apply as they do for a user. Sending
// straight to a widget skips all three.
#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace tavrin::ui::testing {

// The widget's point in its top-level window; `local` defaults to its centre.
inline QPoint PointInWindow(QWidget* widget, QPoint local = QPoint(-1, -1)) {
  if (local == QPoint(-1, -1)) local = widget->rect().center();
  return widget->mapTo(widget->window(), local);
}

inline QWindow* WindowOf(QWidget* widget) { return widget->window()->windowHandle(); }

inline void ClickInWindow(QWidget* widget, QPoint local = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(WindowOf(widget), button, {}, PointInWindow(widget, local));
}

inline void DoubleClickInWindow(QWidget* widget, QPoint local = QPoint(-1, -1)) {
  // Two presses and releases; Qt makes the double click of them.
  QTest::mouseDClick(WindowOf(widget), Qt::LeftButton, {}, PointInWindow(widget, local));
}

inline void MoveInWindow(QWidget* widget, QPoint local = QPoint(-1, -1)) {
  QTest::mouseMove(WindowOf(widget), PointInWindow(widget, local));
}

inline void KeyInWindow(QWidget* widget, Qt::Key key) { QTest::keyClick(WindowOf(widget), key); }

}  // namespace tavrin::ui::testing
