/*
 * Tests the reader against recordings written by AviFile. Each chunk carries its number, so a
 * collector can tell which chunks arrived, whether as key frames, how many NAL units they held,
 * and with which NTP and RTP stamps. Most cases run under a fake clock: after RunUntilIdle the
 * open has run and sent its key chunk, and each AdvanceMs brings the ticks that fall due. The
 * expected numbers follow from 100 ms intervals, the offset skip and the key-chunk spacing. A last
 * test, on the real clock, makes the engine's callback stick and checks that Stop gives up and the
 * reader frees itself later.
 */
#include "sdk/media/avi_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fake_clock.h"
#include "base/log_test_support.h"
#include "engine/video_codec_interface.h"

namespace tavrin {
namespace {

using webrtc::EncodedImage;

// A recording of numbered chunks: every `keyEvery`-th is SPS + PPS + IDR in
// one chunk (as the writer stores key frames), the others one P slice. Each
// NAL unit carries the chunk's number in its two bytes after the header.
void WriteRecording(const std::string& path, int fps, int frames, int keyEvery) {
  AviFile file;
  AviStreamHeader header;
  header.fccType = MakeFourCC('v', 'i', 'd', 's');
  header.fccHandler = MakeFourCC('H', '2', '6', '4');
  header.dwScale = 1;
  header.dwRate = static_cast<uint32_t>(fps);
  BitmapInfoHeader format;
  format.biSize = kBitmapInfoHeaderSize;
  format.biWidth = 64;
  format.biHeight = 64;
  format.biPlanes = 1;
  format.biBitCount = 12;
  format.biCompression = MakeFourCC('H', '2', '6', '4');
  ASSERT_EQ(file.CreateVideoStream(header, format, nullptr, 0), 0);
  ASSERT_EQ(file.Create(path.c_str()), 0);
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> chunk;
    auto unit = [&](uint8_t nal) {
      // Writes a four-byte start code, the NAL header, then the number big-endian, so the last two
      // bytes of any chunk name it.
      chunk.insert(chunk.end(), {0, 0, 0, 1, nal, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    };
    // keyEvery 0 writes no key chunk at all.
    if (keyEvery > 0 && i % keyEvery == 0) {
      unit(0x67);
      unit(0x68);
      unit(0x65);
    } else {
      unit(0x41);
    }
    ASSERT_GT(file.WriteVideo(chunk.data(), static_cast<int32_t>(chunk.size())), 0);
  }
  ASSERT_EQ(file.Close(), 0);
}

struct Delivered {
  int number;
  bool key;
  int fragments;
  int64_t ntpMs;
  uint32_t rtp;
};

class Collector : public webrtc::EncodedImageCallback, public FileReaderObserver {
 public:
  int32_t Encoded(EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                  const webrtc::RTPFragmentationHeader* fragmentation) override {
    std::lock_guard<std::mutex> lock(lock_);
    EXPECT_EQ(info->codecType, webrtc::kVideoCodecH264);
    // The chunk's last two bytes are its number, whatever units it holds.
    const uint8_t* last = image._buffer + image._length - 2;
    frames_.push_back({last[0] << 8 | last[1], image._frameType == webrtc::kKeyFrame,
                       fragmentation->fragmentationVectorSize, image.ntp_time_ms_, image._timeStamp});
    return 0;
  }
  void OnReadEOF(const std::string& file) override {
    std::lock_guard<std::mutex> lock(lock_);
    ends_.push_back(file);
  }
  void OnReadTime(int) override {}
  void OnReadFileError(const std::string& file) override {
    std::lock_guard<std::mutex> lock(lock_);
    errors_.push_back(file);
  }
  std::vector<Delivered> frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }
  std::vector<int> numbers() {
    std::vector<int> out;
    for (const Delivered& d : frames()) out.push_back(d.number);
    return out;
  }
  std::vector<std::string> ends() {
    std::lock_guard<std::mutex> lock(lock_);
    return ends_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(lock_);
    return errors_;
  }

 private:
  std::mutex lock_;
  std::vector<Delivered> frames_;
  std::vector<std::string> ends_, errors_;
};

// A reader playing 64x64 pictures at 10 a second into `collector`.
void Attach(AviReader& reader, Collector& collector) {
  reader.SetCallback(&collector);
  reader.SetObserver(&collector);
  ASSERT_EQ(reader.SetVideoParams(64, 64, 10), 0);
}

class AviReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Attach(reader_, collector_); }
  // The clock is declared first and the reader last. The reader and its thread therefore go first,
  // and the fake clock is in place for the reader's whole life.
  rtc::ScopedFakeClock clock_;
  testing::TempDir dir_;
  Collector collector_;
  AviReader reader_;
};

