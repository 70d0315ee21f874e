// Streams as camera encoders make them (several slices per picture, access
// unit delimiters, SEI, parameter sets in another order, nal_ref_idc other
// than 3, three-byte start codes) through the AVI writer alone and through
// both conversions to AVI: the download conversion of a segment file and
// the SD-card export. Every file must hold one chunk per picture, begin
// with a key picture, and decode picture for picture as the stream itself.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_test_support.h"
#include "client/download/conversion_output.h"
#include "client/download/covert2avi.h"
#include "client/download/frame_record.h"
#include "client/download/segment_file_fixture.h"
#include "client/sdcard/read_sd_card.h"
#include "client/sdcard/sd_card_image.h"
#include "client/sdcard/sd_record_list.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/media/avi_writer.h"

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStart = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kFps = 15;
constexpr int kPictures = 90;

struct Picture {
  Bytes bytes;
  bool key = false;
};

struct Stream {
  std::string path;
  std::vector<Picture> pictures;
};

// A fixture stream and its access units as the script that made it found them.
Stream LoadStream(const std::string& name) {
  Stream s;
  s.path = std::string(CAMERA_STREAMS_DIR) + "/" + name + ".264";
  std::ifstream in(s.path, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream list(std::string(CAMERA_STREAMS_DIR) + "/" + name + ".pictures");
  size_t offset, length;
  int key;
  while (list >> offset >> length >> key) {
    if (offset + length > all.size()) break;
    s.pictures.push_back({Bytes(all.begin() + offset, all.begin() + offset + length), key != 0});
  }
  return s;
}

// The stream's NAL units, each with its start code as written.
std::vector<Bytes> Units(const Stream& s) {
  std::vector<Bytes> units;
  for (const Picture& p : s.pictures) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= p.bytes.size(); ++i) {
      if (p.bytes[i] == 0 && p.bytes[i + 1] == 0 && p.bytes[i + 2] == 1) {
        starts.push_back(i > 0 && p.bytes[i - 1] == 0 ? i - 1 : i);
        i += 2;
      }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
      const size_t end = k + 1 < starts.size() ? starts[k + 1] : p.bytes.size();
      units.emplace_back(p.bytes.begin() + starts[k], p.bytes.begin() + end);
    }
  }
  return units;
}

uint64_t PtsUs(int picture) { return static_cast<uint64_t>(kStart) * 1000000 + picture * 1000000 / kFps; }
constexpr int64_t kEnd = kStart + kPictures / kFps;

class CameraStreamConversionTest : public tavrin::testing::LogTest,
                                   public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    stream_ = LoadStream(GetParam());
    ASSERT_EQ(stream_.pictures.size(), static_cast<size_t>(kPictures));
    ASSERT_TRUE(stream_.pictures[0].key);
    reference_ = tavrin::testing::DecodedPictureHashes(stream_.path);
    ASSERT_EQ(reference_.size(), static_cast<size_t>(kPictures));
  }
  void TearDown() override {
    SorvShutdown(0);
    unsetenv("SORV_DRIVES");
    LogTest::TearDown();
  }

  // One chunk per picture, a key picture (SPS, PPS, ...) first, every start
  // code four bytes, and the same pictures as the stream decodes to.
  void ExpectSamePictures(const std::string& avi, const std::string& how) {
    const auto chunks = tavrin::testing::VideoChunks(avi);
    ASSERT_EQ(chunks.size(), static_cast<size_t>(kPictures)) << how;
    ASSERT_GE(chunks[0].size(), 5u) << how;
    EXPECT_EQ(chunks[0][4] & 0x1F, 7) << how << ": the first chunk is no key picture";
    for (const Bytes& c : chunks) {
      EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1) << how;
      EXPECT_NE(c[4] & 0x1F, 9) << how << ": an access unit delimiter was kept";
    }
    EXPECT_EQ(tavrin::testing::DecodedPictureHashes(avi), reference_) << how;
  }

  std::vector<tavrin::testing::SegmentFrame> Records() const {
    std::vector<tavrin::testing::SegmentFrame> frames;
    for (int i = 0; i < kPictures; ++i) {
      tavrin::testing::SegmentFrame f;
      f.data = stream_.pictures[i].bytes;
      f.record.PTS = PtsUs(i);
      f.record.Len = static_cast<uint32_t>(f.data.size());
      f.record.Type = stream_.pictures[i].key ? kFrameTypeKey : 2;
      frames.push_back(f);
    }
    return frames;
  }

  Stream stream_;
  std::vector<std::string> reference_;
  tavrin::testing::TempDir dir_;
};

