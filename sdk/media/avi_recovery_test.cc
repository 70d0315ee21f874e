#include "sdk/media/avi_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log_test_support.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/avi_writer.h"
#include "sdk/media/video_file_index.h"

namespace tavrin {
namespace {

constexpr int64_t kRecordingStart = 1700000000;
constexpr int kRecordingFps = 10;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// What a killed camera leaves: the working file of a writer that took 31
// pictures and was never stopped (the 31st, still being gathered, is not
// in it), and the chunks the writer wrote, from the file it finishes.
struct KilledRecording {
  std::vector<uint8_t> workingBytes;
  std::vector<std::vector<uint8_t>> chunks;
};

KilledRecording RecordAndKill(const std::string& dir) {
  testing::FakeAviWallClock clock(kRecordingStart);
  KilledRecording killed;
  AVIWriter writer(false, true, &clock);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  EXPECT_EQ(writer.Start(dir, 0, 160, 120, kRecordingFps, 0), 0);
  for (const auto& picture : testing::EncodePictures(160, 120, 31))
    for (const testing::NalUnit& unit : picture) writer.WriteVideo(unit.data(), static_cast<int>(unit.size()), 0);
  killed.workingBytes = ReadBytes(writer.WorkingPathForTesting());
  clock.Advance(4);
  writer.Stop(clock.NowSeconds());
  for (const std::string& name : testing::FilesIn(dir)) killed.chunks = testing::VideoChunks(dir + "/" + name);
  return killed;
}

class AviRecoveryTest : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    killed_ = RecordAndKill(dir_.path() + "/finished");
    ASSERT_EQ(killed_.chunks.size(), 31u);
    ASSERT_GT(killed_.workingBytes.size(), 2048u);
  }
  std::string Records() const { return dir_.path() + "/records"; }

  testing::TempDir dir_;
  KilledRecording killed_;
};

// Working files as a kill leaves them, or as a cut repair left them: those
// with whole pictures are finished from them and named by their length;
// those without are removed.
TEST_F(AviRecoveryTest, LeftoverWorkingFilesAreFinishedFromTheirWholePicturesOrRemoved) {
  const std::vector<uint8_t>& whole = killed_.workingBytes;
  std::vector<uint8_t> afterCutRepair = whole;
  const uint8_t indexBegun[] = {'i', 'd', 'x', '1', 0xf0, 0x01, 0, 0, 0, 0, 0};
  afterCutRepair.insert(afterCutRepair.end(), std::begin(indexBegun), std::end(indexBegun));
  const struct Case {
    const char* what;
    const char* workingName;
    std::vector<uint8_t> bytes;
    const char* finalName;  // nullptr: removed
    size_t pictures;
  } cases[] = {
      {"killed between two pictures", "1700000000", whole, "1700000000-3.avi", 30},
      {"cut inside the last picture", "1700000000", {whole.begin(), whole.end() - 5}, "1700000000-3.avi", 29},
      {"cut after one picture's header", "1700000000", {whole.begin(), whole.begin() + 2048 + 8}, nullptr, 0},
      {"the name of a second writer in the same second", "1700000000_1", whole, "1700000000-3.avi", 30},
      {"a repair cut after its index was begun", "1700000000", afterCutRepair, "1700000000-3.avi", 30},
      {"cut inside the headers", "1700000000", {whole.begin(), whole.begin() + 1000}, nullptr, 0},
      {"headers and no picture", "1700000000", {whole.begin(), whole.begin() + 2048}, nullptr, 0},
      {"empty", "1700000000", {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Records());
    std::filesystem::create_directories(Records());
    WriteBytes(Records() + "/" + c.workingName, c.bytes);

    const LeftoverRecordings result = FinishLeftoverRecordings(Records());
    EXPECT_EQ(result.finished, c.finalName ? 1 : 0);
    EXPECT_EQ(result.removed, c.finalName ? 0 : 1);
    EXPECT_EQ(result.kept, 0);
    const std::vector<std::string> expectedFiles =
        c.finalName ? std::vector<std::string>{c.finalName} : std::vector<std::string>{};
    ASSERT_EQ(testing::FilesIn(Records()), expectedFiles);
    if (!c.finalName) continue;

    const std::string path = Records() + "/" + c.finalName;
    const std::vector<std::vector<uint8_t>> expectedChunks(killed_.chunks.begin(),
                                                           killed_.chunks.begin() + c.pictures);
    EXPECT_EQ(testing::VideoChunks(path), expectedChunks) << "our reader";
    const std::vector<testing::ProbedStream> streams = testing::Probe(path);
    ASSERT_EQ(streams.size(), 1u) << "ffprobe";
    EXPECT_EQ(streams[0].packets, static_cast<int>(c.pictures)) << "ffprobe";
    EXPECT_EQ(streams[0].frames, static_cast<int>(c.pictures)) << "ffprobe decodes every picture";
    // What a history request for a second inside it finds.
    VideoFileIndex index(Records());
    int32_t start = 0, seconds = 0;
    EXPECT_EQ(index.FindFileOfTime(kRecordingStart + 2, &start, &seconds), path);
    EXPECT_EQ(start, kRecordingStart);
    EXPECT_EQ(seconds, 3);
  }
}

// A long recording of odd-sized pictures: every chunk, its padding
// counted, has its index entry, and the index is where the chunks end.
TEST_F(AviRecoveryTest, EveryPictureOfALongRecordingIsIndexed) {
  constexpr uint32_t kPictures = 5000;
  constexpr uint32_t kChunkBytes = 8 + 5 + 1;
  std::vector<uint8_t> bytes(killed_.workingBytes.begin(), killed_.workingBytes.begin() + 2048);
  const uint8_t chunk[kChunkBytes] = {'0', '0', 'd', 'c', 5, 0, 0, 0, 0, 0, 0, 1, 0x41, 0};
  for (uint32_t i = 0; i < kPictures; ++i) bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));
  const uint8_t cutShort[] = {'0', '0', 'd', 'c', 200, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(cutShort), std::end(cutShort));
  std::filesystem::create_directories(Records());
  WriteBytes(Records() + "/1700000000", bytes);

  ASSERT_EQ(FinishLeftoverRecordings(Records()).finished, 1);
  const std::string path = Records() + "/1700000000-500.avi";
  ASSERT_EQ(testing::FilesIn(Records()), std::vector<std::string>{"1700000000-500.avi"});
  EXPECT_EQ(testing::VideoChunksCount(path), static_cast<int>(kPictures));
  const std::vector<uint8_t> finished = ReadBytes(path);
  const size_t index = 2048 + size_t{kPictures} * kChunkBytes;
  ASSERT_EQ(finished.size(), index + 8 + 16 * size_t{kPictures});
  EXPECT_EQ(testing::FourCCAt(finished, index), "idx1");
  EXPECT_EQ(testing::Le32(finished, index + 4), 16 * kPictures);
  for (uint32_t i = 0; i < kPictures; i += 997) {
    const size_t entry = index + 8 + 16 * size_t{i};
    EXPECT_EQ(testing::FourCCAt(finished, entry), "00dc") << i;
    EXPECT_EQ(testing::Le32(finished, entry + 8), 2048 + i * kChunkBytes - 2044) << i;
    EXPECT_EQ(testing::Le32(finished, entry + 12), 5u) << i;
  }
  EXPECT_EQ(testing::Le32(finished, 4), finished.size() - 8) << "RIFF size";
}

