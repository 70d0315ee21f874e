// The feedback window sending through the SDK's HTTP service (ToolsImpl, as
// the SDK entry object will forward it) to a local server: the session id
// and the text arrive in the path, the zip of the logs as the body, and the
// service's reply comes back to the window on the user-interface thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

#include "base/log_test_support.h"
#include "base/loopback_http_server.h"
#include "client/testing/dialog_test_fakes.h"
#include "client/menu/feedback_dialog.h"
#include "client/menu/feedback_request.h"
#include "client/menu/log_archive.h"
#include "sdk/net/tools.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

using testing::PumpUntil;

// What the SDK entry object and the main window do with the HTTP service:
// uploads go to Tools, results go to the feedback window that is open.
class ToolsBridge : public FeedbackUploader, public ToolsObserver {
 public:
  explicit ToolsBridge(Tools* tools) : tools_(tools) { tools_->SetObserver(this); }
  ~ToolsBridge() override { tools_->SetObserver(nullptr); }
  int HttpPostFile(const std::string& host, int port, const std::string& path,
                   const std::string& filePath) override {
    return tools_->HttpPostFile(host, port, path, filePath);
  }
  void OnHttpDone(int status, int requestId, const std::string& body) override {
    FeedbackDialog::DeliverHttpResult(feedbackWindow.load(), status, requestId, body);
  }
  std::atomic<ui::WindowHandle> feedbackWindow{0};

 private:
  Tools* tools_;
};

class FeedbackUploadTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
  }
  TestTempDir dir_;
  tavrin::testing::RecordingMainWindow main_;
  tavrin::testing::DialogBoxRecorder boxes_;
};

TEST_F(FeedbackUploadTest, TextSessionAndLogsReachTheServerAndRetZeroClosesTheWindow) {
  WriteFileBytes(dir_.File("opt.ini"), "language=en\r\n");
  WriteFileBytes(dir_.File(kSdkLogName), "sdk log\n");
  WriteFileBytes(dir_.File(kEngineTraceName), "engine trace\n");
  std::mutex lock;  // the server's thread writes what the test reads
  std::string sessid, content, body, type;
  auto server = std::make_unique<httplib::Server>();
  server->Post("/index.php", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> hold(lock);
    sessid = q.get_param_value("sessid");
    content = q.get_param_value("content");
    body = q.body;
    type = q.get_header_value("Content-Type");
    r.set_content("{\"ret\":0}", "application/json");
  });
  tavrin::testing::LoopbackHttpServer loop(std::move(server));
  ::setenv("TAVRIN_FEEDBACK_PORT", std::to_string(loop.port()).c_str(), 1);
  auto lines = Capture(LS_INFO);

  std::unique_ptr<Tools> tools = CreateTools();
  ToolsBridge bridge(tools.get());
  main_.sessionId = "c0ffee-session-77";
  FeedbackDialog dialog(&main_, &bridge, {dir_.path(), "tavrin.dmp", dir_.File("opt.ini")});
  const ui::WindowHandle handle = dialog.Create(nullptr, "Feedback");
  ASSERT_NE(handle, 0u);
  bridge.feedbackWindow = handle;
  dialog.FindControl("inputedit")->SetText("Video\tstops \xc3\xa9");
  dialog.SendNotify(dialog.FindControl("btsubmit"), "click");
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }, 30000));
  bridge.feedbackWindow = 0;
  ::unsetenv("TAVRIN_FEEDBACK_PORT");

  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, ui::LoadString(260));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(sessid, "c0ffee-session-77");
  EXPECT_EQ(content, "Video&nbspstops \xc3\xa9");
  EXPECT_EQ(type, "application/octet-stream");
  EXPECT_EQ(body.substr(0, 2), "PK");
  EXPECT_EQ(body, ReadFileBytes(dir_.File(kLogArchiveName)));
  bool postLogged = false;
  for (const std::string& line : lines->Lines()) {
    EXPECT_EQ(line.find("c0ffee-session-77"), std::string::npos) << line;
    if (line.find("httpPost:") != std::string::npos) postLogged = true;
  }
  EXPECT_TRUE(postLogged);
}

}  // namespace
}  // namespace tavrin
