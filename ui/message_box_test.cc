// Message boxes: routed through a replaceable service (also from worker
// threads), buttons in the box's language, the timed box closing itself, and
// a question taken back.
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

namespace tavrin::ui::testing {
namespace {

class RecordingService : public MessageBoxService {
 public:
  int Show(const MessageBoxRequest& request) override {
    requests.push_back(request);
    onUiThread.push_back(IsUiThread());
    return answer;
  }
  std::vector<MessageBoxRequest> requests;
  std::vector<bool> onUiThread;
  int answer = IDOK;
};

TEST(MessageBoxTest, BoxesGoThroughTheReplaceableService) {
  UseTestData();
  SampleWindow owner;  // a window exists, so workers can reach the UI thread
  ASSERT_NE(owner.Create(nullptr, "o"), 0u);
  RecordingService service;
  SetMessageBoxService(&service);
  service.answer = IDCANCEL;
  EXPECT_EQ(MessageBox(owner.GetHWND(), "Are you sure?", "Prompt", MB_OKCANCEL | MB_ICONQUESTION, kLangSpanish),
            IDCANCEL);
  service.answer = IDOK;
  int fromWorker = 0;
  std::thread worker([&] { fromWorker = MessageBoxTimeout(0, "Timeout", "Prompt", MB_OK, 0, 5000); });
  ASSERT_TRUE(PumpUntil([&] { return service.requests.size() == 2; }));
  worker.join();
  SetMessageBoxService(nullptr);
  EXPECT_EQ(fromWorker, IDOK);
  ASSERT_EQ(service.requests.size(), 2u);
  EXPECT_EQ(service.requests[0].owner, owner.GetHWND());
  EXPECT_EQ(service.requests[0].text, "Are you sure?");
  EXPECT_EQ(service.requests[0].caption, "Prompt");
  EXPECT_EQ(service.requests[0].flags, MB_OKCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(service.requests[0].langId, kLangSpanish);
  EXPECT_EQ(service.requests[1].timeoutMs, 5000);
  EXPECT_EQ(service.onUiThread, (std::vector<bool>{true, true}));
}

// The real boxes: the buttons speak the box's language; a timed box closes
// itself with IDTIMEOUT, an answered one returns the answer.
TEST(MessageBoxTest, QtBoxesSpeakTheLanguageAndTheTimedBoxClosesItself) {
  const struct {
    unsigned lang;
    const char* ok;
    const char* cancel;
  } languages[] = {{kLangEnglish, "OK", "Cancel"}, {kLangChinese, "确定", "取消"}, {kLangSpanish, "Aceptar", "Cancelar"}};
  for (const auto& l : languages) {
    QStringList texts;
    QTimer::singleShot(20, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons()) texts << b->text();
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      box->buttons().size() > 1 && box->buttons()[1]->text() == l.cancel ? box->buttons()[1]->click()
                                                                         : box->reject();
    });
    EXPECT_EQ(MessageBox(0, "Delete?", "Prompt", MB_OKCANCEL | MB_ICONQUESTION, l.lang), IDCANCEL) << l.ok;
    EXPECT_TRUE(texts.contains(QString::fromUtf8(l.ok))) << l.ok;
    EXPECT_TRUE(texts.contains(QString::fromUtf8(l.cancel))) << l.cancel;
  }

  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(MessageBoxTimeout(0, "No history video.", "Prompt", MB_OK, kLangEnglish, 100), IDTIMEOUT);
  EXPECT_GE(clock.elapsed(), 90);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  QTimer::singleShot(20, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->buttons()[0]->click();
  });
  EXPECT_EQ(MessageBoxTimeout(0, "Answered in time", "Prompt", MB_OK, kLangEnglish, 5000), IDOK);
}

