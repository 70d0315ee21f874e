/*
 * Tests of AviFile that check written files byte for byte against a layout built by hand, and that
 * read them back. WriteFile declares the streams, creates the file, appends the chunks and closes
 * it, asserting each step. The tests also cover a file-size limit that leaves no room for the
 * index, the write lock held from Create until the last descriptor closes, and reading with
 * skipping and looping. They cover files Open must reject, calls made in the wrong state, a Close
 * racing a writer thread, and a file from another writer.
 */
#include "sdk/media/avi_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/media/avi_test_support.h"

namespace tavrin {
namespace {

using testing::FourCCAt;
using testing::Le16;
using testing::Le32;
using webrtc::testing::ReadBinaryFile;

// The stream records the recording writer uses, built here from the layout
// table rather than from the writer.
AviStreamHeader VideoHeader(int w, int h, int fps) {
  // For 768x576 the suggested buffer is 768 / 2 * 576 * 3 = 663552, the same value as biSizeImage
  // in VideoFormat, and the golden test expects it in both the main and the video stream header.
  AviStreamHeader s;
  s.fccType = MakeFourCC('v', 'i', 'd', 's');
  s.fccHandler = MakeFourCC('H', '2', '6', '4');
  s.dwScale = 1;
  s.dwRate = static_cast<uint32_t>(fps);
  s.dwSuggestedBufferSize = static_cast<uint32_t>(w / 2 * h * 3);
  s.dwQuality = 0xFFFFFFFF;
  s.rcFrame.right = static_cast<int16_t>(w);
  s.rcFrame.bottom = static_cast<int16_t>(h);
  return s;
}

// biSizeImage counts 12 bits per pixel: 768 * 576 * 12 / 8 = 663552.
BitmapInfoHeader VideoFormat(int w, int h) {
  BitmapInfoHeader f;
  f.biSize = 40;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = 12;
  f.biCompression = MakeFourCC('H', '2', '6', '4');
  f.biSizeImage = static_cast<uint32_t>(w * h * 12 / 8);
  return f;
}

// Audio stream header with 8000 units per second and one byte per sample, matching AudioFormat's
// 8000 bytes per second.
AviStreamHeader AudioHeader() {
  AviStreamHeader s;
  s.fccType = MakeFourCC('a', 'u', 'd', 's');
  s.dwScale = 1;
  s.dwRate = 8000;
  s.dwSuggestedBufferSize = 80;
  s.dwQuality = 0xFFFFFFFF;
  s.dwSampleSize = 1;
  return s;
}

WaveFormatEx AudioFormat() {
  WaveFormatEx f;
  f.wFormatTag = 7;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 8000;
  f.nBlockAlign = 1;
  f.wBitsPerSample = 8;
  return f;
}

// Builds the expected file bytes by hand, writing U32 and U16 values little-endian, lowest byte
// first.
class Expected {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  // Copies exactly n bytes with no terminator, so a caller that passes one more than the literal's
  // length copies its terminating zero as well.
  void Text(const char* s, size_t n) { bytes.insert(bytes.end(), s, s + n); }
  void Text(const char* s) { Text(s, strlen(s)); }
  std::vector<uint8_t> bytes;
};

// Gives each test a temporary directory for its files, plus log capture through the LogTest base.
class AviFileTest : public tavrin::testing::LogTest {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }
  // Writes a file with the given streams and chunks ('v' video, 'a' audio).
  void WriteFile(const std::string& path, bool video, bool audio,
                 const std::vector<std::pair<char, std::vector<uint8_t>>>& chunks) {
    AviFile file;
    if (video) {
      ASSERT_EQ(file.CreateVideoStream(VideoHeader(768, 576, 15), VideoFormat(768, 576), nullptr, 0), 0);
    }
    if (audio) {
      ASSERT_EQ(file.CreateAudioStream(AudioHeader(), AudioFormat()), 0);
    }
    ASSERT_EQ(file.Create(path.c_str()), 0);
    for (const auto& [kind, data] : chunks) {
      const int32_t n = static_cast<int32_t>(data.size());
      const int32_t added = kind == 'v' ? file.WriteVideo(data.data(), n) : file.WriteAudio(data.data(), n);
      // Each append must report the 8-byte chunk header, the data and one zero byte of padding
      // when the length is odd: 7 bytes give 16, 2 give 10.
      EXPECT_EQ(added, 8 + n + (n & 1));
    }
    ASSERT_EQ(file.Close(), 0);
  }
  tavrin::testing::TempDir dir_;
};

TEST_F(AviFileTest, HeadersMatchTheLayoutByteForByte) {
  const std::string path = Path("golden.avi");
  WriteFile(path, true, true,
            {{'v', {0, 0, 0, 1, 0x65, 1, 2}}, {'a', {0xFF, 0x7F}}, {'v', {0, 0, 0, 1, 0x41, 3}},
             {'v', {0, 0, 0, 1, 0x41}}});
  const std::vector<uint8_t> file = ReadBinaryFile(path);
  // The headers and their filler take the first 2048 bytes, so any file with a chunk is longer.
  ASSERT_GT(file.size(), 2048u);

  Expected e;
  e.Text("RIFF");
  e.U32(static_cast<uint32_t>(file.size() - 8));
  e.Text("AVI ");
  e.Text("LIST");
  // 334 = "hdrl" 4 + avih 8+56 + video strl 8+136 + audio strl 8+114.
  e.U32(334);
  e.Text("hdrl");
  e.Text("avih");
  e.U32(56);
  for (uint32_t v : {66666u, 0u, 0u, 0x10910u, 3u, 0u, 2u, 663552u, 768u, 576u, 0u, 0u, 0u, 0u}) e.U32(v);
  e.Text("LIST");
  // 136 = "strl" 4 + strh 8+56 + strf 8+40 + strn 8+12.
  e.U32(136);
  e.Text("strl");
  e.Text("strh");
  e.U32(56);
  e.Text("vidsH264");
  e.U32(0);
  e.U16(0);
  e.U16(0);
  // Length 3 is the count of video chunks written, which Close fills in.
  for (uint32_t v : {0u, 1u, 15u, 0u, 3u, 663552u, 0xFFFFFFFFu, 0u}) e.U32(v);
  for (uint16_t v : {0, 0, 768, 576}) e.U16(v);
  e.Text("strf");
  e.U32(40);
  for (uint32_t v : {40u, 768u, 576u}) e.U32(v);
  e.U16(1);
  e.U16(12);
  e.Text("H264");
  for (uint32_t v : {663552u, 0u, 0u, 0u, 0u}) e.U32(v);
  e.Text("strn");
  e.U32(12);
  // 12 bytes from an 11-character literal, so the name ends in its terminating zero.
  e.Text("WebRtc.avi ", 12);
  e.Text("LIST");
  // 114 = "strl" 4 + strh 64 + strf 8+18 + strn 20.
  e.U32(114);
  e.Text("strl");
  e.Text("strh");
  e.U32(56);
  e.Text("auds");
  e.U32(0);
  e.U32(0);
  e.U16(0);
  e.U16(0);
  // The audio length is 1, the single audio chunk, not its 2 bytes.
  for (uint32_t v : {0u, 1u, 8000u, 0u, 1u, 80u, 0xFFFFFFFFu, 1u}) e.U32(v);
  for (uint16_t v : {0, 0, 0, 0}) e.U16(v);
  e.Text("strf");
  e.U32(18);
  e.U16(7);
  e.U16(1);
  e.U32(8000);
  e.U32(8000);
  e.U16(1);
  e.U16(8);
  e.U16(0);
  e.Text("strn");
  e.U32(12);
  e.Text("WebRtc.avi ", 12);
  // 12 bytes of RIFF header and form type, 8 of LIST header and 334 of hdrl payload end the stream
  // headers at 354.
  ASSERT_EQ(e.bytes.size(), 354u);
  e.Text("JUNK");
  // 354 + 8 + 1674 = 2036, where the movi LIST header begins, so its "movi" ends exactly at 2048.
  e.U32(1674);
  // The JUNK payload is all zeros up to 2036.
  e.bytes.resize(2036, 0);
  e.Text("LIST");
  // movi payload: "movi" + chunks (8+7+1) + (8+2) + (8+6) + (8+5+1)
  e.U32(4 + 16 + 10 + 14 + 14);
  e.Text("movi");
  ASSERT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 2048), e.bytes);

  // Chunks, with a zero byte after odd data and the unpadded size.
  EXPECT_EQ(FourCCAt(file, 2048), "00dc");
  EXPECT_EQ(Le32(file, 2052), 7u);
  // The first chunk's 7 bytes end at 2048 + 8 + 7 = 2063, where its padding byte sits.
  EXPECT_EQ(file[2063], 0);
  EXPECT_EQ(FourCCAt(file, 2064), "01wb");
  EXPECT_EQ(FourCCAt(file, 2074), "00dc");
  // idx1 after the last chunk: one entry per chunk, offsets from "movi".
  const size_t idx = 2048 + 16 + 10 + 14 + 14;
  EXPECT_EQ(FourCCAt(file, idx), "idx1");
  // 64 bytes are four entries of 16 bytes.
  EXPECT_EQ(Le32(file, idx + 4), 64u);
  const struct {
    const char* id;
    uint32_t offset, size;
  } entries[] = {{"00dc", 4, 7}, {"01wb", 20, 2}, {"00dc", 30, 6}, {"00dc", 44, 5}};
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = idx + 8 + 16 * i;
    EXPECT_EQ(FourCCAt(file, at), entries[i].id) << i;
    EXPECT_EQ(Le32(file, at + 4), 0u);
    EXPECT_EQ(Le32(file, at + 8), entries[i].offset) << i;
    EXPECT_EQ(Le32(file, at + 12), entries[i].size) << i;
  }
  EXPECT_EQ(file.size(), idx + 8 + 64);
}

