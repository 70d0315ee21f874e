#include "client/download/h264_nal_cutter.h"

#include <gtest/gtest.h>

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
    if (refuse) return -1;
    units.emplace_back(data, data + length);
    return 0;
  }
  int WriteAudio(const uint8_t* data, int length) override {
    audio.emplace_back(data, data + length);
    return 0;
  }
  bool IsStarted() override { return true; }
  bool refuse = false;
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

TEST_F(H264NalCutterTest, AnySplitIntoFramesEvenInsideAStartCodeWritesEachUnitOnceWholeInOrder) {
  const std::vector<Bytes> units = {Unit(0x67, 14), Unit(0x68, 8), Unit(0x65, 300), Unit(0x41, 90),
                                    Unit(0x41, 5)};
  const Bytes stream = Join(units);
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    RecordingWriter writer;
    H264NalCutter cutter;
    size_t at = 0;
    while (at < stream.size()) {
      // The first frame begins with a whole start code, as every segment does.
      const size_t n = std::min<size_t>(stream.size() - at, (at == 0 ? 5 : 1) + random() % 60);
      ASSERT_TRUE(cutter.findAndSaveH264(writer, stream.data() + at, static_cast<int>(n)));
      at += n;
    }
    ASSERT_TRUE(cutter.Flush(writer));
    ASSERT_EQ(writer.units, units) << "round " << round;
    EXPECT_FALSE(cutter.HasHeldBack());
  }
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
