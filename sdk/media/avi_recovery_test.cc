#include "sdk/media/avi_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/avi_writer.h"
#include "sdk/media/video_file_index.h"

// flock as a file system without locks answers it, while a test sets an
// error; otherwise the real call.
namespace {
std::atomic<int> gFlockError{0};
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  if (const int error = gFlockError.load()) {
    errno = error;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace tavrin {
namespace {

class ScopedFlockError {
 public:
  explicit ScopedFlockError(int error) { gFlockError = error; }
  ~ScopedFlockError() { gFlockError = 0; }
};

constexpr int64_t kRecordingStart = 1700000000;
constexpr int kRecordingFps = 10;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where each chunk lies in the working file: one after another from the
// first data offset, each padded to an even length.
std::vector<size_t> ChunkOffsets(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<size_t> at;
  size_t pos = 2048;
  for (const auto& c : chunks) {
    at.push_back(pos);
    pos += 8 + c.size() + (c.size() & 1);
  }
  at.push_back(pos);  // past the last
  return at;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// What a killed camera leaves: the working file of a writer that took 31
// pictures (or `pictures`) and was never stopped (the last, still being
// gathered, is not in it), and the chunks the writer wrote, from the file
// it finishes.
struct KilledRecording {
  std::vector<uint8_t> workingBytes;
  std::vector<std::vector<uint8_t>> chunks;
};

KilledRecording RecordAndKill(const std::string& dir, int pictures = 31) {
  testing::FakeAviWallClock clock(kRecordingStart);
  KilledRecording killed;
  AVIWriter writer(false, true, &clock);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  EXPECT_EQ(writer.Start(dir, 0, 160, 120, kRecordingFps, 0), 0);
  for (const auto& picture : testing::EncodePictures(160, 120, pictures))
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
      {"cut inside the first picture", "1700000000", {whole.begin(), whole.begin() + 2100}, nullptr, 0},
      {"cut inside the headers", "1700000000", {whole.begin(), whole.begin() + 1000}, nullptr, 0},
      {"cut inside the stream list", "1700000000", {whole.begin(), whole.begin() + 500}, nullptr, 0},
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
// file would get is never replaced: that working file is named from the
// next free second within its length instead. One whose headers name no
// video stream stays for later.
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
  EXPECT_EQ(result.finished, 1);
  EXPECT_EQ(result.removed, 0);
  EXPECT_EQ(result.kept, 1);
  std::vector<std::string> after = before;
  after.erase(std::find(after.begin(), after.end(), "1700000000"));
  after.push_back("1700000001-3.avi");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(testing::FilesIn(Records()), after);
  EXPECT_EQ(testing::VideoChunks(Records() + "/1700000001-3.avi"),
            std::vector<std::vector<uint8_t>>(killed_.chunks.begin(), killed_.chunks.begin() + 30));
  std::ifstream earlier(Records() + "/1700000000-3.avi");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()),
            "an earlier recording");
  EXPECT_EQ(ReadBytes(Records() + "/notes"), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));

  EXPECT_TRUE(IsWorkingRecordingName("1700000000"));
  EXPECT_TRUE(IsWorkingRecordingName("1700000000_12"));
  for (const char* name : {"", "_1", "1700000000_", "1700000000-3.avi", "99999999999", "4294967296", "12a"})
    EXPECT_FALSE(IsWorkingRecordingName(name)) << name;
}

// What is not surely a recording without a picture stays as it is, under
// its name, unlisted: a damaged header (here over six whole pictures), a
// foreign file named by digits, the start of headers a writer did not
// write (its sizes filled in), whole headers with garbage before whole
// pictures too close to them to be covered by a JUNK chunk; and a file with another name (a hard link from outside
// the folder) is not touched, though it holds pictures.
TEST_F(AviRecoveryTest, WhatIsNotSurelyAnEmptyRecordingIsKeptAsItIs) {
  const std::vector<uint8_t>& whole = killed_.workingBytes;
  std::vector<uint8_t> damagedHeader = whole;
  Put32(damagedHeader, 16, 0xFFFFFFF0);  // the hdrl size
  std::vector<uint8_t> finishedHeaderStart(whole.begin(), whole.begin() + 500);
  Put32(finishedHeaderStart, 4, 123456);  // the RIFF size
  // Four bytes of garbage before the sixth picture: the chunk after them
  // begins within what a JUNK header would cover.
  std::vector<uint8_t> shiftedByGarbage = whole;
  const size_t sixth = ChunkOffsets(killed_.chunks)[5];
  shiftedByGarbage.insert(shiftedByGarbage.begin() + sixth, {0xff, 0xff, 0xff, 0xff});
  const std::string text = "1 2 3\nnotes kept by another program\n";
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool hardLink;
  } cases[] = {
      {"a damaged header over whole pictures", damagedHeader, false},
      {"a text file named by digits", {text.begin(), text.end()}, false},
      {"the start of a finished recording's headers", finishedHeaderStart, false},
      {"garbage too short to be covered before whole pictures", shiftedByGarbage, false},
      {"a hard link to a file outside the folder", whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Records());
    std::filesystem::create_directories(Records());
    const std::string path = Records() + "/1700000001";
    const std::string outside = dir_.path() + "/outside";
    std::filesystem::remove(outside);
    WriteBytes(c.hardLink ? outside : path, c.bytes);
    if (c.hardLink) std::filesystem::create_hard_link(outside, path);

    const LeftoverRecordings result = FinishLeftoverRecordings(Records());
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(result.finished + result.removed, 0);
    EXPECT_EQ(testing::FilesIn(Records()), std::vector<std::string>{"1700000001"});
    EXPECT_EQ(ReadBytes(path), c.bytes);
    if (c.hardLink) EXPECT_EQ(ReadBytes(outside), c.bytes);
    VideoFileIndex index(Records());
    std::vector<std::pair<int32_t, int32_t>> listed;
    EXPECT_EQ(index.GetVideoList(&listed), 0);
    EXPECT_TRUE(listed.empty());
  }
}

// Damage inside a working file (zeros or a torn block where chunk headers
// were, a damaged label or size) costs only the pictures it hit: those
// before it are finished and listed as before, and every whole picture
// after it stays where it was, past a JUNK chunk laid over the damaged
// bytes, and is in the index. Zeros from the damage to the file's end hold
// nothing whole and are cut. Finished again, the file comes out the same.
TEST_F(AviRecoveryTest, DamageInsideAWorkingFileCostsOnlyThePicturesItHit) {
  // 52 whole pictures in the working file (the 53rd was still being gathered).
  const KilledRecording killed = RecordAndKill(dir_.path() + "/long", 53);
  ASSERT_EQ(killed.chunks.size(), 53u);
  constexpr size_t kInFile = 52;
  const std::vector<uint8_t>& whole = killed.workingBytes;
  const std::vector<size_t> at =
      ChunkOffsets(std::vector<std::vector<uint8_t>>(killed.chunks.begin(), killed.chunks.begin() + kInFile));
  ASSERT_EQ(at.back(), whole.size());
  const auto zeroed = [&](size_t from, size_t to) {
    std::vector<uint8_t> bytes = whole;
    std::fill(bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()), 0);
    return bytes;
  };
  const auto relabelled = [&](std::vector<uint8_t> bytes, size_t picture) {
    std::copy_n("00dd", 4, bytes.begin() + at[picture]);
    return bytes;
  };
  // The pictures (from 0) outside [from, to), in order.
  const auto allBut = [&](size_t from, size_t to) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < kInFile; ++i)
      if (i < from || i >= to) kept.push_back(i);
    return kept;
  };
  // The first picture whose chunk begins at or after `offset`.
  const auto firstFrom = [&](size_t offset) {
    return static_cast<size_t>(std::lower_bound(at.begin(), at.end() - 1, offset) - at.begin());
  };
  const size_t zerosEnd = at[17] + 4096;
  std::vector<uint8_t> badSize = whole;
  Put32(badSize, at[9] + 4, 0x7ffffff0);
  // Grown but within the file: it reaches over 20 whole pictures into the 31st.
  std::vector<uint8_t> grownSize = whole;
  Put32(grownSize, at[9] + 4, static_cast<uint32_t>(at[30] + 100 - at[9] - 8));
  std::vector<uint8_t> firstLabel = whole;
  std::copy_n("JUNQ", 4, firstLabel.begin() + 2048);
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<size_t> listed;
    size_t covered;  // JUNK chunks laid
  } cases[] = {
      {"4 KiB of zeros after picture 17", zeroed(at[17], zerosEnd), allBut(17, firstFrom(zerosEnd)), 1},
      {"a damaged label at picture 27", relabelled(whole, 26), allBut(26, 27), 1},
      {"both", relabelled(zeroed(at[17], zerosEnd), 40), [&] {
         std::vector<size_t> v = allBut(17, firstFrom(zerosEnd));
         v.erase(std::find(v.begin(), v.end(), 40));
         return v;
       }(), 2},
      {"a size past the file's end at picture 10", badSize, allBut(9, 10), 1},
      {"a size at picture 10 grown over the pictures after it", grownSize, allBut(9, 10), 1},
      {"the first picture's label", firstLabel, allBut(0, 1), 1},
      {"zeros from picture 41 to the end", zeroed(at[40], whole.size()), allBut(40, 52), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Records());
    std::filesystem::create_directories(Records());
    WriteBytes(Records() + "/1700000000", c.bytes);

    const LeftoverRecordings result = FinishLeftoverRecordings(Records());
    EXPECT_EQ(result.finished, 1);
    const int seconds = static_cast<int>((c.listed.size() + kRecordingFps / 2) / kRecordingFps);
    const std::string name = "1700000000-" + std::to_string(seconds) + ".avi";
    ASSERT_EQ(testing::FilesIn(Records()), std::vector<std::string>{name});
    const std::string path = Records() + "/" + name;
    std::vector<std::vector<uint8_t>> expectedChunks;
    for (size_t i : c.listed) expectedChunks.push_back(killed.chunks[i]);
    EXPECT_EQ(testing::VideoChunks(path), expectedChunks) << "our reader";

    // Each listed picture where it was, in the index; the bytes between
    // them as they were, but for a JUNK header where the damage began.
    const std::vector<uint8_t> finished = ReadBytes(path);
    const size_t end = at[c.listed.back() + 1];
    ASSERT_EQ(finished.size(), end + 8 + 16 * c.listed.size());
    EXPECT_EQ(testing::FourCCAt(finished, end), "idx1");
    for (size_t k = 0; k < c.listed.size(); ++k) {
      EXPECT_EQ(testing::Le32(finished, end + 8 + 16 * k + 8), at[c.listed[k]] - 2044) << k;
      EXPECT_EQ(testing::Le32(finished, end + 8 + 16 * k + 12), killed.chunks[c.listed[k]].size()) << k;
    }
    size_t covered = 0;
    for (size_t k = 0, pos = 2048; k < c.listed.size(); pos = at[c.listed[k] + 1], ++k) {
      const size_t next = at[c.listed[k]];
      if (next == pos) continue;
      ++covered;
      EXPECT_EQ(testing::FourCCAt(finished, pos), "JUNK") << pos;
      EXPECT_EQ(testing::Le32(finished, pos + 4), next - pos - 8) << pos;
      EXPECT_TRUE(std::equal(finished.begin() + pos + 8, finished.begin() + next, c.bytes.begin() + pos + 8)) << pos;
    }
    for (size_t k = 0; k < c.listed.size(); ++k) {
      const size_t from = at[c.listed[k]], to = at[c.listed[k] + 1];
      EXPECT_TRUE(std::equal(finished.begin() + from, finished.begin() + to, c.bytes.begin() + from)) << k;
    }
    EXPECT_EQ(covered, c.covered);

    const std::vector<testing::ProbedStream> streams = testing::Probe(path);
    ASSERT_EQ(streams.size(), 1u) << "ffprobe";
    EXPECT_EQ(streams[0].packets, static_cast<int>(c.listed.size())) << "ffprobe";
    VideoFileIndex index(Records());
    int32_t start = 0, length = 0;
    EXPECT_EQ(index.FindFileOfTime(kRecordingStart + 1, &start, &length), path);
    EXPECT_EQ(length, seconds);

    // A repair cut after it was named and run again changes nothing.
    std::filesystem::rename(path, Records() + "/1700000000");
    EXPECT_EQ(FinishLeftoverRecordings(Records()).finished, 1);
    ASSERT_EQ(testing::FilesIn(Records()), std::vector<std::string>{name});
    EXPECT_EQ(ReadBytes(path), finished);
  }
}

