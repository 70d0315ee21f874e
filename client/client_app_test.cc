// Tests of the start-up sequence with a small test window in place of the
// main window. Each start-up runs in a child process, as it changes the
// working directory and installs signal handlers.
#include "client/client_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "client/single_instance_lock.h"
#include "client/test_temp_dir.h"

namespace tavrin {
namespace {

// How the test dialog ends: it closes with accept, or it raises SIGSEGV inside its modal loop.
enum class WindowAction { kAccept, kCrash };

// Runs the start-up with a dialog that notes where it ran, then closes
// itself or faults.
int RunStartup(WindowAction action) {
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  int argc = 1;
  char name[] = "tavrin";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  ClientAppOptions options;
  options.programName = "tavrin";
  // Written to stderr so the death test can match the text.
  options.onAlreadyRunning = [] { std::fputs("already running\n", stderr); };
  ClientApp app(
      [action](const StartupContext& context) {
        std::ofstream("window-ran") << context.workingDirectory;  // relative: lands in the working dir
        auto dialog = std::make_unique<QDialog>();
        // The timers fire only once exec has started the dialog's loop, so either outcome happens
        // inside ShowModal.
        if (action == WindowAction::kCrash)
          QTimer::singleShot(0, dialog.get(), [] { ::raise(SIGSEGV); });
        else
          QTimer::singleShot(0, dialog.get(), &QDialog::accept);
        return MakeModalDialog(std::move(dialog));
      },
      options);
  return app.InitInstance();
}

class ClientAppTest : public ::testing::Test {
 protected:
  // TAVRIN_HOME names a nested folder that does not exist yet, so start-up must create it;
  // XDG_RUNTIME_DIR is the temp folder, where the first test looks for the lock file.
  void SetUp() override {
    home_ = dir_.File("fresh/home");
    ::setenv("TAVRIN_HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  TestTempDir dir_;
  std::string home_;
};

TEST_F(ClientAppTest, FreshHomeIsCreatedAndTheWindowRunsInIt) {
  // std::exit in the child turns InitInstance's return value into the exit code the death test
  // checks.
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kAccept)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_directory(home_));
  EXPECT_EQ(ReadFileBytes(home_ + "/window-ran"), home_);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Tavrin.lock")));
  // A clean run leaves no crash report behind.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/tavrin.dmp"));
}

TEST_F(ClientAppTest, SecondInstanceIsRefusedBeforeItsWindow) {
  // The parent holds the lock, so the child's start-up finds it already taken.
  SingleInstanceLock first(SingleInstanceLock::DefaultPath(home_));
  ASSERT_TRUE(first.TryLock());
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kAccept)), ::testing::ExitedWithCode(0), "already running");
  // Because window-ran is absent, the second copy never called the window factory.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/window-ran"));
  first.Unlock();
  EXPECT_EXIT(std::exit(RunStartup(WindowAction::kAccept)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(home_ + "/window-ran"));
}

TEST_F(ClientAppTest, FaultInTheWindowLeavesTheCrashReport) {
  // There is no std::exit here: the crash report is expected to be written while the process still
  // dies by SIGSEGV.
  EXPECT_EXIT(RunStartup(WindowAction::kCrash), ::testing::KilledBySignal(SIGSEGV), "");
  const std::string report = ReadFileBytes(home_ + "/tavrin.dmp");
  EXPECT_NE(report.find("(SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace:"), std::string::npos);
}

int RunStartupWithoutWindow() {
  int argc = 1;
  char name[] = "tavrin";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  // Uses the default options and a factory that returns no window, so InitInstance must return 1.
  ClientApp app([](const StartupContext&) { return std::unique_ptr<ModalWindow>(); });
  return app.InitInstance();
}

TEST_F(ClientAppTest, NoWindowIsAFailedStart) {
  EXPECT_EXIT(std::exit(RunStartupWithoutWindow()), ::testing::ExitedWithCode(1),
              "main window could not be created");
}

}  // namespace
}  // namespace tavrin
