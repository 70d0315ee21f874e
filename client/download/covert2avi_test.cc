/*
 * Runs Covert2AVI on segment files written into a temporary folder under a fixed time zone, then
 * checks the AVI's streams and what the folder holds. A success must leave only the segment and
 * the final file. Every failure must return false and leave no output: a writer that cannot start,
 * no key frame, an oversized frame, a write that hits a size limit, or an abort raised part-way.
 * Writers are swapped in through the plain function pointer that Covert2AVI takes.
 */
#include "client/download/covert2avi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "client/download/conversion_output.h"
#include "client/download/segment_file_fixture.h"
#include "sdk/media/avi_file_writer.h"
#include "sdk/media/avi_test_support.h"

namespace tavrin {
namespace {

using testing::SegmentFrame;

// 2026-03-29 00:30:00 UTC: the night Madrid moves its clocks forward.
constexpr int64_t kStart = 1774744200;

class Covert2AviTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // FinalAviName formats in local time, so TZ is fixed here, and tzset makes the C library
    // reread it, for the names to match on any machine.
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }
  std::string MakeSegment(const std::string& name, const std::vector<SegmentFrame>& frames) {
    const std::string path = dir_.File(name);
    testing::WriteBytes(path, testing::SegmentFileBytes(frames));
    return path;
  }
  std::shared_ptr<std::atomic<bool>> abort_ = std::make_shared<std::atomic<bool>>(false);
  tavrin::testing::TempDir dir_;
};

TEST_F(Covert2AviTest, ASegmentBecomesAnAviWithH264AndMulawUnderItsFinalName) {
  auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  // Two frames before the first key frame are skipped.
  SegmentFrame early = frames[2];
  early.record.PTS -= 100000;
  // The copies go in front of the generated frames. The 90 video frames expected below show that
  // both were dropped rather than written.
  frames.insert(frames.begin(), {early, frames[1]});
  const std::string tmp = MakeSegment("1774744200.tmp", frames);
  std::string finalPath;
  ASSERT_TRUE(Covert2AVI(tmp, kStart, kStart + 6, abort_, &finalPath));
  EXPECT_EQ(finalPath, dir_.File(FinalAviName(kStart, kStart + 6)));
  // The expected name is in local wall-clock time, not in the UTC digits of kStart.
  EXPECT_EQ(FinalAviName(kStart, kStart + 6), "20260329013000-20260329013006.avi");
  const auto streams = testing::Probe(finalPath);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].codecName, "h264");
  EXPECT_EQ(streams[0].frames, 90);
  EXPECT_EQ(streams[1].codecName, "pcm_mulaw");
  EXPECT_EQ(streams[1].packets, 90);
  EXPECT_TRUE(testing::DecodesCleanly(finalPath));
  // Nothing but the segment and the result: the working folder is gone.
  EXPECT_EQ(testing::FilesIn(dir_.path()).size(), 2u);
  // directory_iterator counts folders as well as files, so a leftover working folder would make
  // this 3.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(Covert2AviTest, TwoConversionsStartedInTheSameSecondBothLand) {
  const auto frames = testing::MakeSegmentFrames(kStart, 30, true);
  // Both conversions run at once in one process and share the abort flag. Each gets its own
  // working folder, and their different end times give different final names.
  const std::string a = MakeSegment("a.tmp", frames), b = MakeSegment("b.tmp", frames);
  bool okA = false, okB = false;
  std::thread first([&] { okA = Covert2AVI(a, kStart, kStart + 10, abort_); });
  std::thread second([&] { okB = Covert2AVI(b, kStart + 20, kStart + 30, abort_); });
  first.join();
  second.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_EQ(testing::Probe(dir_.File(FinalAviName(kStart, kStart + 10))).size(), 2u);
  EXPECT_EQ(testing::Probe(dir_.File(FinalAviName(kStart + 20, kStart + 30))).size(), 2u);
}

// A writer that cannot create its file.
class FailingWriter : public FileWriter {
 public:
  // A failing Start makes the conversion give up at the first key frame, after its working folder
  // was made, so the check below also shows that folder removed.
  int Start(const std::string&, int, int, int, int, int) override { return -1; }
  int Stop(int64_t) override { return 0; }
  int WriteVideo(const uint8_t*, int, int) override { return -1; }
  int WriteAudio(const uint8_t*, int) override { return -1; }
  bool IsStarted() override { return false; }
};
std::unique_ptr<FileWriter> MakeFailingWriter() { return std::make_unique<FailingWriter>(); }

