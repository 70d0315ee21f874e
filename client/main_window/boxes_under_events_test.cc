// Events that a message box's own loop delivers while the box is up, through
// the real Qt boxes: a ring closes the message centre under each of its
// deletion confirmations, the login answer closes the sign-in window under its
// empty-field box. The box goes with its window, answered as Escape answers
// it; nothing that went with the window is used after it; the program goes on.
// And boxes that come with no action of the user: each is left up over the
// main window, and the ring that follows is answered at the first click. A
// question asked before the server ends the session is not left behind the
// main window shown again after the next sign-in.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <list>
#include <string>

#include "client/common/window_messages.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/main_window/bell_call.h"
#include "client/messages/message_storage_worker.h"
#include "client/messages/msg_center_dialog.h"
#include "client/sign_in/login_dialog.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "ui/list.h"
#include "ui/option.h"
#include "ui/window_input_test_support.h"

namespace tavrin {
namespace {
namespace boxes_under_events {  // the test files share one unit in the build

using namespace test_fixture;

constexpr int64_t kNow = 1700000000;
const char kDoorbell[] = "500";

// The box on top now, or null.
QMessageBox* BoxUp() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// Once a box is up: records its text, runs `event`, then plays the user who
// answers OK to whatever box is left once `gone` says its window went (the
// box stays when nothing takes it away). Stops after a few seconds.
class UnderTheBox {
 public:
  UnderTheBox(std::function<void()> event, std::function<bool()> gone)
      : event_(std::move(event)), gone_(std::move(gone)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }
  std::vector<std::string> texts;

 private:
  void Step() {
    if (++steps_ > 1000) return timer_.stop();
    QMessageBox* box = BoxUp();
    if (!eventSent_) {
      if (!box) return;
      texts.push_back(box->text().toStdString());
      eventSent_ = true;
      event_();
      return;
    }
    if (box && gone_()) box->defaultButton()->click();
  }
  std::function<void()> event_;
  std::function<bool()> gone_;
  QTimer timer_;
  bool eventSent_ = false;
  int steps_ = 0;
};

// Runs each step once the one before it ran and its own `ready` holds,
// polling from the event loop (any nested loop runs it too).
class Steps {
 public:
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  explicit Steps(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (done < steps_.size() && steps_[done].ready()) steps_[done++].act();
    });
    timer_.start();
  }
  size_t done = 0;

 private:
  std::vector<Step> steps_;
  QTimer timer_;
};

std::vector<QPointer<QMessageBox>> BoxesShown() {
  std::vector<QPointer<QMessageBox>> boxes;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) boxes.emplace_back(box);
  return boxes;
}

// ---- The message centre's confirmations with a ring under them ----

enum class Deletion { kOne, kDay, kTab };
struct CentreCase {
  const char* name;
  Deletion deletion;
  int src;
};

class CentreBoxUnderRingTest : public VelmoraDialogTest, public ::testing::WithParamInterface<CentreCase> {
 protected:
  void SetUp() override {
    VelmoraDialogTest::SetUp();
    openDatabase_ = true;
  }
  MsgCenterDialog* Centre() { return dynamic_cast<MsgCenterDialog*>(dialog_->messageCentre()); }
  int StoredRows(int src) {
    dialog_->WaitForStorage();
    MsgInfoRows rows;
    return DB::GetInstance()->GetMsgInfoPage(dialog_->settings().user.c_str(), src, 100, 0, rows);
  }
  void RingUnder() {
    DoorBellCallerInfo caller;
    caller.cid = kDoorbell;
    caller.time = static_cast<int32_t>(kNow + 100);
    fake_->Deliver([caller](QztCallback* cb) { cb->OnDoorBellCall(caller); });
  }
};

