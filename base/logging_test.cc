// Tests of LogMessage: line layout, thresholds, options, sinks, escaping and
// lines written from many threads at once.
#include "base/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "base/qzt_log.h"

namespace tavrin {
namespace {

using testing::LogTest;
using testing::HasTimePrefix;
using testing::kTimePrefixLength;
using testing::ReadFile;
using testing::SplitLines;
using testing::TempDir;

// The line after its time prefix, or "<no time prefix>".
std::string AfterTime(const std::string& line) {
  // Returning a fixed marker instead of a substring makes a line without the prefix fail the
  // comparison with a readable value.
  return HasTimePrefix(line) ? line.substr(kTimePrefixLength) : "<no time prefix>";
}

class LoggingTest : public LogTest {};

// The program's own settings, through the real file sink.
TEST_F(LoggingTest, InfoAndWarningLinesInTheFile) {
  TempDir dir;
  // The Info level goes to the file sink with timestamps, so the Verbose line below falls under
  // the file's level and the file holds exactly three lines.
  LogMessage::ConfigureLogging("info file tstamp", dir.File("velmora_t.txt"));
  // Info lines carry only their text after the time, so this backslash path never shows; Warning
  // and Error lines add Word(base name:line).
  LogMessage("sdk\\api\\qzt_api.cc", 120, LS_INFO).stream() << "QZTAPI|" << "GetAccount";
  LogMessage("sdk/api/dispatcher.cc", 88, LS_ERROR).stream() << "QZTAPI|dev:" << 1234
                                                            << " not exist";
  LogMessage("sdk/conductor/conductor.cc", 7, LS_WARNING).stream() << "Conductor|slow";
  LogMessage("x.cc", 1, LS_VERBOSE).stream() << "below the file level";

  const auto lines = SplitLines(ReadFile(dir.File("velmora_t.txt")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AfterTime(lines[0]), "QZTAPI|GetAccount");
  EXPECT_EQ(AfterTime(lines[1]), "Error(dispatcher.cc:88): QZTAPI|dev:1234 not exist");
  EXPECT_EQ(AfterTime(lines[2]), "Warning(conductor.cc:7): Conductor|slow");
  // Each destructor finishes its own line, so the file ends in a newline and no line is left open
  // for the next write.
  EXPECT_EQ(ReadFile(dir.File("velmora_t.txt")).back(), '\n');
}

// The time prefix is the local time now, in the zone TZ names.
TEST_F(LoggingTest, TimePrefixIsLocalTime) {
  const char* savedTz = getenv("TZ");
  // Copied at once because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = savedTz ? savedTz : "";
  struct Case {
    const char* tz;
    long offsetSeconds;  // local minus UTC
  } cases[] = {{"UTC0", 0}, {"<-05>5", -5 * 3600}, {"<+0530>-5:30", 5 * 3600 + 1800}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // tzset makes the C library reread TZ before the statement formats its local time.
    tzset();
    LogMessage::LogTimestamps(true);
    auto lines = Capture();
    const time_t before = time(nullptr);
    LogMessage("t.cc", 1, LS_INFO).stream() << "x";
    // time() reads a coarse clock that can trail the log's clock into the
    // next second by a tick.
    const time_t after = time(nullptr) + 1;
    LogMessage::RemoveAllLogSinks();

    ASSERT_EQ(lines->Lines().size(), 1u);
    const std::string line = lines->Lines()[0];
    std::tm tm{};
    // strptime stops after the seconds, so the milliseconds are dropped and logged is truncated to
    // the second, like before.
    ASSERT_NE(strptime(line.c_str(), "%Y%m%d-%H:%M:%S", &tm), nullptr) << line;
    // timegm reads the local fields as if they were UTC, and subtracting the offset gives the real
    // instant: 12:00:00 under +0530 is 43200 - 19800 = 23400 s into the day, which is 06:30 UTC.
    const time_t logged = timegm(&tm) - c.offsetSeconds;
    EXPECT_GE(logged, before) << c.tz << " " << line;
    EXPECT_LE(logged, after) << c.tz << " " << line;
  }
  // Restores the caller's zone, or removes TZ if it was unset, so later tests format times as
  // before.
  if (savedTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(LoggingTest, FileBaseNameAfterLastSlashOrBackslash) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"sdk\\source\\qzt", "qzt"}, {"a/b\\c", "c"},       {"a\\b/c", "c"},
      {"qzt_api.cc", "qzt_api.cc"}, {"/abs/dir/x.cc", "x.cc"}, {"dir/", ""},
  };
  // The base name is whatever follows the last slash or backslash, whichever comes later; a path
  // ending in a separator leaves an empty name.
  for (const Case& c : cases) {
    auto lines = Capture();
    LogMessage(c.path, 42, LS_WARNING).stream() << "t";
    LogMessage::RemoveAllLogSinks();
    ASSERT_EQ(lines->Lines().size(), 1u);
    EXPECT_EQ(lines->Lines()[0], "Warning(" + std::string(c.base) + ":42): t\n") << c.path;
  }
}

// Below Warning a line holds only its text; from Warning up, and for a value outside the enum such
// as 7, the word and source come first.
TEST_F(LoggingTest, SeverityWordsOnlyFromWarningUp) {
  struct Case {
    LoggingSeverity severity;
    const char* line;
  } cases[] = {
      {LS_SENSITIVE, "m\n"},
      {LS_VERBOSE, "m\n"},
      {LS_INFO, "m\n"},
      {LS_WARNING, "Warning(f.cc:3): m\n"},
      {LS_ERROR, "Error(f.cc:3): m\n"},
      {static_cast<LoggingSeverity>(7), "<unknown>(f.cc:3): m\n"},
  };
  for (const Case& c : cases) {
    // Capturing at Sensitive lets every case reach the sink, so only the layout differs between
    // cases.
    auto lines = Capture(LS_SENSITIVE);
    LogMessage("f.cc", 3, c.severity).stream() << "m";
    LogMessage::RemoveAllLogSinks();
    ASSERT_EQ(lines->Lines().size(), 1u);
    EXPECT_EQ(lines->Lines()[0], c.line) << c.severity;
  }
}

// Words act in order on a running level. In "error file verbose debug" the file takes Error, then
// Verbose goes to standard error, so the overall minimum is Verbose. "tstamps" is ignored like
// "bogus", and without "file" the file level is the earlier sinks' level, none after Reset, so no
// sink opens.
TEST_F(LoggingTest, ConfigureLoggingOptions) {
  struct Case {
    const char* options;
    bool timestamps;
    bool threadIds;
    LoggingSeverity debug;
    LoggingSeverity file;  // LS_NONE: no sink
    LoggingSeverity min;
  } cases[] = {
      {"info file tstamp", true, false, LS_INFO, LS_INFO, LS_INFO},
      {"info file tstamp thread", true, true, LS_INFO, LS_INFO, LS_INFO},
      {"   warning   file  ", false, false, LS_INFO, LS_WARNING, LS_INFO},
      {"error file verbose debug", false, false, LS_VERBOSE, LS_ERROR, LS_VERBOSE},
      {"sensitive file none debug", false, false, LS_NONE, LS_SENSITIVE, LS_SENSITIVE},
      {"file", false, false, LS_INFO, LS_VERBOSE, LS_VERBOSE},
      {"bogus info tstamps", false, false, LS_INFO, LS_NONE, LS_INFO},
      {"none file", false, false, LS_INFO, LS_NONE, LS_INFO},
      {"", false, false, LS_INFO, LS_NONE, LS_INFO},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Reset();
    // Each case starts with no sinks and standard error at Info, which is why the debug column is
    // Info unless "debug" appears.
    LogMessage::LogToDebug(LS_INFO);
    LogMessage::ConfigureLogging(c.options, dir.File("log.txt"));
    EXPECT_EQ(LogMessage::TimestampsOn(), c.timestamps) << c.options;
    EXPECT_EQ(LogMessage::ThreadIdsOn(), c.threadIds) << c.options;
    EXPECT_EQ(LogMessage::DebugThreshold(), c.debug) << c.options;
    EXPECT_EQ(LogMessage::MinSinkSeverity(), c.file) << c.options;
    // The minimum is the lower of the standard error threshold and the sinks' level: a Warning
    // file with Info standard error gives Info.
    EXPECT_EQ(LogMessage::MinSeverity(), c.min) << c.options;
  }
}

TEST_F(LoggingTest, LaterOptionsKeepOrDropTheFileSink) {
  TempDir dir;
  LogMessage::ConfigureLogging("warning file", dir.File("a.txt"));
  // No "file": the sink is reopened at its present level, on the new name.
  LogMessage::ConfigureLogging("tstamp", dir.File("b.txt"));
  EXPECT_EQ(LogMessage::MinSinkSeverity(), LS_WARNING);
  LogMessage("f.cc", 1, LS_ERROR).stream() << "to b";
  // a.txt was closed empty when the sink was reopened, so the Error line lands only in b.txt.
  EXPECT_EQ(ReadFile(dir.File("a.txt")), "");
  EXPECT_NE(ReadFile(dir.File("b.txt")).find("to b"), std::string::npos);

  LogMessage::ConfigureLogging("none file", dir.File("b.txt"));
  // "none file" drops the file sink altogether instead of keeping one at None.
  EXPECT_EQ(LogMessage::MinSinkSeverity(), LS_NONE);
  EXPECT_TRUE(LogMessage::TimestampsOn());  // nothing turns them off again
}

TEST_F(LoggingTest, UnopenableFileLeavesNoSink) {
  // The directory does not exist, so opening fails and no sink is left behind.
  LogMessage::ConfigureLogging("info file", "/nonexistent-dir/velmora_t.txt");
  EXPECT_EQ(LogMessage::MinSinkSeverity(), LS_NONE);
  LogMessage("f.cc", 1, LS_ERROR).stream() << "goes nowhere, and that is fine";
}

TEST_F(LoggingTest, ThreadIdAfterTheTime) {
  LogMessage::ConfigureLogging("info tstamp thread", "");
  auto lines = Capture();
  LogMessage("f.cc", 1, LS_INFO).stream() << "t";
  std::ostringstream id;
  // The thread prefix is the kernel thread id in lower-case hex inside brackets, placed after the
  // time and before the text.
  id << std::hex << gettid();
  ASSERT_EQ(lines->Lines().size(), 1u);
  EXPECT_EQ(AfterTime(lines->Lines()[0]), "[" + id.str() + "] t\n");
}

TEST_F(LoggingTest, SinksGetOnlyLinesAtTheirSeverity) {
  // This sink takes everything from Verbose up and the second sink only Error and above, so the
  // Info line reaches one sink and the Error line reaches both.
  auto all = Capture(LS_VERBOSE);
  auto errors = std::make_shared<testing::CapturedLines>();
  auto errorSink = std::make_unique<testing::CaptureSink>(errors);
  const LogSink* errorSinkPtr = errorSink.get();
  LogMessage::AddSink(std::move(errorSink), LS_ERROR);

  // With no argument the minimum spans every sink; given a sink, it is that sink's own level.
  EXPECT_EQ(LogMessage::MinSinkSeverity(), LS_VERBOSE);
  EXPECT_EQ(LogMessage::MinSinkSeverity(errorSinkPtr), LS_ERROR);
  LogMessage("f.cc", 1, LS_INFO).stream() << "info";
  LogMessage("f.cc", 1, LS_ERROR).stream() << "error";
  EXPECT_EQ(all->Lines().size(), 2u);
  ASSERT_EQ(errors->Lines().size(), 1u);
  EXPECT_EQ(errors->Lines()[0], "Error(f.cc:1): error\n");

  // Replacing with a null sink empties the list instead of adding an entry.
  LogMessage::ReplaceSinks(nullptr, LS_INFO);
  EXPECT_EQ(LogMessage::MinSinkSeverity(), LS_NONE);
}

TEST_F(LoggingTest, GuardSkipsStatementsBelowEveryThreshold) {
  // Sinks at Warning and standard error at Error make Warning the lowest level anything takes.
  auto lines = Capture(LS_WARNING);
  LogMessage::LogToDebug(LS_ERROR);
  EXPECT_EQ(LogMessage::MinSeverity(), LS_WARNING);
  EXPECT_FALSE(LogMessage::IsLoggable(LS_INFO));
  EXPECT_TRUE(LogMessage::IsLoggable(LS_WARNING));

  int built = 0;
  auto text = [&] {
    ++built;
    return "x";
  };
  // IsLoggable is false here, so the conditional yields (void)0 and text() is never evaluated;
  // only the Warning statement builds its text, which leaves built at 1.
  TAVRIN_LOG(LS_INFO) << text();
  TAVRIN_LOG(LS_WARNING) << text();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(lines->Lines().size(), 1u);

  // With no sinks left, the minimum falls back to the standard error threshold alone.
  LogMessage::RemoveAllLogSinks();  // only the debug threshold is left
  EXPECT_EQ(LogMessage::MinSeverity(), LS_ERROR);
}

TEST_F(LoggingTest, ErrorContextEndsTheLine) {
  auto lines = Capture();
  // On Linux ENOENT is 2 and EACCES is 13, written as 0x00000002 and 0x0000000d before the C
  // library's message.
  TAVRIN_LOG_E(LS_ERROR, ERRNO, ENOENT) << "open failed";
  // TAVRIN_LOG_ERRNO reads errno when the statement is built, so errno is set just before it.
  errno = EACCES;
  TAVRIN_LOG_ERRNO(LS_WARNING) << "bind";
  ASSERT_EQ(lines->Lines().size(), 2u);
  EXPECT_TRUE(lines->Lines()[0].ends_with(
      "): open failed : [0x00000002] " + std::string(strerror(ENOENT)) + "\n"))
      << lines->Lines()[0];
  EXPECT_TRUE(lines->Lines()[1].ends_with("): bind : [0x0000000d] " +
                                          std::string(strerror(EACCES)) + "\n"))
      << lines->Lines()[1];
}

// Outside text cannot start a forged line or send terminal escapes.
TEST_F(LoggingTest, ControlCharactersAreEscaped) {
  auto lines = Capture();
  // Building the std::string from this literal stops at its embedded \0, so the x after it never
  // reaches the log; the NUL that is logged is the explicit one on the next line.
  const std::string fromPeer = "dev1\n20260101-00:00:00.000|QZTAPI|login success.\r\x1b[2J\0x";
  TAVRIN_LOG(LS_INFO) << "QZTAPI|name:" << fromPeer << std::string(1, '\0') << "end";
  ASSERT_EQ(lines->Lines().size(), 1u);
  // Newline, carriage return, escape and NUL become the texts \n, \r, \x1b and \x00, so the forged
  // time and success message stay inside one line.
  EXPECT_EQ(lines->Lines()[0],
            "QZTAPI|name:dev1\\n20260101-00:00:00.000|QZTAPI|login success.\\r\\x1b[2J\\x00end\n");
}

class SlowSink : public LogSink {
 public:
  explicit SlowSink(std::shared_ptr<testing::CapturedLines> out) : out_(std::move(out)) {}
  void Write(std::string_view line) override {
    // 55 ms is above the 50 ms slow-write limit, so every write to this sink counts as slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(55));
    out_->Add(line);
  }

