// Tests of the fatal-signal handler in child processes that fault.
#include "client/app/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

// A real fault: a write to a page that allows no access.
void WriteToProtectedPage() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

TEST(CrashHandlerDeathTest, FaultLeavesReportAndLaterFaultReplacesIt) {
  TestTempDir dir;
  const std::string report = CrashReportPath(dir.path(), "tavrin");
  EXPECT_EQ(report, dir.File("tavrin.dmp"));
  EXPECT_EXIT(
      {
        if (!InstallCrashHandler(report)) std::exit(3);
        WriteToProtectedPage();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string text = ReadFileBytes(report);
  EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos) << text;
  EXPECT_NE(text.find("fault address: 0x"), std::string::npos);
  EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 6);  // frames follow

  EXPECT_EXIT(
      {
        if (!InstallCrashHandler(report)) std::exit(3);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  text = ReadFileBytes(report);
  EXPECT_NE(text.find("(SIGABRT)"), std::string::npos) << text;
  EXPECT_EQ(text.find("SIGSEGV"), std::string::npos);
}

// Links left at the report's name are replaced, never written through: the
// file they lead to keeps its content and the report is a file of its own.
TEST(CrashHandlerDeathTest, LinkAtTheReportNameIsNotFollowed) {
  TestTempDir dir;
  const std::string report = CrashReportPath(dir.path(), "tavrin");
  const std::string target = dir.File("elsewhere");
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    WriteFileBytes(target, "keep me\n");
    std::filesystem::remove(report);
    if (symbolic) {
      std::filesystem::create_symlink(target, report);
    } else {
      std::filesystem::create_hard_link(target, report);
    }
    EXPECT_EXIT(
        {
          if (!InstallCrashHandler(report)) std::exit(3);
          std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(ReadFileBytes(target), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(report));
    EXPECT_NE(ReadFileBytes(report).find("(SIGABRT)"), std::string::npos);
  }
}

TEST(CrashHandlerTest, RefusesUnusablePaths) {
  EXPECT_FALSE(InstallCrashHandler(""));
  EXPECT_FALSE(InstallCrashHandler(std::string(5000, 'p')));
}

}  // namespace
}  // namespace tavrin
