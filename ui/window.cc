// Window base: skin building, message dispatch, close and destroy order,
// modal runs and timers.
#include "ui/window.h"

#include "base/qzt_log.h"
#include "ui/container.h"
#include "ui/image_cache.h"
#include "ui/message_dispatcher.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/skin_image_names.h"
#include "ui/skin_loader.h"
#include "ui/window_host.h"

#include <QApplication>
#include <QPointer>
#include <QDir>
#include <QEventLoop>
#include <QPainterPath>
#include <QRegion>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrin::ui {
namespace {

// The owner a closing window last handed the keys to (user-interface thread).
QPointer<QWidget>& HandedKeysTo() {
  static QPointer<QWidget> owner;
  return owner;
}

}  // namespace

QWidget* WindowWithTheKeys() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  QWidget* handed = HandedKeysTo();
  return handed && handed->isVisible() ? handed : nullptr;
}

Window::Window() : alive_(std::make_shared<bool>(true)) {}

Window::~Window() {
  *alive_ = false;
  if (host_) {
    // Destroyed with its window still open: no virtual hooks from here.
    inDestructor_ = true;
    delete host_;
  }
}

Control* Window::CreateControl(const std::string&) { return nullptr; }

QString Window::SkinPath(const std::string& file) const {
  QString folder = QString::fromStdString(GetSkinFolder());
  QString name = QString::fromStdString(file);
  return ResolveResourcePath(folder.isEmpty() ? name : folder + "/" + name);
}

void Window::PrefetchImages(const std::vector<std::string>& skinFiles, const std::vector<std::string>& images) const {
  std::vector<QString> paths;
  for (const std::string& skin : skinFiles)
    for (QString& image : ImagesNamedInSkin(SkinPath(skin))) paths.push_back(std::move(image));
  for (const std::string& image : images) paths.push_back(QString::fromStdString(image));
  ImageCache::Instance().Prefetch(paths);
}

WindowHandle Window::Create(Window* parent, const std::string& title) {
  if (host_) return handle_;
  const QString path = SkinPath(GetSkinFile());
  SkinLoader loader(this);
  QString error;
  Control* root = loader.Load(path, nullptr, &error);
  if (!root) {
    QZT_LOG(1) << "ui: " << GetWindowClassName() << " " << error.toStdString();
    return 0;
  }
  QWidget* rootWidget = root->GetWidget();
  QWidget* parentWidget = parent ? parent->GetHostWidget() : nullptr;
  host_ = new WindowHost(this, parentWidget, popup_);
  host_->setObjectName(QString::fromStdString(GetWindowClassName()));
  host_->setWindowTitle(QString::fromStdString(title));
  host_->setFont(rootWidget->font());
  const QSize size = rootWidget->size();
  auto* layout = new QVBoxLayout(host_);
  const int frame = framed_ ? 1 : 0;  // the host's own ground shows as the border
  layout->setContentsMargins(frame, frame, frame, frame);
  if (framed_) {
    QPalette palette = host_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kFrameArgb));
    host_->setPalette(palette);
    host_->setAutoFillBackground(true);
  }
  rootWidget->setParent(host_);
  layout->addWidget(rootWidget);
  host_->resize(size + QSize(2 * frame, 2 * frame));
  if (auto caption = ParseFour(QString::fromStdString(root->GetAttribute("caption"))))
    host_->SetCaptionArea(QRect(QPoint((*caption)[0], (*caption)[1]),
                                QPoint((*caption)[2] - 1, (*caption)[3] - 1)));
  root_ = root;
  handle_ = RegisterWindow(this);
  InitWindow();
  return handle_;
}

QWidget* Window::GetHostWidget() const { return host_; }

void Window::ShowWindow(bool show, bool takeFocus) {
  if (!host_) return;
  if (!show) {
    host_->hide();
    return;
  }
  host_->show();
  // A popup takes the keys by being open; activating it would hand the
  // focus away from its owner.
  if (takeFocus && !popup_) {
    RaiseWithOwnedWindows(host_);
    host_->activateWindow();
  }
}

void RaiseWithOwnedWindows(QWidget* window) {
  if (!window) return;
  window->raise();
  // Without a window manager nothing else keeps owned windows above their
  // owner: raise each shown one (and what it owns) over it again.
  // Windows that take no input (a window's shadow) are its decoration and
  // keep their place.
  for (QWidget* other : QApplication::topLevelWidgets()) {
    QWidget* owner = other->parentWidget() ? other->parentWidget()->window() : nullptr;
    if (other != window && owner == window && other->isVisible() &&
        !other->windowFlags().testFlag(Qt::WindowTransparentForInput))
      RaiseWithOwnedWindows(other);
  }
}

bool Window::IsVisible() const { return host_ && host_->isVisible(); }

int Window::ShowModal() {
  if (!host_) return -1;
  QEventLoop loop;
  modalLoop_ = &loop;
  std::shared_ptr<bool> alive = alive_;
  host_->setWindowModality(Qt::ApplicationModal);
  ShowWindow(true, true);
  const int result = loop.exec();
  // The window may have deleted itself in OnFinalMessage by now.
  if (*alive && modalLoop_ == &loop) modalLoop_ = nullptr;
  return result;
}

