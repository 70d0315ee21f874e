#include "sdk/media/avi_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "base/time_format.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/start_code.h"
#include "sdk/media/avi_recovery.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/video_file_index.h"

// renameat2 and link as a file system without RENAME_NOREPLACE (or
// without hard links) answers them, while a test sets an error; otherwise
// the real calls.
namespace {
std::atomic<int> gRenameat2Error{0};
std::atomic<int> gLinkError{0};
std::atomic<int> gLinkCalls{0};
}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
  if (const int error = gRenameat2Error.load()) {
    errno = error;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int link(const char* from, const char* to) noexcept {
  ++gLinkCalls;
  if (const int error = gLinkError.load()) {
    errno = error;
    return -1;
  }
  return static_cast<int>(syscall(SYS_link, from, to));
}

namespace tavrin {
namespace {

class ScopedRenameErrors {
 public:
  ScopedRenameErrors(int renameat2Error, int linkError) {
    gRenameat2Error = renameat2Error;
    gLinkError = linkError;
  }
  ~ScopedRenameErrors() {
    gRenameat2Error = 0;
    gLinkError = 0;
  }
};

using testing::FakeAviWallClock;
using testing::FilesIn;
using testing::NalUnit;
using testing::VideoChunks;

constexpr int64_t kUs = 1000000;
// A full UTC hour.
constexpr int64_t kHour = 1780002000;

// A unit of `size` bytes with its start code; a slice's first bit says
// first_mb_in_slice 0, so every slice begins a picture.
NalUnit Nal(uint8_t header, size_t size = 12, bool longStartCode = true) {
  NalUnit unit = longStartCode ? NalUnit{0, 0, 0, 1} : NalUnit{0, 0, 1};
  unit.push_back(header);
  unit.push_back(0x88);
  while (unit.size() < size) unit.push_back(static_cast<uint8_t>(unit.size()));
  return unit;
}

std::string FinalName(int64_t startUs, int64_t endUs) {
  return FormatTime(static_cast<uint64_t>(startUs), false) + "-" +
         FormatTime(static_cast<uint64_t>(endUs), false) + ".avi";
}

class AviWriterTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  int Write(AVIWriter& writer, const NalUnit& unit) {
    return writer.WriteVideo(unit.data(), static_cast<int>(unit.size()), 0);
  }
  std::string Dir() const { return dir_.path(); }
  tavrin::testing::TempDir dir_;
  FakeAviWallClock clock_{kHour - 1000};
};

TEST_F(AviWriterTest, WaitsForAKeyFrameAndWritesParameterSetsBeforeEveryIdr) {
  auto lines = Capture(LS_INFO);
  AVIWriter writer(false, true, &clock_);
  writer.SetTimeRange((kHour - 1000) * kUs, (kHour - 900) * kUs);
  ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 15, 0x50000), 0);
  const NalUnit sps = Nal(0x67), pps = Nal(0x68), idr = Nal(0x65, 40), p = Nal(0x41, 21);
  const NalUnit shortCode = Nal(0x41, 9, false);
  EXPECT_EQ(Write(writer, p), -1);    // before any key frame: refused
  EXPECT_EQ(Write(writer, idr), 0);   // no parameter sets yet: dropped, still waiting
  EXPECT_EQ(Write(writer, p), -1);
  EXPECT_EQ(Write(writer, sps), 0);
  EXPECT_EQ(Write(writer, Nal(0x67, 30)), 0);  // a second SPS is ignored
  EXPECT_EQ(Write(writer, pps), 0);
  EXPECT_EQ(Write(writer, idr), 0);
  EXPECT_EQ(Write(writer, p), 0);
  EXPECT_EQ(Write(writer, shortCode), 0);  // three-byte start code
  // SPS, PPS and IDR in one buffer are three units, not one SPS.
  NalUnit key = sps;
  key.insert(key.end(), pps.begin(), pps.end());
  key.insert(key.end(), idr.begin(), idr.end());
  EXPECT_EQ(Write(writer, key), 0);
  const auto logged = lines->Lines();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.find("AVIWriter|several NAL units in one call") != l.npos; }),
            1);
  EXPECT_EQ(Write(writer, NalUnit{0, 0, 0, 1}), -1);  // no header byte
  EXPECT_EQ(Write(writer, NalUnit{0, 0, 1}), -1);
  EXPECT_EQ(writer.WriteVideo(nullptr, 5, 0), -1);
  EXPECT_EQ(writer.WriteAudio(p.data(), 4), -1);  // audio off
  ASSERT_EQ(writer.Stop(kHour - 900), 0);  // writes the last picture

  const std::string name = FinalName((kHour - 1000) * kUs, (kHour - 900) * kUs);
  ASSERT_EQ(FilesIn(Dir()), std::vector<std::string>{name});
  const auto chunks = VideoChunks(Dir() + "/" + name);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], key);
  EXPECT_EQ(chunks[1], p);
  NalUnit longCode = shortCode;
  longCode.insert(longCode.begin(), 0);  // every start code in a chunk has four bytes
  EXPECT_EQ(chunks[2], longCode);
  EXPECT_EQ(chunks[3], key);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A caller that has cut the stream hands the writer one unit at a time: the