ui::Control* Named(ui::Control* row, const std::string& name) {
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

TEST_P(CentreBoxUnderRingTest, TheCentresCloseTakesTheBoxAsCancelAndTheRingIsAnswered) {
  const CentreCase& c = GetParam();
  fake_->devices = Devices({Device("100", 1, 1), Device(kDoorbell, 4, 1)});
  SignIn();
  const std::string user = dialog_->settings().user;
  std::list<MsgInfoRecord> stored;
  for (int k = 0; k < 3; ++k) {
    stored.push_back(testing::MakeMsg(user, kMsgSrcCamera, "100", kNow - 60 * k));
    stored.push_back(testing::MakeMsg(user, kMsgSrcDoorbell, kDoorbell, kNow - 60 * k));
  }
  ASSERT_EQ(DB::GetInstance()->InsertMsgInfoList(stored), 0);
  const int before = StoredRows(c.src);
  ASSERT_EQ(before, 3);

  dialog_->SendNotify(dialog_->FindControl("btnMsg"), "click");
  ASSERT_TRUE(PumpUntil([&] { return Centre() && Centre()->GetList(c.src)->GetCount() == 3; }));
  MsgCenterDialog* centre = Centre();
  if (c.src == kMsgSrcDoorbell) centre->GetOption(kMsgSrcDoorbell)->Selected(true);
  Settle();
  ui::List* list = centre->GetList(c.src);
  list->SelectItem(0, false, false);
  fake_->ClearCalls();

  ui::SetMessageBoxService(nullptr);  // the real boxes, with their own loop
  UnderTheBox under([&] { RingUnder(); }, [&] { return !centre->IsWindowAlive(); });
  switch (c.deletion) {
    case Deletion::kOne: {
      // The row's own Delete button, clicked as the user clicks it.
      ui::Control* del = Named(list->GetItemAt(0), c.src == kMsgSrcDoorbell ? "DelBellMsg" : "DelCamMsg");
      ASSERT_NE(del, nullptr);
      auto* button = qobject_cast<QAbstractButton*>(del->GetWidget());
      ASSERT_NE(button, nullptr);
      button->click();
      break;
    }
    case Deletion::kDay:
    case Deletion::kTab:
      // As the row menu sends it: posted to the centre, the list as sender.
      centre->SendNotify(list, c.deletion == Deletion::kDay ? "del_day" : "del_all", 0, 0, true);
      break;
  }
  ASSERT_TRUE(PumpUntil([&] { return !under.texts.empty() && !BoxUp() && !centre->IsWindowAlive(); }));
  ui::SetMessageBoxService(&boxes_);
  EXPECT_EQ(under.texts.size(), 1u);
  Settle();

  // Nothing deleted, nothing asked of the server.
  EXPECT_EQ(StoredRows(c.src), before);
  for (const std::string& call : fake_->Calls()) {
    EXPECT_EQ(call.rfind("Del", 0), std::string::npos) << call;
    EXPECT_EQ(call.rfind("Clear", 0), std::string::npos) << call;
  }
  // The popup takes the first click.
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  BellCall& bell = *dialog_->bellCall();
  fake_->ClearCalls();
  bell.SendNotify(bell.FindControl("btnAnswer"), "click");
  Settle();
  EXPECT_FALSE(bell.IsWindowAlive());
  const std::vector<std::string> calls = fake_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("ConnectCamera ") + kDoorbell + " live"), calls.end());
}

INSTANTIATE_TEST_SUITE_P(Confirmations, CentreBoxUnderRingTest,
                         ::testing::Values(CentreCase{"OneCameraRow", Deletion::kOne, kMsgSrcCamera},
                                           CentreCase{"OneDoorbellRow", Deletion::kOne, kMsgSrcDoorbell},
                                           CentreCase{"Day", Deletion::kDay, kMsgSrcCamera},
                                           CentreCase{"Tab", Deletion::kTab, kMsgSrcCamera}),
                         [](const ::testing::TestParamInfo<CentreCase>& info) { return info.param.name; });

// ---- The sign-in window's empty-field box with the login answer under it ----

struct SignInCase {
  const char* name;
  const char* emptied;  // the field the user empties while the sign-in waits
  int textId;
};

class SignInBoxUnderLoginAnswerTest : public VelmoraDialogTest, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInBoxUnderLoginAnswerTest, TheBoxGoesWithTheWindowAndTheMainWindowIsSignedIn) {
  const SignInCase& c = GetParam();
  fake_->answerLogin = false;  // a slow server: the answer comes later
  std::vector<std::string> texts;
  bool windowGone = false;
  CreateWith([&](LoginDialog& login) {
    TypeAndSignIn(login);
    ASSERT_TRUE(PumpUntil([&] { return fake_->Count("UserLogin") == 1; }));
    // The user empties a field; typing gives the button back.
    login.FindControl<ui::Edit>(c.emptied)->SetText("");
    login.SendNotify(login.FindControl(c.emptied), "textchanged");
    clock_.AdvanceMs(5000);
    ui::SetMessageBoxService(nullptr);
    const std::string session = fake_->sessionId;
    UnderTheBox under(
        [&] { fake_->Deliver([session](QztCallback* cb) { cb->OnLoginResult(0, session); }); },
        [&] { return !login.IsWindowAlive(); });
    // Return again in the sign-in window.
    QPointer<QWidget> host = login.GetHostWidget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(host, &press);
    windowGone = !login.IsWindowAlive();
    texts = under.texts;
    ui::SetMessageBoxService(&boxes_);
  });
  EXPECT_EQ(texts, std::vector<std::string>{ui::LoadString(c.textId)});
  EXPECT_TRUE(windowGone);
  EXPECT_EQ(BoxUp(), nullptr);
  EXPECT_TRUE(dialog_->loggedIn());
  EXPECT_TRUE(PumpUntil([&] { return TreeTexts().size() > 1; }));
}