void Window::ShowAgainUnderBoxesUp() {
  if (!host_) return;
  // Shown modal again, it would block every box shown before it, none of
  // which could then be answered, nor the loops they run ended.
  host_->setWindowModality(Qt::NonModal);
  ShowWindow(true, true);
  if (QWidget* box = QApplication::activeModalWidget(); box && box != host_) {
    RaiseWithOwnedWindows(box);
    box->activateWindow();
  }
}

void Window::Close(int result) { PostMessage(WM_CLOSE, WPARAM(result), 0); }

void Window::Destroy(int result) {
  closeResult_ = result;
  // An owned window going with the focus hands it to its owner, as a window
  // manager would; without one the keys would go where the pointer rests.
  QWidget* owner = host_ && host_->parentWidget() ? host_->parentWidget()->window() : nullptr;
  if (owner && host_->isActiveWindow() && owner->isVisible()) {
    owner->activateWindow();
    HandedKeysTo() = owner;  // active before the window system confirms it
  }
  delete host_;  // HostDestroyed runs the rest; `this` may be gone after it
}

void Window::HostDestroyed() {
  UnregisterWindow(handle_.exchange(0));
  timers_.clear();
  QEventLoop* loop = modalLoop_;
  modalLoop_ = nullptr;
  const int result = closeResult_;
  if (!inDestructor_) OnDestroy();
  host_ = nullptr;
  root_ = nullptr;
  if (loop) loop->exit(result);
  if (!inDestructor_) OnFinalMessage();
}

void Window::CenterWindow() {
  if (!host_) return;
  QRect frame = host_->frameGeometry();
  QRect over;
  if (QWidget* parent = host_->parentWidget(); parent && parent->isVisible())
    over = parent->frameGeometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    over = screen->availableGeometry();
  if (!over.isValid()) return;
  frame.moveCenter(over.center());
  // Never off the screen: a window taller or wider than the work area (a
  // scaled display) keeps its top-left corner, and so its caption, on it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
  }
  host_->move(frame.topLeft());
}

void Window::FixSize() {
  if (host_) host_->setFixedSize(host_->size());
}

void Window::MoveWindow(int x, int y, bool keepInWorkArea) {
  if (!host_) return;
  if (keepInWorkArea) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      const QSize size = host_->frameGeometry().size();
      if (y + size.height() > area.bottom() + 1)
        y = size.height() > area.height() ? area.top() : area.bottom() + 1 - size.height();
      if (x + size.width() > area.right() + 1)
        x = size.width() > area.width() ? area.left() : area.right() + 1 - size.width();
      x = std::max(x, area.left());
      y = std::max(y, area.top());
    }
  }
  host_->move(x, y);
}

void Window::ResizeWindow(int width, int height) {
  if (host_) host_->resize(width, height);
}

void Window::SetRoundCorner(int width, int height) {
  if (!host_ || width <= 0 || height <= 0) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(host_->rect()), width, height);
  host_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QRect Window::GetWindowRect() const { return host_ ? host_->frameGeometry() : QRect(); }

QPoint Window::ClientToScreen(QPoint point) const {
  return host_ ? host_->mapToGlobal(point) : point;
}

void Window::SetWindowTitle(const std::string& title) {
  if (host_) host_->setWindowTitle(QString::fromStdString(title));
}

Control* Window::FindControl(const std::string& name) const {
  if (!root_) return nullptr;
  const QString qname = QString::fromStdString(name);
  QWidget* rootWidget = root_->GetWidget();
  if (rootWidget->objectName() == qname) return root_;
  // Skin order, depth first: the first control of that name.
  for (QWidget* widget : rootWidget->findChildren<QWidget*>(qname)) {
    if (Control* control = Control::FromWidget(widget)) return control;
  }
  return nullptr;
}

Control* Window::BuildControl(const std::string& file) {
  SkinLoader loader(this);
  QString error;
  Control* control = loader.Load(SkinPath(file), nullptr, &error);
  if (!control) QZT_LOG(1) << "ui: " << GetWindowClassName() << " " << error.toStdString();
  return control;
}

void Window::Notify(Notification& msg) {
  // Closed under the handler (an event a message box's loop delivered): the
  // controls, the sender among them, went with the window.
  if (!host_) return;
  if (msg.type != "click" || !msg.sender) return;
  const std::string name = msg.sender->GetName();
  if (name == "closebtn") Close(IDCANCEL);
  else if (name == "minbtn") PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == "maxbtn") PostMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == "restorebtn") PostMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

void Window::SendNotify(Notification& msg, bool async) {
  if (!host_) return;
  if (!async) {
    Notify(msg);
    return;
  }
  QPointer<QWidget> sender = msg.sender ? msg.sender->GetWidget() : nullptr;
  const bool hadSender = msg.sender != nullptr;
  Notification copy = msg;
  QMetaObject::invokeMethod(
      host_,
      [this, sender, hadSender, copy]() mutable {
        if (hadSender && !sender) return;  // the control went away meanwhile
        Notify(copy);
      },
      Qt::QueuedConnection);
}