// file must be the one written when the same units come several to a call,
// and every answer the one WriteVideo gives for that unit.
TEST_F(AviWriterTest, UnitsWrittenOneByOneGiveTheFileOfUnitsWrittenTogether) {
  // Real pictures (SPS, PPS, IDR, slices) behind an AUD each, start codes
  // alternating between four and three bytes; before them a slice the
  // writer refuses (no key picture yet), after them a picture of two slices.
  auto pictures = testing::EncodePictures(160, 120, 20);
  ASSERT_EQ(pictures.size(), 20u);
  NalUnit secondSlice = Nal(0x41, 30);
  secondSlice[5] = 0x48;  // first_mb_in_slice is not 0: the same picture
  pictures.insert(pictures.begin(), {Nal(0x41, 17)});
  pictures.push_back({Nal(0x41, 25), secondSlice});
  size_t unitCount = 0;
  for (auto& picture : pictures) {
    picture.insert(picture.begin(), Nal(0x09, 6));
    for (NalUnit& unit : picture) {
      if (unitCount++ % 2 == 1 && unit[2] == 0) unit.erase(unit.begin());
    }
  }
  const int64_t t = kHour - 1000;
  enum Way { kTogether, kOneByOne, kUnitCalls };
  std::vector<uint8_t> files[3];
  std::vector<int> answers[3];
  for (Way way : {kTogether, kOneByOne, kUnitCalls}) {
    const std::string dir = Dir() + "/" + std::to_string(way);
    AVIWriter writer(false, true, &clock_);
    writer.SetTimeRange(t * kUs, (t + 60) * kUs);
    ASSERT_EQ(writer.Start(dir, 0, 160, 120, 15, 0), 0);
    for (const auto& picture : pictures) {
      if (way == kTogether) {
        NalUnit joined;
        for (const NalUnit& unit : picture) joined.insert(joined.end(), unit.begin(), unit.end());
        answers[way].push_back(Write(writer, joined));
        continue;
      }
      for (const NalUnit& unit : picture) {
        const int length = static_cast<int>(unit.size());
        answers[way].push_back(way == kUnitCalls ? writer.WriteVideoUnit(unit.data(), length)
                                                 : writer.WriteVideo(unit.data(), length, 0));
      }
    }
    ASSERT_EQ(writer.Stop(t + 60), 0);
    const auto names = FilesIn(dir);
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(testing::VideoChunksCount(dir + "/" + names[0]), static_cast<int>(pictures.size()) - 1);
    files[way] = ReadBytes(dir + "/" + names[0]);
  }
  EXPECT_EQ(answers[kTogether].front(), -1);
  EXPECT_EQ(answers[kUnitCalls], answers[kOneByOne]);
  EXPECT_TRUE(files[kOneByOne] == files[kTogether]);
  EXPECT_TRUE(files[kUnitCalls] == files[kTogether]);
}

// WriteVideoUnit refuses what WriteVideo refuses, and takes what it takes.
TEST_F(AviWriterTest, AOneUnitWriteAnswersAsWriteVideoDoes) {
  AVIWriter videoOff(true, false, &clock_), notStarted(false, true, &clock_), writer(false, true, &clock_);
  ASSERT_EQ(videoOff.Start(Dir() + "/audio", 0, 160, 120, 15, 0), 0);
  ASSERT_EQ(writer.Start(Dir(), 0, 160, 120, 15, 0), 0);
  const NalUnit sps = Nal(0x67);
  struct Case {
    const char* name;
    AVIWriter* target;
    NalUnit bytes;
    int answer;
  } cases[] = {
      {"a start code alone", &writer, {0, 0, 0, 1}, -1},
      {"a three-byte start code alone", &writer, {0, 0, 1}, -1},
      {"no start code at 0", &writer, {0x67, 0, 0, 1, 0x67}, -1},
      {"a start code behind a zero too many", &writer, {0, 0, 0, 0, 1, 0x67, 0x88}, -1},
      {"00 00 02", &writer, {0, 0, 2, 0x67, 0x88}, -1},
      {"nothing", &writer, {}, -1},
      {"a start code followed by zeros only", &writer, {0, 0, 1, 0, 0}, 0},
      {"writer not started", &notStarted, sps, -1},
      {"video off", &videoOff, sps, -1},
      {"an SPS", &writer, sps, 0},
  };
  for (const Case& c : cases) {
    const int length = static_cast<int>(c.bytes.size());
    EXPECT_EQ(c.target->WriteVideo(c.bytes.data(), length, 0), c.answer) << c.name;
    EXPECT_EQ(c.target->WriteVideoUnit(c.bytes.data(), length), c.answer) << c.name;
  }
  EXPECT_EQ(writer.WriteVideoUnit(nullptr, 5), -1);
  EXPECT_EQ(writer.WriteVideoUnit(sps.data(), -1), -1);
}

