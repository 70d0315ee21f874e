// Owned windows on an X server without a window manager, as the user meets
// them: the doorbell popup carries the main window as its transient-for
// owner and stays stacked above it through a second ring, where a click
// made by the server still answers it; a message box given an owner carries
// it too; Escape closes the picture viewer, and after the viewer's "saved"
// box it reaches the viewer again, not the main window; the menu stays open
// while another program moves the focus as a window manager whose focus
// follows the pointer does, and a click outside it, in our window or
// another program's, closes it. Stacking and the owner relation are read
// back from the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QImage>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>
#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "client/main_window/bell_call.h"
#include "client/messages/message_folder.h"
#include "client/messages/photo_view_dlg.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "tests/client_journey/xtest_input.h"
#include "tests/owned_windows/x_other_program.h"
#include "tests/owned_windows/x_stacking.h"
#include "tests/support/xvfb_application.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/qt_message_box_service.h"
#include "ui/string_table.h"
#include "ui/window_host.h"

namespace tavrin {
namespace {

using XEnvironment = testing::XvfbApplication;
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

using test_fixture::Device;
using test_fixture::Devices;
using testing::PumpUntil;

bool Exposed(ui::Window& window) {
  QWidget* host = window.GetHostWidget();
  return host && host->windowHandle() && host->windowHandle()->isExposed();
}

unsigned long XId(ui::Window& window) { return static_cast<unsigned long>(window.GetHostWidget()->winId()); }

QMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->windowHandle() &&
                                                         box->windowHandle()->isExposed())
      return box;
  return nullptr;
}

class OwnedWindowsTest : public test_fixture::VelmoraDialogTest {
 protected:
  void SetUp() override {
    if (!XEnvironment::up()) GTEST_SKIP() << "no Xvfb";
    VelmoraDialogTest::SetUp();
    ASSERT_TRUE(input_.ok());
    ASSERT_TRUE(server_.ok());
  }
  void ShowMainWindow() {
    dialog_->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return Exposed(*dialog_); }));
  }

  // The pointer on the main window beside `other`: a key must reach the
  // window with the focus, wherever the pointer rests.
  void PointAtTheMainWindow(ui::Window& other) {
    const QRect main = dialog_->GetHostWidget()->frameGeometry();
    const QRect covered = other.GetHostWidget()->frameGeometry();
    QPoint at = main.topLeft() + QPoint(4, main.height() / 2);
    ASSERT_FALSE(covered.contains(at));
    input_.MoveTo(at);
  }

  testing::XTestInput input_{XEnvironment::display()};
  testing::XStacking server_{XEnvironment::display()};
};

TEST_F(OwnedWindowsTest, ASecondRingKeepsThePopupInFrontWhereAClickAnswersIt) {
  fake_->devices = Devices({Device("100", 1, 1), Device("D1", 4, 1)});
  SignIn();
  ShowMainWindow();
  Ring("D1");
  BellCall& bell = *dialog_->bellCall();
  ASSERT_TRUE(PumpUntil([&] { return bell.IsWindowAlive() && Exposed(bell); }));
  EXPECT_EQ(server_.TransientFor(XId(bell)), XId(*dialog_));
  ASSERT_TRUE(PumpUntil([&] { return server_.IsAbove(XId(bell), XId(*dialog_)); }));

  Ring("D1");  // real doorbells ring twice
  ASSERT_TRUE(Logged("Update call time."));
  ASSERT_TRUE(bell.IsWindowAlive());
  // The main window was raised for the ring; the popup must be over it again.
  EXPECT_TRUE(PumpUntil([&] { return server_.IsAbove(XId(bell), XId(*dialog_)); }, 30000));

  // Where the popup's refuse button shows, the server hands the click to
  // the window on top.
  input_.Click(bell.FindControl("btnCancel")->GetWidget());
  EXPECT_TRUE(PumpUntil([&] { return !bell.IsWindowAlive(); }, 30000));
  EXPECT_TRUE(dialog_->IsWindowAlive());
}

// The visible window of a class, or null.
ui::Window* ShownWindow(const char* className) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->objectName() == className)
      if (auto* host = dynamic_cast<ui::WindowHost*>(widget)) return host->GetOwner();
  return nullptr;
}

// The focus moved without a click, as a window manager whose focus follows
// the pointer moves it: to the main window, then to the pointer's root (set
// when the pointer rests on a window the manager does not manage, a popup
// appearing under it), which takes the focus from the program. The menu
// stays through both; a click outside it closes it, in our window as in
// another program's, and opens nothing.
TEST_F(OwnedWindowsTest, TheMenuStaysAsTheFocusMovesAndAClickOutsideItClosesIt) {
  SignIn();
  ShowMainWindow();
  testing::XOtherProgram other(XEnvironment::display());
  ASSERT_TRUE(other.ok());
  auto openMenu = [&]() -> ui::Window* {
    input_.Click(dialog_->FindControl("btnMenu")->GetWidget());
    return PumpUntil([] { return ShownWindow("ResMenu") && Exposed(*ShownWindow("ResMenu")); }, 30000)
               ? ShownWindow("ResMenu")
               : nullptr;
  };
  ui::Window* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  const ui::WindowHandle handle = menu->GetHWND();
  other.FocusWindow(XId(*dialog_));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(ui::IsWindow(handle)) << "the focus handed to the main window closed the menu";
  other.FocusPointerRoot();
  EXPECT_TRUE(PumpUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 30000));
  testing::Pump();
  EXPECT_TRUE(ui::IsWindow(handle)) << "the focus leaving the program closed the menu";

  input_.Click(dialog_->FindControl("treeScene")->GetWidget());
  EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }, 30000)) << "a click in the main window left it";

  const QRect main = dialog_->GetHostWidget()->frameGeometry();
  const QRect beside(main.right() + 20, main.top(), 80, 80);
  ASSERT_TRUE(other.MapWindow(beside));
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  const ui::WindowHandle again = menu->GetHWND();
  input_.MoveTo(beside.center());
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(ui::IsWindow(again)) << "the pointer leaving the menu closed it";
  input_.ClickAt(beside.center());
  EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(again); }, 30000)) << "a click in another program left it";
  testing::Pump();
  for (const char* opened : {"SettingDialog", "FeedbackDialog", "UpgradeDialog"})
    EXPECT_EQ(ShownWindow(opened), nullptr) << opened;
}