// A file of chunks of every size that matters to how they reach the disk
// (odd ones padded, ones around a page, ones far larger than any buffer)
// holds exactly the bytes it held when this digest was taken.
TEST_F(AviFileTest, ChunksOfAnySizeGiveTheSameFileByteForByte) {
  std::vector<std::pair<char, std::vector<uint8_t>>> chunks;
  // A fixed linear congruential generator, so every run writes the same data and the digest stays
  // stable.
  uint32_t seed = 12345;
  const size_t sizes[] = {1, 7, 2, 4095, 4096, 4097, 100001, 8, 300000, 65537, 3, 1u << 20};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<uint8_t> data(sizes[i]);
    for (uint8_t& b : data) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    // Indices 1, 4, 7 and 10 (sizes 7, 4097, 8 and 3) become audio chunks, so audio and video
    // interleave.
    chunks.emplace_back(i % 3 == 1 ? 'a' : 'v', std::move(data));
  }
  const std::string path = Path("sizes.avi");
  WriteFile(path, true, true, chunks);
  const std::vector<uint8_t> file = ReadBinaryFile(path);
  uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (uint8_t b : file) digest = (digest ^ b) * 1099511628211ull;
  EXPECT_EQ(file.size(), 1528774u);
  EXPECT_EQ(digest, 15470145087540206835ull);
}

