// Helpers for the tests of the program's windows: a message-box service that
// records every box and answers from a script, event pumping, and a fake
// owner for the sign-in window.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/message_box.h"

namespace tavrin::testing {

class RecordingBoxes : public ui::MessageBoxService {
 public:
  RecordingBoxes() { ui::SetMessageBoxService(this); }
  ~RecordingBoxes() override { ui::SetMessageBoxService(nullptr); }

  int Show(const ui::MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lock(lock_);
    shown_.push_back(request);
    if (answers_.empty()) return ui::IDOK;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Answer(int answer) {
    std::lock_guard<std::mutex> lock(lock_);
    answers_.push_back(answer);
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> texts;
    for (const auto& box : shown_) texts.push_back(box.text);
    return texts;
  }
  std::vector<ui::MessageBoxRequest> Shown() const {
    std::lock_guard<std::mutex> lock(lock_);
    return shown_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    shown_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<ui::MessageBoxRequest> shown_;
  std::deque<int> answers_;
};

// Runs the event loop until pred holds or timeoutMs passes (a hang guard,
// long enough for a loaded machine); returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}

// Keeps the UI running for `ms` of real time (for what runs in real time on
// the other side: a call's sound, a debounce).
inline void PumpFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  PumpUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

inline void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Plays a user who comes back late: every `ms`, a modal box that is up is
// noted (`texts`) and answered OK. A box that blocks what comes after it
// (a start, a ring) is found this way instead of holding the test.
class AnswerModalBoxesLate {
 public:
  explicit AnswerModalBoxesLate(int ms = 1500) {
    timer_.setInterval(ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->text().toStdString());
        box->defaultButton()->click();
      }
    });
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

}  // namespace tavrin::testing