TEST_F(AviReaderTest, PlaysFromTheKeyFrameAtOrAfterTheOffsetOneFramePerInterval) {
  const std::string path = dir_.File("1000-10.avi");
  // 100 chunks at 10 fps, with key chunks at 0, 25, 50 and 75, starting at Unix second 1000.
  WriteRecording(path, 10, 100, 25);
  ASSERT_EQ(reader_.OpenFile(path, 3, 10), 0);
  rtc::RunUntilIdle();
  // 3 s at 10 frames/s passes over 30 frames; the next key chunk is 50.
  auto frames = collector_.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].number, 50);
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(frames[0].fragments, 3);
  // 1000 s plus 50 pictures of 100 ms each.
  EXPECT_EQ(frames[0].ntpMs, 1005000 + AviReader::kNtpOffsetMs);
  int seconds = 0;
  ASSERT_EQ(reader_.GetCurrentTime(&seconds), 0);
  EXPECT_EQ(seconds, 1005);

  clock_.AdvanceMs(99);
  EXPECT_EQ(collector_.frames().size(), 1u);  // not before its interval
  clock_.AdvanceMs(1);
  // Chunk 51 falls due at 100 ms, and the next 400 ms bring 52 to 55.
  clock_.AdvanceMs(400);
  frames = collector_.frames();
  EXPECT_EQ(collector_.numbers(), (std::vector<int>{50, 51, 52, 53, 54, 55}));
  for (size_t i = 1; i < frames.size(); ++i) {
    // Each delivery advances the stamps by one interval: 100 ms of NTP time and 9000 RTP ticks.
    EXPECT_EQ(frames[i].ntpMs - frames[i - 1].ntpMs, 100) << i;
    EXPECT_EQ(frames[i].rtp - frames[i - 1].rtp, 9000u) << i;
    EXPECT_FALSE(frames[i].key);
    EXPECT_EQ(frames[i].fragments, 1);
  }
  // 1000 ms have now passed since the first delivery: 1005000 + 1000 ms is 1006 s.
  clock_.AdvanceMs(500);
  ASSERT_EQ(reader_.GetCurrentTime(&seconds), 0);
  EXPECT_EQ(seconds, 1006);
}

TEST_F(AviReaderTest, AKeyFrameRequestPassesOverDeltaFramesAndTheEndIsReportedOnce) {
  const std::string path = dir_.File("2000-10.avi");
  WriteRecording(path, 10, 100, 25);
  ASSERT_EQ(reader_.OpenFile(path, 0, 10), 0);
  rtc::RunUntilIdle();
  // Delta chunks 1 and 2 have gone out, so the request below is not already answered.
  clock_.AdvanceMs(200);
  reader_.RequestKeyFrame();
  // The next read passes 3 to 24 over and sends 25; then 26 follows.
  clock_.AdvanceMs(100);
  clock_.AdvanceMs(100);
  EXPECT_EQ(collector_.numbers(), (std::vector<int>{0, 1, 2, 25, 26}));
  EXPECT_TRUE(collector_.ends().empty());
  // Long enough to reach the end: 27 to 99 are 73 more chunks, and OnReadEOF comes once.
  clock_.AdvanceMs(10000);
  const auto numbers = collector_.numbers();
  EXPECT_EQ(numbers.back(), 99);
  EXPECT_EQ(numbers.size(), 5u + 73u);
  EXPECT_EQ(collector_.ends(), (std::vector<std::string>{path}));
}