TEST_P(CameraStreamConversionTest, TheWriterMakesOneChunkPerPicture) {
  // Unit by unit, as an encoder hands them over, and a picture per call.
  for (const bool wholePictures : {false, true}) {
    const std::string out = dir_.path() + (wholePictures ? "/pictures" : "/units");
    tavrin::testing::FakeAviWallClock clock(kStart);
    {
      AVIWriter writer(false, true, &clock);
      writer.SetTimeRange(kStart * 1000000, kEnd * 1000000);
      ASSERT_EQ(writer.Start(out, 0, 128, 96, kFps, 0), 0);
      if (wholePictures) {
        for (const Picture& p : stream_.pictures)
          EXPECT_EQ(writer.WriteVideo(p.bytes.data(), static_cast<int>(p.bytes.size()), 0), 0);
      } else {
        for (const Bytes& u : Units(stream_))
          EXPECT_EQ(writer.WriteVideo(u.data(), static_cast<int>(u.size()), 0), 0);
      }
      clock.Set(kEnd);
      ASSERT_EQ(writer.Stop(kEnd), 0);
    }
    const auto files = tavrin::testing::FilesIn(out);
    ASSERT_EQ(files.size(), 1u);
    ExpectSamePictures(out + "/" + files[0], wholePictures ? "whole pictures" : "units");
  }
}

TEST_P(CameraStreamConversionTest, TheDownloadConversionMakesOneChunkPerPicture) {
  // A picture per record; the same with records cut anywhere (a unit, or
  // even a start code, running on into the next record).
  for (const bool cutAnywhere : {false, true}) {
    std::vector<tavrin::testing::SegmentFrame> frames = Records();
    if (cutAnywhere) {
      std::vector<tavrin::testing::SegmentFrame> cut;
      size_t step = 0;
      for (const auto& f : frames) {
        for (size_t at = 0; at < f.data.size();) {
          const size_t n = std::min(f.data.size() - at, 1 + (step++ * 37) % 700);
          tavrin::testing::SegmentFrame part = f;
          part.data.assign(f.data.begin() + at, f.data.begin() + at + n);
          part.record.Len = static_cast<uint32_t>(n);
          if (at > 0) part.record.Type = 2;
          cut.push_back(part);
          at += n;
        }
      }
      frames = cut;
    }
    const std::string segment = dir_.path() + "/segment" + (cutAnywhere ? "1" : "0");
    tavrin::testing::WriteBytes(segment, tavrin::testing::SegmentFileBytes(frames));
    std::string avi;
    ASSERT_TRUE(Covert2AVI(segment, kStart, kEnd, std::make_shared<std::atomic<bool>>(false), &avi));
    ExpectSamePictures(avi, cutAnywhere ? "records cut anywhere" : "a picture per record");
    std::filesystem::remove(avi);
  }
}

TEST_P(CameraStreamConversionTest, TheSdCardExportMakesOneChunkPerPicture) {
  tavrin::testing::SdCardImage card(dir_.File("card.img"), 64u << 20);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(0, card.Mount());
  std::vector<tavrin::testing::SdTestFrame> frames;
  for (const auto& f : Records()) {
    tavrin::testing::SdTestFrame sd;
    sd.head.PTS = f.record.PTS;
    sd.head.Len = f.record.Len;
    sd.head.Attr = 1;
    sd.head.Type = f.record.Type;
    sd.data = f.data;
    frames.push_back(sd);
  }
  ASSERT_TRUE(card.WriteSegment(frames));
  card.Unmount();
  ReadSdCard reader;
  int32_t handle = -1;
  ASSERT_TRUE(reader.OpenSDDev(&handle));
  SdRecordItem record;
  record.handle = handle;
  ASSERT_TRUE(reader.GetRecordList(&record));
  const std::string out = dir_.path() + "/export";
  ASSERT_TRUE(reader.Covert2AVI(out, &record));
  const auto files = tavrin::testing::FilesIn(out);
  ASSERT_EQ(files.size(), 1u);
  ExpectSamePictures(out + "/" + files[0], "export");
}

INSTANTIATE_TEST_SUITE_P(Streams, CameraStreamConversionTest,
                         ::testing::Values("one_slice", "four_slices", "aud", "sei", "sei_sps_pps_idr",
                                           "ref_idc_1", "camera"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavrin
