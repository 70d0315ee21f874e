// Top-level widget of a skinned window.
#include "ui/window_host.h"

#include "ui/window.h"

#include <QCloseEvent>
#include <QMouseEvent>

namespace tavrin::ui {

// An owned window is a dialog to the window system: only then does it carry
// the transient-for relation to its owner (WM_TRANSIENT_FOR on X11), which
// keeps it above the owner under a window manager.
WindowHost::WindowHost(Window* owner, QWidget* parent)
    : QWidget(parent, (parent ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint), owner_(owner) {}

WindowHost::~WindowHost() { owner_->HostDestroyed(); }

void WindowHost::closeEvent(QCloseEvent* event) {
  // The system's close goes through the window's own close handling.
  event->ignore();
  owner_->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowHost::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow())
    owner_->FocusLost();
  QWidget::changeEvent(event);
}

void WindowHost::mousePressEvent(QMouseEvent* event) {
  QRect area = caption_;
  if (area.right() <= area.left()) area.setRight(width() - 1);
  if (event->button() == Qt::LeftButton && !caption_.isNull() &&
      area.contains(event->position().toPoint())) {
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QWidget::mousePressEvent(event);
}

void WindowHost::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
  else QWidget::mouseMoveEvent(event);
}

void WindowHost::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace tavrin::ui