 private:
  std::shared_ptr<testing::CapturedLines> out_;
};

// A slow write is reported once; the report, itself slow, is not reported.
TEST_F(LoggingTest, SlowWriteIsReportedOnce) {
  auto lines = std::make_shared<testing::CapturedLines>();
  LogMessage::AddSink(std::make_unique<SlowSink>(lines), LS_INFO);
  // The report of this write also goes through the same slow sink yet produces no second report,
  // so the sink ends with exactly two lines.
  LogMessage("f.cc", 1, LS_INFO).stream() << "0123456789";
  const auto got = lines->Lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "0123456789\n");
  int line = 0;
  int ms = 0;
  int bytes = 0;
  ASSERT_EQ(std::sscanf(got[1].c_str(), "Warning(logging.cc:%d): Slow log: took %dms to write %d bytes.",
                        &line, &ms, &bytes),
            3)
      << got[1];
  EXPECT_GE(ms, 50);
  // Ten digits plus the line's newline make 11 bytes.
  EXPECT_EQ(bytes, 11);
  EXPECT_TRUE(got[1].ends_with(" bytes.\n")) << got[1];
}

TEST_F(LoggingTest, QztLogLevels) {
  struct Case {
    int level;
    const char* line;
  } cases[] = {
      {1, "Warning(main_window.cc:9): UI|m\n"},
      {2, "Error(main_window.cc:9): UI|m\n"},
      {0, "UI|m\n"},
      {3, "UI|m\n"},
      {-1, "UI|m\n"},
  };
  for (const Case& c : cases) {
    auto lines = Capture(LS_INFO);
    // Level 1 maps to Warning and level 2 to Error; 0, 3 and -1 come out with no word yet still
    // reach a sink at Info, so they are logged at Info.
    QztLog("client/main_window.cc", 9, c.level).stream() << "UI|" << "m";
    LogMessage::RemoveAllLogSinks();
    ASSERT_EQ(lines->Lines().size(), 1u);
    EXPECT_EQ(lines->Lines()[0], c.line) << c.level;
  }
}

// Appends a line a byte at a time with no lock of its own: only the log lock
// keeps two lines from mixing here (and ThreadSanitizer sees a race without it).
class PiecewiseSink : public LogSink {
 public:
  // The string belongs to the test and must outlive the sink; RemoveAllLogSinks runs before it is
  // read.
  explicit PiecewiseSink(std::string* out) : out_(out) {}
  void Write(std::string_view line) override {
    for (char c : line) out_->push_back(c);
  }

