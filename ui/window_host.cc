// Top-level widget of a skinned window.
#include "ui/window_host.h"

#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>

namespace tavrin::ui {

// An owned window is a dialog to the window system: only then does it carry
// the transient-for relation to its owner (WM_TRANSIENT_FOR on X11), which
// keeps it above the owner under a window manager.
WindowHost::WindowHost(Window* owner, QWidget* parent, bool popup)
    : QWidget(parent, (popup ? Qt::Popup : parent ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint),
      owner_(owner) {
  if (!popup) return;
  // The press that closes a popup only closes it (a second click on the
  // button that opened it does not open it again).
  setAttribute(Qt::WA_NoMouseReplay);
}

WindowHost::~WindowHost() { owner_->HostDestroyed(); }

void WindowHost::closeEvent(QCloseEvent* event) {
  // The system's close goes through the window's own close handling.
  event->ignore();
  // Qt closes popups as the program loses the focus, which a window
  // manager whose focus follows the pointer takes away as a popup appears
  // under the pointer: a popup stays until a click outside it.
  if (windowType() == Qt::Popup && QGuiApplication::applicationState() != Qt::ApplicationActive) return;
  owner_->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowHost::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow())
    owner_->FocusLost();
  QWidget::changeEvent(event);
}

void WindowHost::mousePressEvent(QMouseEvent* event) {
  if (windowType() == Qt::Popup && !rect().contains(event->position().toPoint())) {
    event->accept();
    owner_->ClickedOutside(event->globalPosition().toPoint());
    return;
  }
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
