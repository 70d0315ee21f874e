// Drop shadow window: it follows its window through an event filter and
// paints rings that fade from the window's edge outwards. Where the screen
// does not blend translucent windows (X without a compositing manager) the
// rings would be opaque black, so the window gets a one-pixel plain border
// instead: an opaque frame shaped by a mask, so nothing else is covered.
#include "ui/window_shadow.h"

#include "ui/compositing.h"
#include "ui/window.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>

namespace tavrin::ui {
namespace {

Qt::WindowFlags ShadowFlags(const QWidget* target) {
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
  // A popup's shadow is no more the window manager's than the popup is.
  if (target->windowType() == Qt::Popup) flags |= Qt::X11BypassWindowManagerHint;
  return flags;
}

class ShadowWidget : public QWidget {
 public:
  ShadowWidget(QWidget* target, WindowShadow* owner, bool plain)
      : QWidget(target, ShadowFlags(target)),
        target_(target),
        owner_(owner),
        plain_(plain) {
    if (!plain_) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    target->installEventFilter(this);
  }

  void Follow() {
    const int size = Width();
    if (size <= 0 || !target_->isVisible() || target_->isMinimized()) {
      hide();
      return;
    }
    setGeometry(target_->frameGeometry().adjusted(-size, -size, size, size).translated(offset_));
    if (plain_) setMask(QRegion(rect()) - QRegion(rect().adjusted(size, size, -size, -size)));
    show();
    update();
  }
  void SetOffset(QPoint offset) { offset_ = offset; }
  int Width() const { return plain_ ? std::min(owner_->GetSize(), 1) : owner_->GetSize(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        Follow();
        break;
      default:
        break;
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (plain_) {
      painter.fillRect(rect(), QColor(0x9A, 0xA3, 0xAD));
      return;
    }
    const int size = owner_->GetSize();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    // Rings from the outside in, darker towards the window; the window's own
    // area stays clear.
    for (int i = 0; i < size; ++i) {
      const int alpha = owner_->GetDarkness() * (i + 1) / (size * 2);
      QPainterPath ring;
      ring.addRoundedRect(QRectF(rect()).adjusted(i, i, -i, -i), size - i, size - i);
      ring.addRect(QRectF(rect()).adjusted(size, size, -size, -size));
      ring.setFillRule(Qt::OddEvenFill);
      painter.fillPath(ring, QColor(0, 0, 0, std::clamp(alpha, 0, 255)));
    }
  }

 private:
  QWidget* target_;
  WindowShadow* owner_;
  bool plain_;
  QPoint offset_;
};

}  // namespace

WindowShadow::~WindowShadow() { delete shadow_.data(); }

bool WindowShadow::Create(Window* window) {
  QWidget* host = window ? window->GetHostWidget() : nullptr;
  if (!host) return false;
  delete shadow_.data();
  shadow_ = new ShadowWidget(host, this, !ScreenIsComposited());
  Update();
  return true;
}

void WindowShadow::SetSize(int size) {
  size_ = std::max(0, size);
  Update();
}

void WindowShadow::SetDarkness(int darkness) {
  darkness_ = std::clamp(darkness, 0, 255);
  Update();
}

void WindowShadow::SetPosition(int x, int y) {
  offset_ = QPoint(x, y);
  Update();
}

void WindowShadow::Update() {
  if (auto* widget = static_cast<ShadowWidget*>(shadow_.data())) {
    widget->SetOffset(offset_);
    widget->Follow();
  }
}

}  // namespace tavrin::ui