// Offsets 32, 44 and 56 are the microseconds per frame, flags and stream count of the main header,
// which starts its data at 32.
TEST_F(AviFileTest, StreamSetsGiveTheirFlagsCountsAndChunkIds) {
  struct Case {
    bool video, audio;
    uint32_t flags, streams, usPerFrame;
    const char* firstChunk;
  } cases[] = {{true, false, 0x10810, 1, 66666, "00dc"},
               {false, true, 0x10810, 1, 0, "00wb"},
               {true, true, 0x10910, 2, 66666, "00dc"}};
  for (const Case& c : cases) {
    const std::string path = Path("set.avi");
    std::vector<std::pair<char, std::vector<uint8_t>>> chunks;
    chunks.push_back({c.video ? 'v' : 'a', {1, 2, 3, 4}});
    WriteFile(path, c.video, c.audio, chunks);
    const std::vector<uint8_t> file = ReadBinaryFile(path);
    EXPECT_EQ(Le32(file, 32), c.usPerFrame);
    EXPECT_EQ(Le32(file, 44), c.flags);
    EXPECT_EQ(Le32(file, 56), c.streams);
    EXPECT_EQ(FourCCAt(file, 2048), c.firstChunk);
    // Whatever the streams, the movi list begins at 2036 and data at 2048, so the header area is
    // always padded to the same size.
    EXPECT_EQ(FourCCAt(file, 2036), "LIST");
    EXPECT_EQ(FourCCAt(file, 2044), "movi");
    const std::string_view kAuds = "auds";
    // Only the first 2048 bytes are searched, so chunk data cannot produce a false match.
    const bool hasAudioList = std::search(file.begin(), file.begin() + 2048, kAuds.begin(), kAuds.end()) !=
                              file.begin() + 2048;
    EXPECT_EQ(hasAudioList, c.audio);
  }
}