// Message boxes are shown by Qt here, not recorded.
class RealBoxesTest : public OwnedWindowsTest {
 protected:
  void SetUp() override {
    OwnedWindowsTest::SetUp();
    ui::SetMessageBoxService(&qtBoxes_);
  }
  void TearDown() override {
    ui::SetMessageBoxService(&boxes_);
    OwnedWindowsTest::TearDown();
  }
  ui::QtMessageBoxService qtBoxes_;
};

TEST_F(RealBoxesTest, ABoxGivenAnOwnerIsItsTransientAndAbove) {
  SignIn();
  ShowMainWindow();
  unsigned long owner = 0;
  bool above = false;
  QMessageBox* seen = nullptr;
  QTimer::singleShot(0, [&] {
    PumpUntil([&] { return (seen = ShownBox()) != nullptr; });
    if (!seen) return;
    owner = server_.TransientFor(static_cast<unsigned long>(seen->winId()));
    above = server_.IsAbove(static_cast<unsigned long>(seen->winId()), XId(*dialog_));
    input_.Key("Return");
  });
  ui::MessageBox(dialog_->GetHWND(), "text", "caption", ui::MB_OK);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(owner, XId(*dialog_));
  EXPECT_TRUE(above);
}

// Boxes as they show, seen from a timer: a box runs its own modal loop,
// which a test waiting in a loop of its own would never leave. The quit
// question (asked before the main window closes the program) is answered
// "no"; every other box with Return through the X server.
class BoxWatch {
 public:
  explicit BoxWatch(testing::XTestInput& input) : input_(input) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(20);
  }
  const std::vector<std::string>& seen() const { return seen_; }
  int quitAsked() const { return int(std::count(seen_.begin(), seen_.end(), ui::LoadString(113))); }

 private:
  void Poll() {
    QMessageBox* box = ShownBox();
    if (!box || box == answered_) return;
    answered_ = box;
    seen_.push_back(box->text().toStdString());
    if (seen_.back() == ui::LoadString(113)) box->escapeButton()->click();  // "no"
    else input_.Key("Return");
  }
  testing::XTestInput& input_;
  QTimer timer_;
  QPointer<QMessageBox> answered_;
  std::vector<std::string> seen_;
};

TEST_F(RealBoxesTest, EscapeClosesThePictureViewerAlsoAfterItsSavedBox) {
  SignIn();
  ShowMainWindow();
  const std::string pictures = dir_.path() + "/pics/";
  constexpr int64_t kTime = 1457158089;
  const std::string folder = MessageFolder(pictures, "100", kTime);
  std::filesystem::create_directories(folder);
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(QString::fromStdString(folder + "1.jpg"), "JPG"));
  auto open = [&]() -> PhotoViewDlg* {
    auto* viewer = new PhotoViewDlg(pictures, "100", kTime, 0, false, ui::kLangEnglish);
    if (!viewer->Open(dialog_.get())) {
      delete viewer;
      return nullptr;
    }
    return viewer;
  };
  BoxWatch boxes(input_);

  // Escape on the viewer itself.
  PhotoViewDlg* viewer = open();
  ASSERT_NE(viewer, nullptr);
  ui::WindowHandle handle = viewer->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return Exposed(*viewer); }));
  PointAtTheMainWindow(*viewer);
  input_.Key("Escape");
  EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }, 30000)) << "Escape left the viewer";
  if (ui::IsWindow(handle)) viewer->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));

  // Saved, the box closed with Return, then Escape: the viewer closes.
  viewer = open();
  ASSERT_NE(viewer, nullptr);
  handle = viewer->GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return Exposed(*viewer); }));
  const size_t before = boxes.seen().size();
  input_.Click(viewer->FindControl("btnDown")->GetWidget());
  ASSERT_TRUE(PumpUntil([&] { return boxes.seen().size() > before && ShownBox() == nullptr; })) << "no saved box";
  EXPECT_EQ(boxes.seen().back(), ui::LoadString(310));
  PointAtTheMainWindow(*viewer);
  input_.Key("Escape");
  EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }, 30000));
  PumpUntil([] { return false; }, 300);  // a question on its way shows meanwhile
  EXPECT_EQ(boxes.quitAsked(), 0) << "Escape reached the main window";
  EXPECT_TRUE(dialog_->IsWindowAlive());
  if (ui::IsWindow(handle)) viewer->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
}

}  // namespace
}  // namespace tavrin
