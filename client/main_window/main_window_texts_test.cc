// The main window and the windows it opens, in each language: every text
// fits its control (the sign-in window, the main window with its toggles in
// both states, the doorbell popup, the message centre, the history window),
// and a picture of each is kept in the build folder for review: the main
// window loading a live view and showing it, the popup ringing, the message
// centre and the history window.
#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <string>
#include <vector>

#include "client/main_window/bell_call.h"
#include "client/testing/text_fit_test_support.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/common/video_render_widget.h"
#include "client/common/window_messages.h"
#include "sdk/include/render_target.h"
#include "ui/option.h"

namespace tavrin {
namespace {

using namespace test_fixture;
using testing::CutText;
using testing::CutTexts;
using testing::SaveWindowPicture;

const std::vector<CutText> kNothingCut;

// A street as a camera above a door sees it: sky, a house, a path.
QImage StreetScene(int width, int height) {
  QImage scene(width, height, QImage::Format_RGB32);
  QPainter p(&scene);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height * 0.6);
  sky.setColorAt(0, QColor(0x6A, 0xA8, 0xE0));
  sky.setColorAt(1, QColor(0xCF, 0xE6, 0xF5));
  p.fillRect(0, 0, width, height, sky);
  p.fillRect(QRectF(0, height * 0.6, width, height * 0.4), QColor(0x6E, 0x9B, 0x4E));
  p.fillRect(QRectF(width * 0.3, height * 0.32, width * 0.4, height * 0.34), QColor(0xE8, 0xD9, 0xC0));
  p.setBrush(QColor(0xA2, 0x4B, 0x3A));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(width * 0.26, height * 0.33), QPointF(width * 0.5, height * 0.12),
                           QPointF(width * 0.74, height * 0.33)}));
  p.fillRect(QRectF(width * 0.46, height * 0.48, width * 0.08, height * 0.18), QColor(0x5A, 0x3B, 0x2A));
  p.setBrush(QColor(0xB9, 0xB4, 0xA8));
  p.drawPolygon(QPolygonF({QPointF(width * 0.46, height * 0.66), QPointF(width * 0.54, height * 0.66),
                           QPointF(width * 0.7, height), QPointF(width * 0.3, height)}));
  return scene;
}

class MainWindowTextsTest : public VelmoraDialogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Picture(const char* what) const { return std::string(what) + "_" + GetParam() + ".png"; }
  void Event(int code) {
    dialog_->SendMessage(WM_SDK_EVENT, code, 0);
    testing::Pump();
  }
  void ShowScene() {
    const QImage scene = StreetScene(640, 360);
    RenderFrame frame;
    frame.pixels = scene.constBits();
    frame.width = scene.width();
    frame.height = scene.height();
    frame.stride = static_cast<int32_t>(scene.bytesPerLine());
    dialog_->videoWidget()->DeliverFrame(frame);
    ASSERT_TRUE(PumpUntil([&] { return dialog_->videoWidget()->lastPaintedFrame() > 0; }));
  }
  // Shows a window the main window opened, checks its texts and keeps its picture.
  void CheckOpened(ui::Window* window, const char* what) {
    ASSERT_NE(window, nullptr) << what;
    ASSERT_TRUE(PumpUntil([&] { return window->IsWindowAlive(); })) << what;
    PumpFor(100);
    EXPECT_EQ(CutTexts(*window), kNothingCut) << what;
    EXPECT_TRUE(SaveWindowPicture(*window, Picture(what))) << what;
  }
};

TEST_P(MainWindowTextsTest, TextsFitAndEachWindowIsPictured) {
  const std::string language = GetParam();
  WriteFileBytes(dir_.File("opt.ini"), "language=" + language + "\r\nserver_addr=127.0.0.1\r\n");
  DeviceInfo doorbell = Device("500", 4, 1);
  doorbell.os = 6;
  doorbell.text1 = "Front doorbell";
  DeviceInfo camera = Device("100", 1, 1, true);
  camera.text1 = "Porch camera";
  fake_->devices = Devices({camera, doorbell});

  std::vector<CutText> signInCut;
  CreateWith([&](LoginDialog& login) {
    login.ShowWindow(true, false);
    PumpFor(20);
    signInCut = CutTexts(login);
    TypeAndSignIn(login);
  });
  ASSERT_TRUE(dialog_->loggedIn());
  ASSERT_TRUE(PumpUntil([&] { return Item("100") != nullptr; }));
  EXPECT_EQ(signInCut, kNothingCut) << "sign-in window";

  dialog_->ShowWindow(true, false);
  PumpFor(20);
  auto* volume = dialog_->FindControl<ui::Option>("btnVolume");
  auto* talk = dialog_->FindControl<ui::Option>("btnPhone");
  for (bool selected : {false, true}) {
    volume->Selected(selected, false);
    talk->Selected(selected, false);
    EXPECT_EQ(CutTexts(*dialog_), kNothingCut) << "main window, toggles selected: " << selected;
  }
  EXPECT_EQ(volume->GetText(), ui::LoadString(131)) << "muted: the click turns the sound on";
  EXPECT_FALSE(volume->isChecked()) << "a muted sound toggle looks off";

  clock_.AdvanceMs(2000);
  ASSERT_NE(Item("100"), nullptr);
  Select("100");
  DoubleClickItem("100");  // as the tree reports a double click
  EXPECT_TRUE(dialog_->FindControl("loading")->IsVisible());
  PumpFor(300);  // a few frames of the animation
  EXPECT_FALSE(dialog_->FindControl("loading")->GetBkImage().empty());
  EXPECT_TRUE(SaveWindowPicture(*dialog_, Picture("client_main_window_loading")));

  Event(kSdkTransportReady);
  Event(kSdkNotifyResolution);  // the first picture: the video shows
  ShowScene();
  PumpFor(50);
  EXPECT_TRUE(dialog_->FindControl<ui::Option>("btnPlay")->LooksOn());
  EXPECT_EQ(CutTexts(*dialog_), kNothingCut) << "main window, live";
  EXPECT_TRUE(SaveWindowPicture(*dialog_, Picture("client_main_window")));

  Deliver([](QztCallback* cb) {
    DoorBellCallerInfo ring;
    ring.cid = "500";
    ring.time = 1700007200;
    cb->OnDoorBellCall(ring);
  });
  CheckOpened(dialog_->bellCall(), "client_bell_call");
  dialog_->bellCall()->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->bellCall()->IsWindowAlive(); }));

  dialog_->SendNotify(dialog_->FindControl("btnMsg"), "click");
  auto* centre = dynamic_cast<ui::Window*>(dialog_->messageCentre());
  CheckOpened(centre, "client_msg_center");
  // Its close button's white cross stands on a dark ground.
  const QImage close = centre->FindControl("closebtn")->GetWidget()->grab().toImage();
  EXPECT_LT(qGray(close.pixel(1, 1)), 160) << "the close button's ground is too light for its white cross";
  centre->Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !centre->IsWindowAlive(); }));

  dialog_->SendMessage(WM_SHOW_HISTORY, 0, 0);
  CheckOpened(dynamic_cast<ui::Window*>(&dialog_->history()), "client_history");
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowTextsTest, ::testing::Values("en", "sp", "cn"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavrin
