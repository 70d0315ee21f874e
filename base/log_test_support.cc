// Test helpers for the logging tests.
#include "base/log_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_sampler.h"

namespace tavrin::testing {

void CapturedLines::Add(std::string_view line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> CapturedLines::Lines() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Returns a copy taken under the lock, so a test can read while sinks on other threads keep
  // adding.
  return lines_;
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern then holds the path it
  // created.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin_log_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing, for example when the folder is
  // already gone.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // Streams the whole file; a file that cannot be opened yields an empty string.
  content << in.rdbuf();
  return content.str();
}

bool HasTimePrefix(std::string_view line) {
  static constexpr char kShape[] = "dddddddd-dd:dd:dd.ddd|";
  if (line.size() < kTimePrefixLength) return false;
  for (size_t i = 0; i < kTimePrefixLength; ++i) {
    // kShape has one character per prefix position. A 'd' there requires any digit, and every
    // other position requires that exact character.
    const bool ok = kShape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

bool IsSlowLogWarning(std::string_view line) {
  return line.find("Warning(logging.cc:") != std::string_view::npos &&
         line.find("): Slow log: took ") != std::string_view::npos;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feeds, and a last line without one is still returned.
  for (std::string line; std::getline(in, line);) {
    if (!IsSlowLogWarning(line)) lines.push_back(line);
  }
  return lines;
}

void LogTest::Reset() {
  // Removing the sinks first means nothing from the previous test reaches a capture, and ResetAll
  // clears sampler counts a previous test left behind.
  LogMessage::RemoveAllLogSinks();
  LogMessage::LogTimestamps(false);
  LogMessage::LogThreads(false);
  LogMessage::LogToDebug(LS_NONE);
  LogSampler::ResetAll();
}

std::shared_ptr<CapturedLines> LogTest::Capture(LoggingSeverity severity) {
  auto lines = std::make_shared<CapturedLines>();
  LogMessage::AddSink(std::make_unique<CaptureSink>(lines), severity);
  return lines;
}

}  // namespace tavrin::testing
