// sorv_log_test.cc: log levels, modes and prefixes, the assertion and the
// debug switch exports.
#include "sorv_log.h"

#include <gtest/gtest.h>

#include "sorv.h"

namespace tavrin {
namespace {

class LogTest : public ::testing::Test {
 protected:
  // Level, mode, switches and callback are process-wide, so each test puts back the defaults for
  // the next one.
  void TearDown() override {
    SorvDebugLevel(2);
    SorvDebugMode(1);
    const uint32_t zero[6] = {};
    SorvDbgSwitchSet(zero);
    SorvFSStatusFunSet(nullptr, 0);
  }
};

TEST_F(LogTest, LevelFiltersAndModeChoosesStream) {
  // Holds only because the default level is 2 and every test's TearDown restores it.
  EXPECT_EQ(2u, SorvDebugLevelGet());
  testing::internal::CaptureStderr();
  SorvLog(1, "warn %d\n", 1);
  // 2^40 prints as 1099511627776, which checks that the 64-bit format passes through.
  SorvLog(2, "error %" PRIu64 "\n", uint64_t{1} << 40);
  // Level 4 is above 2, so nothing is written and 0 is returned.
  EXPECT_EQ(0, SorvLog(4, "trace\n"));
  EXPECT_EQ("[SORV-1]: warn 1\n[SORV-2]: error 1099511627776\n", testing::internal::GetCapturedStderr());

  SorvDebugMode(0);
  testing::internal::CaptureStdout();
  SorvLog(2, "to stdout\n");
  EXPECT_EQ("[SORV-2]: to stdout\n", testing::internal::GetCapturedStdout());
  // The descriptor is only stored; output stays with the mode's stream.
  EXPECT_EQ(0, SorvDebugFd(5));
}

// Counts only assertion events with value 1.
int g_assertEvents = 0;
int CountAssert(int event, int value, int) {
  if (event == SORV_FS_ASSERT && value == 1) ++g_assertEvents;
  return 0;
}

TEST_F(LogTest, AssertionGoesToStderrAndRaisesEvent) {
  SorvDebugMode(0);   // the assertion ignores the mode
  SorvDebugLevel(0);  // and the level
  SorvFSStatusFunSet(CountAssert, 0);
  g_assertEvents = 0;
  testing::internal::CaptureStderr();
  // A true condition prints nothing and raises nothing.
  SorvAssert(true, "fine\n");
  SorvAssert(false, "broken %d\n", 3);
  EXPECT_EQ("[SORV-A]: broken 3\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, g_assertEvents);
}

TEST_F(LogTest, DebugSwitchesRoundTrip) {
  EXPECT_EQ(SORV_ERR_PARAM, SorvDbgSwitchGet(nullptr));
  EXPECT_EQ(SORV_ERR_PARAM, SorvDbgSwitchSet(nullptr));
  // Word 0 turns PTS jumps on, words 3 and 2 give 0x189ABCDEF, and word 4 sets bytes 1 and 2
  // (align warning, timing) but not bytes 0 and 3.
  const uint32_t set[6] = {1, 0, 0x89ABCDEF, 0x1, 0x00010100, 0};
  EXPECT_EQ(0, SorvDbgSwitchSet(set));
  uint32_t got[6] = {};
  EXPECT_EQ(0, SorvDbgSwitchGet(got));
  EXPECT_EQ(0, memcmp(set, got, sizeof set));
  EXPECT_TRUE(SorvDbgPtsJump());
  EXPECT_EQ(0x189ABCDEFull, SorvDbgPtsThreshold());
  EXPECT_FALSE(SorvDbgAbortOnAssert());
  EXPECT_TRUE(SorvDbgAlignWarn());
  EXPECT_TRUE(SorvDbgTiming());
  EXPECT_FALSE(SorvDbgLifeStat());
}

}  // namespace
}  // namespace tavrin
