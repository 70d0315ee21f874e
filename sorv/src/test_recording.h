// test_recording.h: a deterministic frame generator for writer and reader
// tests: key and inter frames of varied sizes, audio, and pictures, with
// payload bytes that depend on channel, time and index.
#ifndef SORV_SRC_TEST_RECORDING_H_
#define SORV_SRC_TEST_RECORDING_H_

#include <cstdint>
#include <vector>

#include "sorv.h"

namespace tavrin {

struct TestFrame {
  SorvFrameHead_t head{};
  std::vector<uint8_t> prefix;  // stored in front of data, part of the frame
  std::vector<uint8_t> data;
  // The payload as it reads back: prefix then data.
  std::vector<uint8_t> Stored() const {
    std::vector<uint8_t> all(prefix);
    all.insert(all.end(), data.begin(), data.end());
    return all;
  }
};

inline uint32_t TestMix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

inline std::vector<uint8_t> TestPayload(uint64_t seed, uint32_t len) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(TestMix(seed * 1000003u + i / 4) >> (8 * (i % 4)));
  return v;
}

// One channel's stream from start: 25 video frames per second (a key frame
// every keyEvery frames), an audio frame every 20 ms when audio is on.
// Key frames of channels given withPrefix carry a 4-byte prefix.
inline std::vector<TestFrame> TestStream(uint8_t chan, SorvTime_t start, uint32_t seconds, uint32_t keyBytes,
                                         bool audio, bool withPrefix, uint32_t keyEvery = 25) {
  std::vector<TestFrame> out;
  const uint64_t endUs = start + uint64_t{seconds} * 1000000u;
  uint64_t nextVideo = start, nextAudio = start + 7000;
  uint32_t n = 0;
  while (nextVideo < endUs || (audio && nextAudio < endUs)) {
    TestFrame f;
    const bool video = !audio || nextVideo <= nextAudio;
    if (video) {
      const bool key = n % keyEvery == 0;
      f.head.PTS = nextVideo;
      f.head.Type = key ? 1 : static_cast<uint8_t>(2 + n % 2);
      const uint32_t len = key ? keyBytes - TestMix(n + chan) % (keyBytes / 4) : 1000 + TestMix(n * 7 + chan) % 4000;
      if (key && withPrefix) f.prefix = {0, 0, 0, 1};
      f.head.Len = len;
      nextVideo += 40000;
      ++n;
    } else {
      f.head.PTS = nextAudio;
      f.head.Type = 4;
      f.head.Len = 160;
      nextAudio += 20000;
    }
    f.head.Attr = 1;
    f.data = TestPayload((uint64_t{chan} << 56) ^ f.head.PTS, f.head.Len);
    out.push_back(std::move(f));
  }
  return out;
}

// Records stream on channel chan as one recording (no prefixes); 0, or the
// first error the writer returned.
inline int RecordTestStream(uint8_t chan, const std::vector<TestFrame>& stream) {
  uint32_t w;
  if (const int rc = SorvWriteStart(&w, chan, 64, 0, nullptr, 0); rc != 0) return rc;
  for (const TestFrame& f : stream) {
    SorvFrameHead_t head = f.head;
    if (const int rc = SorvWrite(w, &head, const_cast<uint8_t*>(f.data.data()), nullptr, 0, 0); rc != 0) {
      SorvWriteStop(w);
      return rc;
    }
  }
  return SorvWriteStop(w);
}

// Microseconds of a UTC calendar time.
inline SorvTime_t TestUtc(int y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s) {
  // days from civil (proleptic Gregorian)
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  return static_cast<SorvTime_t>(((days * 24 + h) * 60 + mi) * 60 + s) * 1000000u;
}

}  // namespace tavrin

#endif  // SORV_SRC_TEST_RECORDING_H_
