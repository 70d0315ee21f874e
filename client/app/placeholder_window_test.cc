// Tests of the program's placeholder window over its real skin, and of a
// toolkit window run through the start-up's ModalWindow seam.
#include "client/app/placeholder_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <functional>

#include "client/app/client_app.h"
#include "ui/control.h"
#include "ui/resource_folder.h"

namespace tavrin {
namespace {

class PlaceholderWindowTest : public ::testing::Test {
 protected:
  // Every window's skin, Placeholder.xml included, is read from the source skin folder in these
  // tests.
  void SetUp() override { ui::SetResourceFolder(TAVRIN_SKIN_DIR); }
};

// Null when no control has that name or its widget is not a QLabel, so callers assert before use.
QLabel* LabelOf(ui::Window& window, const char* name) {
  ui::Control* control = window.FindControl(name);
  return control ? qobject_cast<QLabel*>(control->GetWidget()) : nullptr;
}

TEST_F(PlaceholderWindowTest, SaysTheMainWindowIsMissingAndShowsTheFolderAsPlainText) {
  // The markup in the name shows whether the label renders it: the label must hold the text
  // unchanged, not formatted.
  const std::string folder = "/home/u/<b>data</b>/tavrin";
  PlaceholderWindow window(folder);
  ASSERT_NE(window.Create(nullptr, "Tavrin"), 0u);
  QLabel* notice = LabelOf(window, "notice");
  QLabel* shown = LabelOf(window, "folder");
  ASSERT_NE(notice, nullptr);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(notice->text().contains("no main window yet"));
  EXPECT_EQ(shown->text().toStdString(), folder);
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);  // a folder name is not markup
}

// Both ways out give the toolkit's close result 2 and end the modal run.
TEST_F(PlaceholderWindowTest, CloseButtonAndEscapeEndTheModalRun) {
  const struct {
    const char* how;
    std::function<void(ui::Window&)> close;
  } cases[] = {
      {"closebtn",
       [](ui::Window& w) {
         qobject_cast<QAbstractButton*>(w.FindControl("closebtn")->GetWidget())->click();
       }},
      {"Escape",
       [](ui::Window& w) {
         QWidget* host = w.GetHostWidget();
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         // Escape goes to the focused widget when there is one, else to the host itself.
         QApplication::sendEvent(host->focusWidget() ? host->focusWidget() : host, &press);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    PlaceholderWindow window("/tmp");
    ASSERT_NE(window.Create(nullptr, "Tavrin"), 0u);
    bool shownModal = false;
    // A zero-delay timer fires only once ShowModal's event loop runs, so shownModal records that
    // the window was visible modally when it was closed.
    QTimer::singleShot(0, [&] {
      shownModal = window.IsVisible();
      c.close(window);
    });
    EXPECT_EQ(window.ShowModal(), ui::IDCANCEL);
    EXPECT_TRUE(shownModal);
    EXPECT_FALSE(window.IsWindowAlive());
  }
}

// Asks to close with 7 while it is being created, so the seam's ShowModal must return that result
// and not the toolkit's cancel result.
class ResultWindow : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "ResultWindow"; }
  std::string GetSkinFile() const override { return skin; }
  void InitWindow() override {
    initialised = true;
    Close(7);  // takes effect once the modal run pumps messages
  }
  std::string skin = "Placeholder.xml";
  bool initialised = false;
};

TEST_F(PlaceholderWindowTest, ModalWindowSeamCreatesRunsAndReturnsTheCloseResult) {
  auto window = std::make_unique<ResultWindow>();
  ResultWindow* raw = window.get();
  std::unique_ptr<ModalWindow> modal = MakeModalWindow(std::move(window), "Title");
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(raw->initialised);  // created before the run, as a main window is
  EXPECT_EQ(raw->GetHostWidget()->windowTitle(), "Title");
  EXPECT_EQ(modal->ShowModal(), 7);

  // An unreadable skin makes Create fail, so MakeModalWindow returns null; a null window is
  // refused the same way, before Create is called.
  auto missing = std::make_unique<ResultWindow>();
  missing->skin = "NoSuchSkin.xml";
  EXPECT_EQ(MakeModalWindow(std::move(missing), "Title"), nullptr);
  EXPECT_EQ(MakeModalWindow(nullptr, "Title"), nullptr);
}

}  // namespace
}  // namespace tavrin
