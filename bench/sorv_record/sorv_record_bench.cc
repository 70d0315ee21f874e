// sorv_record_bench.cc: sustained recording of a synthetic stream (one
// 100 KB key frame and 24 frames of 5 KB per second, optionally 50 audio
// frames of 160 bytes) on 1 and 16 channels, against a raw writer of the
// same payload bytes to the same kind of image file, in the 256 KiB writes a
// card favours and with as many barriers (fdatasync) per byte as the
// recording issued, the two in alternating rounds: MB/s (median, minimum,
// maximum) with the ratio of medians to raw, and for the recording the
// bytes written to the card per payload byte, the mean write size and the
// barriers per second. Then a simulated slow card (each barrier costs
// 25 ms, every byte moved 1/10 MB/s): how many real-time channels with
// audio (220 KB/s each) it sustains, that is, record N channels for some
// seconds of stream without the card's busy time exceeding them. Then the
// time to list an hour with 1, 60 and 2000 segments, and to seek to a time
// on a recorded 32 GiB sparse card. The load average is printed at the
// start and the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "dev_backend.h"
#include "device.h"
#include "sorv.h"

#include "../sorv_support/sparse_image.h"

namespace {

using namespace tavrin;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kSecUs = 1000000;
constexpr SorvTime_t kStart = 1780000000ull * kSecUs;  // 2026-05-28

std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_writtenBytes{0};
std::atomic<uint64_t> g_syncs{0};

// Counts the device calls that reach the image file (one system call each),
// and the writes, their bytes and the barriers among them.
class CountingBackend : public DevBackend {
 public:
  explicit CountingBackend(std::unique_ptr<DevBackend> inner) : inner_(std::move(inner)) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override {
    g_calls++;
    return inner_->ReadAt(off, buf, len);
  }
  bool WriteAt(uint64_t off, const void* buf, size_t len) override {
    g_calls++;
    g_writes++;
    g_writtenBytes += len;
    return inner_->WriteAt(off, buf, len);
  }
  uint64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    g_calls++;
    g_syncs++;
    return inner_->Sync();
  }

 private:
  std::unique_ptr<DevBackend> inner_;
};

// A slow card: keeps the image file for the bytes, and charges a virtual
// clock what a card would take: a fixed cost per barrier and a bandwidth
// for every byte read or written. The barrier is not passed on (its cost is
// the simulated one).
constexpr double kSlowCardBarrierSeconds = 0.025;
constexpr double kSlowCardBytesPerSecond = 10e6;
std::atomic<uint64_t> g_slowBytes{0};
std::atomic<uint64_t> g_slowBarriers{0};

double SlowCardBusySeconds() {
  return static_cast<double>(g_slowBarriers.load()) * kSlowCardBarrierSeconds +
         static_cast<double>(g_slowBytes.load()) / kSlowCardBytesPerSecond;
}

class SlowCardBackend : public DevBackend {
 public:
  explicit SlowCardBackend(std::unique_ptr<DevBackend> inner) : inner_(std::move(inner)) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override {
    g_slowBytes += len;
    return inner_->ReadAt(off, buf, len);
  }
  bool WriteAt(uint64_t off, const void* buf, size_t len) override {
    g_slowBytes += len;
    return inner_->WriteAt(off, buf, len);
  }
  uint64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    g_slowBarriers++;
    return true;
  }

 private:
  std::unique_ptr<DevBackend> inner_;
};

void MountFresh(const std::string& path, bool slowCard = false) {
  SorvDevSetOpener([path, slowCard](int drive) -> std::unique_ptr<DevBackend> {
    if (drive != 0) return nullptr;
    auto f = FileBackend::Open(path);
    if (!f) return nullptr;
    if (slowCard) return std::make_unique<SlowCardBackend>(std::make_unique<CountingBackend>(std::move(f)));
    return std::make_unique<CountingBackend>(std::move(f));
  });
  SorvAppointDevNO(0);
  SorvDebugLevel(0);
  SorvConfig_t cfg{0, 0, 1, 0, {}};
  SorvInitialize(&cfg);
  if (SorvFormat(SORV_FORMAT_QUICK, 512, 745, 0) != 0) abort();
  SorvStoragePolicySet(&cfg);
}

struct Frame {
  uint32_t len;
  uint8_t type;
  uint64_t offsetUs;
};

std::vector<Frame> OneSecond(bool audio) {
  std::vector<Frame> f;
  for (int i = 0; i < 25; ++i) f.push_back({i == 0 ? 100000u : 5000u, static_cast<uint8_t>(i == 0 ? 1 : 2), i * 40000ull});
  if (audio)
    for (int i = 0; i < 50; ++i) f.push_back({160u, 4, i * 20000ull + 10000});
  std::sort(f.begin(), f.end(), [](const Frame& a, const Frame& b) { return a.offsetUs < b.offsetUs; });
  return f;
}

constexpr int kSeconds = 40;
constexpr int kRecordRounds = 5;

