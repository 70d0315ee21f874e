// The user-interface thread's receiver of posted window messages and its
// key router: one object, created with the first window.
#pragma once

#include "ui/window_message.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tavrin::ui {

class MessageDispatcher : public QObject {
 public:
  // The dispatcher; created on first use, which must be on the UI thread.
  static MessageDispatcher* Instance();
  // The dispatcher if one exists (any thread; caller holds the registry lock).
  static MessageDispatcher* Existing();

  // Runs fn on the user-interface thread and waits for it.
  void RunBlocking(const std::function<void()>& fn);
  // Runs fn later on the user-interface thread.
  void RunLater(std::function<void()> fn);

 protected:
  void customEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MessageDispatcher();
  ~MessageDispatcher() override;
  struct KeySeen {
    const QEvent* event = nullptr;
    QEvent::Type type = QEvent::None;
    int key = 0;
    quint64 timestamp = 0;
    bool operator==(const KeySeen&) const = default;
  };
  KeySeen lastKey_;
  QPointer<QWidget> lastKeyReceiver_;  // may go away with its window
};

// Runs fn on the user-interface thread and waits for it; false (fn not run)
// when no window was ever created, so no dispatcher exists yet.
bool RunOnUiThreadBlocking(const std::function<void()>& fn);

}  // namespace tavrin::ui