TEST_F(AviWriterTest, ShortOrKeylessRecordingsLeaveNoFileAndAFinalNameIsReplaced) {
  const int64_t t = kHour - 1000;
  struct Case {
    const char* name;
    int64_t stop;
    bool keyFrame;
    bool kept;
  } cases[] = {{"3 s", t + 3, true, false},
               {"5 s", t + 5, true, true},
               {"stop before the range", t - 1, true, false},
               {"no key frame", t + 60, false, false}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directories(Dir());
    const std::string finalName = FinalName(t * kUs, (t + 60) * kUs);
    std::ofstream(Dir() + "/" + finalName) << "an older recording";
    AVIWriter writer(true, true, &clock_);
    writer.SetTimeRange(t * kUs, (t + 60) * kUs);
    ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 15, 0x50000), 0) << c.name;
    Write(writer, Nal(0x67));
    Write(writer, Nal(0x68));
    if (c.keyFrame) {
      EXPECT_EQ(Write(writer, Nal(0x65)), 0);
    }
    EXPECT_EQ(writer.WriteAudio(Nal(0x00, 160).data(), 160), 0);
    const std::string working = writer.WorkingPathForTesting();
    EXPECT_EQ(working, Dir() + "/" + std::to_string(clock_.NowSeconds()));
    EXPECT_TRUE(std::filesystem::exists(working));
    EXPECT_EQ(writer.Stop(c.stop), 0);
    EXPECT_FALSE(std::filesystem::exists(working)) << c.name;
    EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + finalName), c.kept ? 1 : 0) << c.name;
  }
}

// A recording across a full UTC hour: the first IDR at or after the hour
// starts a second file; both are complete files that ffprobe and ffmpeg read.
TEST_F(AviWriterTest, RecordingAcrossTheHourYieldsTwoCompleteFiles) {
  const auto pictures = testing::EncodePictures(160, 120, 225);  // IDR at 0, 75, 150
  ASSERT_EQ(pictures.size(), 225u);
  const int64_t start = kHour - 100;
  clock_.Set(start);
  AVIWriter writer(true, true, &clock_);
  writer.SetTimeRange(start * kUs, (kHour + 20) * kUs);
  ASSERT_EQ(writer.Start(Dir(), 3600, 768, 576, 15, 0x50000), 0);
  const std::vector<uint8_t> audio(160, 0xFF);
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 75) clock_.Set(kHour - 1);  // 10:59:59 -> the file goes on
    if (i == 150) clock_.Set(kHour);     // 11:00:00 -> a new file
    for (const NalUnit& unit : pictures[i]) ASSERT_EQ(Write(writer, unit), 0) << i;
    ASSERT_EQ(writer.WriteAudio(audio.data(), 160), 0);
  }
  clock_.Set(kHour + 20);
  ASSERT_EQ(writer.Stop(kHour + 20), 0);

  const std::string first = FinalName(start * kUs, kHour * kUs);
  const std::string second = FinalName(kHour * kUs, (kHour + 20) * kUs);
  ASSERT_EQ(FilesIn(Dir()), (std::vector<std::string>{first, second}));
  const struct {
    std::string name;
    int videoFrames, audioPackets;
  } parts[] = {{first, 150, 150}, {second, 75, 75}};
  for (const auto& part : parts) {
    const std::string path = Dir() + "/" + part.name;
    const auto streams = testing::Probe(path);
    ASSERT_EQ(streams.size(), 2u) << part.name;
    EXPECT_EQ(streams[0].codecType, "video");
    EXPECT_EQ(streams[0].codecName, "h264");
    EXPECT_EQ(streams[0].frames, part.videoFrames) << part.name;
    EXPECT_EQ(streams[0].packets, part.videoFrames) << part.name;
    EXPECT_EQ(streams[1].codecType, "audio");
    EXPECT_EQ(streams[1].codecName, "pcm_mulaw");
    EXPECT_EQ(streams[1].packets, part.audioPackets) << part.name;
    EXPECT_TRUE(testing::DecodesCleanly(path)) << part.name;
  }
}

TEST_F(AviWriterTest, MaximumDurationSplitsOnlyWhenGivenAndEveryPartKeepsItsOwnName) {
  struct Case {
    const char* name;
    int64_t t;  // start
    int maxDuration;
    bool hourSplit;
    std::vector<int64_t> idrAt;  // seconds after the start
    size_t files;
  } cases[] = {
      {"no limit given", kHour - 50000, 0, false, {0, 100000, 200000}, 1},
      {"60 s", kHour - 50000, 60, false, {0, 60, 61, 100, 122}, 3},
      {"hour split on", kHour - 100, 0, true, {0, 99, 100, 101, 3699, 3700}, 3},
  };
  for (const Case& c : cases) {
    const int64_t t = c.t;
    std::filesystem::remove_all(Dir());
    clock_.Set(t);
    AVIWriter writer(false, true, &clock_);
    writer.SetHourSplit(c.hourSplit);
    writer.SetTimeRange(t * kUs, (t + 300000) * kUs);
    ASSERT_EQ(writer.Start(Dir(), c.maxDuration, 768, 576, 15, 0), 0) << c.name;
    Write(writer, Nal(0x67));
    Write(writer, Nal(0x68));
    for (int64_t at : c.idrAt) {
      clock_.Set(t + at);
      ASSERT_EQ(Write(writer, Nal(0x65)), 0) << c.name << " at " << at;
      ASSERT_EQ(Write(writer, Nal(0x41)), 0);
    }
    ASSERT_EQ(writer.Stop(t + 300000), 0);
    const auto files = FilesIn(Dir());
    EXPECT_EQ(files.size(), c.files) << c.name;
    size_t chunks = 0;
    for (const auto& f : files) chunks += testing::VideoChunksCount(Dir() + "/" + f);
    EXPECT_EQ(chunks, 2 * c.idrAt.size()) << c.name;  // nothing lost, nothing replaced
  }
}

// The camera role's names: each part "<its first picture's second>-<the
// seconds its pictures play>.avi", read back by the recording index as Unix
// seconds, whatever the wall clock said when the file was opened or closed.
TEST_F(AviWriterTest, UnixNamesGiveEveryPartTheSpanItsPicturesCover) {
  const int64_t t = kHour - 50000;
  const auto name = [&](int64_t start, int64_t seconds) {
    return std::to_string(t + start) + "-" + std::to_string(seconds) + ".avi";
  };
  struct Case {
    const char* name;
    int fps;
    int pictures;
    int64_t firstMs;  // wall time of the first picture after the start
    int maxDuration;
    std::vector<std::string> files;
  } cases[] = {
      {"3.1 s over four wall seconds", 10, 31, 900, 0, {name(0, 3)}},
      {"3.6 s", 10, 36, 0, 0, {name(0, 4)}},
      {"10 s at a rate that does not divide a second", 15, 150, 0, 0, {name(0, 10)}},
      {"the first key picture 2.5 s after the start", 10, 50, 2500, 0, {name(2, 5)}},
      {"two parts of 60 s at most", 10, 1300, 0, 60, {name(0, 65), name(65, 65)}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Dir());
    clock_.Set(t);
    AVIWriter writer(false, true, &clock_);
    writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
    ASSERT_EQ(writer.Start(Dir(), c.maxDuration, 768, 576, c.fps, 0), 0) << c.name;
    EXPECT_EQ(Write(writer, Nal(0x41)), -1);  // no key picture yet: refused
    Write(writer, Nal(0x67));
    Write(writer, Nal(0x68));
    int64_t ms = c.firstMs;
    for (int i = 0; i < c.pictures; ++i, ms = c.firstMs + int64_t{i} * 1000 / c.fps) {
      clock_.Set(t + ms / 1000);
      ASSERT_EQ(Write(writer, Nal(i % 50 == 0 ? 0x65 : 0x41)), 0) << c.name << " " << i;
    }
    clock_.Set(t + ms / 1000 + 1);
    ASSERT_EQ(writer.Stop(clock_.NowSeconds()), 0);
    auto files = FilesIn(Dir());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.name;
  }
}

// A recording named before pictures set the length keeps its name and is
// still listed beside the new ones.
TEST_F(AviWriterTest, RecordingsNamedBeforeAreKeptAndListed) {
  const int64_t t = kHour - 50000;
  std::filesystem::create_directories(Dir());
  const std::string older = std::to_string(t - 100) + "-4.avi";  // 31 pictures, named by the wall clock
  std::ofstream(Dir() + "/" + older) << "an older recording";
  clock_.Set(t);
  AVIWriter writer(false, true, &clock_);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 10, 0), 0);
  Write(writer, Nal(0x67));
  Write(writer, Nal(0x68));
  for (int i = 0; i < 31; ++i) Write(writer, Nal(i == 0 ? 0x65 : 0x41));
  clock_.Set(t + 4);
  ASSERT_EQ(writer.Stop(t + 4), 0);
  VideoFileIndex index(Dir());
  std::vector<std::pair<int32_t, int32_t>> list;
  ASSERT_EQ(index.GetVideoList(&list), 0);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{static_cast<int32_t>(t), 3},
                                                             {static_cast<int32_t>(t - 100), 4}};
  EXPECT_EQ(list, expected);
}

