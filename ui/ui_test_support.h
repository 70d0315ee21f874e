// Helpers shared by the toolkit tests: the sample window over testdata's
// Sample.xml with a custom control, a record of what the window saw, and
// event pumping.
#pragma once

#include "ui/skinned.h"
#include "ui/resource_folder.h"
#include "ui/window.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

namespace tavrin::ui::testing {

inline void UseTestData() { SetResourceFolder(TAVRIN_UI_TESTDATA); }

// Runs the event loop until pred holds or timeoutMs passes; returns pred().
// The default is a hang guard, long enough for a loaded machine: wait for
// what proves the event happened, never for a time to pass.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}
inline void Pump(int ms = 0) {
  QElapsedTimer clock;
  clock.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (clock.elapsed() < ms);
}

// A client-style control made through the window's control hook.
class RedDot : public Skinned<QWidget> {
 public:
  std::string GetClass() const override { return "RedDot"; }
  int paints = 0;

 protected:
  void DoPaint(QPaintEvent*) override {
    ++paints;
    QPainter painter(this);
    Canvas canvas(painter);
    canvas.FillEllipse(rect().adjusted(2, 2, -2, -2), QColor(220, 40, 40));
    canvas.DrawEllipse(rect().adjusted(1, 1, -1, -1), QColor(120, 0, 0));
    canvas.DrawText(rect(), "3", Qt::white, Qt::AlignCenter);
  }
};

class SampleWindow : public Window {
 public:
  std::string GetWindowClassName() const override { return "SampleWindow"; }
  std::string GetSkinFile() const override { return skinFile; }
  void InitWindow() override { ++initCount; }
  Control* CreateControl(const std::string& className) override {
    if (className == "RedDot") return new RedDot;
    return nullptr;
  }
  void Notify(Notification& msg) override {
    events.push_back(msg.type + ":" + (msg.sender ? msg.sender->GetName() : std::string("-")));
    lastNotification = msg;
    Window::Notify(msg);
  }
  LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
    messages.push_back({msg, w, l});
    if (onMessage) onMessage(msg, w, l, handled);
    return 0;
  }
  bool ResponseDefaultKeyEvent(WPARAM key) override {
    if (keepOnEscape && key == VK_ESCAPE) return true;
    return Window::ResponseDefaultKeyEvent(key);
  }
  void OnClose(int result, bool& handled) override {
    closeRequests.push_back(result);
    handled = vetoClose;
  }
  void OnDestroy() override {
    destroyedWithControls = FindControl("btnOk") != nullptr;
    if (onDestroy) onDestroy();
  }
  void OnFinalMessage() override {
    if (onFinal) onFinal();
  }

  struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::string skinFile = "Sample.xml";
  int initCount = 0;
  std::vector<std::string> events;
  Notification lastNotification;
  std::vector<Message> messages;
  std::function<void(UINT, WPARAM, LPARAM, bool&)> onMessage;
  std::vector<int> closeRequests;
  bool vetoClose = false;
  bool keepOnEscape = false;
  bool destroyedWithControls = false;
  std::function<void()> onDestroy;
  std::function<void()> onFinal;
};

}  // namespace tavrin::ui::testing
