// The SD-card reader on sparse images written through libsorv's exports:
// drive choice, listing, conversion cut and progress, frames longer than the
// buffer, stop, and a card left open by a writer that died.
#include "client/sdcard/read_sd_card.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "client/download/conversion_output.h"
#include "client/download/segment_file_fixture.h"
#include "client/sdcard/sd_card_image.h"
#include "client/sdcard/sd_record_list.h"
#include "sdk/media/avi_file_writer.h"
#include "sdk/media/avi_test_support.h"

namespace tavrin {
namespace {

using testing::SdCardImage;
using testing::SdTestFrame;
using testing::SetSorvDrives;
using testing::SyntheticFrames;
using testing::TotalBytes;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kT0 = 1767225600000000ull;  // 2026-01-01 00:00:00 UTC
// Microseconds in a second, the unit of the card's times: a segment an hour after kT0 starts at
// kT0 + 3600 * kS.
constexpr uint64_t kS = 1000000;

// Counts what a conversion hands to the writer.
// Stop leaves a small file under `name` in the folder given to Start.
struct CountingWriter : FileWriter {
  // Owned by the test, so the total can be read after the conversion; WriteVideo and WriteAudio
  // both add to it, so it counts every byte the reader handed on, audio and video together.
  std::atomic<uint64_t>* bytes;
  std::string name;
  std::string dir;
  CountingWriter(std::atomic<uint64_t>* b, std::string n) : bytes(b), name(std::move(n)) {}
  // Keeps the working folder the reader passes in, so Stop can leave its file there; returning 0
  // lets the conversion go on.
  int Start(const std::string& d, int, int, int, int, int) override {
    dir = d;
    return 0;
  }
  // Three bytes under `name` give the conversion a file under the name the reader finishes with,
  // without writing a real AVI.
  int Stop(int64_t) override {
    testing::WriteBytes(dir + "/" + name, {1, 2, 3});
    return 0;
  }
  int WriteVideo(const uint8_t*, int length, int) override {
    *bytes += static_cast<uint64_t>(length);
    return 0;
  }
  int WriteAudio(const uint8_t*, int length) override {
    *bytes += static_cast<uint64_t>(length);
    return 0;
  }
  bool IsStarted() override { return true; }
};

// n frame lengths all equal to `each`: Lengths(8, 40000) makes a 320000-byte segment.
std::vector<uint32_t> Lengths(size_t n, uint32_t each) { return std::vector<uint32_t>(n, each); }

class ReadSdCardTest : public testing::LogTest {
 protected:
  void TearDown() override {
    // Unmounts libsorv and drops the drive list, so the next test starts with no open card and no
    // drives left from this one.
    SorvShutdown(0);
    unsetenv("SORV_DRIVES");
    testing::LogTest::TearDown();
  }
  std::string Img(const std::string& name) const { return dir_.File(name); }

  // Lists a card with a fresh reader.
  std::vector<SdRecordItem> List(ReadSdCard& reader) {
    // Never set, so the listing runs to its end; the check is an EXPECT, so a failed listing still
    // returns what it collected.
    std::atomic<bool> closing{false};
    std::vector<SdRecordItem> records;
    EXPECT_EQ(SdListResult::kListed, ListSdRecords(reader, closing, &records));
    return records;
  }

