#include "client/download/h264_nal_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/log_test_support.h"

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;

class RecordingWriter : public FileWriter {
 public:
  int Start(const std::string&, int, int, int, int, int) override { return 0; }
  int Stop(int64_t) override { return 0; }
  int WriteVideo(const uint8_t* data, int length, int) override {
    if (refuse || (length > 4 && data[4] == refuseType)) return -1;
    units.emplace_back(data, data + length);
    return 0;
  }
  int WriteAudio(const uint8_t* data, int length) override {
    audio.emplace_back(data, data + length);
    return 0;
  }
  bool IsStarted() override { return true; }
  bool refuse = false;
  int refuseType = -1;  // a header byte refused after a four-byte start code
  std::vector<Bytes> units;
  std::vector<Bytes> audio;
};

Bytes Unit(uint8_t header, size_t size) {
  Bytes unit{0, 0, 0, 1, header};
  while (unit.size() < size) unit.push_back(static_cast<uint8_t>(0x10 + unit.size() % 200));
  return unit;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class H264NalCutterTest : public tavrin::testing::LogTest {};

// The units without their start codes.
std::vector<Bytes> Payloads(const std::vector<Bytes>& units) {
  std::vector<Bytes> out;
  for (const Bytes& u : units) {
    const auto one = std::find(u.begin(), u.end(), 1);
    out.emplace_back(one == u.end() ? u.end() : one + 1, u.end());
  }
  return out;
}

Bytes ShortUnit(uint8_t header, size_t size) {
  Bytes unit = Unit(header, size + 1);
  unit.erase(unit.begin());
  return unit;
}

TEST_F(H264NalCutterTest, AnySplitIntoFramesEvenInsideAStartCodeWritesEachUnitOnceWholeInOrder) {
  // Four- and three-byte start codes, as encoders mix them.
  const std::vector<Bytes> units = {Unit(0x09, 6),      Unit(0x67, 14), ShortUnit(0x68, 8), ShortUnit(0x06, 20),
                                    Unit(0x65, 300),    ShortUnit(0x65, 200), Unit(0x41, 90), ShortUnit(0x41, 5)};
  const Bytes stream = Join(units);
  std::mt19937 random(7);
  // Frames handed over from the caller's memory, and read into the
  // cutter's own buffers (cut in place).
  for (const bool inPlace : {false, true}) {
    for (int round = 0; round < 200; ++round) {
      RecordingWriter writer;
      H264NalCutter cutter;
      size_t at = 0;
      while (at < stream.size()) {
        // The first frame begins with a whole start code, as every segment does.
        const size_t n = std::min<size_t>(stream.size() - at, (at == 0 ? 5 : 1) + random() % 60);
        const uint8_t* frame = stream.data() + at;
        if (inPlace) {
          uint8_t* buffer = cutter.FrameBuffer();
          ASSERT_NE(buffer, nullptr);
          std::copy(frame, frame + n, buffer);
          frame = buffer;
        }
        ASSERT_TRUE(cutter.findAndSaveH264(writer, frame, static_cast<int>(n)));
        at += n;
      }
      ASSERT_TRUE(cutter.Flush(writer));
      // A frame boundary inside 00 | 00 00 01 may leave a four-byte code
      // as three bytes: the units themselves are what must survive.
      ASSERT_EQ(Payloads(writer.units), Payloads(units)) << "round " << round << (inPlace ? " in place" : "");
      EXPECT_FALSE(cutter.HasHeldBack());
    }
  }
}

TEST_F(H264NalCutterTest, ARefusedUnitNeitherEndsTheFrameNorSwallowsTheUnitsAfterIt) {
  // A writer waiting for its first key frame refuses the AUD and the SEI;
  // SPS, PPS and IDR must still reach it, each on its own.
  RecordingWriter writer;
  writer.refuseType = 0x09;
  H264NalCutter cutter;
  const std::vector<Bytes> units = {Unit(0x09, 6), Unit(0x67, 14), Unit(0x68, 8), Unit(0x65, 40), Unit(0x41, 30)};
  const Bytes frame = Join({units[0], units[1], units[2], units[3]});
  EXPECT_FALSE(cutter.findAndSaveH264(writer, frame.data(), static_cast<int>(frame.size())));
  EXPECT_EQ(writer.units, (std::vector<Bytes>{units[1], units[2]}));
  EXPECT_TRUE(cutter.findAndSaveH264(writer, units[4].data(), static_cast<int>(units[4].size())));
  EXPECT_TRUE(cutter.Flush(writer));
  EXPECT_EQ(writer.units, (std::vector<Bytes>{units[1], units[2], units[3], units[4]}));
}

TEST_F(H264NalCutterTest, LossMarkersAreCounted) {
  const Bytes none = Unit(0x41, 40);
  Bytes two = Join({Unit(0x41, 10), Bytes{0x68, 0xAE, 0x40, 0xFF}, Unit(0x41, 10), Bytes{0x68, 0xAE, 0x40, 0xFF}});
  EXPECT_EQ(CountLossMarkers(none.data(), none.size()), 0);
  EXPECT_EQ(CountLossMarkers(two.data(), two.size()), 2);
  EXPECT_EQ(CountLossMarkers(two.data(), 3), 0);
}

TEST_F(H264NalCutterTest, BytesBeforeTheFirstStartCodeAreDroppedAndWriteFailuresReported) {
  RecordingWriter writer;
  H264NalCutter cutter;
  Bytes frame = {9, 9, 9};
  const Bytes a = Unit(0x65, 20), b = Unit(0x41, 10);
  frame.insert(frame.end(), a.begin(), a.end());
  frame.insert(frame.end(), b.begin(), b.end());
  ASSERT_TRUE(cutter.findAndSaveH264(writer, frame.data(), static_cast<int>(frame.size())));
  ASSERT_EQ(writer.units, std::vector<Bytes>{a});  // b is held back
  writer.refuse = true;
  EXPECT_FALSE(cutter.Flush(writer));
  writer.refuse = false;
  EXPECT_TRUE(cutter.Flush(writer));  // nothing left to write twice
  EXPECT_EQ(writer.units.size(), 1u);
}

TEST_F(H264NalCutterTest, AHeldBackUnitIsBounded) {
  RecordingWriter writer;
  H264NalCutter cutter;
  const Bytes start = Unit(0x41, 8);
  ASSERT_TRUE(cutter.findAndSaveH264(writer, start.data(), static_cast<int>(start.size())));
  const Bytes chunk(1 << 20, 0x55);
  bool failed = false;
  for (int i = 0; i < 6 && !failed; ++i)
    failed = !cutter.findAndSaveH264(writer, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(cutter.HasHeldBack());
  EXPECT_TRUE(writer.units.empty());
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

void ExpectScanFindsWhatTheSearchesFind(ScanVectors widest) {
  SCOPED_TRACE(static_cast<int>(widest));
  std::mt19937 random(7);
  const uint8_t values[] = {0, 0, 0, 1, 0x68, 0xAE, 0x40, 0xFF, 0x41, 3};
  FrameScan scan;
  for (int round = 0; round < 3000; ++round) {
    const size_t len = round < 300 ? static_cast<size_t>(round) : 100 + random() % 2000;
    Bytes data(len);
    for (uint8_t& b : data) b = values[random() % sizeof values];
    ScanFrame(data.data(), len, &scan, widest);
    std::vector<StartCode> chained;
    for (StartCode c = FindAnnexBStartCode(data.data(), len, 0); c.size != 0;
         c = FindAnnexBStartCode(data.data(), len, c.at + c.size)) {
      chained.push_back(c);
    }
    ASSERT_EQ(chained.size(), scan.codes.size()) << "length " << len;
    for (size_t k = 0; k < chained.size(); ++k) {
      ASSERT_EQ(chained[k].at, scan.codes[k].at) << "length " << len;
      ASSERT_EQ(chained[k].size, scan.codes[k].size) << "length " << len;
    }
    EXPECT_EQ(FindStartCodeFrom(data.data(), len, 0), scan.FirstFourByteCode());
    EXPECT_EQ(CountLossMarkers(data.data(), len), scan.MarkersFrom(0));
    const size_t from = len / 3;
    EXPECT_EQ(CountLossMarkers(data.data() + from, len - from), scan.MarkersFrom(from));
  }
}

// The one-pass scan against the searches it stands for: start codes chained
// as FindAnnexBStartCode finds them, the first four-byte code, and the
// markers memmem counts, with every vector width the processor has. Bytes
// drawn from few values make codes, markers and near misses dense (and
// pairs of them that the wide steps must not mistake, as 00 AE or 68 00);
// lengths cross the 16-, 128- and 256-byte steps of the vector loops and
// the bytes read one past them.
TEST(FrameScanTest, FindsWhatTheBytewiseSearchesFind) {
  for (const ScanVectors widest : {ScanVectors::kNone, ScanVectors::kSse2, ScanVectors::kAvx2}) {
    if (ScanVectorsAvailable(widest)) ExpectScanFindsWhatTheSearchesFind(widest);
  }
}

}  // namespace
}  // namespace tavrin
