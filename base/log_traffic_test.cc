// Tests of LogTraffic: hex dump layout, text lines, privacy, unprintable runs.
#include "base/log_traffic.h"

#include <gtest/gtest.h>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

using testing::LogTest;

class LogTrafficTest : public LogTest {};

// The request is 26 bytes: 24 on the first line, then "\r\n" on a second.
TEST_F(LogTrafficTest, HexModeTwentyFourBytesALine) {
  auto lines = Capture(LS_VERBOSE);
  const std::string data = "GET /index.html HTTP/1.1\r\n";
  LogTraffic(LS_VERBOSE, "http", false, data.data(), data.size(), true, nullptr);
  const std::string blankGroup = "        ";
  const auto got = lines->Lines();
  ASSERT_EQ(got.size(), 2u);
  // The 24 characters, a blank, six hex groups each followed by a blank, and the trailing blank,
  // which gives two blanks at the end.
  EXPECT_EQ(got[0],
            "http >> GET /index.html HTTP/1.1 "
            "47455420 2f696e64 65782e68 746d6c20 48545450 2f312e31  \n");
  // The line shows ".." for \r\n and 22 blanks of padding. Then come "0d0a" padded to a group with
  // its blank, five all-blank groups, and the trailing blank.
  EXPECT_EQ(got[1], "http >> .." + std::string(22, ' ') + " 0d0a     " + blankGroup + " " +
                        blankGroup + " " + blankGroup + " " + blankGroup + " " + blankGroup +
                        "  \n");
}

struct TextCase {
  const char* name;
  std::vector<std::string> chunks;  // one call each, sharing one state
  std::vector<std::string> lines;   // without the label and direction
};

TEST_F(LogTrafficTest, TextMode) {
  // Chunks of a case share one state, so the run in the fourth case spans three calls and totals
  // 10 bytes before "valid line" is written.
  const TextCase cases[] = {
      {"lines with trailing blanks", {"HTTP/1.1 200 OK  \r\nHost: a\r\n"}, {"HTTP/1.1 200 OK", "Host: a"}},
      {"privacy words", {"Email: a@b.c\nx Passwd=1\npasswd=2\n"},
       {"## omitted for privacy ##", "## omitted for privacy ##", "passwd=***"}},
      {"secret fields redacted", {"user=bob&pass=hunter2&sessionid=abc\n"},
       {"user=bob&pass=***&sessionid=***"}},
      {"unprintable run then a line", {std::string("\x01\x02\n", 3), "ab\n", "   \n", "valid line\n"},
       {"## 10 consecutive unprintable ##", "valid line"}},
      {"run flushed by a call without data", {std::string("\x80\x81\x82", 3), ""},
       {"## 3 consecutive unprintable ##"}},
      {"short line without a run is written", {"ok\n"}, {"ok"}},
  };
  for (const TextCase& c : cases) {
    // Each case gets a fresh sink, removed after the case so the next case does not capture into
    // both.
    auto lines = Capture(LS_VERBOSE);
    TrafficLogState state;
    for (const std::string& chunk : c.chunks) {
      // An empty chunk is passed as a null pointer to take the flush path.
      LogTraffic(LS_INFO, "sock", true, chunk.empty() ? nullptr : chunk.data(), chunk.size(),
                 false, &state);
    }
    LogMessage::RemoveAllLogSinks();
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("sock << " + line + "\n");
    EXPECT_EQ(lines->Lines(), expected) << c.name;
    // All calls are input, so only index 1 may change.
    EXPECT_EQ(state.unprintable[0], 0u) << "output counter untouched";
  }
}

// The fixture sets stderr to LS_NONE, so the minimum severity is the sink's LS_WARNING. The
// LS_INFO call returns before counting, which the zero counter shows.
TEST_F(LogTrafficTest, NothingBelowTheMinimumSeverity) {
  auto lines = Capture(LS_WARNING);
  TrafficLogState state;
  const std::string data = "\x01\x01\x01";
  LogTraffic(LS_INFO, "sock", true, data.data(), data.size(), false, &state);
  EXPECT_TRUE(lines->Lines().empty());
  EXPECT_EQ(state.unprintable[1], 0u);
}

}  // namespace
}  // namespace tavrin
