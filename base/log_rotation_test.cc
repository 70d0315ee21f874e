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
      EXPECT_NE(ReadFile(log).find("|after the check\n"), std::string::npos);
      EXPECT_EQ(FileSize(log), static_cast<off_t>(ReadFile(log).find('\n') + 1));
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

// Lines written by other threads during the swap all land in one of the two
// files, in order: none is lost while the sink is replaced.
TEST_F(LogRotationTest, NoLineLostWhileRotating) {
  TempDir dir;
  MakeFileOfSize(dir.File("velmora_t.txt"), 10485760 - 100);
  OpenSdkLog(dir.path());

  constexpr int kWriters = 4;
  std::atomic<int> written[kWriters] = {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop || i < 500; ++i) {
        TAVRIN_LOG(LS_INFO) << "w=" << w << " seq=" << i;
        written[w] = i + 1;
      }
    });
  }
  bool rotated = false;
  while (!rotated) {
    rotated = RotateLogFiles(dir.path(), {}).sdkLog;
    std::this_thread::yield();
  }
  stop = true;
  for (auto& writer : writers) writer.join();
  LogMessage::RemoveAllLogSinks();

  std::string all = ReadFile(dir.File("velmora_t_1.txt")) + ReadFile(dir.File("velmora_t.txt"));
  std::istringstream in(all);
  int expected[kWriters] = {};
  for (std::string line; std::getline(in, line);) {
    int w = -1;
    int seq = -1;
    const size_t at = line.find("|w=");  // the sparse zeros come before the first
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "|w=%d seq=%d", &w, &seq), 2) << line;
    ASSERT_TRUE(w >= 0 && w < kWriters) << line;
    EXPECT_EQ(seq, expected[w]) << "writer " << w;
    expected[w] = seq + 1;
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(expected[w], written[w].load()) << w;
  EXPECT_LT(FileSize(dir.File("velmora_t.txt")), 10485760);
}

}  // namespace
}  // namespace tavrin