// A disk full to its last block (here a file-size limit) leaves no room
// for the index after the last chunk: the chunks at the end are cut until
// the index of the rest fits, no more, and the file is finished with them;
// a file that cannot keep a picture so is left with its chunks, unfinished.
TEST_F(AviFileTest, AnIndexWithoutRoomCutsTheChunksThatMakeRoomForIt) {
  // Each chunk costs its 8-byte header plus data; 100 and 50 are even, so no padding.
  constexpr uint64_t kVideoBytes = 8 + 100, kAudioBytes = 8 + 50;
  struct Case {
    const char* name;
    const char* chunks;      // 'v' a video chunk of 100 bytes, 'a' an audio one of 50
    int64_t roomAfterChunks;  // bytes the limit leaves after the last chunk
    int32_t closed;
    int error;
    uint32_t video, audio;   // chunks the finished file holds
  } cases[] = {
      {"room for the whole index", "vavava", 8 + 6 * 16, 0, 0, 3, 3},
      {"room for all but one entry", "vavava", 8 + 5 * 16, AviFile::kCloseCut, EFBIG, 3, 2},
      {"full to the last byte", "vavava", 0, AviFile::kCloseCut, EFBIG, 2, 2},
      {"a chunk refused, then no room", "vavavav", -int64_t{kVideoBytes}, AviFile::kCloseCut, EFBIG, 2, 2},
      {"one picture and no room", "v", 0, AviFile::kCloseUnfinished, EFBIG, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("full.avi");
    uint64_t chunksEnd = 2048;
    for (const char* k = c.chunks; *k; ++k) chunksEnd += *k == 'v' ? kVideoBytes : kAudioBytes;
    // A negative room places the limit before the end of the last chunk.
    const uint64_t limit = chunksEnd + c.roomAfterChunks;
    AviFile file;
    ASSERT_EQ(file.CreateVideoStream(VideoHeader(768, 576, 15), VideoFormat(768, 576), nullptr, 0), 0);
    ASSERT_EQ(file.CreateAudioStream(AudioHeader(), AudioFormat()), 0);
    ASSERT_EQ(file.Create(path.c_str()), 0);
    {
      // Within this scope writes that would pass `limit` fail, which the cases expect as EFBIG;
      // Close stays inside because the index is written there.
      testing::ScopedFileSizeLimit full(limit);
      const std::vector<uint8_t> video(100, 7), audio(50, 9);
      for (const char* k = c.chunks; *k; ++k) {
        if (*k == 'v') file.WriteVideo(video.data(), 100);
        if (*k == 'a') file.WriteAudio(audio.data(), 50);
      }
      EXPECT_EQ(file.Close(), c.closed);
    }
    EXPECT_EQ(file.WriteError(), c.error);
    EXPECT_EQ(file.KeptVideoChunks(), c.video);
    const std::vector<uint8_t> bytes = ReadBinaryFile(path);
    ASSERT_LE(bytes.size(), limit);
    if (c.closed == AviFile::kCloseUnfinished) {
      // Nothing is written past the chunks, and the RIFF size left by Create stays zero.
      EXPECT_EQ(bytes.size(), 2048 + kVideoBytes) << "the chunks as they were, no index begun";
      EXPECT_EQ(Le32(bytes, 4), 0u) << "never finished";
      continue;
    }
    const size_t entries = c.video + c.audio;
    // The index is found from the file's end, since it is the last thing written.
    const size_t index = bytes.size() - 8 - 16 * entries;
    // Chunks alternate starting with video, so the kept ones are pairs of 166 bytes plus one video
    // chunk when the count is odd: 5 entries give 2048 + 2 * 166 + 108 = 2488.
    EXPECT_EQ(index, 2048 + ((c.video + c.audio) / 2) * (kVideoBytes + kAudioBytes) + (entries % 2) * kVideoBytes);
    EXPECT_EQ(FourCCAt(bytes, index), "idx1");
    EXPECT_EQ(Le32(bytes, index + 4), 16 * entries);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8) << "RIFF size";
    // The movi LIST size counts from "movi" at 2044 up to the index.
    EXPECT_EQ(Le32(bytes, 2040), index - 2044) << "movi size";
    EXPECT_EQ(Le32(bytes, 48), c.video) << "total frames";
    // The one more chunk would not have fitted with its entry: no more was cut than needed.
    if (c.closed == AviFile::kCloseCut) {
      // The chunk after the kept ones is audio when an even number were kept, video otherwise.
      const uint64_t next = entries % 2 == 0 ? kVideoBytes : kAudioBytes;
      EXPECT_GT(index + next + 8 + 16 * (entries + 1), limit);
    }
    // Every entry names the chunk at its offset; the reader sees the pictures.
    for (size_t i = 0; i < entries; ++i) {
      const size_t entry = index + 8 + 16 * i;
      const size_t chunk = 2044 + Le32(bytes, entry + 8);
      EXPECT_EQ(FourCCAt(bytes, chunk), FourCCAt(bytes, entry)) << i;
      EXPECT_EQ(Le32(bytes, chunk + 4), Le32(bytes, entry + 12)) << i;
    }
    // The reader must find exactly the kept pictures through the finished headers.
    EXPECT_EQ(testing::VideoChunksCount(path), static_cast<int>(c.video));
  }
}