// Playback from a file's start and from 7 s in (the first key chunk at or
// after 70 is 100) with a key-frame request at the moments a call makes
// one: a request the next chunk sent already answers costs no picture; one
// that passes pictures over moves the position and the time stamps with
// them, so the position always names the picture sent.
TEST_F(AviReaderTest, KeyFrameRequestsCostNothingWhenAnsweredAndMoveThePositionWhenNot) {
  const std::string path = dir_.File("6000-15.avi");
  // 150 chunks starting at Unix second 6000, with key chunks at 0, 50 and 100.
  WriteRecording(path, 10, 150, 50);
  enum When { kNever, kBeforeTheOpenRuns, kAfterTheFirstChunk, kAfterTwoDeltas };
  const auto from = [](int first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
  };
  struct Case {
    const char* name;
    int offset;
    When request;
    std::vector<int> numbers;
  } cases[] = {
      {"from the start, no request", 0, kNever, from(0, 11)},
      {"from the start, asked before the open runs", 0, kBeforeTheOpenRuns, from(0, 11)},
      {"from the start, asked after the first chunk", 0, kAfterTheFirstChunk, from(0, 11)},
      {"from 7 s in, asked after the first chunk", 7, kAfterTheFirstChunk, from(100, 11)},
      {"from the start, asked after two delta chunks", 0, kAfterTwoDeltas, [&] {
         std::vector<int> out = {0, 1, 2};
         for (int n : from(50, 8)) out.push_back(n);
         return out;
       }()},
  };
  // Each case gets the first chunk on RunUntilIdle, two more over 200 ms and eight over 800 ms: 11
  // in all unless a request passes some over. A request before the open runs, or after key chunk
  // 0, finds keyAhead_ set and is dropped. After delta chunks 1 and 2, a request passes 3 to 49
  // over.
  for (const Case& c : cases) {
    Collector collector;
    AviReader reader;
    Attach(reader, collector);
    ASSERT_EQ(reader.OpenFile(path, c.offset, 15), 0) << c.name;
    // The open's handler has not run yet, but OpenFile has already set keyAhead_.
    if (c.request == kBeforeTheOpenRuns) reader.RequestKeyFrame();
    rtc::RunUntilIdle();
    if (c.request == kAfterTheFirstChunk) reader.RequestKeyFrame();
    clock_.AdvanceMs(200);
    if (c.request == kAfterTwoDeltas) reader.RequestKeyFrame();
    for (int i = 0; i < 8; ++i) clock_.AdvanceMs(100);
    const std::vector<Delivered> frames = collector.frames();
    EXPECT_EQ(collector.numbers(), c.numbers) << c.name;
    ASSERT_FALSE(frames.empty()) << c.name;
    for (const Delivered& d : frames) {
      // The NTP time names the picture sent: 6000 s plus its number times 100 ms, also after 47
      // pictures are passed over.
      EXPECT_EQ(d.ntpMs - AviReader::kNtpOffsetMs, 6000000 + int64_t{d.number} * 100) << c.name << " " << d.number;
    }
    int seconds = 0;
    ASSERT_EQ(reader.GetCurrentTime(&seconds), 0) << c.name;
    // For example, after the skip the last chunk is 57: 47 pictures passed over make the base
    // 6004700, and 1000 ms played gives 6005 s.
    EXPECT_EQ(seconds, 6000 + frames.back().number / 10) << c.name;
  }
}