INSTANTIATE_TEST_SUITE_P(EmptyFields, SignInBoxUnderLoginAnswerTest,
                         ::testing::Values(SignInCase{"Account", "editUser", 118},
                                           SignInCase{"Password", "editPasswd", 119}),
                         [](const ::testing::TestParamInfo<SignInCase>& info) { return info.param.name; });

// ---- Boxes nobody asked for, then a ring ----

enum class Unasked { kAnsweredElsewhere, kViewHungUp, kViewedDeviceOffline, kStoreBusy };
struct UnaskedCase {
  const char* name;
  Unasked event;
  int textId;
};

class UnaskedBoxThenRingTest : public VelmoraDialogTest, public ::testing::WithParamInterface<UnaskedCase> {
 protected:
  void SetUp() override {
    VelmoraDialogTest::SetUp();
    fake_->devices = Devices({Device("100", 1, 1), Device(kDoorbell, 4, 1)});
  }
  // The main window as the program runs it: application-modal, so a box
  // without an owner would be blocked by it.
  void ShowAsRun() {
    dialog_->GetHostWidget()->setWindowModality(Qt::ApplicationModal);
    dialog_->ShowWindow(true, true);
  }
  void WatchLive() {
    clock_.AdvanceMs(2000);
    DoubleClickItem("100");
    Settle();
    ASSERT_EQ(dialog_->liveCid(), "100");
  }
  void DeliverUnasked(Unasked event) {
    switch (event) {
      case Unasked::kAnsweredElsewhere:
        fake_->Deliver([](QztCallback* cb) { cb->OnOtherClientAnswerCall(); });
        break;
      case Unasked::kViewHungUp:
        fake_->Deliver([](QztCallback* cb) { cb->OnRecvDisconnect(PeerCode{"100", 11}); });
        break;
      case Unasked::kViewedDeviceOffline: {
        DeviceStatus offline;
        offline.cid = "100";
        offline.netType = 0;
        fake_->Deliver([offline](QztCallback* cb) { cb->OnUpdateDevStatus(offline); });
        fake_->Flush();
        testing::Pump();
        // As the stall watch posts it once the stream stops.
        dialog_->PostMessage(WM_NO_MEDIA, 0, 0);
        break;
      }
      case Unasked::kStoreBusy: {
        PushMessage message;
        message.cid = "100";
        message.time = static_cast<int32_t>(kNow);
        message.pushType = 1;
        message.msgType = 3;
        fake_->Deliver([message](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", {message}); });
        break;
      }
    }
  }
};

TEST_P(UnaskedBoxThenRingTest, TheBoxIsLeftUpOverTheMainWindowAndTheRingIsAnsweredAtTheFirstClick) {
  const UnaskedCase& c = GetParam();
  if (c.event == Unasked::kStoreBusy) {
    openDatabase_ = true;
    storeMessages_ = [](const std::list<MsgInfoRecord>&) { return MessageStorageWorker::kStoreBusy; };
    busyStoreWait_ = [](int) {};  // every try finds the store held
  }
  SignIn();
  ShowAsRun();
  if (c.event == Unasked::kViewHungUp || c.event == Unasked::kViewedDeviceOffline) WatchLive();
  ui::SetMessageBoxService(nullptr);
  // A box that blocks holds the ring: answer any such box late, noting it.
  testing::AnswerModalBoxesLate blocking;

  DeliverUnasked(c.event);
  const QString text = QString::fromStdString(ui::LoadString(c.textId));
  QPointer<QMessageBox> notice;
  Qt::WindowModality modality = Qt::ApplicationModal;
  const QWidget* owner = nullptr;
  bool followingStepsRan = false;
  std::string blockingThePopup;  // the modal window over it, if any
  bool noticeUpAtTheAnswer = false;
  int waited = 0;
  const std::string answered = std::string("ConnectCamera ") + kDoorbell + " live";
  // From the event loop, so that under a box that runs its own loop they
  // run there, as a ring under it would.
  Steps steps({
      {[&] {
         for (QWidget* window : QApplication::topLevelWidgets())
           if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible() && box->text() == text)
             notice = box;
         return !notice.isNull();
       },
       [&] {
         modality = notice->windowModality();
         owner = notice->parentWidget() ? notice->parentWidget()->window() : nullptr;
         // What follows the box ran as it showed.
         auto* play = dialog_->FindControl<ui::Option>("btnPlay");
         if (c.event == Unasked::kViewHungUp) followingStepsRan = !play->IsSelected();
         else if (c.event == Unasked::kViewedDeviceOffline) followingStepsRan = !play->IsEnabled();
         else followingStepsRan = true;
         clock_.AdvanceMs(2000);  // past the call's debounce of the view before
         DoorBellCallerInfo caller;
         caller.cid = kDoorbell;
         caller.time = static_cast<int32_t>(kNow + 100);
         fake_->Deliver([caller](QztCallback* cb) { cb->OnDoorBellCall(caller); });
       }},
      {[&] { return dialog_->bellCall()->IsWindowAlive() && dialog_->bellCall()->IsVisible(); },
       [&] {
         // The main window, modal, owns the popup and so does not block it.
         if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != dialog_->GetHostWidget()) {
           auto* box = qobject_cast<QMessageBox*>(modal);
           blockingThePopup = box ? box->text().toStdString() : modal->metaObject()->className();
         }
         fake_->ClearCalls();
         // Clicked as the user clicks it: through the window system, where
         // a modal box would swallow the click.
         BellCall& bell = *dialog_->bellCall();
         ui::testing::ClickInWindow(bell.FindControl("btnAnswer")->GetWidget());
       }},
      {[&] { return fake_->Count(answered) > 0 || ++waited > 100; },
       [&] { noticeUpAtTheAnswer = notice && notice->isVisible(); }},
  });
  ASSERT_TRUE(PumpUntil([&] { return steps.done == 3; }));
  Settle();
  EXPECT_EQ(modality, Qt::NonModal);
  EXPECT_EQ(owner, dialog_->GetHostWidget());
  EXPECT_TRUE(followingStepsRan);
  EXPECT_EQ(blockingThePopup, "");
  EXPECT_EQ(fake_->Count(answered), 1);
  EXPECT_FALSE(dialog_->bellCall()->IsWindowAlive());
  EXPECT_TRUE(noticeUpAtTheAnswer);