void Window::SendNotify(Control* sender, const std::string& type, WPARAM wParam, LPARAM lParam,
                        bool async) {
  Notification msg{type, sender, {}, wParam, lParam};
  SendNotify(msg, async);
}

LRESULT Window::HandleCustomMessage(UINT, WPARAM, LPARAM, bool&) { return 0; }
LRESULT Window::MessageHandler(UINT, WPARAM, LPARAM, bool&) { return 0; }

bool Window::ResponseDefaultKeyEvent(WPARAM key) {
  if (key == VK_ESCAPE) {
    Close(IDCANCEL);
    return true;
  }
  return false;
}

void Window::OnClose(int, bool&) {}

void Window::OnSysCommand(WPARAM command, bool& handled) {
  if (handled || !host_) return;
  handled = true;
  switch (command) {
    case SC_CLOSE: Close(IDCANCEL); break;
    case SC_MINIMIZE: host_->showMinimized(); break;
    case SC_MAXIMIZE: host_->showMaximized(); break;
    case SC_RESTORE: host_->showNormal(); break;
    default: handled = false;
  }
}

LRESULT Window::DispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handledOut) {
  bool handled = false;
  LRESULT result = MessageHandler(msg, wParam, lParam, handled);
  if (!handled && host_) {
    if (msg == WM_CLOSE) {
      OnClose(int(wParam), handled);
      if (!handled) {
        handled = true;
        Destroy(int(wParam));  // nothing of `this` may be used after this
        if (handledOut) *handledOut = true;
        return 0;
      }
    } else if (msg == WM_SYSCOMMAND) {
      OnSysCommand(wParam, handled);
    } else {
      result = HandleCustomMessage(msg, wParam, lParam, handled);
      if (!handled && msg == WM_KILLFOCUS && closeOnFocusLoss_) {
        handled = true;
        Close(IDCANCEL);
      }
    }
  }
  if (handledOut) *handledOut = handled;
  return result;
}

bool Window::RouteKey(UINT msg, WPARAM key, LPARAM lParam, bool* consumed) {
  bool handled = false;
  std::shared_ptr<bool> alive = alive_;
  DispatchMessage(msg, key, lParam, &handled);
  if (!*alive) {
    *consumed = true;
    return true;
  }
  if (!handled && msg == WM_KEYDOWN && (key == VK_RETURN || key == VK_ESCAPE) && host_)
    handled = ResponseDefaultKeyEvent(key);
  *consumed = handled;
  return handled;
}

void Window::FocusLost() {
  // A popup has the pointer and the keys while it is open: the focus
  // moving does not end it, a press outside it does (ClickedOutside).
  if (!host_ || popup_) return;
  QWidget* active = QApplication::activeWindow();
  auto* other = dynamic_cast<WindowHost*>(active);
  WPARAM to = other && other->GetOwner() ? WPARAM(other->GetOwner()->GetHWND()) : 0;
  PostMessage(WM_KILLFOCUS, to, 0);
}

void Window::ClickedOutside(QPoint global) {
  if (!host_) return;
  QWidget* under = QApplication::widgetAt(global);
  auto* other = under ? dynamic_cast<WindowHost*>(under->window()) : nullptr;
  PostMessage(WM_KILLFOCUS, other ? WPARAM(other->GetOwner()->GetHWND()) : 0, 0);
}

bool Window::SetTimer(UINT_PTR id, unsigned milliseconds) {
  if (!host_) return false;
  KillTimer(id);
  // Owned by the host, so timers end with the window.
  auto* timer = new QTimer(host_);
  timer->setInterval(int(std::min<unsigned>(milliseconds, 0x7FFFFFFF)));
  QObject::connect(timer, &QTimer::timeout, host_, [this, id] { DispatchMessage(WM_TIMER, id, 0); });
  timer->start();
  timers_[id] = timer;
  return true;
}

bool Window::KillTimer(UINT_PTR id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // The timer may be the one whose tick is being handled right now.
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
  return true;
}

bool Window::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam, PayloadRelease release) {
  return ui::PostMessage(handle_.load(), msg, wParam, lParam, release);
}

bool Window::PostMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam,
                         PayloadRelease release) {
  return ui::PostMessage(target, msg, wParam, lParam, release);
}

LRESULT Window::SendMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ui::SendMessage(target, msg, wParam, lParam);
}

bool Window::SetTimer(WindowHandle target, UINT_PTR id, unsigned milliseconds) {
  return ui::SetTimer(target, id, milliseconds);
}

bool Window::KillTimer(WindowHandle target, UINT_PTR id) { return ui::KillTimer(target, id); }

LRESULT Window::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!host_) return 0;
  return DispatchMessage(msg, wParam, lParam);
}

}  // namespace tavrin::ui