// The file is locked from its creation while it is written: another
// writer's Create never truncates it, and the lock can be held past Close
// until the file has its final name.
TEST_F(AviFileTest, AFileBeingWrittenIsLockedFromItsCreation) {
  const std::string path = Path("locked.avi");
  // Opens a separate descriptor and tries a non-blocking exclusive flock; because flock locks
  // belong to the open file description, this conflicts even inside the same process.
  const auto lockedElsewhere = [&path] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
  };
  AviFile writing;
  ASSERT_EQ(writing.CreateVideoStream(VideoHeader(8, 8, 1), VideoFormat(8, 8), nullptr, 0), 0);
  ASSERT_EQ(writing.Create(path.c_str(), true), 0);
  const uint8_t picture[4] = {0, 0, 1, 0x65};
  ASSERT_EQ(writing.WriteVideo(picture, 4), 12);
  EXPECT_TRUE(lockedElsewhere());

  AviFile other;
  ASSERT_EQ(other.CreateVideoStream(VideoHeader(8, 8, 1), VideoFormat(8, 8), nullptr, 0), 0);
  EXPECT_EQ(other.Create(path.c_str()), AviFile::kCreateNameTaken);
  // 2048 bytes of headers plus the one 12-byte chunk: the refused Create left the file as it was.
  EXPECT_EQ(ReadBinaryFile(path).size(), 2048u + 12) << "not truncated";

  const int heldUntilNamed = writing.DuplicateWriteLock();
  ASSERT_GE(heldUntilNamed, 0);
  EXPECT_EQ(writing.Close(), 0);
  EXPECT_TRUE(lockedElsewhere());
  close(heldUntilNamed);
  EXPECT_FALSE(lockedElsewhere());
  // After Close nothing is being written, so there is no descriptor to hand out.
  EXPECT_EQ(writing.DuplicateWriteLock(), -1);
}

