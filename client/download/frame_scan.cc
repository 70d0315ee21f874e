#include "client/download/frame_scan.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrin {
namespace {

constexpr uint8_t kMarkerFirst = 0x68;
constexpr uint8_t kMarkerSecond = 0xAE;

// Looks at a byte that may begin a start code (00) or a marker (68). `from` is where the chain's next search begins: a code
// takes the zero before it (making four bytes) only when that zero lies at
// or after `from`, and nothing before `from` begins a code.
class Collector {
 public:
  Collector(const uint8_t* data, size_t len, FrameScan* out) : data_(data), len_(len), out_(out) {}

  void Look(size_t p) {
    if (data_[p] == 0) {
      if (p < from_ || p + 3 > len_ || data_[p + 1] != 0 || data_[p + 2] != 1) return;
      if (p > from_ && data_[p - 1] == 0) {
        out_->codes.push_back({p - 1, 4});
      } else {
        out_->codes.push_back({p, 3});
      }
      from_ = p + 3;
    } else if (p + 4 <= len_ && data_[p + 1] == kMarkerSecond && data_[p + 2] == 0x40 && data_[p + 3] == 0xFF) {
      out_->markers.push_back(p);
    }
  }

 private:
  const uint8_t* data_;
  size_t len_;
  FrameScan* out_;
  size_t from_ = 0;
};

}  // namespace

long FrameScan::FirstFourByteCode() const {
  for (const StartCode& code : codes)
    if (code.size == 4) return static_cast<long>(code.at);
  return -1;
}

int FrameScan::MarkersFrom(size_t from) const {
  return static_cast<int>(markers.end() - std::lower_bound(markers.begin(), markers.end(), from));
}

size_t FrameScan::FirstCodeFrom(size_t from) const {
  const auto at = std::lower_bound(codes.begin(), codes.end(), from,
                                   [](const StartCode& code, size_t offset) { return code.at < offset; });
  return static_cast<size_t>(at - codes.begin());
}

#if defined(__x86_64__)
namespace {

// The candidates are byte pairs, 00 00 (a start code's front) and 68 AE (a
// marker's), rarer in compressed data than single bytes: a block of 16 (32)
// bytes gives one bit per byte that begins a pair, reading one byte past
// the block.
inline unsigned Pairs16(const uint8_t* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i zeros = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(w, _mm_setzero_si128()));
  const __m128i marks = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kMarkerFirst))),
                                      _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(kMarkerSecond))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(zeros, marks)));
}

void Visit(Collector& collector, size_t at, uint64_t mask) {
  for (; mask != 0; mask &= mask - 1) collector.Look(at + static_cast<size_t>(__builtin_ctzll(mask)));
}

// The wide steps below find pairs without a compare per kind: a byte of
// min(v | w, (v ^ 68) | (w ^ AE)) is zero exactly where 00 00 or 68 AE
// begins (v the block, w the block one byte on), and the minimum of four
// blocks tells at once whether any of them holds one. Plain logic and a
// minimum cost less than compares, so a frame is crossed at several times
// the speed of the copy that brought it in.
__attribute__((target("avx2"))) inline __m256i PairZeros32(const uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i marks = _mm256_or_si256(_mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(kMarkerFirst))),
                                        _mm256_xor_si256(w, _mm256_set1_epi8(static_cast<char>(kMarkerSecond))));
  return _mm256_min_epu8(_mm256_or_si256(v, w), marks);
}

__attribute__((target("avx2"))) inline uint32_t ZeroBits32(__m256i x) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// 128 bytes a step from i on where the processor has AVX2; returns where it
// stopped.
__attribute__((target("avx2"))) size_t ScanAvx2(const uint8_t* data, size_t len, size_t i, Collector& collector) {
  for (; i + 129 <= len; i += 128) {
    const __m256i a = PairZeros32(data + i), b = PairZeros32(data + i + 32), c = PairZeros32(data + i + 64),
                  d = PairZeros32(data + i + 96);
    // Nearly every block holds no pair: one test skips it.
    if (ZeroBits32(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d))) == 0) continue;
    Visit(collector, i, ZeroBits32(a));
    Visit(collector, i + 32, ZeroBits32(b));
    Visit(collector, i + 64, ZeroBits32(c));
    Visit(collector, i + 96, ZeroBits32(d));
  }
  return i;
}

const bool g_hasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace
#endif

bool ScanVectorsAvailable(ScanVectors widest) {
#if defined(__x86_64__)
  switch (widest) {
    case ScanVectors::kNone:
    case ScanVectors::kSse2: return true;
    case ScanVectors::kAvx2: return g_hasAvx2;
  }
  return false;
#else
  return widest == ScanVectors::kNone;
#endif
}

void ScanFrame(const uint8_t* data, size_t len, FrameScan* out, ScanVectors widest) {
  out->codes.clear();
  out->markers.clear();
  Collector collector(data, len, out);
  size_t i = 0;
#if defined(__x86_64__)
  if (g_hasAvx2 && widest >= ScanVectors::kAvx2) i = ScanAvx2(data, len, i, collector);
  if (widest >= ScanVectors::kSse2)
    for (; i + 17 <= len; i += 16) Visit(collector, i, Pairs16(data + i));
#endif
  // The last bytes one at a time: a pair's front, or a lone byte that might
  // begin one (Look checks the rest).
  for (; i < len; ++i)
    if (data[i] == 0 || data[i] == kMarkerFirst) collector.Look(i);
}

}  // namespace tavrin
