// Tests of the size check and swap of velmora_t.txt and velmora_w.txt.
#include "base/log_rotation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <sstream>
#include <thread>

#include "base/log_test_support.h"
#include "base/logging.h"

namespace tavrin {
namespace {

using testing::LogTest;
using testing::ReadFile;
using testing::TempDir;

// A sparse file of `size` bytes: costs no disk and no time.
void MakeFileOfSize(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Stands in for the engine's trace file: its own fd under its own lock.
class FakeTrace {
 public:
  explicit FakeTrace(std::string path) : path_(std::move(path)) { Open(); }
  ~FakeTrace() { ::close(fd_); }
  void Open() { fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644); }
  void Write(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ReopenUnderLock Reopener() {
    return [this](const std::function<void()>& moveAside) {
      std::lock_guard<std::mutex> hold(mutex_);
      ::close(fd_);
      moveAside();
      Open();
    };
  }

 private:
  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
};

class LogRotationTest : public LogTest {};

TEST_F(LogRotationTest, SdkLogRotatesFromTenMebibytes) {
  struct Case {
    off_t size;
    bool rotated;
  } cases[] = {{0, false}, {10485759, false}, {10485760, true}, {10485761, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string log = dir.File("velmora_t.txt");
    const std::string old = dir.File("velmora_t_1.txt");
    WriteText(old, "an earlier generation\n");
    MakeFileOfSize(log, c.size);
    OpenSdkLog(dir.path());

    const LogRotation result = RotateLogFiles(dir.path(), {});
    EXPECT_EQ(result.sdkLog, c.rotated) << c.size;
    EXPECT_FALSE(result.engineTrace);
    TAVRIN_LOG(LS_INFO) << "after the check";
    LogMessage::RemoveAllLogSinks();

    if (c.rotated) {
      EXPECT_EQ(FileSize(old), c.size) << "the full file, the earlier _1 is gone";
      const auto lines = testing::SplitLines(ReadFile(log));  // a new file: one line
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with("|after the check")) << lines[0];
    } else {
      EXPECT_EQ(ReadFile(old), "an earlier generation\n");
      EXPECT_GT(FileSize(log), c.size);
    }
  }
}

TEST_F(LogRotationTest, MissingFilesAreSkipped) {
  TempDir dir;
  const LogRotation result = RotateLogFiles(dir.path() + "/missing", [](auto&) {
    ADD_FAILURE() << "nothing to swap";
  });
  EXPECT_FALSE(result.sdkLog);
  EXPECT_FALSE(result.engineTrace);
}

TEST_F(LogRotationTest, EngineTraceRotatesThroughItsOwner) {
  struct Case {
    off_t size;
    bool rotated;
  } cases[] = {{10485759, false}, {10485760, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string trace = dir.File("velmora_w.txt");
    WriteText(dir.File("velmora_w_1.txt"), "older\n");
    MakeFileOfSize(trace, c.size);
    FakeTrace owner(trace);

    EXPECT_EQ(RotateLogFiles(dir.path(), owner.Reopener()).engineTrace, c.rotated);
    owner.Write("next\n");
    if (c.rotated) {
      EXPECT_EQ(FileSize(dir.File("velmora_w_1.txt")), c.size);
      EXPECT_EQ(ReadFile(trace), "next\n");
    } else {
      EXPECT_EQ(ReadFile(dir.File("velmora_w_1.txt")), "older\n");
      EXPECT_EQ(FileSize(trace), c.size + 5);
    }
  }
}

// Without its owner's hooks the trace file is left where it is.
TEST_F(LogRotationTest, TraceWithoutOwnerIsLeftAlone) {
  TempDir dir;
  MakeFileOfSize(dir.File("velmora_w.txt"), 10485760);
  EXPECT_FALSE(RotateLogFiles(dir.path(), {}).engineTrace);
  EXPECT_EQ(FileSize(dir.File("velmora_w.txt")), 10485760);
}

// The lines of a log file the tests grew with sparse zeros: only its data
// parts are read (where the file system tells them apart), zeros dropped.
std::string LinesOf(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  off_t data = ::lseek(fd, 0, SEEK_DATA);
  while (data >= 0 && data < size) {
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    std::string part(static_cast<size_t>(hole - data), '\0');
    const ssize_t n = ::pread(fd, part.data(), part.size(), data);
    if (n > 0) text.append(part.data(), static_cast<size_t>(n));
    data = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  std::erase(text, '\0');
  return text;
}

// Lines written by other threads while the file is swapped, many times over,
// all land in the files in order: none is lost while the sink changes.
TEST_F(LogRotationTest, NoLineLostWhileRotating) {
  TempDir dir;
  const std::string log = dir.File("velmora_t.txt");
  MakeFileOfSize(log, 10485760 - 100);
  OpenSdkLog(dir.path());

  constexpr int kWriters = 4;
  constexpr int kLinesEach = 20000;
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLinesEach; ++i) TAVRIN_LOG(LS_INFO) << "w=" << w << " seq=" << i;
      ++finished;
    });
  }
  std::vector<std::string> generations;  // moved files, oldest first
  do {
    // Make the live file full again: sparse zeros that only extend it,
    // whatever is appended meanwhile.
    if (!generations.empty()) {
      ASSERT_EQ(::truncate(log.c_str(), FileSize(log) + 10485760), 0);
    }
    while (!RotateLogFiles(dir.path(), {}).sdkLog) std::this_thread::yield();
    // Nothing is written to the moved file any more; keep it from the next
    // round, which would replace it.
    generations.push_back(dir.File("gen" + std::to_string(generations.size())));
    ASSERT_EQ(std::rename(dir.File("velmora_t_1.txt").c_str(), generations.back().c_str()), 0);
  } while (finished < kWriters && generations.size() < 400);
  for (auto& writer : writers) writer.join();
  LogMessage::RemoveAllLogSinks();
  generations.push_back(log);
  std::string all;
  for (const std::string& file : generations) all += LinesOf(file);

  std::istringstream in(all);
  int expected[kWriters] = {};
  for (std::string line; std::getline(in, line);) {
    int w = -1;
    int seq = -1;
    if (testing::IsSlowLogWarning(line)) continue;
    const size_t at = line.find("|w=");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "|w=%d seq=%d", &w, &seq), 2) << line;
    ASSERT_TRUE(w >= 0 && w < kWriters) << line;
    EXPECT_EQ(seq, expected[w]) << "writer " << w;
    expected[w] = seq + 1;
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(expected[w], kLinesEach) << w;
}

}  // namespace
}  // namespace tavrin