TEST_F(AviReaderTest, TheFilesOwnRateSetsThePace) {
  const std::string path = dir_.File("3000-20.avi");
  // The file says 5 fps against the 10 set, so intervals are 200 ms and 1000 ms brings chunks 1 to
  // 5 after 0.
  WriteRecording(path, 5, 20, 10);
  ASSERT_EQ(reader_.OpenFile(path, 0, 4), 0);
  rtc::RunUntilIdle();
  clock_.AdvanceMs(1000);
  EXPECT_EQ(collector_.numbers(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(AviReaderTest, FailedOpeningsAreReportedAndDeliverNothing) {
  const std::string keyless = dir_.File("100-5.avi");
  // No key chunk at all.
  WriteRecording(keyless, 10, 20, 0);
  const std::string shortFile = dir_.File("200-5.avi");
  WriteRecording(shortFile, 10, 20, 10);
  const std::string oneKey = dir_.File("400-5.avi");
  // Key chunk only at 0.
  WriteRecording(oneKey, 10, 20, 20);
  struct Case {
    const char* name;
    std::string path;
    int offset, total;
    std::vector<std::string> ends, errors;
  } cases[] = {
      {"total 0", shortFile, 0, 0, {}, {}},
      {"missing file", dir_.File("300-5.avi"), 0, 5, {}, {dir_.File("300-5.avi")}},
      {"no key frame", keyless, 0, 5, {keyless}, {}},
      {"offset past the end", shortFile, 3, 5, {shortFile}, {}},
      {"no key frame after the offset", oneKey, 1, 5, {oneKey}, {}},
  };
  // total 0 stops before opening and reports nothing. Offset 3 s tries to skip 30 of 20 chunks and
  // runs out. oneKey at offset 1 s skips 10 and finds no SPS chunk after. The position stays unset
  // in every case, so GetCurrentTime fails.
  for (const Case& c : cases) {
    Collector collector;
    AviReader reader;
    Attach(reader, collector);
    ASSERT_EQ(reader.OpenFile(c.path, c.offset, c.total), 0) << c.name;
    rtc::RunUntilIdle();
    clock_.AdvanceMs(1000);
    EXPECT_TRUE(collector.frames().empty()) << c.name;
    EXPECT_EQ(collector.ends(), c.ends) << c.name;
    EXPECT_EQ(collector.errors(), c.errors) << c.name;
    int seconds = 0;
    EXPECT_EQ(reader.GetCurrentTime(&seconds), -1) << c.name;
  }
}

TEST_F(AviReaderTest, RefusesWithoutItsPartnersOrOnceStopped) {
  AviReader bare;
  // No observer and no callback; below, the callback alone is still not enough.
  EXPECT_EQ(bare.OpenFile(dir_.File("1-1.avi"), 0, 1), -1);
  bare.SetCallback(&collector_);
  EXPECT_EQ(bare.OpenFile(dir_.File("1-1.avi"), 0, 1), -1);
  EXPECT_EQ(bare.SetVideoParams(0, 64, 10), -1);
  EXPECT_EQ(bare.SetVideoParams(64, 64, 0), -1);
  EXPECT_EQ(bare.SetVideoParams(AviReader::kMaxDimension + 1, 64, 10), -1);

  const std::string path = dir_.File("4000-10.avi");
  WriteRecording(path, 10, 100, 25);
  ASSERT_EQ(reader_.OpenFile(path, 0, 10), 0);
  rtc::RunUntilIdle();
  EXPECT_EQ(reader_.Stop(), 0);  // joins the thread while it plays
  const size_t delivered = collector_.frames().size();
  clock_.AdvanceMs(1000);
  // Stopped: no further frame, though ticks would now be due.
  EXPECT_EQ(collector_.frames().size(), delivered);
  // A stopped reader stays stopped.
  EXPECT_EQ(reader_.OpenFile(path, 0, 10), -1);
  EXPECT_EQ(FileReader::createFileReader(1), nullptr);
  EXPECT_NE(FileReader::createFileReader(0), nullptr);
}

// The engine's callback that sticks on the first frame until released.
class StuckCallback : public webrtc::EncodedImageCallback, public FileReaderObserver {
 public:
  // Blocks the reader's thread inside the engine's callback until Release.
  int32_t Encoded(EncodedImage&, const webrtc::CodecSpecificInfo*, const webrtc::RTPFragmentationHeader*) override {
    std::unique_lock<std::mutex> lock(lock_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return 0;
  }
  // Observer calls count too, so calls() == 1 below also shows no OnReadEOF after the stop.
  void OnReadEOF(const std::string&) override { Count(); }
  void OnReadTime(int) override {}
  void OnReadFileError(const std::string&) override { Count(); }
  void WaitForFirstCall() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return calls_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(lock_);
    ++calls_;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

class AviReaderStopTest : public testing::LogTest {};

// Stop gives up on a callback stuck in the engine after its wait, so the
// camera's worker goes on; the reader never calls back again (what its
// callback led to may be gone) and frees itself once the callback returns.
TEST_F(AviReaderStopTest, StuckCallbackLetsStopReturnAndTheReaderFreesItselfLater) {
  // Captures warnings so the timeout line can be checked.
  auto lines = Capture(LS_WARNING);
  testing::TempDir dir;
  const std::string path = dir.File("5000-2.avi");
  WriteRecording(path, 10, 20, 5);
  const int before = AviReader::LiveCount();
  StuckCallback stuck;
  // A 300 ms wait, owned so that reset can hand the reader to a thread of its own.
  std::unique_ptr<FileReader> reader = AviReader::CreateOwned(300);
  reader->SetCallback(&stuck);
  reader->SetObserver(&stuck);
  ASSERT_EQ(reader->SetVideoParams(64, 64, 10), 0);
  ASSERT_EQ(reader->OpenFile(path, 0, 2), 0);
  // The reader's thread is now stuck in the first delivery and cannot handle kMsgStop.
  stuck.WaitForFirstCall();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader->Stop(), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(reader->Stop(), -1) << "a second call does not wait again";
  reader.reset();  // the camera's release: it does not wait for the thread
  // Still alive: the handed-over thread waits for the reader's thread before freeing it.
  EXPECT_EQ(AviReader::LiveCount(), before + 1);
  bool logged = false;
  for (const std::string& line : lines->Lines()) logged |= line.find("AviReader|timeout to wait AviReader stop") != std::string::npos;
  EXPECT_TRUE(logged);

  // Once the callback returns, the thread handles kMsgStop and the reader is freed; the loop polls
  // for up to 10 s.
  stuck.Release();
  for (int i = 0; i < 1000 && AviReader::LiveCount() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(AviReader::LiveCount(), before);
  EXPECT_EQ(stuck.calls(), 1) << "no frame and no end of file after the stop";
}

}  // namespace
}  // namespace tavrin