// Only working names are taken; a finished recording of the name a working
// file would get is never replaced, and that working file stays for later,
// as does one whose headers name no video stream.
TEST_F(AviRecoveryTest, OtherFilesAreLeftAloneAndNoRecordingIsReplaced) {
  std::filesystem::create_directories(Records() + "/1700000100");  // a folder
  WriteBytes(Records() + "/1700000000", killed_.workingBytes);
  std::ofstream(Records() + "/1700000000-3.avi") << "an earlier recording";
  std::ofstream(Records() + "/notes") << "notes";
  std::ofstream(Records() + "/17000000001") << "eleven digits";
  std::ofstream(Records() + "/1700000000_x") << "not a second writer's name";
  std::filesystem::create_symlink(Records() + "/notes", Records() + "/1700000200");
  std::vector<uint8_t> noVideoStream = killed_.workingBytes;
  const auto vids = std::search(noVideoStream.begin(), noVideoStream.begin() + 2048, std::begin("vids"),
                                std::end("vids") - 1);
  ASSERT_NE(vids, noVideoStream.begin() + 2048);
  std::copy_n("txts", 4, vids);
  WriteBytes(Records() + "/1700000300", noVideoStream);
  const std::vector<std::string> before = testing::FilesIn(Records());

  const LeftoverRecordings result = FinishLeftoverRecordings(Records());
  EXPECT_EQ(result.finished, 0);
  EXPECT_EQ(result.removed, 0);
  EXPECT_EQ(result.kept, 2);
  EXPECT_EQ(testing::FilesIn(Records()), before);
  std::ifstream earlier(Records() + "/1700000000-3.avi");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()),
            "an earlier recording");
  EXPECT_EQ(ReadBytes(Records() + "/notes"), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));

  EXPECT_TRUE(IsWorkingRecordingName("1700000000"));
  EXPECT_TRUE(IsWorkingRecordingName("1700000000_12"));
  for (const char* name : {"", "_1", "1700000000_", "1700000000-3.avi", "99999999999", "4294967296", "12a"})
    EXPECT_FALSE(IsWorkingRecordingName(name)) << name;
}

TEST_F(AviRecoveryTest, AFolderThatCannotBeListedFinishesNothing) {
  const LeftoverRecordings result = FinishLeftoverRecordings(dir_.path() + "/missing");
  EXPECT_EQ(result.finished + result.removed + result.kept, 0);
}

}  // namespace
}  // namespace tavrin