TEST_F(AviFileTest, ReaderReturnsVideoChunksSkipsTooLargeOnesAndLoops) {
  const std::string path = Path("read.avi");
  WriteFile(path, true, true,
            {{'v', {1, 2, 3}}, {'a', {9, 9}}, {'v', std::vector<uint8_t>(100, 5)}, {'v', {4, 5}}});
  AviFile file;
  ASSERT_EQ(file.Open(AviFile::AVI_VIDEO, path.c_str(), false), 0);
  // The length counts the three video chunks; the audio chunk is not included.
  EXPECT_EQ(file.VideoStreamHeader().dwLength, 3u);
  EXPECT_EQ(file.VideoFormat().biWidth, 768);
  EXPECT_TRUE(file.HasAudioStream());
  EXPECT_EQ(file.AudioFormat().wFormatTag, 7);
  uint8_t buffer[16];
  int32_t size = sizeof buffer;
  ASSERT_EQ(file.ReadVideo(buffer, size), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), (std::vector<uint8_t>{1, 2, 3}));
  size = sizeof buffer;
  EXPECT_EQ(file.ReadVideo(buffer, size), -1);  // 100 bytes: skipped
  EXPECT_EQ(size, 0);
  size = sizeof buffer;
  ASSERT_EQ(file.ReadVideo(buffer, size), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), (std::vector<uint8_t>{4, 5}));
  size = sizeof buffer;
  EXPECT_EQ(file.ReadVideo(buffer, size), -1);  // end, no loop
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file.Close(), 0);

  ASSERT_EQ(file.Open(AviFile::AVI_VIDEO, path.c_str(), true), 0);
  std::vector<int> sizes;
  for (int i = 0; i < 5; ++i) {
    size = sizeof buffer;
    file.ReadVideo(buffer, size);
    sizes.push_back(size);
  }
  // Looping, the 100-byte chunk reads as size 0 again each pass, and after the {4, 5} chunk
  // reading starts over with the first.
  EXPECT_EQ(sizes, (std::vector<int>{3, 0, 2, 3, 0}));  // back at the first chunk
  file.Close();

  ASSERT_EQ(file.Open(AviFile::AVI_AUDIO, path.c_str(), false), 0);
  size = sizeof buffer;
  EXPECT_EQ(file.ReadVideo(buffer, size), -1);  // not opened for video
}

TEST_F(AviFileTest, LoopingOverDataWithoutVideoChunksEndsInsteadOfSpinning) {
  const std::string path = Path("novideo.avi");
  WriteFile(path, true, true, {{'v', {1}}, {'a', {2, 2}}});
  // Rename the one video chunk so nothing matches any more.
  std::vector<uint8_t> bytes = ReadBinaryFile(path);
  // Turns the only video id "00dc" into "x0dc", so no chunk matches the video stream and a loop
  // that rewinds would never find one.
  bytes[2048] = 'x';
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  AviFile file;
  ASSERT_EQ(file.Open(AviFile::AVI_VIDEO, path.c_str(), true), 0);
  uint8_t buffer[8];
  int32_t size = sizeof buffer;
  // With loop on, the read must still end with -1 instead of rewinding forever.
  EXPECT_EQ(file.ReadVideo(buffer, size), -1);
}