  ASSERT_FALSE(notice.isNull());  // still up: only the user's OK takes it away
  EXPECT_TRUE(notice->isVisible());
  notice->defaultButton()->click();
  EXPECT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return notice.isNull();
  }));
  blocking.Stop();
  ui::SetMessageBoxService(&boxes_);
  EXPECT_EQ(blocking.texts, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Events, UnaskedBoxThenRingTest,
    ::testing::Values(UnaskedCase{"AnsweredOnAnotherClient", Unasked::kAnsweredElsewhere, 344},
                      UnaskedCase{"LiveViewHungUpByTheDevice", Unasked::kViewHungUp, 117},
                      UnaskedCase{"ViewedDeviceWentOffline", Unasked::kViewedDeviceOffline, 105},
                      UnaskedCase{"StoreHeldByAnotherProgram", Unasked::kStoreBusy, 394}),
    [](const ::testing::TestParamInfo<UnaskedCase>& info) { return info.param.name; });

// ---- A question crossed by the server's log-out and a new sign-in ----

// Past `ms`, plays a user who answers OK to every box, closes the sign-in
// window and the main window, so a loop that would wait forever ends and
// the test fails instead of hanging.
class HangGuard {
 public:
  explicit HangGuard(VelmoraDialog& dialog, int ms) {
    QTimer::singleShot(ms, &timer_, [this] { timer_.start(100); });
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog] {
      fired = true;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box->defaultButton()->click();
      if (dialog.loginDialog()->IsWindowAlive()) return dialog.loginDialog()->Close(2);
      if (dialog.IsWindowAlive()) dialog.Close(1);
    });
  }
  bool fired = false;

 private:
  QTimer timer_;
};

