// What both conversions hand to the AVI writer, byte for byte, for records
// made to meet every case of the cutting: start codes of three and four
// bytes, codes cut in two by a frame's end, frames that only carry a unit
// on, runs of zeros behind units, the devices' lost-picture marker, µ-law
// frames holding 00 00 01 before their video, large frames that fill a
// cluster, and camera-made streams. The digests were taken from the
// frame-at-a-time reader and cutter; any later way of reading and cutting
// must hand the writer exactly the same calls with the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/log_test_support.h"
#include "client/download/conversion_output.h"
#include "client/download/covert2avi.h"
#include "client/download/frame_record.h"
#include "client/download/segment_file_fixture.h"
#include "client/sdcard/read_sd_card.h"
#include "client/sdcard/sd_card_image.h"
#include "client/sdcard/sd_record_list.h"
#include "sdk/media/avi_file_writer.h"

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::SdTestFrame;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kT0 = 1767225600000000ull;  // 2026-01-01 00:00:00 UTC
constexpr uint64_t kS = 1000000;

// FNV-1a over every writer call: its kind, its length and its bytes.
struct Digest {
  uint64_t hash = 1469598103934665603ull;
  uint64_t videoCalls = 0;
  uint64_t audioCalls = 0;
  void Add(uint8_t kind, const uint8_t* data, int len) {
    Mix(&kind, 1);
    const uint32_t n = static_cast<uint32_t>(len);
    Mix(reinterpret_cast<const uint8_t*>(&n), sizeof n);
    Mix(data, static_cast<size_t>(len));
  }
  void Mix(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  }
  std::string Text() const {
    char text[80];
    std::snprintf(text, sizeof text, "%016llx v%llu a%llu", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(videoCalls), static_cast<unsigned long long>(audioCalls));
    return text;
  }
};

// Digests what it is handed; Stop leaves the file the conversion moves in place.
struct DigestWriter : FileWriter {
  Digest* digest;
  std::string name;
  std::string dir;
  DigestWriter(Digest* d, std::string n) : digest(d), name(std::move(n)) {}
  int Start(const std::string& d, int, int, int, int, int) override {
    dir = d;
    return 0;
  }
  int Stop(int64_t) override {
    testing::WriteBytes(dir + "/" + name, {1, 2, 3});
    return 0;
  }
  int WriteVideo(const uint8_t* data, int len, int) override {
    digest->Add('V', data, len);
    ++digest->videoCalls;
    return 0;
  }
  int WriteAudio(const uint8_t* data, int len) override {
    digest->Add('A', data, len);
    ++digest->audioCalls;
    return 0;
  }
  bool IsStarted() override { return true; }
};

