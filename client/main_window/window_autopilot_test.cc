// The start-up autopilot on the main window with the fake SDK: it waits
// through the sign-in until the device is online in the tree, opens it by
// the tree's double-click path, waits for a picture, saves the window and
// closes the program without the confirmation box; a device that never
// comes gives up with the window saved as it is.
#include "client/main_window/window_autopilot.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/common/video_render_widget.h"

namespace tavrin {
namespace {

using namespace test_fixture;

class WindowAutopilotTest : public VelmoraDialogTest {
 protected:
  // Signs in with the autopilot started before, as the program starts it.
  void SignInWithAutopilot(WindowAutopilot::Plan plan, int giveUpMs = WindowAutopilot::kGiveUpMs) {
    fake_->devices = Devices({Device("100", 1, 1), Device("300", 1, 0)});
    CreateWith([this, plan, giveUpMs](LoginDialog& login) {
      autopilot_ = std::make_unique<WindowAutopilot>(*dialog_, plan, giveUpMs);
      TypeAndSignIn(login);
    });
    ASSERT_TRUE(dialog_->loggedIn());
    ASSERT_TRUE(PumpUntil([&] { return Item("300") != nullptr; }));
  }
  void BringOnline(const std::string& cid) {
    DeviceStatus status;
    status.cid = cid;
    status.netType = 1;
    Deliver([status](QztCallback* c) { c->OnUpdateDevStatus(status); });
  }
  void DeliverPicture() {
    const std::vector<uint32_t> pixels(64 * 48, 0xFF3366CCu);
    RenderFrame frame;
    frame.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
    frame.width = 64;
    frame.height = 48;
    frame.stride = 64 * 4;
    dialog_->videoWidget()->DeliverFrame(frame);
  }
  void TearDown() override {
    autopilot_.reset();
    VelmoraDialogTest::TearDown();
  }

  std::unique_ptr<WindowAutopilot> autopilot_;
};

TEST_F(WindowAutopilotTest, OpensTheDeviceOnceOnlineThenSavesTheWindowWithItsPictureAndCloses) {
  const std::string png = dir_.File("shot.png");
  ASSERT_NO_FATAL_FAILURE(SignInWithAutopilot({"300", png}));
  // Offline in the tree: nothing is opened however long it waits.
  PumpFor(3 * WindowAutopilot::kPollMs);
  EXPECT_EQ(autopilot_->stage(), WindowAutopilot::Stage::kWaitTree);
  EXPECT_TRUE(dialog_->liveCid().empty());

  BringOnline("300");
  ASSERT_TRUE(PumpUntil([&] { return autopilot_->stage() == WindowAutopilot::Stage::kWaitPicture; }));
  EXPECT_EQ(dialog_->liveCid(), "300");
  EXPECT_TRUE(Logged("opening the live view of 300"));
  // No picture yet: the window stays.
  PumpFor(3 * WindowAutopilot::kPollMs);
  EXPECT_TRUE(dialog_->IsWindowAlive());
  EXPECT_FALSE(std::filesystem::exists(png));

  DeliverPicture();
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); }));
  EXPECT_TRUE(Logged("live picture from 300: 64x48"));
  EXPECT_TRUE(Logged("screenshot: " + png));
  EXPECT_TRUE(boxes_.Texts().empty()) << "closed without asking";
  const QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 64);
}

TEST_F(WindowAutopilotTest, ADeviceThatNeverComesGivesUpWithTheWindowSavedAsItIs) {
  const std::string png = dir_.File("shot.png");
  ASSERT_NO_FATAL_FAILURE(SignInWithAutopilot({"999", png}, 10 * WindowAutopilot::kPollMs));
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->IsWindowAlive(); }));
  EXPECT_TRUE(Logged("gave up: device 999 not online in a signed-in tree"));
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(WindowAutopilotTest, WithoutAScreenshotTheOpenedWindowStaysForTheUser) {
  ASSERT_NO_FATAL_FAILURE(SignInWithAutopilot({"100", ""}));
  ASSERT_TRUE(PumpUntil([&] { return autopilot_->stage() == WindowAutopilot::Stage::kWaitPicture; }));
  EXPECT_EQ(dialog_->liveCid(), "100");
  DeliverPicture();
  ASSERT_TRUE(PumpUntil([&] { return autopilot_->stage() == WindowAutopilot::Stage::kDone; }));
  PumpFor(2 * WindowAutopilot::kPollMs);
  EXPECT_TRUE(dialog_->IsWindowAlive());
}

}  // namespace
}  // namespace tavrin