// A picture cut one slice per macroblock row (68 slices at 1080p) stays one
// chunk, which the reader cuts into every one of its units and plays as one
// frame: ten such pictures at 10 a second are ten chunks and one second.
TEST_F(AviWriterTest, APictureOfManySlicesIsOneChunkThatTheReaderCutsWhole) {
  constexpr int kSlices = 68, kPictures = 10, kFps = 10;
  // first_mb_in_slice is 0 only for a picture's first slice.
  const auto slice = [](uint8_t header, bool first) {
    NalUnit unit = Nal(header, 30);
    unit[5] = first ? 0x88 : 0x48;
    return unit;
  };
  const int64_t t = kHour - 5000;
  clock_.Set(t);
  AVIWriter writer(false, true, &clock_);
  writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  ASSERT_EQ(writer.Start(Dir(), 0, 1920, 1080, kFps, 0), 0);
  Write(writer, Nal(0x67));
  Write(writer, Nal(0x68));
  for (int p = 0; p < kPictures; ++p) {
    for (int s = 0; s < kSlices; ++s) ASSERT_EQ(Write(writer, slice(p == 0 ? 0x65 : 0x41, s == 0)), 0);
  }
  ASSERT_EQ(writer.Stop(t + 1), 0);

  const std::string name = std::to_string(t) + "-1.avi";
  ASSERT_EQ(FilesIn(Dir()), std::vector<std::string>{name});
  const auto chunks = VideoChunks(Dir() + "/" + name);
  ASSERT_EQ(chunks.size(), static_cast<size_t>(kPictures));
  for (size_t i = 0; i < chunks.size(); ++i) {
    webrtc::RTPFragmentationHeader units;
    EXPECT_EQ(webrtc::FragmentAtStartCodes(chunks[i].data(), chunks[i].size(), &units), kSlices + (i == 0 ? 2 : 0))
        << i;
  }
  std::ifstream in(Dir() + "/" + name, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(testing::FourCCAt(bytes, 24), "avih");
  EXPECT_EQ(static_cast<int64_t>(testing::Le32(bytes, 48)) * testing::Le32(bytes, 32), 1000000);  // frames x µs
}

// A write that fails (a full disk; here a file-size limit, which every new
// file meets again) never leaves a file under a final name that promises
// more than it holds: a file named from its range goes, a part named from
// its pictures is finished with the pictures written before the failure
// (fewer, when its index had no room after them) and named by their
// length, or keeps its working name when not even one picture leaves room
// for the index; the camera's next key picture begins a new part. Files
// already there stay as they were; Stop and WriteError say what happened.
TEST_F(AviWriterTest, AFailedWriteNeverLeavesAFileNamedAsWhole) {
  const int64_t t = kHour - 50000;
  const std::string kept = "older.avi";
  const std::string keptBytes = "a recording made before";
  const auto part = [&](int64_t start, int64_t seconds) {
    return std::to_string(t + start) + "-" + std::to_string(seconds) + ".avi";
  };
  // Headers (2 KiB) and five 4 KiB pictures fit; the sixth does not.
  constexpr uint64_t kFivePictures = 24 << 10;
  // The same, to the last byte: no room for the index after them. A key
  // picture's chunk holds SPS and PPS (12 bytes each) before it.
  constexpr uint64_t kKeyChunk = 8 + 12 + 12 + 4096, kChunk = 8 + 4096;
  constexpr uint64_t kFivePicturesExactly = 2048 + kKeyChunk + 4 * kChunk;
  struct Case {
    const char* name;
    bool namedByPictures;
    uint64_t limit;
    bool roomAgainAt20;  // the limit goes before the third key picture
    bool starts;
    std::vector<std::string> files;
  } cases[] = {
      {"a range-named file cut in the middle", false, kFivePictures, false, true, {}},
      {"camera parts cut in the middle", true, kFivePictures, false, true, {part(0, 5), part(10, 5), part(20, 5)}},
      {"camera parts cut, then room again", true, kFivePictures, true, true, {part(0, 5), part(10, 5), part(20, 10)}},
      {"camera parts full to their last byte", true, kFivePicturesExactly, false, true,
       {part(0, 4), part(10, 4), part(20, 4)}},
      {"camera parts with room for one picture and no index", true, 2048 + kKeyChunk, false, true,
       {std::to_string(t), std::to_string(t + 10), std::to_string(t + 20)}},
      {"no room for the headers", false, 1 << 10, false, false, {}},
      {"no room for the headers of a camera part", true, 1 << 10, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directories(Dir());
    std::ofstream(Dir() + "/" + kept) << keptBytes;
    clock_.Set(t);
    AVIWriter writer(false, true, &clock_);
    if (c.namedByPictures) {
      writer.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
    } else {
      writer.SetTimeRange(t * kUs, (t + 100) * kUs);
    }
    std::optional<testing::ScopedFileSizeLimit> full(std::in_place, c.limit);
    ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 1, 0) == 0, c.starts);
    int refused = 0;
    if (c.starts) {
      Write(writer, Nal(0x67));
      Write(writer, Nal(0x68));
      // One 4 KiB picture a second, a key picture every tenth.
      for (int i = 0; i < 30; ++i) {
        clock_.Set(t + i);
        if (i == 20 && c.roomAgainAt20) full.reset();
        if (Write(writer, Nal(i % 10 == 0 ? 0x65 : 0x41, 4096)) != 0) ++refused;
      }
      clock_.Set(t + 30);
      EXPECT_GT(refused, 0);
    }
    const int stopped = writer.Stop(t + 30);
    full.reset();
    EXPECT_EQ(stopped, c.starts ? -1 : 0);
    EXPECT_EQ(writer.WriteError(), EFBIG);

    std::vector<std::string> files = FilesIn(Dir());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back(), kept);
    EXPECT_EQ(ReadBytes(Dir() + "/" + kept), std::vector<uint8_t>(keptBytes.begin(), keptBytes.end()));
    files.pop_back();
    EXPECT_EQ(files, c.files);
    // Every part named is whole: its index lists each picture, the first a
    // key one. A working name is a file that could not be finished.
    size_t named = 0;
    for (const std::string& f : files) {
      if (f.find(".avi") == std::string::npos) continue;
      ++named;
      const auto chunks = VideoChunks(Dir() + "/" + f);
      EXPECT_EQ(std::to_string(chunks.size()) + ".avi", f.substr(f.find('-') + 1)) << f;
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks[0][4], 0x67) << f;
    }
    if (!c.namedByPictures) continue;
    // The recording index lists each part by the pictures it holds.
    std::vector<std::pair<int32_t, int32_t>> listed;
    ASSERT_EQ(VideoFileIndex(Dir()).GetVideoList(&listed), 0);
    EXPECT_EQ(listed.size(), named);
  }
}