class Bits {
 public:
  explicit Bits(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return static_cast<uint32_t>(x_ >> 11);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t x_;
};

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// Slice-like bytes with the pieces a cutter must get right strewn in.
void AppendBody(Bits& bits, Bytes& out, size_t len) {
  const size_t end = out.size() + len;
  while (out.size() < end) {
    switch (bits.Below(40)) {
      case 0: Append(out, {0, 0, 0, 1, static_cast<uint8_t>(0x41 + bits.Below(4))}); break;
      case 1: Append(out, {0, 0, 1, 0x06}); break;
      case 2: Append(out, {0x68, 0xAE, 0x40, 0xFF}); break;                // lost-picture marker
      case 3: Append(out, {0, 0, 0, 0, 0, 0, 0, 1, 0x01}); break;          // zeros behind a unit
      case 4: Append(out, {0, 0, 3, 0, 0, 2}); break;                      // emulation prevention
      case 5: Append(out, {0, 0, 0, 1}); break;                            // an empty unit
      case 6: Append(out, {0x68, 0xAE, 0x40}); break;                      // most of a marker
      default: {
        const size_t run = 16 + bits.Below(400);
        for (size_t i = 0; i < run; ++i) {
          const uint32_t r = bits.Next();
          out.push_back((r & 0x3F) == 0 ? 0 : static_cast<uint8_t>(r >> 8));
        }
      }
    }
  }
}

// A record of `count` frames: key frames that begin with a code, frames
// that carry a unit on, frames ending inside a start code whose rest
// begins the next, µ-law frames with and without video behind them, and
// every so often a frame of a few hundred KB.
std::vector<SdTestFrame> TrickyFrames(uint64_t start, int count, uint64_t seed) {
  Bits bits(seed);
  std::vector<SdTestFrame> frames;
  Bytes carry;  // the rest of a start code cut by the previous frame's end
  for (int i = 0; i < count; ++i) {
    SdTestFrame f;
    f.head.PTS = start + static_cast<uint64_t>(i) * 20000;
    f.head.Attr = 1;
    const uint32_t kind = i == 0 ? 0 : bits.Below(10);
    Bytes& d = f.data;
    if (kind == 9 && carry.empty()) {
      // µ-law bytes, zeros and 00 00 01 among them, then video or not.
      f.head.Type = 4;
      for (int k = 0; k < 160; ++k) d.push_back(k % 37 == 5 ? 0 : static_cast<uint8_t>(bits.Next()));
      Append(d, {0, 0, 1, 0x7F});
      if (bits.Below(2) == 0) {
        Append(d, {0, 0, 0, 1, 0x41});
        AppendBody(bits, d, 200 + bits.Below(3000));
      }
    } else {
      f.head.Type = kind == 0 ? 1 : 2;
      d = carry;
      carry.clear();
      if (kind == 0 && d.empty()) Append(d, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65});
      if (kind == 1 && d.empty()) Append(d, {0x12, 0x34});  // goes on with the held unit
      const size_t len = bits.Below(12) == 0 ? 150000 + bits.Below(150000) : 100 + bits.Below(20000);
      AppendBody(bits, d, len);
      // End inside a start code, or in zeros, now and then.
      switch (bits.Below(6)) {
        case 0: Append(d, {0, 0}); carry = {1, 0x41}; break;
        case 1: Append(d, {0}); carry = {0, 1, 0x41}; break;
        case 2: Append(d, {0, 0, 0}); carry = {1, 0x21}; break;
        case 3: Append(d, {0, 0, 0, 0}); break;
        default: break;
      }
    }
    f.head.Len = static_cast<uint32_t>(d.size());
    frames.push_back(std::move(f));
  }
  return frames;
}

// A camera stream, each picture followed by a µ-law frame.
std::vector<SdTestFrame> CameraFrames(uint64_t start, const std::string& name) {
  const std::string base = std::string(CAMERA_STREAMS_DIR) + "/" + name;
  std::ifstream in(base + ".264", std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream list(base + ".pictures");
  std::vector<SdTestFrame> frames;
  size_t offset, length;
  int key;
  uint64_t pts = start;
  while (list >> offset >> length >> key && offset + length <= all.size()) {
    SdTestFrame v;
    v.head = SorvFrameHead_t{pts, static_cast<uint32_t>(length), 1, static_cast<uint8_t>(key ? 1 : 2), {}};
    v.data.assign(all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + length));
    frames.push_back(std::move(v));
    SdTestFrame a;
    a.head = SorvFrameHead_t{pts + 1000, 160, 1, 4, {}};
    a.data.assign(160, 0xFF);
    a.data[40] = a.data[41] = 0;
    a.data[42] = 1;
    frames.push_back(std::move(a));
    pts += 66666;
  }
  return frames;
}

class ExportOutputTest : public testing::LogTest {
 protected:
  void TearDown() override {
    SorvShutdown(0);
    unsetenv("SORV_DRIVES");
    LogTest::TearDown();
  }