struct RecordFigures {
  double mbPerSecond = 0;
  double syncsPerByte = 0;
  double callsPerFrame = 0;
  double cardBytesPerPayloadByte = 0;
  double meanWriteKb = 0;
  double barriersPerSecond = 0;
  double barriersPerStreamSecond = 0;
  double cardBusySeconds = 0;  // on the simulated slow card
  uint64_t cardBarriers = 0;
};

// One round of sustained recording on a fresh card: kSeconds of the stream on
// `channels` channels, the writers kept open (segments open only at hour cuts).
RecordFigures RecordRound(int channels, bool audio, bool slowCard = false, int seconds = kSeconds) {
  SparseImage img(8 * kGiB);
  MountFresh(img.path, slowCard);
  g_slowBytes = 0;
  g_slowBarriers = 0;
  const std::vector<Frame> sec = OneSecond(audio);
  std::vector<uint8_t> payload(100000, 0x5A);
  uint64_t frames = 0, bytes = 0, t = kStart;
  g_calls = 0;
  g_writes = 0;
  g_writtenBytes = 0;
  g_syncs = 0;
  const auto began = bench::Clock::now();
  for (int c = 0; c < channels; ++c) {
    uint32_t h;
    SorvWriteStart(&h, static_cast<uint8_t>(c), 64, 0, nullptr, 0);
  }
  for (int s = 0; s < seconds; ++s, t += kSecUs) {
    for (const Frame& f : sec) {
      for (int c = 0; c < channels; ++c) {
        SorvFrameHead_t head{t + f.offsetUs + static_cast<uint64_t>(c), f.len, 1, f.type, {}};
        if (SorvWrite(static_cast<uint32_t>(c), &head, payload.data(), nullptr, 0, 0) != 0) abort();
        frames++;
        bytes += f.len;
      }
    }
  }
  for (int c = 0; c < channels; ++c) SorvWriteStop(static_cast<uint32_t>(c));
  const double wall = bench::Seconds(began, bench::Clock::now());
  RecordFigures r;
  r.mbPerSecond = static_cast<double>(bytes) / 1e6 / wall;
  r.syncsPerByte = static_cast<double>(g_syncs.load()) / static_cast<double>(bytes);
  r.callsPerFrame = static_cast<double>(g_calls.load()) / static_cast<double>(frames);
  r.cardBytesPerPayloadByte = static_cast<double>(g_writtenBytes.load()) / static_cast<double>(bytes);
  r.meanWriteKb = static_cast<double>(g_writtenBytes.load()) / 1024.0 /
                  static_cast<double>(std::max<uint64_t>(1, g_writes.load()));
  r.barriersPerSecond = static_cast<double>(g_syncs.load()) / wall;
  r.barriersPerStreamSecond = static_cast<double>(g_syncs.load()) / seconds;
  r.cardBusySeconds = SlowCardBusySeconds();
  r.cardBarriers = g_slowBarriers.load();
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return r;
}

// The same payload bytes written onward through an image file in 256 KiB
// writes, with as many barriers per byte as the recording of the same stream
// issued; MB/s.
double RawRound(int channels, bool audio, double syncsPerByte) {
  SparseImage img(8 * kGiB);
  const std::vector<Frame> sec = OneSecond(audio);
  std::vector<uint8_t> payload(100000, 0x5A);
  constexpr size_t kChunk = 256 * 1024;
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunk);
  const auto began = bench::Clock::now();
  int fd = open(img.path.c_str(), O_RDWR);
  uint64_t bytes = 0;
  double owed = 0;
  auto flush = [&] {
    if (!chunk.empty() && write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) abort();
    owed += syncsPerByte * static_cast<double>(chunk.size());
    chunk.clear();
    for (; owed >= 1.0; owed -= 1.0)
      if (fdatasync(fd) != 0) abort();
  };
  for (int s = 0; s < kSeconds; ++s)
    for (const Frame& f : sec)
      for (int c = 0; c < channels; ++c) {
        for (uint32_t at = 0; at < f.len;) {
          const size_t n = std::min<size_t>(f.len - at, kChunk - chunk.size());
          chunk.insert(chunk.end(), payload.data() + at, payload.data() + at + n);
          at += static_cast<uint32_t>(n);
          if (chunk.size() == kChunk) flush();
        }
        bytes += f.len;
      }
  flush();
  close(fd);
  return static_cast<double>(bytes) / 1e6 / bench::Seconds(began, bench::Clock::now());
}

// Recording against raw writes, round by round alternately, so load from
// other processes falls on both alike.
void CompareRecordingWithRaw() {
  for (const auto& [channels, audio] :
       {std::pair{1, false}, std::pair{16, false}, std::pair{1, true}, std::pair{16, true}}) {
    std::vector<double> sorv, raw;
    RecordFigures last;
    for (int round = 0; round < kRecordRounds; ++round) {
      last = RecordRound(channels, audio);
      sorv.push_back(last.mbPerSecond);
      raw.push_back(RawRound(channels, audio, last.syncsPerByte));
    }
    std::printf("%d channel(s), %s audio\n", channels, audio ? "with" : "no");
    const bench::Figures a = bench::PrintFigures("  recording", sorv, "MB/s");
    const bench::Figures b = bench::PrintFigures("  raw 256 KiB writes, same barriers", raw, "MB/s");
    bench::PrintRatio("  recording / raw", a, b);
    std::printf("  recording: %.2f calls/frame, %.3f card B/payload B, mean write %.0f KB, %.1f barriers/s, "
                "%.2f barriers per channel-second of stream\n",
                last.callsPerFrame, last.cardBytesPerPayloadByte, last.meanWriteKb, last.barriersPerSecond,
                last.barriersPerStreamSecond / channels);
  }
}

