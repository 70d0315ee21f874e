// The top-level Qt widget of a skinned window: frameless, it passes the
// system's close request, focus loss and caption dragging to its Window,
// and tells it when it is destroyed. A popup's is a Qt popup: no window
// manager places, frames or focuses it, and while it is open the pointer
// and the keys are the program's, so a press outside it, in our windows
// or another program's, reaches it.
#pragma once

#include <QRect>
#include <QWidget>

namespace tavrin::ui {

class Window;

class WindowHost : public QWidget {
 public:
  WindowHost(Window* owner, QWidget* parent, bool popup = false);
  ~WindowHost() override;

  Window* GetOwner() const { return owner_; }
  // Area (host coordinates) in which a press drags the window; empty = none.
  void SetCaptionArea(const QRect& area) { caption_ = area; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Window* owner_;
  QRect caption_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace tavrin::ui