// An event the box's own loop delivers may close the box's owner: the box
// goes with it, answered as Escape answers it, and the caller goes on. A box
// of a window that stays open is left to the user.
TEST(MessageBoxTest, ABoxGoesWithItsOwnerAnsweredAsEscape) {
  UseTestData();
  const struct {
    const char* name;
    UINT flags;
    int timeoutMs;
    bool ownerCloses;
    int answer;
  } cases[] = {
      {"OK box", MB_OK, 0, true, IDOK},
      {"OK/Cancel box", MB_OKCANCEL | MB_ICONQUESTION, 0, true, IDCANCEL},
      {"timed box", MB_OK, 60000, true, IDOK},
      {"another window closes", MB_OKCANCEL, 0, false, IDOK},
  };
  for (const auto& c : cases) {
    SampleWindow owner, other;
    ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
    ASSERT_NE(other.Create(nullptr, "other"), 0u);
    owner.ShowWindow();
    other.ShowWindow(true, false);
    bool closed = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (!closed) {
        (c.ownerCloses ? owner : other).Close(1);
        closed = true;
      } else if (!other.IsWindowAlive() && owner.IsWindowAlive()) {
        box->defaultButton()->click();  // the user answers the box left up
      }
    });
    poll.start();
    EXPECT_EQ(MessageBoxTimeout(owner.GetHWND(), "Delete?", "Prompt", c.flags, kLangEnglish, c.timeoutMs), c.answer)
        << c.name;
    poll.stop();
    EXPECT_EQ(owner.IsWindowAlive(), !c.ownerCloses) << c.name;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
  }
}

// A window whose handler's box outlives it: the default notification
// handling after the box touches neither the window nor the sender.
TEST(MessageBoxTest, NotifyAfterTheWindowWentUnderItsBoxTouchesNothing) {
  UseTestData();
  class AsksOnClick : public SampleWindow {
   public:
    void Notify(Notification& msg) override {
      if (msg.type == "click") {
        QTimer::singleShot(20, [this] { Close(1); });
        answer = MessageBox(GetHWND(), "Sure?", "Prompt", MB_OKCANCEL, kLangEnglish);
      }
      Window::Notify(msg);  // the sender went with the window
    }
    int answer = 0;
  } window;
  ASSERT_NE(window.Create(nullptr, "w"), 0u);
  window.ShowWindow();
  Control* closeButton = window.FindControl("closebtn");
  ASSERT_NE(closeButton, nullptr);
  window.SendNotify(closeButton, "click");
  EXPECT_FALSE(window.IsWindowAlive());
  EXPECT_EQ(window.answer, IDCANCEL);
  Pump();
}

// A question taken back goes at once, answered as Escape answers it, even
// with a box of its own loop still up over it; a box of another topic, and
// that box, are left to the user.
TEST(MessageBoxTest, AWithdrawnQuestionGoesAnsweredAsEscape) {
  const char signOut[] = "sign out";
  const char other[] = "other";
  for (const UINT flags : {UINT(MB_OKCANCEL | MB_ICONQUESTION), UINT(MB_OK)}) {
    QPointer<QMessageBox> asked;
    bool goneAtOnce = false;
    int inner = 0;
    QTimer::singleShot(20, [&] {
      asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      WithdrawBoxes(other);
      if (!asked || !asked->isVisible()) return;
      QTimer::singleShot(20, [&] {
        WithdrawBoxes(signOut);
        goneAtOnce = asked && !asked->isVisible();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->defaultButton()->click();
      });
      inner = AskWithdrawable(other, 0, "Under it", "Prompt", MB_OKCANCEL, kLangEnglish);
    });
    EXPECT_EQ(AskWithdrawable(signOut, 0, "Sign out?", "Prompt", flags, kLangEnglish),
              flags == MB_OK ? IDOK : IDCANCEL);
    EXPECT_TRUE(goneAtOnce);
    EXPECT_EQ(inner, IDOK);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  WithdrawBoxes(signOut);  // none up: nothing happens
}

}  // namespace
}  // namespace tavrin::ui::testing