TEST_F(AviWriterTest, StartChecksItsStateAndReportsWhatFailed) {
  auto lines = Capture(LS_INFO);
  AVIWriter writer(true, true, &clock_);
  ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 15, 0), 0);
  EXPECT_EQ(writer.Start(Dir(), 0, 768, 576, 15, 0), -1);
  EXPECT_NE(lines->Lines().back().find("AVIWriter|already started"), std::string::npos);
  writer.Stop(clock_.NowSeconds());
  EXPECT_FALSE(writer.IsStarted());

  std::ofstream(Dir() + "/blocker") << "a file where the folder should be";
  EXPECT_EQ(writer.Start(Dir() + "/blocker/sub", 0, 768, 576, 15, 0), -1);
  EXPECT_NE(lines->Lines().back().find("AVIWriter|failed to create avi file:"), std::string::npos);
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_EQ(Write(writer, Nal(0x67)), -1);  // not started
  EXPECT_EQ(writer.Start(Dir() + "/new/deeper", 0, 768, 576, 15, 0), 0);  // folders made
  writer.Stop(0);

  EXPECT_EQ(FileWriter::createFileWriter(1, true, true), nullptr);
  EXPECT_NE(lines->Lines().back().find("FileWriter create err:1"), std::string::npos);
  auto videoOnly = FileWriter::createFileWriter(0, false, true);
  ASSERT_NE(videoOnly, nullptr);
  EXPECT_EQ(videoOnly->Start(Dir() + "/cam", 0, 320, 240, 15, 0), 0);
  EXPECT_EQ(videoOnly->WriteAudio(Nal(0).data(), 5), -1);
  EXPECT_NE(lines->Lines().back().find("audioStream not enabled"), std::string::npos);
  EXPECT_TRUE(videoOnly->IsStarted());
}