struct CrossedCase {
  const char* name;
  int textId;              // the question the user was asked: 112 Sign out, 113 Close
  int leftAfter;           // the box still up once signed in again, 0 for none
};

class QuestionCrossedBySignOutTest : public VelmoraDialogTest, public ::testing::WithParamInterface<CrossedCase> {};

TEST_P(QuestionCrossedBySignOutTest, NoBoxIsLeftUnanswerableAndTheWindowsCloseEndsTheLoop) {
  const CrossedCase& c = GetParam();
  SignIn();
  ui::SetMessageBoxService(nullptr);
  const auto text = [](int id) { return QString::fromStdString(ui::LoadString(id)); };
  std::vector<QPointer<QMessageBox>> left;
  std::vector<std::string> leftTexts;
  std::vector<std::string> unanswerable;
  bool stillSignedIn = false;
  int ticks = 0;
  Steps steps({
      {[&] { return dialog_->IsVisible(); },
       [&] {
         if (c.textId == 112) dialog_->PostMessage(WM_CONFIRM_SIGNOUT, 0, 0);
         else dialog_->Close(1);
       }},
      // Under the question: the server ends the session (the password changed).
      {[&] { return BoxUp() && BoxUp()->text() == text(c.textId); },
       [&] { fake_->Deliver([](QztCallback* cb) { cb->OnLogoutByServer(14); }); }},
      {[&] { return BoxUp() && BoxUp()->text() == text(277); },
       [&] { ui::testing::ClickInWindow(BoxUp()->defaultButton()); }},
      {[&] { return dialog_->loginDialog()->IsWindowAlive() && dialog_->loginDialog()->IsVisible(); },
       [&] {
         clock_.AdvanceMs(2000);
         TypeAndSignIn(*dialog_->loginDialog());
       }},
      // Signed in again: whatever box is still up is answered as the user
      // answers it, OK by a click.
      {[&] { return dialog_->loggedIn() && !dialog_->loginDialog()->IsWindowAlive() && dialog_->IsVisible(); },
       [&] {
         left = BoxesShown();
         for (const QPointer<QMessageBox>& box : left) leftTexts.push_back(box->text().toStdString());
         if (!left.empty()) EXPECT_EQ(QApplication::activeModalWidget(), left.back().data()) << "in front, with the keys";
         for (const QPointer<QMessageBox>& box : left) ui::testing::ClickInWindow(box->defaultButton());
       }},
      {[&] { return ++ticks > 20; },
       [&] {
         for (const QPointer<QMessageBox>& box : left)
           if (box && box->isVisible()) unanswerable.push_back(box->text().toStdString());
         stillSignedIn = dialog_->IsWindowAlive() && dialog_->loggedIn() && !dialog_->loginDialog()->IsWindowAlive();
         if (dialog_->loginDialog()->IsWindowAlive()) dialog_->loginDialog()->Close(2);  // ends the program
         else if (dialog_->IsWindowAlive()) dialog_->Close(1);
       }},
      {[&] { return BoxUp() && BoxUp()->text() == text(113); },
       [&] { ui::testing::ClickInWindow(BoxUp()->defaultButton()); }},
  });
  HangGuard guard(*dialog_, 20000);
  dialog_->ShowModal();
  ui::SetMessageBoxService(&boxes_);

  EXPECT_FALSE(guard.fired) << "the loop did not end: " << steps.done << " steps done";
  EXPECT_GE(steps.done, 5u);
  EXPECT_EQ(leftTexts, c.leftAfter ? std::vector<std::string>{ui::LoadString(c.leftAfter)} : std::vector<std::string>{});
  EXPECT_EQ(unanswerable, std::vector<std::string>{});
  if (c.textId == 112) EXPECT_TRUE(stillSignedIn) << "signed out by the old question";
  EXPECT_FALSE(dialog_->IsWindowAlive());
  EXPECT_TRUE(BoxesShown().empty());
}

INSTANTIATE_TEST_SUITE_P(Questions, QuestionCrossedBySignOutTest,
                         ::testing::Values(CrossedCase{"SignOut", 112, 0}, CrossedCase{"Close", 113, 113}),
                         [](const ::testing::TestParamInfo<CrossedCase>& info) { return info.param.name; });

}  // namespace boxes_under_events
}  // namespace
}  // namespace tavrin
