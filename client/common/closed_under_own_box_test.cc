// Windows that delete themselves when their window goes (OnFinalMessage),
// closed while a box of their own is up: the program closes them under the
// box (the centre's close on a ring takes its picture viewer; the program's
// end takes the upgrade window), and the box is answered only after that.
// The handler that raised the box must touch nothing of the window once it
// returns; under AddressSanitizer a use of the freed window fails the run.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/menu/upgrade_dialog.h"
#include "client/messages/message_folder.h"
#include "client/messages/photo_view_dlg.h"
#include "client/common/desktop_services.h"
#include "client/testing/dialog_test_fakes.h"
#include "ui/messages.h"
#include "ui/window_message.h"

namespace tavrin {
namespace {

// Each box: its window is closed from a timer, and the box answers OK once
// that window is gone (bounded, so a window that never goes fails the test
// rather than hanging it).
class AnsweredAfterItsWindowWent : public ui::MessageBoxService {
 public:
  AnsweredAfterItsWindowWent() { ui::SetMessageBoxService(this); }
  ~AnsweredAfterItsWindowWent() override { ui::SetMessageBoxService(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    const ui::WindowHandle owner = request.owner;
    QEventLoop box;
    QTimer::singleShot(0, [owner] { ui::PostMessage(owner, ui::WM_CLOSE, 1, 0); });
    QElapsedTimer waited;
    waited.start();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (!ui::IsWindow(owner) || waited.elapsed() > 30000) box.quit();
    });
    answer.start(1);
    box.exec();
    ownerWentFirst.push_back(!ui::IsWindow(owner));
    return ui::IDOK;
  }
  std::vector<std::string> texts;
  std::vector<bool> ownerWentFirst;
};

class ClosedUnderOwnBoxTest : public testing::DialogTest {
 protected:
  // A message folder holding one picture for the viewer to save.
  std::string PictureFolder() {
    const std::string picpath = dir_.path() + "/pics/";
    const std::string folder = MessageFolder(picpath, "100", kTime);
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder + "1.jpg", "jpeg");
    return picpath;
  }
  static constexpr int64_t kTime = 1457158089;
};

TEST_F(ClosedUnderOwnBoxTest, AWindowThatDeletesItselfClosedUnderItsOwnBox) {
  const struct Case {
    const char* name;
    std::string box;
    // Opens the window and clicks what raises its box; returns once the
    // click's handler and any modal loop of the window have returned.
    std::function<void()> run;
  } cases[] = {
      {"the picture viewer's Save", ui::LoadString(310),
       [this] {
         auto* viewer = new PhotoViewDlg(PictureFolder(), "100", kTime, 0, false, ui::kLangEnglish);
         ASSERT_TRUE(viewer->Open(nullptr));
         viewer->SendNotify(viewer->FindControl("btnDown"), "click");
       }},
      {"the upgrade window's Update now with no browser",
       ui::LoadString(kNoDownloadPageOpenerTextId) + "\nhttps://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz",
       [this] {
         desktop_.opensUrls = false;
         auto* upgrade = new UpgradeDialog;
         upgrade->SetUrl("https://dl.tavrin.example/Tavrin-1.5.0.2.tar.gz");
         upgrade->SetNewVersion("1.5.0.2");
         ASSERT_NE(upgrade->Create(nullptr, "Check for updates"), 0u);
         QTimer::singleShot(0, [upgrade] { upgrade->SendNotify(upgrade->FindControl("btnUpgrade"), "click"); });
         EXPECT_EQ(upgrade->ShowModal(), 1);  // its close's result
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweredAfterItsWindowWent boxes;
    c.run();
    ui::testing::Pump();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{c.box});
    EXPECT_EQ(boxes.ownerWentFirst, std::vector<bool>{true}) << "the box was answered after its window went";
  }
}

}  // namespace
}  // namespace tavrin
