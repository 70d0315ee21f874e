/*
 * Tests FrameStreamParser against wire bytes built by the segment-file fixture, with a sink that
 * rebuilds the stored file image from the callbacks. The tests check three things: every chunking
 * of one stream gives the same file, an ML arriving mid-frame abandons the short frame without
 * ending parsing, and each malformed packet returns its error and keeps returning it.
 */
#include "client/download/frame_stream_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "client/download/segment_file_fixture.h"

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::AppendMl;
using testing::AppendMn;

// Builds what the receiver would store: completed frames as record + data.
class FileImageSink : public FrameStreamSink {
 public:
  void OnFrameHeader(const FrameHeader& header) override {
    if (header.kind == 1) ++segments;
    // Each header starts a fresh record image, and data is appended to it. Only completion copies
    // it into file, so abandoned frames leave nothing.
    frame_.assign(kFrameRecordSize, 0);
    PackFrameRecord(header.record, frame_.data());
  }
  void OnFrameData(const uint8_t* data, size_t len) override { frame_.insert(frame_.end(), data, data + len); }
  void OnFrameComplete() override {
    file.insert(file.end(), frame_.begin(), frame_.end());
    frame_.clear();
  }
  void OnFrameAbandoned() override {
    ++abandoned;
    frame_.clear();
  }
  Bytes file;
  int segments = 0;
  int abandoned = 0;

 private:
  Bytes frame_;
};

std::vector<testing::SegmentFrame> SmallFrames() {
  std::vector<testing::SegmentFrame> frames;
  for (int i = 0; i < 6; ++i) {
    testing::SegmentFrame frame;
    // Sizes are 100, 617, 1134, 1651, 2168 and 2685 bytes. Frame 0 has type 1 and the rest type 4,
    // and PTS steps by 66666 µs.
    frame.data.resize(100 + i * 517);
    for (size_t k = 0; k < frame.data.size(); ++k) frame.data[k] = static_cast<uint8_t>(k * 31 + i);
    frame.record = {1774744200000000ull + static_cast<uint64_t>(i) * 66666, static_cast<uint32_t>(frame.data.size()),
                    0x1234u * static_cast<uint32_t>(i), static_cast<uint8_t>(i == 0 ? 1 : 4)};
    frames.push_back(frame);
  }
  frames[3].data.clear();  // an empty frame completes at its header
  frames[3].record.Len = 0;
  return frames;
}

TEST(FrameStreamParserTest, AnyChunkingGivesTheSameFile) {
  const auto frames = SmallFrames();
  const Bytes wire = testing::WireBytes(frames, true, 300);
  const Bytes expected = testing::SegmentFileBytes(frames);
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    FrameStreamParser parser;
    FileImageSink sink;
    for (size_t at = 0; at < wire.size();) {
      // Round 0 feeds one byte at a time, splitting every header. Later rounds take 1 to 97 bytes
      // from a fixed-seed generator, so any failure repeats.
      const size_t n = std::min<size_t>(wire.size() - at, round == 0 ? 1 : 1 + random() % 97);
      ASSERT_EQ(parser.Feed(wire.data() + at, n, sink), FrameStreamError::kNone);
      at += n;
    }
    ASSERT_EQ(sink.file, expected) << "round " << round;
    EXPECT_EQ(sink.segments, 1);
    EXPECT_FALSE(parser.frameInProgress());
  }
}

TEST(FrameStreamParserTest, AHeaderInsideAShortFrameAbandonsItAndParsingGoesOn) {
  const auto frames = SmallFrames();
  Bytes wire;
  AppendMl(wire, 1, frames[1].record);
  AppendMn(wire, frames[1].data.data(), 10);  // short: the rest never comes
  // This repeated header gets no data before the next ML abandons it, which makes the second
  // abandoned frame counted below.
  AppendMl(wire, 0, frames[1].record);        // the same header again, then two MLs in a row
  AppendMl(wire, 0, frames[2].record);
  AppendMn(wire, frames[2].data.data(), static_cast<int32_t>(frames[2].data.size()));
  FrameStreamParser parser;
  FileImageSink sink;
  ASSERT_EQ(parser.Feed(wire.data(), wire.size(), sink), FrameStreamError::kNone);
  EXPECT_EQ(sink.abandoned, 2);
  // Only frame 2 reached its Len, so the file holds just its record and data.
  EXPECT_EQ(sink.file, testing::SegmentFileBytes({frames[2]}));
}

TEST(FrameStreamParserTest, MalformedPacketsEndTheStream) {
  const auto frames = SmallFrames();
  FrameRecord tooLong = frames[1].record;
  tooLong.Len = kMaxFrameLen + 1;
  const uint8_t some[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    Bytes wire;
    FrameStreamError error;
  } cases[] = {
      {"garbage", {'X', 'Y', 0, 0, 0, 0}, FrameStreamError::kUnknownTag},
      {"M then garbage", {'M', 'Q'}, FrameStreamError::kUnknownTag},
      {"nLen 0", {}, FrameStreamError::kBadPacketLength},
      {"nLen negative", {}, FrameStreamError::kBadPacketLength},
      {"Len over 1 MiB", {}, FrameStreamError::kFrameTooLong},
      {"data past Len", {}, FrameStreamError::kDataPastFrame},
      {"data without a frame", {}, FrameStreamError::kDataWithoutFrame},
  };
  // The fixture fills the empty cases: nLen 0 and -5 after a valid ML, an ML whose Len is one over
  // the limit, 101 bytes for a frame of Len 100, and an MN with no ML before it.
  AppendMl(cases[2].wire, 1, frames[1].record);
  AppendMn(cases[2].wire, some, 0);
  AppendMl(cases[3].wire, 1, frames[1].record);
  AppendMn(cases[3].wire, some, -5);
  AppendMl(cases[4].wire, 1, tooLong);
  AppendMl(cases[5].wire, 1, frames[0].record);  // Len 100
  AppendMn(cases[5].wire, frames[1].data.data(), 101);
  AppendMn(cases[6].wire, some, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameStreamParser parser;
    FileImageSink sink;
    EXPECT_EQ(parser.Feed(c.wire.data(), c.wire.size(), sink), c.error);
    // Once failed, nothing more is read, whatever comes.
    const Bytes good = testing::WireBytes(frames, true);
    EXPECT_EQ(parser.Feed(good.data(), good.size(), sink), c.error);
    // No failing case completes a frame before its error, and the good stream is never read, so
    // the file stays empty.
    EXPECT_TRUE(sink.file.empty());
  }
}

}  // namespace
}  // namespace tavrin