  static size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  testing::TempDir dir_;
};

// Units switch at 1024 and its powers, with two decimals: 1048575 bytes is 1023.999 K and prints
// as 1024.00K, not 1.00M.
TEST(SdSizeTextTest, UnitsAtTheirBoundaries) {
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {{0, "0byte"},          {1023, "1023byte"},         {1024, "1.00K"},
               {1048575, "1024.00K"}, {1048576, "1.00M"},         {1536 * 1024, "1.50M"},
               {1073741824, "1.00G"}, {5 * 1073741824ull, "5.00G"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, SdSizeText(c.size)) << c.size;
}

TEST_F(ReadSdCardTest, ListsInTimeOrderAndLeavesOutRecordsBelow200K) {
  SdCardImage card(Img("a.img"), 64 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  // 204,799 and 204,800 bytes, an hour apart.
  ASSERT_TRUE(card.WriteSegment(SyntheticFrames(kT0, {100000, 100000, 4799}, {1})));
  ASSERT_TRUE(card.WriteSegment(SyntheticFrames(kT0 + 3600 * kS, Lengths(8, 40000), {1})));
  // 100000 + 100000 + 4800 = 204800, exactly kSdMinListedSize, so this segment is listed while the
  // first, one byte smaller, is not.
  ASSERT_TRUE(card.WriteSegment(SyntheticFrames(kT0 + 7200 * kS, {100000, 100000, 4800}, {1})));
  card.Unmount();

  // The raw walk through GetRecordList returns every segment, the small one included; the filtered
  // listing is checked below.
  ReadSdCard reader;
  std::vector<SdRecordItem> all;
  ASSERT_TRUE(reader.FindChannel());
  int32_t handle = -1;
  ASSERT_TRUE(reader.OpenSDDev(&handle));
  SdRecordItem item;
  // GetRecordList reads the handle from the item and writes it back, so the same item carries the
  // open handle through the walk.
  item.handle = handle;
  while (reader.GetRecordList(&item)) all.push_back(item);
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(kT0, all[0].start);
  EXPECT_EQ(204799u, all[0].size);
  EXPECT_EQ(kT0 + 3600 * kS, all[1].start);
  EXPECT_EQ(kT0 + 7200 * kS, all[2].start);
  EXPECT_EQ(204800u, all[2].size);
  EXPECT_EQ(-1, item.handle);  // the walk's end closes the handle

  // A fresh reader starts from the first segment; the listing leaves out the 204,799-byte record
  // and keeps the other two.
  ReadSdCard again;
  const std::vector<SdRecordItem> listed = List(again);
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ(kT0 + 3600 * kS, listed[0].start);
  EXPECT_EQ(204800u, listed[1].size);
}

TEST_F(ReadSdCardTest, LastAnsweringDriveWinsAndNoCardIsReported) {
  SdCardImage one(Img("one.img"), 48 * kMiB);
  SdCardImage three(Img("three.img"), 48 * kMiB);
  ASSERT_TRUE(one.ok() && three.ok());
  // Slots 0 and 2 name files that do not exist; FindChannel tries every slot and keeps the last
  // that initializes, so drive 3 wins over drive 1.
  SetSorvDrives({Img("missing0"), one.path(), Img("missing2"), three.path()});
  ReadSdCard reader;
  ASSERT_TRUE(reader.FindChannel());
  EXPECT_EQ(3, reader.drive());

  SetSorvDrives({Img("missing0"), Img("missing1")});
  ReadSdCard none;
  EXPECT_FALSE(none.FindChannel());
  std::atomic<bool> closing{false};
  std::vector<SdRecordItem> records;
  EXPECT_EQ(SdListResult::kNoCard, ListSdRecords(none, closing, &records));
}

class ConversionTest : public ReadSdCardTest {
 protected:
  // Two contiguous segments: the first's frames, then the next recording.
  void MakeCard(const std::vector<SdTestFrame>& first, uint32_t secPerCluster = 745) {
    card_ = std::make_unique<SdCardImage>(Img("c.img"), 96 * kMiB, secPerCluster);
    ASSERT_TRUE(card_->ok());
    ASSERT_EQ(0, card_->Mount());
    ASSERT_TRUE(card_->WriteSegment(first));
    // The next segment starts 40 ms after this one's last frame with key frames, so a conversion
    // that read past its record's size would find frames to write.
    const uint64_t next = first.back().head.PTS + 40000;
    ASSERT_TRUE(card_->WriteSegment(SyntheticFrames(next, Lengths(20, 30000), {1})));
    card_->Unmount();
    records_ = List(reader_);
    ASSERT_EQ(2u, records_.size());
  }
  void CountWrites() {
    // The lambda reads nextName_ at each call, so every conversion's writer takes the name Convert
    // set just before it.
    reader_.SetWriterFactoryForTesting([this] { return std::make_unique<CountingWriter>(&written_, nextName_); });
  }
  void CollectProgress(std::function<void(int)> also = nullptr) {
    reader_.SetProgressSink([this, also](int p) {
      percents_.push_back(p);
      if (also) also(p);
    });
  }

  // A conversion whose fake writer leaves the file the reader looks for.
  bool Convert(SdRecordItem record, const std::string& dir) {
    // The same name FinishExport asks for, from the record's start and end in whole seconds.
    nextName_ = FinalAviName(static_cast<int64_t>(record.start / kS), static_cast<int64_t>(record.end / kS));
    return reader_.Covert2AVI(dir, &record);
  }

  std::unique_ptr<SdCardImage> card_;
  std::string nextName_;
  ReadSdCard reader_;
  std::vector<SdRecordItem> records_;
  std::atomic<uint64_t> written_{0};
  std::vector<int> percents_;
};

TEST_F(ConversionTest, CutsExactlyAtTheRecordSizeAndPostsEachPercentOnce) {
  const auto captured = Capture();
  MakeCard(SyntheticFrames(kT0, Lengths(60, 9000), {1}));
  CountWrites();
  CollectProgress();
  struct Case {
    const char* name;
    int64_t sizeDelta;  // the record's size against its real bytes
  } cases[] = {{"exact", 0}, {"cut inside a frame", -4500}, {"cut frames early", -12345}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdRecordItem record = records_[0];
    record.size = static_cast<uint64_t>(static_cast<int64_t>(record.size) + c.sizeDelta);
    written_ = 0;
    percents_.clear();
    ASSERT_TRUE(Convert(record, dir_.path() + "/"));
    // Only the bytes inside the record's size reach the writer, the trimmed frame included.
    EXPECT_EQ(record.size, written_.load());
    ASSERT_FALSE(percents_.empty());
    // PostExportProgress posts a percent only when it changes, so the posts rise with no repeat
    // and end at 100.
    EXPECT_EQ(100, percents_.back());
    EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
    EXPECT_EQ(percents_.end(), std::adjacent_find(percents_.begin(), percents_.end()));
  }
  // The last of the cut frames logs how much it ran over.
  EXPECT_LT(0u, CountLines(captured->Lines(), "Overload "));
}

TEST_F(ConversionTest, ARecordThatClaimsMoreThanTheCardHoldsEndsWithAFinal100) {
  SdCardImage card(Img("only.img"), 48 * kMiB);
  ASSERT_EQ(0, card.Mount());
  ASSERT_TRUE(card.WriteSegment(SyntheticFrames(kT0, Lengths(40, 9000), {1})));
  card.Unmount();
  records_ = List(reader_);
  ASSERT_EQ(1u, records_.size());
  CountWrites();
  CollectProgress();
  SdRecordItem record = records_[0];
  // The card holds 40 * 9000 = 360000 bytes against a claimed 460000, so progress stops near 78 %
  // when reads fail twice in a row; FinishExport then posts the 100.
  record.size += 100000;
  ASSERT_TRUE(Convert(record, dir_.path()));
  ASSERT_GE(percents_.size(), 2u);
  EXPECT_LT(percents_[percents_.size() - 2], 100);
  EXPECT_EQ(100, percents_.back());
  // Only the bytes actually on the card are written.
  EXPECT_EQ(records_[0].size, written_.load());
}

TEST_F(ConversionTest, RefusalsAndFailuresWriteNothing) {
  // Every frame of the first segment has type 2, never kSdKeyFrameType, so no writer ever starts
  // for it.
  MakeCard(SyntheticFrames(kT0, Lengths(30, 9000), {2}));  // no key frame at all
  const auto captured = Capture();
  SdRecordItem empty = records_[0];
  empty.size = 0;
  // ExportableLocked refuses a zero size before any read handle is opened.
  EXPECT_FALSE(reader_.Covert2AVI(dir_.path(), &empty));
  EXPECT_EQ(1u, CountLines(captured->Lines(), "0 Byte."));
  // A record without a key frame inside its size gives no file, even
  // though the next recording starts with one.
  EXPECT_FALSE(reader_.Covert2AVI(dir_.path(), &records_[0]));
  EXPECT_EQ(1u, CountLines(captured->Lines(), "no key frame within the record"));
  // The folder holds only the card image: neither refusal left a file.
  EXPECT_TRUE(testing::FilesIn(dir_.path()).size() == 1u);  // only the image
}

TEST_F(ConversionTest, AFailedWriterStartFails) {
  MakeCard(SyntheticFrames(kT0, Lengths(30, 9000), {1}));
  struct NoStart : CountingWriter {
    using CountingWriter::CountingWriter;
    int Start(const std::string&, int, int, int, int, int) override { return -1; }
  };
  reader_.SetWriterFactoryForTesting([this] { return std::make_unique<NoStart>(&written_, nextName_); });
  EXPECT_FALSE(Convert(records_[0], dir_.path()));
  // StartExportWriter fails at the first key frame, before any frame reaches the writer.
  EXPECT_EQ(0u, written_.load());
}

TEST_F(ConversionTest, AFrameLongerThanTheBufferIsSkipped) {
  // A large-cluster card holds a 1.5 MiB frame.
  MakeCard(SyntheticFrames(kT0, {9000, 9000, 1536 * 1024, 9000, 9000}, {1, 2, 2, 2, 2}), 745 * 8);
  const auto captured = Capture();
  CountWrites();
  CollectProgress();
  ASSERT_TRUE(Convert(records_[0], dir_.path()));
  // Four 9000-byte frames are written; the skipped frame's length still counts toward the total,
  // so progress can reach 100.
  EXPECT_EQ(4u * 9000, written_.load());
  EXPECT_EQ(1u, CountLines(captured->Lines(), "Frame longer than the buffer skipped: FrameLen 1572864"));
  EXPECT_EQ(100, percents_.back());
}

TEST_F(ConversionTest, AStopEndsWithinOneFrameWithoutAFile) {
  MakeCard(SyntheticFrames(kT0, Lengths(100, 9000), {1}));
  CountWrites();
  // Stopped from another thread when the conversion reports 30 %.
  std::atomic<bool> reached{false};
  std::atomic<bool> stopped{false};
  int postsAfterStop = 0;
  CollectProgress([&](int p) {
    if (stopped.load()) ++postsAfterStop;
    if (p >= 30 && !reached.exchange(true)) {
      // The second thread is joined before the sink returns, so the stop flag is set before
      // ExportFrameLocked checks it at the end of that same frame.
      std::thread([&] {
        reader_.RequestStop();
        stopped = true;
      }).join();
    }
  });
  EXPECT_FALSE(Convert(records_[0], dir_.path()));
  // The frame that posted 30 % is the last; the loop ends before another post.
  EXPECT_LE(postsAfterStop, 0);
  // 100 frames of 9000 bytes move progress one percent per frame, so the last post stays just
  // above 30.
  EXPECT_LT(percents_.back(), 35);
  // Only the card image: a stopped conversion leaves no file.
  EXPECT_EQ(1u, testing::FilesIn(dir_.path()).size());
}

TEST_F(ConversionTest, RealRecordingBecomesAnAviStartingAtItsKeyFrame) {
  // The record before ends right where this one begins: seeking must not
  // let its last frame in, nor lose this one's first (key) frame.
  SdCardImage card(Img("h.img"), 96 * kMiB);
  ASSERT_EQ(0, card.Mount());
  const std::vector<SdTestFrame> first = testing::H264Frames(kT0, 90);
  ASSERT_TRUE(card.WriteSegment(first));
  // The previous record's last frame sits at secondStart - 1, exactly where Covert2AVI seeks; the
  // forward seek skips that frame and keeps this record's first.
  const uint64_t secondStart = first.back().head.PTS + 1;
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(secondStart, 90)));
  card.Unmount();
  records_ = List(reader_);
  ASSERT_EQ(2u, records_.size());
  ASSERT_EQ(secondStart, records_[1].start);
  const std::string out = dir_.path() + "/video";
  ASSERT_TRUE(reader_.Covert2AVI(out, &records_[1]));
  const std::vector<std::string> files = testing::FilesIn(out);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(FinalAviName(static_cast<int64_t>(records_[1].start / kS), static_cast<int64_t>(records_[1].end / kS)),
            files[0]);
  bool sawVideo = false;
  const std::string avi = out + "/" + files[0];
  for (const auto& s : testing::Probe(avi))
    if (s.codecType == "video") {
      sawVideo = true;
      // All 90 frames of this record and none of the one before.
      EXPECT_EQ(90, s.frames);
    }
  EXPECT_TRUE(sawVideo);
  EXPECT_TRUE(testing::DecodesCleanly(avi));
}

// An export that runs out of room (a file-size limit standing in for a full
// disk) fails with the write's errno: no file under the final name, no
// working folder, and what the folder held before as it was.
TEST_F(ConversionTest, AnExportThatRunsOutOfRoomLeavesTheFolderAsItWas) {
  SdCardImage card(Img("h.img"), 48 * kMiB);
  ASSERT_EQ(0, card.Mount());
  ASSERT_TRUE(card.WriteSegment(testing::H264Frames(kT0, 90)));
  card.Unmount();
  records_ = List(reader_);
  ASSERT_EQ(1u, records_.size());
  const std::string name =
      FinalAviName(static_cast<int64_t>(records_[0].start / kS), static_cast<int64_t>(records_[0].end / kS));
  const std::string sizing = dir_.path() + "/sizing";
  // A conversion with no limit gives the whole file's size, from which the limits below are set.
  ASSERT_TRUE(reader_.Covert2AVI(sizing, &records_[0]));
  const uint64_t whole = std::filesystem::file_size(sizing + "/" + name);
  EXPECT_EQ(0, reader_.lastWriteError());
  const struct {
    const char* what;
    uint64_t room;
  } cases[] = {{"the index does not fit", whole - 64}, {"half the pictures fit", whole / 2}, {"only the headers fit", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_.path() + "/out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    // An earlier export under the final name must survive a failed one untouched.
    testing::WriteBytes(out + "/" + name, {1, 2, 3});  // an earlier export of the record
    bool ok = true;
    {
      // The limit holds only for this conversion, so its writes past `room` fail with EFBIG.
      testing::ScopedFileSizeLimit full(c.room);
      ok = reader_.Covert2AVI(out, &records_[0]);
    }
    EXPECT_FALSE(ok);
    // The writer's errno reaches lastWriteError through FinishExport.
    EXPECT_EQ(EFBIG, reader_.lastWriteError());
    EXPECT_EQ(std::vector<std::string>{name}, testing::FilesIn(out));
    EXPECT_EQ(3u, std::filesystem::file_size(out + "/" + name));
    // Exactly one entry: the working folder went with the failed conversion.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(out), {})) << "no working folder";
  }
}

TEST_F(ReadSdCardTest, ACardLeftOpenByADeadWriterIsRepairedOnceAndListed) {
  SdCardImage card(Img("dirty.img"), 64 * kMiB);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  ASSERT_TRUE(card.WriteSegment(SyntheticFrames(kT0, Lengths(30, 9000), {1})));
  card.Unmount();
  // The child writes through libsorv and exits without closing the segment, leaving the card in an
  // improperly shut down state for the next mount.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mid-write: a segment open on the card when the process ends.
    if (card.Mount() != 0) _exit(2);
    uint32_t h = 0;
    if (SorvWriteStart(&h, 0, 16, 0, nullptr, 0) != 0) _exit(3);
    for (SdTestFrame& f : SyntheticFrames(kT0 + 600 * kS, Lengths(40, 20000), {1})) {
      if (SorvWrite(h, &f.head, f.data.data(), nullptr, 0, 0) != 0) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  const auto captured = Capture();
  SetSorvDrives({card.path()});
  ReadSdCard reader;
  const std::vector<SdRecordItem> records = List(reader);
  // Logged once: FindChannelLocked logs it only while no drive is chosen, and OpenSDDevLocked's
  // SorvRetrieval repairs the card before any later mount.
  EXPECT_EQ(1u, CountLines(captured->Lines(), "Improper shut down last time"));
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(kT0, records[0].start);
  // Repaired: a later mount is clean.
  SorvShutdown(0);
  SorvConfig_t config{};
  SorvAppointDevNO(0);
  // A clean mount after shutdown returns 0, so the repair was written to the image.
  EXPECT_EQ(0, SorvInitialize(&config));
}

}  // namespace
}  // namespace tavrin