// A recording being written (here in this process; another process is
// kept out by the same lock) is left to its writer, which names it by its
// length when it stops.
TEST_F(AviRecoveryTest, ARecordingBeingWrittenIsLeftToItsWriter) {
  testing::FakeAviWallClock clock(kRecordingStart);
  AVIWriter writer(false, true, &clock);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  ASSERT_EQ(writer.Start(Records(), 0, 160, 120, kRecordingFps, 0), 0);
  const auto pictures = testing::EncodePictures(160, 120, 61);
  const auto write = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      for (const testing::NalUnit& unit : pictures[i]) writer.WriteVideo(unit.data(), static_cast<int>(unit.size()), 0);
  };
  write(0, 31);
  const std::string working = writer.WorkingPathForTesting();
  const std::vector<uint8_t> before = ReadBytes(working);

  const LeftoverRecordings result = FinishLeftoverRecordings(Records());
  EXPECT_EQ(result.kept, 1);
  EXPECT_EQ(result.finished + result.removed, 0);
  EXPECT_EQ(ReadBytes(working), before);

  write(31, 61);
  clock.Advance(7);
  EXPECT_EQ(writer.Stop(clock.NowSeconds()), 0);
  EXPECT_EQ(testing::FilesIn(Records()), std::vector<std::string>{"1700000000-6.avi"});
  EXPECT_EQ(testing::VideoChunksCount(Records() + "/1700000000-6.avi"), 61);
}