TEST_F(Covert2AviTest, FailuresGiveFalseAndLeaveNoFile) {
  const auto good = testing::MakeSegmentFrames(kStart, 20, false);
  auto huge = good;
  huge[3].record.Len = (1u << 20) + 1;
  huge[3].data.resize(huge[3].record.Len, 0x22);
  auto noKey = good;
  noKey.erase(noKey.begin());
  // Each case must give false and leave only s.tmp, which is rewritten at the start of each round.
  struct Case {
    const char* what;
    std::vector<SegmentFrame> frames;
    int64_t end;
    bool failingWriter;
  } cases[] = {
      {"writer cannot start", good, kStart + 10, true},
      {"shorter than 5 s", good, kStart + 4, false},
      {"frame over 1 MiB", huge, kStart + 10, false},
      {"no key frame", noKey, kStart + 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = MakeSegment("s.tmp", c.frames);
    EXPECT_FALSE(Covert2AVI(tmp, kStart, c.end, abort_, nullptr, {},
                            c.failingWriter ? &MakeFailingWriter : nullptr));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  }
  // A segment file that does not exist fails at fopen, before any writer or folder exists.
  EXPECT_FALSE(Covert2AVI(dir_.File("missing.tmp"), kStart, kStart + 10, abort_));
}

// A conversion that runs out of room (a file-size limit standing in for a
// full disk) fails with the write's errno and leaves the folder as it was:
// the segment file whole, no working folder, and a file already under the
// final name untouched.
TEST_F(Covert2AviTest, AConversionThatRunsOutOfRoomLeavesTheFolderAsItWas) {
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  // An unlimited run first measures the whole finished file, so each room below is set against its
  // real size.
  uint64_t whole = 0;
  {
    tavrin::testing::TempDir sizing;
    const std::string tmp = sizing.path() + "/s.tmp";
    testing::WriteBytes(tmp, testing::SegmentFileBytes(frames));
    std::string finalPath;
    ASSERT_TRUE(Covert2AVI(tmp, kStart, kStart + 6, abort_, &finalPath));
    whole = std::filesystem::file_size(finalPath);
  }
  const struct {
    const char* what;
    uint64_t room;
    bool earlierFile;
  } cases[] = {
      {"the index does not fit", whole - 64, false},
      {"half the pictures fit", whole / 2, true},
      {"only the headers fit", 4096, false},
  };
  const std::string name = FinalAviName(kStart, kStart + 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from an empty folder, so nothing from the previous round is counted.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    const std::string tmp = MakeSegment("1774744200_1.tmp", frames);
    if (c.earlierFile) std::ofstream(dir_.File(name)) << "an earlier download";
    int error = 0;
    std::string finalPath;
    bool ok = true;
    {
      // The limit covers only the conversion; the test's own reads and writes after it fall
      // outside it.
      tavrin::testing::ScopedFileSizeLimit full(c.room);
      ok = Covert2AVI(tmp, kStart, kStart + 6, abort_, &finalPath, {}, nullptr, &error);
    }
    EXPECT_FALSE(ok);
    // EFBIG is the errno of a write past a file-size limit, and it comes back through writeError.
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(finalPath.empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"1774744200_1.tmp"};
    if (c.earlierFile) expected.push_back(name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(std::filesystem::file_size(tmp), testing::SegmentFileBytes(frames).size());
    // 19 is the length of "an earlier download". The failed conversion never reached Finish, so
    // the file it would have replaced is unchanged.
    if (c.earlierFile) EXPECT_EQ(std::filesystem::file_size(dir_.File(name)), 19u);
  }
}

TEST_F(Covert2AviTest, AbortRaisedByAnotherConversionStopsThisOne) {
  // The flag is cleared when a conversion starts; raise it from the writer's
  // first audio write, as a sibling conversion timing out would.
  static std::shared_ptr<std::atomic<bool>> flag;
  flag = abort_;
  struct AbortingWriter : FileWriter {
    int Start(const std::string&, int, int, int, int, int) override { return 0; }
    int Stop(int64_t) override { return 0; }
    int WriteVideo(const uint8_t*, int, int) override { return 0; }
    int WriteAudio(const uint8_t*, int) override {
      flag->store(true);
      return 0;
    }
    bool IsStarted() override { return true; }
  };
  const std::string tmp = MakeSegment("s.tmp", testing::MakeSegmentFrames(kStart, 10, true));
  // A lambda without captures converts to the plain function pointer that writerFactory takes.
  EXPECT_FALSE(Covert2AVI(tmp, kStart, kStart + 10, abort_, nullptr, {},
                          [] { return std::unique_ptr<FileWriter>(new AbortingWriter); }));
  // Drops the static's share of the flag once the test is done.
  flag.reset();
}

}  // namespace
}  // namespace tavrin