TEST_F(AviFileTest, OpenRejectsMissingForeignUnfinishedAndTruncatedFiles) {
  auto lines = Capture(LS_INFO);
  const std::string good = Path("good.avi");
  WriteFile(good, true, false, {{'v', {1, 2}}});
  const std::vector<uint8_t> valid = ReadBinaryFile(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  auto patched = [&valid](size_t at, const char* text) {
    std::vector<uint8_t> b = valid;
    memcpy(b.data() + at, text, 4);
    return b;
  };
  std::vector<uint8_t> unfinished = valid;
  // Offset 140 is the video stream length: the strl list at 88, its 8-byte header, "strl", "strh",
  // its size, and 32 bytes into the stream header.
  for (size_t at : {4u, 48u, 88u + 8 + 12 + 32}) memset(unfinished.data() + at, 0, 4);  // sizes, frames, length
  std::vector<uint8_t> mustUseIndex = valid;
  // Sets the must-use-index flag in the main header flags at 44.
  mustUseIndex[44] |= 0x20;
  std::vector<uint8_t> noStreams = valid;
  // Zeroes the stream count at 56.
  memset(noStreams.data() + 56, 0, 4);
  const Case cases[] = {
      {"not RIFF", patched(0, "RIFX"), "Not a RIFF file!"},
      {"not AVI", patched(8, "WAVE"), "Not an AVI file!"},
      {"empty", {}, "Not a RIFF file!"},
      {"unfinished", unfinished, "Unsupported or corrupt AVI format"},
      {"must use index", mustUseIndex, "Unsupported or corrupt AVI format"},
      {"no streams", noStreams, "Unsupported or corrupt AVI format"},
      {"no avih", patched(24, "avix"), "Unsupported or corrupt AVI format"},
      {"no movi", patched(2044, "move"), "Unsupported or corrupt AVI format"},
      {"cut in the headers", std::vector<uint8_t>(valid.begin(), valid.begin() + 150),
       "Unsupported or corrupt AVI format"},
  };
  for (const Case& c : cases) {
    const std::string path = Path("bad.avi");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    AviFile file;
    EXPECT_EQ(file.Open(AviFile::AVI_VIDEO, path.c_str()), -1) << c.name;
    const auto text = lines->Lines();
    ASSERT_FALSE(text.empty());
    // Each rejection must be the last captured log line, with the tagged message.
    EXPECT_NE(text.back().find(std::string("AVIFILE|") + c.message), std::string::npos)
        << c.name << ": " << text.back();
    // The object is closed again and can open a good file.
    EXPECT_EQ(file.Open(AviFile::AVI_VIDEO, good.c_str()), 0) << c.name;
  }
  AviFile file;
  EXPECT_EQ(file.Open(AviFile::AVI_VIDEO, Path("missing.avi").c_str()), -1);
  EXPECT_NE(lines->Lines().back().find("Could not open file!"), std::string::npos);
  // An empty name is refused with its own message, not the one for a missing file.
  EXPECT_EQ(file.Open(AviFile::AVI_VIDEO, ""), -1);
  EXPECT_NE(lines->Lines().back().find("fileName not valid!"), std::string::npos);
}

TEST_F(AviFileTest, WritingStateIsChecked) {
  AviFile file;
  // Create needs at least one declared stream.
  EXPECT_EQ(file.Create(Path("x.avi").c_str()), -1);  // no stream yet
  uint8_t byte = 1;
  EXPECT_EQ(file.WriteVideo(&byte, 1), -1);
  ASSERT_EQ(file.CreateAudioStream(AudioHeader(), AudioFormat()), 0);
  EXPECT_EQ(file.WriteAudio(&byte, 1), -1);  // not created
  ASSERT_EQ(file.Create(Path("x.avi").c_str()), 0);
  EXPECT_EQ(file.Create(Path("y.avi").c_str()), -1);
  // Streams cannot be added once the file is created.
  EXPECT_EQ(file.CreateVideoStream(VideoHeader(8, 8, 1), VideoFormat(8, 8), nullptr, 0), -1);
  EXPECT_EQ(file.WriteVideo(&byte, 1), -1);  // no video stream
  // One byte makes 8 + 1 + 1 padding = 10.
  EXPECT_EQ(file.WriteAudio(&byte, 1), 10);
  EXPECT_EQ(file.Close(), 0);
  // The stream is declared again before the next Create.
  ASSERT_EQ(file.CreateAudioStream(AudioHeader(), AudioFormat()), 0);
  EXPECT_EQ(file.Create(Path("x.avi").c_str(), true), AviFile::kCreateNameTaken);  // exists
  EXPECT_EQ(file.Create(Path("z.avi").c_str(), true), 0);
  file.Close();
  // Audio only: the file opens, but there is no video to read.
  ASSERT_EQ(file.Open(AviFile::AVI_VIDEO, Path("x.avi").c_str()), 0);
  EXPECT_TRUE(file.HasAudioStream());
  int32_t size = 1;
  EXPECT_EQ(file.ReadVideo(&byte, size), -1);
  EXPECT_EQ(size, 0);
}

// A writer thread appends while another thread closes the file: every chunk
// the index names is whole, and the reader sees exactly those.
TEST_F(AviFileTest, CloseFromAnotherThreadNeverTearsAChunk) {
  const std::string path = Path("race.avi");
  AviFile file;
  ASSERT_EQ(file.CreateVideoStream(VideoHeader(64, 64, 15), VideoFormat(64, 64), nullptr, 0), 0);
  ASSERT_EQ(file.Create(path.c_str()), 0);
  std::atomic<int> written{0};
  std::thread writer([&] {
    // Each chunk carries its number in its first byte, so the reader can check order and
    // wholeness; 301 is odd, so padding is written too.
    std::vector<uint8_t> chunk(301, 7);
    for (int i = 0; i < 2000; ++i) {
      chunk[0] = static_cast<uint8_t>(i);
      // The writer stops at its first refused chunk, the one after Close.
      if (file.WriteVideo(chunk.data(), static_cast<int32_t>(chunk.size())) < 0) break;
      written++;
    }
  });
  while (written.load() < 50) std::this_thread::yield();
  ASSERT_EQ(file.Close(), 0);
  writer.join();
  AviFile reader;
  ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), 0);
  // The total frame count set by Close is the number of chunks the index names.
  const uint32_t count = reader.MainHeader().dwTotalFrames;
  EXPECT_GE(count, 50u);
  std::vector<uint8_t> buffer(400);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t size = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(reader.ReadVideo(buffer.data(), size), 0) << i;
    EXPECT_EQ(size, 301);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(i));
  }
  int32_t size = static_cast<int32_t>(buffer.size());
  // Past the counted chunks nothing more is read, so no partly written chunk follows.
  EXPECT_EQ(reader.ReadVideo(buffer.data(), size), -1);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// ffmpeg lays AVI files out differently (OpenDML index chunks inside the