// Where the file system has no locks (flock fails with ENOLCK or
// EOPNOTSUPP), a writer records without one, and a killed recording is
// finished all the same; a lock another holds still keeps it as it is.
TEST_F(AviRecoveryTest, WithoutFileLocksAKilledRecordingIsStillFinished) {
  const struct Case {
    const char* what;
    int flockError;  // 0: the real call, with the file locked elsewhere
    bool finished;
  } cases[] = {
      {"no locks (ENOLCK)", ENOLCK, true},
      {"locks not supported (EOPNOTSUPP)", EOPNOTSUPP, true},
      {"locked by its writer", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Records());
    std::filesystem::create_directories(Records());
    const std::string working = Records() + "/1700000000";
    WriteBytes(working, killed_.workingBytes);
    const int writerFd = open(working.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writerFd, 0);
    if (c.flockError == 0) {
      ASSERT_EQ(flock(writerFd, LOCK_EX | LOCK_NB), 0);
    }
    LeftoverRecordings result;
    {
      ScopedFlockError noLocks(c.flockError);
      if (c.flockError != 0) {
        // The writer records there too.
        KilledRecording recorded = RecordAndKill(dir_.path() + "/unlocked");
        EXPECT_EQ(recorded.chunks.size(), 31u);
        std::filesystem::remove_all(dir_.path() + "/unlocked");
      }
      result = FinishLeftoverRecordings(Records());
    }
    close(writerFd);
    EXPECT_EQ(result.finished, c.finished ? 1 : 0);
    EXPECT_EQ(result.kept, c.finished ? 0 : 1);
    if (c.finished) {
      EXPECT_EQ(testing::FilesIn(Records()), std::vector<std::string>{"1700000000-3.avi"});
      EXPECT_EQ(testing::VideoChunksCount(Records() + "/1700000000-3.avi"), 30);
    } else {
      EXPECT_EQ(ReadBytes(working), killed_.workingBytes);
    }
  }
}

