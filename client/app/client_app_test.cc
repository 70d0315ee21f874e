// Tests of the start-up sequence with a test toolkit window in place of the
// main window. Each start-up runs in a child process, as it changes the
// working directory, installs signal handlers and makes a QApplication.
#include "client/app/client_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/testing/test_temp_dir.h"
#include "ui/message_box.h"
#include "ui/resource_folder.h"
#include "ui/window.h"

namespace tavrin {
namespace {

enum class WindowAction { kClose, kCrash, kCloseOnStopFile, kNoWindow, kMissingSkin };

// Closes itself from a timer, faults, or waits for a "stop" file in the
// working directory; each run adds a line to "window-ran" there.
class TestMainWindow : public ui::Window {
 public:
  explicit TestMainWindow(WindowAction action, std::string skin = "Placeholder.xml")
      : action_(action), skin_(std::move(skin)) {}
  std::string GetWindowClassName() const override { return "TestMainWindow"; }
  std::string GetSkinFile() const override { return skin_; }
  void InitWindow() override { SetTimer(1, action_ == WindowAction::kCloseOnStopFile ? 20 : 0); }
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM, ui::LPARAM, bool& handled) override {
    if (msg != ui::WM_TIMER) return 0;
    handled = true;
    if (!IsVisible()) return 0;  // runs modally first
    if (action_ == WindowAction::kCrash) ::raise(SIGSEGV);
    if (action_ == WindowAction::kClose || std::filesystem::exists("stop")) {
      KillTimer(1);
      Close(ui::IDOK);
    }
    return 0;
  }

 private:
  WindowAction action_;
  std::string skin_;
};

// Prints each box, so the parent sees it in the child's standard error.
class PrintingBoxService : public ui::MessageBoxService {
 public:
  int Show(const ui::MessageBoxRequest& request) override {
    std::fprintf(stderr, "box: %s|%s|%u|%u|%llu\n", request.caption.c_str(), request.text.c_str(),
                 request.flags, request.langId, static_cast<unsigned long long>(request.owner));
    return ui::IDOK;
  }
};

int RunStartup(WindowAction action) {
  int argc = 1;
  char name[] = "tavrin";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  PrintingBoxService boxes;
  ui::SetMessageBoxService(&boxes);
  ClientAppOptions options;
  options.programName = "tavrin";
  ClientApp app(
      [action](const StartupContext& context) -> std::unique_ptr<ModalWindow> {
        if (action == WindowAction::kNoWindow) return nullptr;
        std::ofstream("window-ran", std::ios::app)  // relative: lands in the working dir
            << context.workingDirectory << "|" << context.skinFolder << "|"
            << ui::GetResourceFolder().toStdString() << "\n";
        if (action == WindowAction::kMissingSkin)
          return MakeModalWindow(std::make_unique<TestMainWindow>(action, "NoSuchSkin.xml"), "Test");
        return MakeModalWindow(std::make_unique<TestMainWindow>(action), "Test");
      },
      options);
  const int code = app.InitInstance();
  ui::SetMessageBoxService(nullptr);
  return code;
}

class ClientAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.File("fresh/home");
    ::setenv("TAVRIN_HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  int WindowRuns() const {
    const std::string text = ReadFileBytes(home_ + "/window-ran");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  TestTempDir dir_;
  std::string home_;
};

TEST_F(ClientAppTest, FreshHomeIsCreatedAndTheWindowRunsInItWithTheBuildTreeSkins) {
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kClose)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_directory(home_));
  // The build tree's "Velmora" link beside the executable leads to the
  // source skins, and the toolkit reads its skins from there.
  const std::string skins = std::filesystem::canonical(TAVRIN_SKIN_DIR).string();
  EXPECT_EQ(ReadFileBytes(home_ + "/window-ran"), home_ + "|" + skins + "|" + skins + "\n");
  EXPECT_TRUE(std::filesystem::exists(home_ + "/Tavrin.lock"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/tavrin.dmp"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/opt.ini"));
}

// A first instance runs its window in another process; each second one shows
// the "already running" box in the language of opt.ini and ends with 0,
// without a window and without touching opt.ini, even when it starts with
// another runtime folder in its environment: the lock belongs to the data
// folder.
TEST_F(ClientAppTest, SecondInstanceWhileTheFirstRunsGetsTheBoxAndEnds) {
  std::filesystem::create_directories(home_);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) _exit(RunStartup(WindowAction::kCloseOnStopFile));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (WindowRuns() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(WindowRuns(), 1) << "first instance never showed its window";
  const std::string otherRuntime = dir_.File("other-runtime");
  std::filesystem::create_directories(otherRuntime);
  ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);

  const struct {
    const char* settings;
    const char* box;  // caption|text|MB_OK|language|no owner
  } cases[] = {
      {"language=en\r\n", "box: Prompt\\|Tavrin already running!\\|0\\|1033\\|0"},
      {"language=sp\r\n", "box: Aviso\\|¡Tavrin ya se está ejecutando!\\|0\\|10\\|0"},
      {"language=cn\r\n", "box: 提示\\|Tavrin 已在运行！\\|0\\|2052\\|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteFileBytes(home_ + "/opt.ini", c.settings);
    EXPECT_EXIT(std::exit(RunStartup(WindowAction::kClose)), ::testing::ExitedWithCode(0), c.box);
    EXPECT_EQ(WindowRuns(), 1);
    EXPECT_EQ(ReadFileBytes(home_ + "/opt.ini"), c.settings);
  }

  WriteFileBytes(home_ + "/stop", "");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove(home_ + "/stop");

  // With the first gone, the next start runs its window.
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kClose)), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(WindowRuns(), 2);
}

// A working folder that cannot be used ends the start with a box naming the
// folder and the reason, never with "already running" or with no word.
TEST_F(ClientAppTest, UnusableWorkingFolderIsToldWithItsReason) {
  ::setenv("LC_ALL", "C", 1);
  WriteFileBytes(dir_.File("plain"), "");
  const std::string underFile = dir_.File("plain/home");
  std::filesystem::create_directories(home_ + "/Tavrin.lock");  // no lock file can be opened there
  const struct {
    std::string home;
    std::string reason;
  } cases[] = {
      {underFile, "cannot create " + underFile + ": Not a directory"},
      {home_, "cannot open " + home_ + "/Tavrin.lock: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    ::setenv("TAVRIN_HOME", c.home.c_str(), 1);
    EXPECT_EXIT(std::exit(RunStartup(WindowAction::kClose)), ::testing::ExitedWithCode(1),
                "box: Prompt\\|The working folder cannot be used:\n" + c.home + "\n" + c.reason + "\\|0\\|1033\\|0");
  }
  EXPECT_EQ(WindowRuns(), 0);
}

TEST_F(ClientAppTest, FaultInTheWindowLeavesTheCrashReport) {
  EXPECT_EXIT(RunStartup(WindowAction::kCrash), ::testing::KilledBySignal(SIGSEGV), "");
  const std::string report = ReadFileBytes(home_ + "/tavrin.dmp");
  EXPECT_NE(report.find("(SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace:"), std::string::npos);
}

TEST_F(ClientAppTest, NoWindowIsAFailedStart) {
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kNoWindow)), ::testing::ExitedWithCode(1),
              "main window could not be created");
  // A window whose skin cannot be read is not made: the toolkit says why.
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kMissingSkin)), ::testing::ExitedWithCode(1),
              "cannot open skin file .*NoSuchSkin.xml(.|\n)*main window could not be created");
}

}  // namespace
}  // namespace tavrin