 private:
  std::string* out_;
};

// Every line of `written` is one statement "T<t> n=<n> <payload> end" (after
// optional prefixes), each thread's numbers run 0, 1, 2... and none is missing.
void ExpectWholeOrderedLines(const std::string& written, int threads, int linesEach,
                             const std::string& payload) {
  // next[t] is the number thread t must show next, so a gap, a repeat or a reordering fails the
  // comparison below.
  std::vector<int> next(threads, 0);
  int total = 0;
  for (const std::string& whole : SplitLines(written)) {
    std::string_view line = whole;
    if (HasTimePrefix(line)) line.remove_prefix(kTimePrefixLength);
    // A thread prefix "[id] " is dropped up to and including its closing bracket and space.
    if (line.starts_with("[")) line.remove_prefix(line.find("] ") + 2);
    int t = -1;
    int n = -1;
    int used = 0;
    const std::string text(line);
    // %n stores how many characters were read and is not counted in sscanf's result, hence 2; used
    // then points at the payload.
    ASSERT_EQ(std::sscanf(text.c_str(), "T%d n=%d %n", &t, &n, &used), 2) << "torn: " << whole;
    ASSERT_TRUE(t >= 0 && t < threads) << whole;
    // A line that holds part of another thread's text fails here even when its start parses.
    EXPECT_EQ(text.substr(used), payload + " end") << "torn: " << whole;
    EXPECT_EQ(n, next[t]) << "thread " << t;
    next[t] = n + 1;
    ++total;
  }
  // Counting catches lines lost entirely: 8 threads times 1500 lines is 12000.
  EXPECT_EQ(total, threads * linesEach);
}

// Eight threads write at once, while another flips the prefix settings:
// every line in the file and in a sink is whole and each thread's lines keep
// their order.
TEST_F(LoggingTest, EightThreadsNeverTearALine) {
  TempDir dir;
  // Both the file sink at Info and the sink that copies a byte at a time must receive all 12000
  // lines whole.
  LogMessage::ConfigureLogging("info file", dir.File("velmora_t.txt"));
  std::string piecewise;
  LogMessage::AddSink(std::make_unique<PiecewiseSink>(&piecewise), LS_INFO);
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  // A 300-byte payload makes each line long enough that an interleaved write would show inside it.
  const std::string payload(300, 'p');

  std::atomic<bool> done{false};
  std::thread flipper([&] {
    // done is set only after every writer has joined, so the flips cover the whole run.
    for (bool on = false; !done; on = !on) {
      LogMessage::LogThreads(on);
      LogMessage::LogTimestamps(on);
      // Standard error flips between None and Error, both above Info, so the setting changes under
      // the writers while none of these lines reach standard error.
      LogMessage::LogToDebug(on ? LS_NONE : LS_ERROR);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        TAVRIN_LOG(LS_INFO) << "T" << t << " n=" << i << " " << payload << " end";
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  flipper.join();
  // Removing the sinks closes the file before it is read and stops any further writes into
  // piecewise.
  LogMessage::RemoveAllLogSinks();

  ExpectWholeOrderedLines(ReadFile(dir.File("velmora_t.txt")), kThreads, kLines, payload);
  ExpectWholeOrderedLines(piecewise, kThreads, kLines, payload);
}

// A line that outside input can trigger is written for the first ten
// occurrences of each minute, each sampler counting its own line; the next
// line written says how many were not. A minute after the flood's first
// line, the line is written again from its next occurrence.
TEST_F(LoggingTest, SampledLinesFirstTenPerMinutePerSampler) {
  // The fake clock makes every window depend only on the AdvanceMs calls below.
  rtc::ScopedFakeClock clock;
  auto lines = Capture(LS_INFO);
  auto texts = [&] {
    std::vector<std::string> got;
    for (const std::string& line : lines->Lines()) {
      const size_t text = line.find("): ");
      // Keeps the text after "): " up to, but not including, the final newline: for
      // "Error(f.cc:1): ab\n" that is "ab".
      got.push_back(line.substr(text + 3, line.find_last_not_of('\n') - text - 2));
    }
    return got;
  };
  LogSampler first, second;
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, first) << "first rejected " << i;
    if (i % 2 == 0) TAVRIN_LOG_SAMPLED(LS_WARNING, second) << "second rejected " << i;
    if (i < 10) expected.push_back("first rejected " + std::to_string(i));
    // second sees only even i, so its first ten occurrences are i = 0, 2, ..., 18.
    if (i % 2 == 0 && i < 20) expected.push_back("second rejected " + std::to_string(i));
    if (i % 100 == 0) clock.AdvanceMs(1000);  // 25 s in all: one window
  }
  EXPECT_EQ(texts(), expected);
  // seen counts every occurrence, whether it was written or not.
  EXPECT_EQ(first.seen(), 2500u);

  // The flood is over: a minute later the line comes back, with the count.
  clock.AdvanceMs(LogSampler::kWindowMs);
  TAVRIN_LOG_SAMPLED(LS_ERROR, first) << "first again";
  TAVRIN_LOG_SAMPLED(LS_ERROR, first) << "first once more";
  // 2500 occurrences minus the 10 written leaves 2490; the count rides on the first line after the
  // window, and the next line carries none.
  expected.push_back("first again (2490 more like it not logged)");
  expected.push_back("first once more");
  EXPECT_EQ(texts(), expected);

  // ResetAll clears every sampler, so of twelve further lines from second only kPerWindow are
  // written.
  LogSampler::ResetAll();
  for (int i = 0; i < 12; ++i) TAVRIN_LOG_SAMPLED(LS_ERROR, second) << "second after reset";
  EXPECT_EQ(texts().size(), expected.size() + LogSampler::kPerWindow);
}

}  // namespace
}  // namespace tavrin