  // The SD-card export of a card holding `frames` as one record.
  std::string ExportDigest(const std::vector<SdTestFrame>& frames, uint32_t secPerCluster) {
    testing::SdCardImage card(dir_.File("c.img"), 96 * kMiB, secPerCluster);
    EXPECT_TRUE(card.ok());
    EXPECT_EQ(0, card.Mount());
    EXPECT_TRUE(card.WriteSegment(frames));
    card.Unmount();
    ReadSdCard reader;
    std::atomic<bool> closing{false};
    std::vector<SdRecordItem> records;
    EXPECT_EQ(SdListResult::kListed, ListSdRecords(reader, closing, &records));
    if (records.size() != 1) return "not listed";
    EXPECT_EQ(testing::TotalBytes(frames), records[0].size);
    Digest digest;
    const std::string name = FinalAviName(static_cast<int64_t>(records[0].start / kS),
                                          static_cast<int64_t>(records[0].end / kS));
    reader.SetWriterFactoryForTesting([&] { return std::make_unique<DigestWriter>(&digest, name); });
    EXPECT_TRUE(reader.Covert2AVI(dir_.File("out"), &records[0]));
    SorvShutdown(0);
    std::remove(dir_.File("c.img").c_str());
    return digest.Text();
  }

  // The download conversion of the same frames as a segment file.
  std::string DownloadDigest(const std::vector<SdTestFrame>& frames) {
    std::vector<testing::SegmentFrame> records;
    for (const SdTestFrame& f : frames) {
      testing::SegmentFrame s;
      s.record.PTS = f.head.PTS;
      s.record.Len = f.head.Len;
      s.record.Attr = f.head.Attr;
      s.record.Type = f.head.Type;
      s.data = f.data;
      records.push_back(std::move(s));
    }
    const std::string path = dir_.File("segment.tmp");
    testing::WriteBytes(path, testing::SegmentFileBytes(records));
    static Digest* current = nullptr;
    static std::string name;
    Digest digest;
    current = &digest;
    const int64_t start = static_cast<int64_t>(frames.front().head.PTS / kS);
    const int64_t end = static_cast<int64_t>(frames.back().head.PTS / kS);
    name = FinalAviName(start, end);
    auto abort = std::make_shared<std::atomic<bool>>(false);
    ConversionOptions options;
    options.frameTimeoutSeconds = 60;
    EXPECT_TRUE(Covert2AVI(path, start, end, abort, nullptr, options,
                           [] { return std::unique_ptr<FileWriter>(new DigestWriter(current, name)); }));
    current = nullptr;
    return digest.Text();
  }

  testing::TempDir dir_;
};

TEST_F(ExportOutputTest, TrickyRecordsGiveTheWriterTheSameCalls) {
  const std::vector<SdTestFrame> small = TrickyFrames(kT0, 700, 1);
  const std::vector<SdTestFrame> large = TrickyFrames(kT0, 500, 2);
  const struct {
    const char* name;
    const std::vector<SdTestFrame>* frames;
    uint32_t secPerCluster;
    const char* digest;
  } cases[] = {
      {"clusters of 372 KiB", &small, 745, "c73bac417c68f944 v11786 a36"},
      {"clusters of 2.9 MiB", &large, 745 * 8, "786904a53a244196 v8404 a25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.digest, ExportDigest(*c.frames, c.secPerCluster));
  }
  EXPECT_EQ("c73bac417c68f944 v11786 a36", DownloadDigest(small));
}

TEST_F(ExportOutputTest, CameraStreamsGiveTheWriterTheSameCalls) {
  const struct {
    const char* name;
    const char* digest;
  } cases[] = {{"camera", "c1dc438859e7f883 v22000 a3600"}, {"four_slices", "a9144920be749383 v14680 a3600"}, {"sei_sps_pps_idr", "2c0488f127a7b43b v3880 a3600"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SdTestFrame> frames;
    // The stream over and over, so the record spans several clusters.
    for (int loop = 0; loop < 40; ++loop) {
      const auto part = CameraFrames(kT0 + static_cast<uint64_t>(loop) * 10 * kS, c.name);
      frames.insert(frames.end(), part.begin(), part.end());
    }
    EXPECT_EQ(c.digest, ExportDigest(frames, 745));
  }
}

}  // namespace
}  // namespace tavrin
