/*
 * Tests the process-wide engine trace against real files in a per-process temporary directory. The
 * fixture resets the level filter before each test and closes the trace after it, because Trace
 * state outlives each test. The tests cover level filtering and line format, the behaviour with no
 * file or with a failed open, rotation while threads write, and sampled tracing of packet drops
 * under a fake clock.
 */
#include "engine/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "engine/video_receiver.h"

namespace tavrin::webrtc {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EngineTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("engine_trace_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Trace::SetLevelFilter(kEngineTraceFilter);
  }
  void TearDown() override {
    Trace::SetTraceFile("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(EngineTraceTest, FilterKeepsInfoLevelsAndDropsDebugAndStream) {
  const fs::path file = dir_ / kEngineTraceFile;
  ASSERT_TRUE(Trace::SetTraceFile(file.string()));
  struct Row {
    TraceLevel level;
    bool written;
  } rows[] = {{kTraceStateInfo, true}, {kTraceWarning, true}, {kTraceError, true},
              {kTraceCritical, true},  {kTraceApiCall, true}, {kTraceInfo, true},
              {kTraceDebug, false},    {kTraceStream, false}, {kTraceMemory, false}};
  for (const Row& row : rows) {
    Trace::Add(row.level, kTraceVideoCoding, 7, "level %s", TraceLevelName(row.level));
  }
  const std::string text = ReadAll(file);
  for (const Row& row : rows) {
    // The trailing newline keeps "level DEBUG" from matching inside the "level DEBUGINFO" line
    // written for kTraceInfo.
    const std::string needle = std::string("level ") + TraceLevelName(row.level) + "\n";
    EXPECT_EQ(text.find(needle) != std::string::npos, row.written) << needle;
  }
  EXPECT_NE(text.find("VIDEO CODING:7 level ERROR"), std::string::npos);
}

TEST_F(EngineTraceTest, NoFileWritesNothingAndControlCharactersStayOnOneLine) {
  // Written before any file is set, so this line must be lost.
  Trace::Add(kTraceError, kTraceVoice, 0, "dropped");
  const fs::path file = dir_ / kEngineTraceFile;
  ASSERT_TRUE(Trace::SetTraceFile(file.string()));
  Trace::Add(kTraceError, kTraceVoice, 0, "a\nb\rc");
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // Only the appended line end may remain once the newline and carriage return in the text are
  // escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_FALSE(Trace::SetTraceFile((dir_ / "missing" / "x.txt").string()));
  // A failed open leaves the trace off, so even errors are not enabled.
  EXPECT_FALSE(Trace::Enabled(kTraceError));
}

TEST_F(EngineTraceTest, RotationMovesTheFullFileWhileThreadsWrite) {
  const fs::path file = dir_ / kEngineTraceFile;
  ASSERT_TRUE(Trace::SetTraceFile(file.string()));
  {
    // Fills the file to kLogRotateBytes so that RotateLogFiles is expected to move it.
    std::ofstream fill(file, std::ios::app);
    fill << std::string(kLogRotateBytes, 'x') << "\n";
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Trace::Add(kTraceInfo, kTraceRtpRtcp, t, "line %d", i);
    });
  }
  // Rotation runs while the four writers are still adding lines.
  const LogRotation moved = RotateLogFiles(dir_.string(), Trace::Reopener());
  for (auto& w : writers) w.join();
  EXPECT_TRUE(moved.engineTrace);
  EXPECT_TRUE(fs::exists(dir_ / kEngineTraceOldFile));
  const std::string fresh = ReadAll(file);
  const std::string old = ReadAll(dir_ / kEngineTraceOldFile);
  const auto lines = [](const std::string& s) {
    return std::count(s.begin(), s.end(), '\n');
  };
  // 4 threads × 200 lines, plus the filler line, gives 801, so no line may be lost or split during
  // the rotation.
  EXPECT_EQ(lines(fresh) + lines(old), 800 + 1);  // every statement landed in one of the two
}

// Packets any sender can aim at the media socket: however many are dropped,
// a minute of them writes the sampler's lines, and the next minute's first
// drop is written again, with the count of those that were not.
TEST_F(EngineTraceTest, HostilePacketDropsAreTracedSparingly) {
  // The fake clock lets the test move past the sampler window without waiting.
  rtc::ScopedFakeClock clock;
  LogSampler::ResetAll();
  const fs::path file = dir_ / kEngineTraceFile;
  ASSERT_TRUE(Trace::SetTraceFile(file.string()));
  VideoReceiver receiver(3);
  const uint8_t notRtp[] = {0x00, 0x01, 0x02};
  // Version 2, payload type 96 with no decoder set.
  const uint8_t noDecoder[12] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7};
  for (int i = 0; i < 1000; ++i) {
    receiver.IncomingPacket(notRtp, sizeof notRtp, rtc::TimeMillis(), 0);
    // Each pass drops two packets, one too short and one with no decoder, so the first window sees
    // 2000 drops.
    receiver.IncomingPacket(noDecoder, sizeof noDecoder, rtc::TimeMillis(), 0);
  }
  const auto drops = [&] {
    const std::string text = ReadAll(file);
    size_t n = 0;
    // Counts each written drop line by its "dropped:" marker.
    for (size_t at = text.find("dropped:"); at != std::string::npos; at = text.find("dropped:", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(drops(), LogSampler::kPerWindow);
  clock.AdvanceMs(LogSampler::kWindowMs);
  receiver.IncomingPacket(notRtp, sizeof notRtp, rtc::TimeMillis(), 0);
  EXPECT_EQ(drops(), LogSampler::kPerWindow + 1);
  // The count exceeds the 1000 drops of either kind, so it covers the unlogged drops of both kinds
  // from the previous window.
  EXPECT_NE(ReadAll(file).find("dropped: too short (1990 more like it not logged)\n"),
            std::string::npos)
      << ReadAll(file);
}

}  // namespace
}  // namespace tavrin::webrtc
