// MenuPart as the menu's windows see the main window: what each setting
// they hand over changes, roll-play and language reaching the window, and
// the feedback upload's checks before the SDK.
#include "client/main_window/menu_part.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/testing/blank_owner_window.h"
#include "client/testing/fake_qzt_api.h"

namespace tavrin {
namespace {

// Each port callback records a step string in steps_, so a test compares which window actions ran
// and in what order; the SDK callback returns null while sdkGone_ is set.
class MenuPartTest : public ::testing::Test {
 protected:
  MenuPart::Port Port() {
    MenuPart::Port port;
    port.postToMain = [this](ui::UINT msg) { Step("post " + std::to_string(msg)); };
    port.sdk = [this]() -> QztApi* { return sdkGone_ ? nullptr : &sdk_; };
    port.langId = [this] { return langId_; };
    port.setLangId = [this](unsigned langId) { langId_ = langId; };
    port.startRollplay = [this] { Step("start"); };
    port.stopRollplay = [this] { Step("stop"); };
    // Reads the interval at call time, so the step shows whether it was stored before the call.
    port.rollplayPaceChanged = [this] { Step("pace " + settings_.rollPlayInterval); };
    port.initControls = [this] { Step("controls"); };
    port.refreshTreeTexts = [this] { Step("tree"); };
    port.sessionId = [] { return std::string("session-3"); };
    return port;
  }
  void Step(const std::string& step) { steps_.push_back(step); }

  testing::BlankOwnerWindow owner_;
  FakeQztApi sdk_;
  bool sdkGone_ = false;
  unsigned langId_ = 1033;
  ClientSettings settings_;
  std::vector<std::string> steps_;
  // Declared last, so it is built after the owner, settings and fields its callbacks use; the
  // files are the settings path, working directory and crash report name.
  MenuPart part_{Port(), owner_, settings_, {"/tmp/opt.ini", "/tmp", "client.dmp"}};
};

// Cases run in order on one settings object, so each "off" case follows its "on" case and proves
// the flag is cleared, not merely left at its default.
TEST_F(MenuPartTest, EachSettingLandsInTheWindowsSettings) {
  const struct {
    const char* what;
    std::function<void(MainWindowPort&)> change;
    std::function<bool(const ClientSettings&)> took;
  } cases[] = {
      {"picture folder", [](MainWindowPort& m) { m.SetPicPath("/p/"); },
       [](const ClientSettings& s) { return s.picPath == "/p/"; }},
      {"video folder", [](MainWindowPort& m) { m.SetVideoPath("/v/"); },
       [](const ClientSettings& s) { return s.videoPath == "/v/"; }},
      {"roll-play on", [](MainWindowPort& m) { m.SetRollplaySetting(true); },
       [](const ClientSettings& s) { return s.rollPlay; }},
      {"roll-play off", [](MainWindowPort& m) { m.SetRollplaySetting(false); },
       [](const ClientSettings& s) { return !s.rollPlay; }},
      {"start with the system", [](MainWindowPort& m) { m.SetAutorunSetting(true); },
       [](const ClientSettings& s) { return s.autorun; }},
      {"automatic sign-in", [](MainWindowPort& m) { m.SetAutoLoginSetting(true); },
       [](const ClientSettings& s) { return s.autoLogin; }},
      {"automatic sign-in off", [](MainWindowPort& m) { m.SetAutoLoginSetting(false); },
       [](const ClientSettings& s) { return !s.autoLogin; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(part_);
    EXPECT_TRUE(c.took(settings_));
  }
  // No step means no setter reached the port.
  EXPECT_TRUE(steps_.empty()) << "a setting alone does not act on the window";
}

TEST_F(MenuPartTest, RollPlayAndLanguageReachTheWindow) {
  part_.StartRollplay();
  part_.SetRollplayInterval("30");
  part_.StopRollplay();
  EXPECT_EQ(steps_, (std::vector<std::string>{"start", "pace 30", "stop"})) << "the pace is read after it is stored";
  // setLangId writes langId_, which langId reads back, so the id round-trips through the port.
  part_.SetLanguage("sp", 10);
  EXPECT_EQ(settings_.language, "sp");
  EXPECT_EQ(part_.GetLanguageId(), 10u);
  // Set after construction: the address is read from the settings on each call, not copied.
  settings_.serverAddr = "127.0.0.3";
  EXPECT_EQ(part_.GetServerAddr(), "127.0.0.3");
  EXPECT_EQ(part_.GetSessionId(), "session-3");
}

// Covers both ends of the port range (65535 sent; 0, -1 and 65536 refused) and a valid port with
// the SDK gone; the id is checked only when refused, since the fake decides it otherwise.
TEST_F(MenuPartTest, TheUploadChecksItsPortAndTheSdk) {
  const struct {
    int port;
    bool sdkGone;
    bool sent;
  } cases[] = {{80, false, true}, {65535, false, true}, {0, false, false},
               {-1, false, false}, {65536, false, false}, {80, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.sdkGone ? " without SDK" : ""));
    // Cleared per case so the count belongs to this case alone.
    sdk_.ClearCalls();
    sdkGone_ = c.sdkGone;
    const int id = part_.HttpPostFile("127.0.0.1", c.port, "/upload", "/tmp/log.zip");
    EXPECT_EQ(sdk_.Count("HttpPostFile"), c.sent ? 1 : 0);
    if (!c.sent) EXPECT_EQ(id, -1);
  }
}

// No feedback window was opened, so the handle is 0 and both calls return early.
TEST_F(MenuPartTest, NoFeedbackWindowMeansNothingToCloseOrDeliver) {
  EXPECT_EQ(part_.feedbackWindow(), 0u);
  part_.CloseFeedback();
  part_.DeliverFeedbackResult(HttpResult{});
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace tavrin
