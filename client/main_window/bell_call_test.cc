// The doorbell popup: the countdown, further rings, Refuse and Accept, a
// device list arriving during the ring, another client's answer, and the
// visitor's picture from a loopback server (bad ones retried, then removed).
// Screenshots of the popup are kept in the build folder.
#include "client/main_window/bell_call.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <filesystem>

#include "base/loopback_http_server.h"
#include "client/testing/scoped_time_zone.h"
#include "client/common/skin_images.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

using namespace test_fixture;

// Records the close result the popup's buttons and timer ask for.
class RecordingBellCall : public BellCall {
 public:
  using BellCall::BellCall;
  // The result is stored before the base OnClose runs, so it is still readable after the window is
  // gone.
  void OnClose(int result, bool& handled) override {
    closeResult = result;
    BellCall::OnClose(result, handled);
  }
  int closeResult = -1;
};

// A real picture (a visitor-like gradient with noise), over 3072 bytes.
std::string VisitorJpeg() {
  // A deterministic pattern saved at quality 90; the test asserts that the encoded size is over
  // 3072 bytes.
  QImage image(320, 240, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x ^ y) & 0xFF, (y * 3) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// Only the first two bytes, the JPEG start-of-image marker FF D8, make it look like a JPEG; the
// rest is filler.
std::string Jpeg(size_t size) {
  std::string body(size, 'x');
  body[0] = '\xFF';
  body[1] = '\xD8';
  return body;
}

class BellCallTest : public VelmoraDialogTest {
 protected:
  // By default the picture goes to the test folder's "pics" subfolder, with a trailing slash;
  // Create must return a window.
  void Open(RecordingBellCall& bell, int time = 1700000000, const std::string& url = "",
            const std::string& name = "Front door", const std::string& folder = "") {
    bell.SetCallInfo("D1", name, 4, time, url, folder.empty() ? dir_.File("pics") + "/" : folder);
    ASSERT_NE(bell.Create(nullptr, "D1"), 0u);
    bell.ShowWindow(true, false);
  }
  // Stops as soon as the window dies, so extra ticks never reach a closed popup.
  static void Tick(BellCall& bell, int times = 1) {
    for (int i = 0; i < times && bell.IsWindowAlive(); ++i) {
      bell.SendMessage(ui::WM_TIMER, BellCall::kCountdownTimerId, 0);
      testing::Pump();
    }
  }
  static void Click(BellCall& bell, const char* name) {
    bell.SendNotify(bell.FindControl(name), "click");
    testing::Pump();
  }
  static void Screenshot(BellCall& bell, const char* name) {
    bell.GetHostWidget()->grab().save(QString(TAVRIN_BUILD_DIR "/") + name);
  }
};

// After 1 + 28 ticks, 29 seconds have passed and the label reads "00:01"; the 30th tick closes
// with 1.
TEST_F(BellCallTest, CountdownShowsSecondsLeftAndClosesAtTheThirtiethTick) {
  RecordingBellCall bell(nullptr);
  Open(bell);
  EXPECT_EQ(bell.FindControl("captionLbl")->GetText(), "D1");
  Tick(bell);
  EXPECT_EQ(bell.FindControl("timeLbl")->GetText(), "00:29");
  Screenshot(bell, "bell_call.png");
  Tick(bell, 28);
  EXPECT_TRUE(bell.IsWindowAlive());
  EXPECT_EQ(bell.FindControl("timeLbl")->GetText(), "00:01");
  Tick(bell);
  EXPECT_FALSE(bell.IsWindowAlive());
  EXPECT_EQ(bell.closeResult, 1);
  EXPECT_EQ(bell.countdown(), BellCall::kCountdownSeconds);  // ready for the next call
}

// Five ticks leave 25; a ring an hour later keeps 25, and one seven seconds later restores 30.
TEST_F(BellCallTest, AFurtherRingRestartsTheCountdownOnlyForAnotherMinuteOrSecond) {
  RecordingBellCall bell(nullptr);
  const int time = 1700000000;
  Open(bell, time);
  Tick(bell, 5);
  bell.SetCallTime(time + 3600);  // same minute and second, an hour later
  EXPECT_EQ(bell.countdown(), 25);
  bell.SetCallTime(time + 7);
  EXPECT_EQ(bell.countdown(), 30);
  Tick(bell);
  EXPECT_EQ(bell.FindControl("timeLbl")->GetText(), "00:29");
}

TEST_F(BellCallTest, RefuseClosesWithTwoAndCallsNothing) {
  SignIn();
  // Cleared after sign-in, so only calls caused by the click would show up.
  fake_->ClearCalls();
  RecordingBellCall bell([&](const std::string& cid) { dialog_->OpenDeviceByCid(cid); });
  Open(bell);
  Click(bell, "btnCancel");
  EXPECT_FALSE(bell.IsWindowAlive());
  EXPECT_EQ(bell.closeResult, 2);
  EXPECT_TRUE(fake_->Calls().empty());
}

// Checks that, after the device list is rebuilt and a further ring arrives, Accept still opens the
// live view of the stored cid exactly once.
TEST_F(BellCallTest, RingThenDeviceListThenAcceptOpensTheDoorbellLive) {
  fake_->devices = Devices({Device("100", 1, 1), Device("D1", 4, 1)});
  SignIn();
  clock_.AdvanceMs(5000);
  Ring("D1");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  BellCall& bell = *dialog_->bellCall();
  EXPECT_EQ(bell.cid(), "D1");
  // The list the popup's caller came from is rebuilt during the ring.
  Deliver([devices = fake_->devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
  Ring("D1");  // a further ring
  EXPECT_TRUE(Logged("Update call time."));
  fake_->ClearCalls();
  Click(bell, "btnAnswer");
  EXPECT_FALSE(bell.IsWindowAlive());
  EXPECT_EQ(fake_->Count("ConnectCamera"), 1);
  const std::vector<std::string> calls = fake_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ConnectCamera D1 live"), calls.end());
  EXPECT_EQ(dialog_->liveCid(), "D1");
}

// An already-answered call, a cid whose device type is 1 and a cid not in the list each leave the
// popup closed.
TEST_F(BellCallTest, CallsThatOpenNoPopup) {
  fake_->devices = Devices({Device("100", 1, 1), Device("D1", 4, 1)});
  SignIn();
  DoorBellCallerInfo answered;
  answered.cid = "D1";
  answered.answered = true;
  DoorBellCallerInfo camera;
  camera.cid = "100";
  DoorBellCallerInfo unknown;
  unknown.cid = "nobody";
  for (const DoorBellCallerInfo& caller : {answered, camera, unknown})
    Deliver([caller](QztCallback* cb) { cb->OnDoorBellCall(caller); });
  EXPECT_FALSE(dialog_->bellCall()->IsWindowAlive());
}

// The other client's answer shows one message box but does not close the popup; only the following
// countdown tick does.
TEST_F(BellCallTest, AnsweredElsewhereClosesAtTheNextTick) {
  fake_->devices = Devices({Device("D1", 4, 1)});
  SignIn();
  Ring("D1");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  Deliver([](QztCallback* cb) { cb->OnOtherClientAnswerCall(); });
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{ui::LoadString(344)});
  EXPECT_TRUE(dialog_->bellCall()->IsWindowAlive());
  Tick(*dialog_->bellCall());
  EXPECT_FALSE(dialog_->bellCall()->IsWindowAlive());
}

// The server counts requests, so the good picture must be fetched exactly once per case.
TEST_F(BellCallTest, VisitorPictureIsShownThenItsFileRemoved) {
  std::atomic<int> requests{0};
  const std::string visitor = VisitorJpeg();
  ASSERT_GT(visitor.size(), 3072u);
  auto server = std::make_unique<httplib::Server>();
  server->Get("/good.jpg", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(visitor, "image/jpeg");
  });
  server->Get("/bad.jpg", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(Jpeg(3072), "image/jpeg");  // not over 3072 bytes
  });
  ::tavrin::testing::LoopbackHttpServer http(std::move(server));
  // The same 30 retries as users get, only 1 ms apart, so the failing case finishes quickly.
  DownloadOptions fast;
  fast.maxRetries = 30;
  fast.retryDelay = std::chrono::milliseconds(1);

  // The picture's file is shown whole, whatever its name and folder hold.
  const struct {
    const char* name;
    const char* folder;  // below the test's folder
  } cases[] = {{"Front door", "pics"}, {"Front door=main", "pics"}, {"Front door", "pics='a=b'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.folder);
    requests = 0;
    RecordingBellCall bell(nullptr);
    bell.SetDownloadOptions(fast);
    // A file of an earlier call with this name is not reused.
    const std::string folder = dir_.File(c.folder) + "/";
    // A file written at the path the popup will use; the test expects it to be replaced by the
    // visitor's bytes, not reused.
    const std::string stale = BellPicturePath(folder, c.name, "D1", 1700000000);
    std::filesystem::create_directories(folder);
    WriteFileBytes(stale, Jpeg(5000));
    Open(bell, 1700000000, http.Url("http", "/good.jpg"), c.name, folder);
    ASSERT_TRUE(PumpUntil([&] { return !bell.picturePath().empty(); }));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(bell.FindControl("picture")->GetBkImage(), stale);
    EXPECT_EQ(ReadFileBytes(stale), visitor);
    Screenshot(bell, "bell_call_picture.png");
    // The delete timer is fired by hand instead of waiting the second.
    bell.SendMessage(ui::WM_TIMER, BellCall::kDeleteTimerId, 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
  }
  requests = 0;
  {
    RecordingBellCall bell(nullptr);
    bell.SetDownloadOptions(fast);
    Open(bell, 1700000100, http.Url("http", "/bad.jpg"));
    // 31 requests: the first try plus 30 retries, each of which the test expects to fail.
    ASSERT_TRUE(PumpUntil([&] { return requests.load() == 31 && Logged("doorbell picture: download failed"); }));
    // Lets the worker's posted empty path arrive before the checks.
    testing::Pump();
    // No picture: the slot keeps the skin's cover.
    EXPECT_EQ(bell.FindControl("picture")->GetBkImage(), skin_images::kCover);
    // Nothing of the failed download is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("pics")));
  }
}

// "../../etc/x" must stay one file directly under "/p/"; an empty name falls back to the cid, and
// the cid ".." gives "".
TEST(BellPicturePathTest, NamesAreMadeSafeAndNeverLeaveTheFolder) {
  ScopedTimeZone utc("UTC");
  const std::time_t when = 1709622489;  // 2024-03-05 07:08:09 UTC
  EXPECT_EQ(BellPicturePath("/p/", "Front door", "D1", when), "/p/Front door_2024_03_05_07_08_09.jpg");
  const std::string hostile = BellPicturePath("/p", "../../etc/x", "D1", when);
  ASSERT_EQ(hostile.rfind("/p/", 0), 0u);
  EXPECT_EQ(hostile.find('/', 3), std::string::npos) << hostile;
  EXPECT_EQ(BellPicturePath("/p/", "", "D1", when), "/p/D1_2024_03_05_07_08_09.jpg");
  EXPECT_EQ(BellPicturePath("/p/", "", "..", when), "");
}

}  // namespace
}  // namespace tavrin