// stream lists, an INFO list before the data): the reader still finds the
// video stream and its chunks.
TEST(AviFileForeignTest, ReadsTheVideoOfAnFfmpegWrittenFile) {
  // The test fails rather than skips when the source directory is not given.
  const char* source = getenv("TAVRIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string path = std::string(source) + "/fuzz/avi_file/corpus/ffmpeg_mulaw.avi";
  AviFile file;
  ASSERT_EQ(file.Open(AviFile::AVI_VIDEO, path.c_str()), 0);
  EXPECT_TRUE(file.HasAudioStream());
  EXPECT_EQ(file.AudioFormat().wFormatTag, 7);
  EXPECT_EQ(file.VideoFormat().biWidth, 64);
  std::vector<uint8_t> buffer(1 << 16);
  int chunks = 0;
  for (;;) {
    int32_t size = static_cast<int32_t>(buffer.size());
    if (file.ReadVideo(buffer.data(), size) != 0) break;
    if (size == 0) continue;  // ffmpeg writes empty chunks for pictures it drops
    // At least five bytes, so the start-code bytes checked next lie inside the chunk.
    ASSERT_GE(size, 5);
    EXPECT_EQ(buffer[2] | buffer[3], 1) << chunks;  // starts with a start code
    ++chunks;
  }
  // Three non-empty video chunks are expected in this file.
  EXPECT_EQ(chunks, 3);
}

}  // namespace
}  // namespace tavrin
