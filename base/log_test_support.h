// Test helpers for the logging tests: a sink that keeps lines in memory, a
// fixture that puts the process-wide log into a known quiet state, and a
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "base/logging.h"

namespace tavrin::testing {

// Whether `line` is the log's own "Slow log" warning.
bool IsSlowLogWarning(std::string_view line);

// Lines a CaptureSink received; outlives the sink, which the log owns.
class CapturedLines {
 public:
  void Add(std::string_view line);
  std::vector<std::string> Lines();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class CaptureSink : public LogSink {
 public:
  explicit CaptureSink(std::shared_ptr<CapturedLines> out) : out_(std::move(out)) {}
  // "Slow log" warnings are left out (see SplitLines).
  void Write(std::string_view line) override {
    if (!IsSlowLogWarning(line)) out_->Add(line);
  }

 private:
  std::shared_ptr<CapturedLines> out_;
};

// A folder under the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

// Whether `line` starts with the time prefix "YYYYMMDD-hh:mm:ss.mmm|".
bool HasTimePrefix(std::string_view line);
inline constexpr size_t kTimePrefixLength = 22;

// The lines of `text`, without their line feeds, leaving out the log's own
// "Slow log" warnings, which a busy machine may add to any test.
std::vector<std::string> SplitLines(const std::string& text);

// Starts and ends each test with no sinks, no prefixes, nothing on stderr.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset();

  // Adds a capturing sink at `severity` and returns where its lines go.
  static std::shared_ptr<CapturedLines> Capture(LoggingSeverity severity = LS_SENSITIVE);
};

}  // namespace tavrin::testing