TEST_F(AviWriterTest, WritersStartingTogetherInOneFolderNeverShareAFile) {
  AVIWriter a(false, true, &clock_), b(false, true, &clock_);
  a.SetTimeRange((kHour - 1000) * kUs, (kHour - 900) * kUs);
  b.SetTimeRange((kHour - 800) * kUs, (kHour - 700) * kUs);
  ASSERT_EQ(a.Start(Dir(), 0, 768, 576, 15, 0), 0);
  ASSERT_EQ(b.Start(Dir(), 0, 768, 576, 15, 0), 0);
  EXPECT_NE(a.WorkingPathForTesting(), b.WorkingPathForTesting());
  for (AVIWriter* w : {&a, &b}) {
    Write(*w, Nal(0x67));
    Write(*w, Nal(0x68));
    ASSERT_EQ(Write(*w, Nal(0x65)), 0);
  }
  EXPECT_EQ(a.Stop(kHour), 0);
  EXPECT_EQ(b.Stop(kHour), 0);
  for (const auto& name : FilesIn(Dir())) {
    EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + name), 1) << name;
  }
  EXPECT_EQ(FilesIn(Dir()).size(), 2u);
}

// A name made from the pictures never replaces a file already there, on
// file systems without RENAME_NOREPLACE too (where the hard link stands in
// for it, and where the name is looked up first). Three writers on one
// folder and one clock given the same pictures, and what a kill of one
// leaves: a part whose name is taken is named from the next free second
// within its own length, at Stop and in the recovery, and is listed; only
// when every such second is taken (the next one, past its length, does not
// count) does it keep its working name, and Stop answers -1.
// A part split off whose name is taken (a clock set back) is named the
// same way while the recording goes on into its next part.
TEST_F(AviWriterTest, ANameFromThePicturesNeverReplacesAFile) {
  const int64_t t = kHour - 50000;
  const auto name = [&](int64_t k) { return std::to_string(t + k) + "-3.avi"; };
  const auto bytes = [](const std::string& path) { return testing::ReadFile(path); };
  const auto folder = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& file : FilesIn(Dir())) files[file] = bytes(Dir() + "/" + file);
    return files;
  };
  // Every file of `before` but `named` is still there with the same bytes.
  const auto unchanged = [&](std::map<std::string, std::string> before, const std::string& named) {
    before.erase(std::filesystem::path(named).filename().string());
    const auto now = folder();
    return std::all_of(before.begin(), before.end(), [&](const auto& file) {
      const auto found = now.find(file.first);
      return found != now.end() && found->second == file.second;
    });
  };
  const auto logged = [](const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    });
  };
  const struct FileSystem {
    const char* what;
    int renameat2Error;  // 0: the real calls
    int linkError;
    int linkCallsPerName;  // for each name tried
  } fileSystems[] = {
      {"renameat2 without replacing", 0, 0, 0},
      {"no RENAME_NOREPLACE: a hard link", EINVAL, 0, 1},
      {"no RENAME_NOREPLACE nor hard links", EINVAL, EPERM, 1},
  };
  for (const FileSystem& fs : fileSystems) {
    SCOPED_TRACE(fs.what);
    std::filesystem::remove_all(Dir());
    auto lines = Capture(LS_WARNING);
    clock_.Set(t);
    AVIWriter a(false, true, &clock_), b(false, true, &clock_), c(false, true, &clock_);
    for (AVIWriter* w : {&a, &b, &c}) {
      w->SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
      ASSERT_EQ(w->Start(Dir(), 0, 768, 576, 10, 0), 0);
      Write(*w, Nal(0x67));
      Write(*w, Nal(0x68));
    }
    const std::string workingB = b.WorkingPathForTesting();
    const std::string workingC = c.WorkingPathForTesting();
    for (int i = 0; i < 31; ++i) {
      ASSERT_EQ(Write(a, Nal(i == 0 ? 0x65 : 0x41)), 0);
      ASSERT_EQ(Write(b, Nal(i == 0 ? 0x65 : 0x41, 30)), 0);  // other bytes, the same names
      ASSERT_EQ(Write(c, Nal(i == 0 ? 0x65 : 0x41, 40)), 0);
    }
    // What a kill of b would leave: its working file as it is now (the
    // 31st picture, still being gathered, not in it: 3 s).
    const std::string killed = bytes(workingB);
    clock_.Set(t + 4);
    ScopedRenameErrors errors(fs.renameat2Error, fs.linkError);
    EXPECT_EQ(a.Stop(t + 4), 0);
    auto before = folder();
    gLinkCalls = 0;
    EXPECT_EQ(b.Stop(t + 4), 0);
    EXPECT_EQ(gLinkCalls, 2 * fs.linkCallsPerName) << "the name taken, then the next";
    EXPECT_EQ(b.WriteError(), 0);
    EXPECT_TRUE(unchanged(before, workingB));
    EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + name(1)), 31);
    EXPECT_TRUE(logged(lines->Lines(), "AVIWriter|name " + Dir() + "/" + name(0) + " taken", Dir() + "/" + name(1)));

    // The kill: the recovery at the next start names it from the next free
    // second (and leaves c, still recording, to its writer).
    std::ofstream(workingB, std::ios::binary) << killed;
    before = folder();
    gLinkCalls = 0;
    LeftoverRecordings leftover = FinishLeftoverRecordings(Dir());
    EXPECT_EQ(leftover.finished, 1);
    EXPECT_EQ(leftover.kept, 1);
    EXPECT_EQ(gLinkCalls, 3 * fs.linkCallsPerName);
    EXPECT_TRUE(unchanged(before, workingB));
    EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + name(2)), 30);
    EXPECT_TRUE(logged(lines->Lines(), "AviRecovery|name " + Dir() + "/" + name(0) + " taken", Dir() + "/" + name(2)));

    // Every second within c's 3 s is taken; the next is free but not its own.
    before = folder();
    EXPECT_EQ(c.Stop(t + 4), -1);
    EXPECT_EQ(c.WriteError(), EEXIST);
    EXPECT_TRUE(unchanged(before, workingC));
    std::vector<std::string> files{name(0), name(1), name(2), std::filesystem::path(workingC).filename().string()};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesIn(Dir()), files);
    EXPECT_EQ(testing::VideoChunksCount(workingC), 31) << "finished under its working name";
    std::error_code noFile;
    EXPECT_EQ(std::filesystem::hard_link_count(workingC, noFile), 1u);
    EXPECT_TRUE(logged(lines->Lines(), "name taken", workingC));
    // Nor can the recovery name it, or another kill of that second: both stay.
    std::ofstream(workingB, std::ios::binary) << killed;
    before = folder();
    leftover = FinishLeftoverRecordings(Dir());
    EXPECT_EQ(leftover.finished, 0);
    EXPECT_EQ(leftover.kept, 2);
    EXPECT_TRUE(unchanged(before, workingB)) << "c's file as its writer finished it";
    EXPECT_EQ(testing::VideoChunksCount(workingB), 30) << "finished under its working name";
    EXPECT_TRUE(logged(lines->Lines(), "cannot name " + workingB, "nor any later start within its length: File exists"));

    // Listed: for the seconds two parts share, the later start holds them.
    VideoFileIndex index(Dir());
    std::vector<std::pair<int32_t, int32_t>> list;
    ASSERT_EQ(index.GetVideoList(&list), 0);
    const auto at = [](int64_t start) { return std::pair<int32_t, int32_t>(static_cast<int32_t>(start), 3); };
    EXPECT_EQ(list, (std::vector<std::pair<int32_t, int32_t>>{at(t + 2), at(t + 1), at(t)}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(index.FindFileOfTime(static_cast<int32_t>(t + k), nullptr, nullptr), Dir() + "/" + name(k));
    LogTest::Reset();
  }

  std::filesystem::remove_all(Dir());
  std::filesystem::create_directories(Dir());
  const std::string earlier = std::to_string(t) + "-65.avi";
  const std::string moved = std::to_string(t + 1) + "-65.avi";
  std::ofstream(Dir() + "/" + earlier) << "an earlier recording";
  clock_.Set(t);
  AVIWriter split(false, true, &clock_);
  split.SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
  ASSERT_EQ(split.Start(Dir(), 60, 768, 576, 10, 0), 0);
  Write(split, Nal(0x67));
  Write(split, Nal(0x68));
  for (int i = 0; i < 1300; ++i) {
    clock_.Set(t + i / 10);
    ASSERT_EQ(Write(split, Nal(i % 50 == 0 ? 0x65 : 0x41)), 0) << i;
  }
  clock_.Set(t + 131);
  EXPECT_EQ(split.Stop(t + 131), 0);
  EXPECT_EQ(FilesIn(Dir()), (std::vector<std::string>{earlier, moved, std::to_string(t + 65) + "-65.avi"}));
  EXPECT_TRUE(bytes(Dir() + "/" + earlier) == "an earlier recording");
  EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + moved), 650);
  EXPECT_EQ(testing::VideoChunksCount(Dir() + "/" + std::to_string(t + 65) + "-65.avi"), 650);
  EXPECT_EQ(VideoFileIndex(Dir()).FindFileOfTime(static_cast<int32_t>(t + 1), nullptr, nullptr), Dir() + "/" + moved);
}

TEST_F(AviWriterTest, DestructionFinishesARecordingStillOpen) {
  const int64_t t = kHour - 1000;
  {
    AVIWriter writer(true, true, &clock_);
    writer.SetTimeRange(t * kUs, (t + 30) * kUs);
    ASSERT_EQ(writer.Start(Dir(), 0, 768, 576, 15, 0), 0);
    Write(writer, Nal(0x67));
    Write(writer, Nal(0x68));
    Write(writer, Nal(0x65));
    clock_.Set(t + 30);
  }
  EXPECT_EQ(FilesIn(Dir()), std::vector<std::string>{FinalName(t * kUs, (t + 30) * kUs)});
}

}  // namespace
}  // namespace tavrin
