// Message boxes shown with QMessageBox.
#include "ui/qt_message_box_service.h"

#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/window.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace tavrin::ui {
namespace {
constexpr int kOkTextId = 355;
constexpr int kCancelTextId = 219;

// The window with the keys, then the windows that own it, outward, then the
// box's own parent: taken before the box runs, as a menu may be deleted
// while it does.
std::vector<QPointer<QWidget>> ActiveWindowAndOwners(QWidget* boxParent) {
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* window = WindowWithTheKeys(); window;
       window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
    windows.emplace_back(window);
  if (boxParent) windows.emplace_back(boxParent->window());
  return windows;
}
}  // namespace

int QtMessageBoxService::Show(const MessageBoxRequest& request) {
  const unsigned lang = request.langId ? request.langId : GetUILanguage();
  QWidget* parent = nullptr;
  if (Window* owner = FindWindow(request.owner)) parent = owner->GetHostWidget();
  // On the heap, watched: an event the box's own loop delivers (a ring, the
  // server's log-out, the login answer) may close the owner, which deletes
  // its child windows, this box among them.
  QPointer<QMessageBox> box = new QMessageBox(parent);
  box->setWindowTitle(QString::fromStdString(request.caption));
  box->setText(QString::fromStdString(request.text));
  if (request.flags & MB_ICONQUESTION) box->setIcon(QMessageBox::Question);
  QPushButton* ok = box->addButton(QString::fromStdString(LoadString(kOkTextId, lang)),
                                   QMessageBox::AcceptRole);
  QPushButton* cancel = nullptr;
  if ((request.flags & 0xF) == MB_OKCANCEL)
    cancel = box->addButton(QString::fromStdString(LoadString(kCancelTextId, lang)),
                            QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);
  if (request.leftUp) {
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    box->show();
    RaiseWithOwnedWindows(box);
    return IDOK;
  }
  // A box that goes with its owner is answered as Escape answers it.
  const int escapeAnswer = cancel ? IDCANCEL : IDOK;
  bool timedOut = false;
  if (request.timeoutMs > 0) {
    auto* timer = new QTimer(box);  // goes with the box
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, box, [&timedOut, box] {
      timedOut = true;
      box->done(0);
    });
    timer->start(request.timeoutMs);
  }
  // Without a window manager nothing hands the focus back as the box goes:
  // the keys would go to whatever window the pointer rests on (Escape
  // reaching the main window asks to end the program). The window that had
  // the focus before the box gets it again; when that was a menu, gone by
  // now, the window that owns the menu does.
  const std::vector<QPointer<QWidget>> before = ActiveWindowAndOwners(parent);
  bool withdrawn = false;
  if (request.topic) asked_.push_back({request.topic, box, &withdrawn});
  box->exec();
  std::erase_if(asked_, [&withdrawn](const Asked& asked) { return asked.withdrawn == &withdrawn; });
  for (const QPointer<QWidget>& window : before)
    if (window && window->isVisible()) {
      window->activateWindow();
      break;
    }
  if (!box || withdrawn) {
    delete box;
    return escapeAnswer;
  }
  const bool cancelled = cancel && box->clickedButton() == cancel;
  delete box;
  if (timedOut) return IDTIMEOUT;
  return cancelled ? IDCANCEL : IDOK;
}

void QtMessageBoxService::Withdraw(const void* topic) {
  // Its loop ends at once; the box's Show returns once the steps run inside
  // that loop (this one among them) are through.
  for (const Asked& asked : std::vector<Asked>(asked_))
    if (asked.topic == topic && asked.box) {
      *asked.withdrawn = true;
      asked.box->done(0);
    }
}

}  // namespace tavrin::ui