// Channels with audio recorded for kSlowSeconds of stream on the simulated
// slow card, from 1 up: each count is sustained when the card's busy time
// stays within the stream's duration. Prints each count's figures and the
// most channels sustained (the writers' limit is 16).
constexpr int kSlowSeconds = 20;
void SlowCardChannels() {
  std::printf("simulated slow card (%.0f ms a barrier, %.0f MB/s), channels with audio, %d s of stream\n",
              kSlowCardBarrierSeconds * 1000, kSlowCardBytesPerSecond / 1e6, kSlowSeconds);
  int sustained = 0;
  for (int channels = 1; channels <= 16; ++channels) {
    const RecordFigures r = RecordRound(channels, true, true, kSlowSeconds);
    const double load = r.cardBusySeconds / kSlowSeconds;
    std::printf("  %2d channels: card busy %.2f s per stream second (%.1f barriers/s)%s\n", channels, load,
                static_cast<double>(r.cardBarriers) / kSlowSeconds, load <= 1.0 ? "" : ", not sustained");
    if (load > 1.0) break;
    sustained = channels;
  }
  std::printf("  sustained: %d channels with audio\n", sustained);
}

// Lists the segments of one hour holding n segments.
void BM_ListHour(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SparseImage img(2 * kGiB);
  MountFresh(img.path);
  std::vector<uint8_t> payload(1000, 1);
  for (int i = 0; i < n; ++i) {
    uint32_t h;
    SorvWriteStart(&h, 0, 16, 0, nullptr, 0);
    SorvFrameHead_t head{kStart + static_cast<uint64_t>(i) * 1000000ull, 1000, 1, 1, {}};
    if (SorvWrite(h, &head, payload.data(), nullptr, 0, 0) != 0) abort();
    SorvWriteStop(h);
  }
  int lh;
  SorvListSearchOpen(&lh, 0, 0, 0);
  uint8_t item[56];
  SorvListSearchNext(lh, item);
  SorvListSearchClose(lh);
  uint32_t month;
  std::memcpy(&month, item + 8, 4);
  SorvListSearchOpen(&lh, 1, month, 0);
  SorvListSearchNext(lh, item);
  SorvListSearchClose(lh);
  uint32_t slot;
  std::memcpy(&slot, item + 4, 4);
  for (auto _ : state) {
    SorvListSearchOpen(&lh, 2, month, slot);
    int got = 0;
    SorvSegmentInfo_t si;
    while (SorvListSearchNext(lh, &si) == 0) ++got;
    SorvListSearchClose(lh);
    if (got < n) state.SkipWithError("segments missing");
  }
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
}
BENCHMARK(BM_ListHour)->Arg(1)->Arg(60)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Seeks to a time on a 32 GiB sparse card holding a segment in every hour of
// three months, and reads the frame there.
void BM_SeekByTime(benchmark::State& state) {
  SparseImage img(32 * kGiB);
  MountFresh(img.path);
  std::vector<uint8_t> payload(2000, 1);
  const int hours = 24 * 90;
  uint32_t h;
  SorvWriteStart(&h, 0, 16, 0, nullptr, 0);
  for (int i = 0; i < hours; ++i)
    for (int k = 0; k < 4; ++k) {
      SorvFrameHead_t head{kStart + static_cast<uint64_t>(i) * 3600 * kSecUs + k * 900 * kSecUs, 2000, 1, 1, {}};
      if (SorvWrite(h, &head, payload.data(), nullptr, 0, 0) != 0) abort();
    }
  SorvWriteStop(h);
  SorvSearchCond_t cond{};
  cond.scChanMask = 1;
  cond.scTimeRange = SorvTRange_t{kStart, kStart + uint64_t{hours} * 3600 * kSecUs};
  cond.scDataAttr = 1;
  int op;
  SorvOperateOpen(&op, &cond, 0, 16);
  uint64_t i = 0;
  for (auto _ : state) {
    const SorvTime_t t = kStart + ((i++ * 7919) % hours) * 3600 * kSecUs + 1000 * kSecUs;
    SorvOperateSeekByTime(op, t);
    SorvFrameHead_t head;
    if (SorvOperateReadHeadNext(op, 0, &head) != 0) state.SkipWithError("seek failed");
  }
  SorvOperateClose(op);
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
}
BENCHMARK(BM_SeekByTime)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavrin::bench::PrintLoadAverage("start");
  CompareRecordingWithRaw();
  SlowCardChannels();
  benchmark::RunSpecifiedBenchmarks();
  tavrin::bench::PrintLoadAverage("end");
  benchmark::Shutdown();
  return 0;
}
