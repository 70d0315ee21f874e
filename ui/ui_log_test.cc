// The toolkit's complaints reach the process log as warning lines of their
// own, with control characters from outside text (file names) escaped.
#include "base/log_sink.h"
#include "base/logging.h"
#include "ui/image_cache.h"
#include "ui/label.h"
#include "ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::ui::testing {
namespace {

class LineSink : public LogSink {
 public:
  struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
  };
  explicit LineSink(std::shared_ptr<Lines> out) : out_(std::move(out)) {}
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> guard(out_->lock);
    out_->lines.emplace_back(line);
  }

 private:
  std::shared_ptr<Lines> out_;
};

TEST(UiLogTest, ComplaintsAreEscapedWarningLinesInTheLog) {
  UseTestData();
  auto captured = std::make_shared<LineSink::Lines>();
  LogMessage::AddSink(std::make_unique<LineSink>(captured), LS_WARNING);
  {
    SampleWindow window;
    window.skinFile = "Forged\nWarning(x.cc:1): \x1b[2Jskin.xml";
    EXPECT_EQ(window.Create(nullptr, "x"), 0u);
    EXPECT_EQ(window.BuildControl("NoSuchRow\r.xml"), nullptr);
  }
  EXPECT_EQ(ImageCache::Instance().Get("img/no_such\t.png"), nullptr);
  LogMessage::RemoveAllLogSinks();

  const char* const expected[] = {
      "ui: SampleWindow cannot open skin file ",
      "Forged\\nWarning(x.cc:1): \\x1b[2Jskin.xml",
      "NoSuchRow\\r.xml",
      "ui: cannot load image ",
      "no_such\\t.png",
  };
  std::string all;
  for (const std::string& line : captured->lines) {
    all += line;
    EXPECT_EQ(line.rfind("Warning(", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;  // one line each
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(captured->lines.size(), 3u) << all;
  for (const char* text : expected) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
}

// An image text that names no file draws nothing: it is said once, when
// set. A picture file given whole names its file, whatever its path holds.
TEST(UiLogTest, AnImageTextNamingNoFileIsLoggedAPictureFileIsTakenWhole) {
  auto captured = std::make_shared<LineSink::Lines>();
  LogMessage::AddSink(std::make_unique<LineSink>(captured), LS_WARNING);
  Label label;
  label.SetName("picture");
  const std::string file = "/pics/Front door=main_it's.jpg";
  label.SetBkImage(file);
  EXPECT_EQ(label.GetBkImage(), "");
  label.SetBkImageFile(file);
  EXPECT_EQ(label.GetBkImage(), file);
  label.SetBkImage("file='img/a.png' dest='0,0,4,4'");
  EXPECT_EQ(label.GetBkImage(), "img/a.png");
  label.SetBkImage("");
  LogMessage::RemoveAllLogSinks();
  ASSERT_EQ(captured->lines.size(), 1u);
  EXPECT_NE(captured->lines[0].find("ui: image text names no file on picture: " + file), std::string::npos)
      << captured->lines[0];
}

}  // namespace
}  // namespace tavrin::ui::testing