// On a disk still full to its last block, a working file is finished with
// the pictures whose index fits where the chunks cut from its end were,
// and named by their length; one that cannot keep a picture so stays.
TEST_F(AviRecoveryTest, AWorkingFileOnAFullDiskIsFinishedWithThePicturesItsIndexHasRoomFor) {
  const std::vector<uint8_t>& whole = killed_.workingBytes;
  const size_t firstPicture = 2048 + 8 + killed_.chunks[0].size() + (killed_.chunks[0].size() & 1);
  std::vector<uint8_t> withCutPicture = whole;
  const uint8_t cutShort[] = {'0', '0', 'd', 'c', 0xe8, 0x03, 0, 0};  // 1,000 bytes, 200 there
  withCutPicture.insert(withCutPicture.end(), std::begin(cutShort), std::end(cutShort));
  withCutPicture.resize(withCutPicture.size() + 200, 0x41);
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool finished;
  } cases[] = {
      {"thirty pictures", whole, true},
      {"thirty pictures and the start of one more", withCutPicture, true},
      {"one picture", {whole.begin(), whole.begin() + firstPicture}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Records());
    std::filesystem::create_directories(Records());
    WriteBytes(Records() + "/1700000000", c.bytes);
    const uint64_t limit = c.bytes.size();
    LeftoverRecordings result;
    {
      testing::ScopedFileSizeLimit full(limit);
      result = FinishLeftoverRecordings(Records());
    }
    const std::vector<std::string> files = testing::FilesIn(Records());
    ASSERT_EQ(files.size(), 1u);
    if (!c.finished) {
      EXPECT_EQ(result.kept, 1);
      EXPECT_EQ(files[0], "1700000000");
      EXPECT_EQ(ReadBytes(Records() + "/1700000000"), c.bytes);
      continue;
    }
    EXPECT_EQ(result.finished, 1);
    const std::string path = Records() + "/" + files[0];
    const std::vector<std::vector<uint8_t>> chunks = testing::VideoChunks(path);
    ASSERT_GT(chunks.size(), 0u);
    ASSERT_LT(chunks.size(), 30u);
    EXPECT_EQ(chunks, std::vector<std::vector<uint8_t>>(killed_.chunks.begin(), killed_.chunks.begin() + chunks.size()));
    const int seconds = static_cast<int>((chunks.size() + kRecordingFps / 2) / kRecordingFps);
    EXPECT_EQ(files[0], "1700000000-" + std::to_string(std::max(1, seconds)) + ".avi");
    // Sizes and counts say what is left, and the index lists it.
    const std::vector<uint8_t> finished = ReadBytes(path);
    const size_t size = finished.size();
    const size_t next = chunks.size();
    const size_t index = size - 8 - 16 * next;
    EXPECT_EQ(testing::FourCCAt(finished, index), "idx1");
    EXPECT_EQ(testing::Le32(finished, index + 4), 16 * next);
    EXPECT_EQ(testing::Le32(finished, 4), size - 8) << "RIFF size";
    EXPECT_EQ(testing::Le32(finished, 2040), index - 2044) << "movi size";
    EXPECT_EQ(testing::Le32(finished, 48), next) << "total frames";
    // No more was cut than the index needed: one more picture would not fit with its entry.
    EXPECT_LE(size, limit);
    EXPECT_GT(size + 8 + killed_.chunks[next].size() + (killed_.chunks[next].size() & 1) + 16, limit);
  }
}

TEST_F(AviRecoveryTest, AFolderThatCannotBeListedFinishesNothing) {
  const LeftoverRecordings result = FinishLeftoverRecordings(dir_.path() + "/missing");
  EXPECT_EQ(result.finished + result.removed + result.kept, 0);
}

}  // namespace
}  // namespace tavrin
