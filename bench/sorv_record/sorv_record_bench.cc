// sorv_record_bench.cc: sustained recording of a synthetic stream (one
// 100 KB key frame and 24 frames of 5 KB per second, optionally 50 audio
// frames of 160 bytes) on 1 and 16 channels, against a raw writer of the
// same payload bytes, in the 256 KiB writes a card favours and with as many
// barriers (fdatasync) as the recording issued, spread evenly over the bytes
// so that each one follows bytes of its own (a write is cut short where a
// barrier falls sooner). Both write the same image
// file, written through once beforehand so that no round pays for block
// allocation (a card has none), with its page cache dropped before every
// round; the two alternate round by round after a warm-up pair that is not
// counted (which of the two goes first alternates too), and each round records some hundreds of megabytes (seconds of
// disk time). Printed: MB/s (median, minimum, maximum), the ratio of medians
// and the spread of the round-by-round ratios, and for the recording the
// bytes written to the card per payload byte, the mean write size and the
// barriers per second. Then a simulated slow card (each barrier costs
// 25 ms, every byte moved 1/10 MB/s): how many real-time channels with
// audio (220 KB/s each) it sustains, that is, record N channels for some
// seconds of stream without the card's busy time exceeding them. Then the
// time to list an hour with 1, 60 and 2000 segments, and to seek to a time
// on a recorded 32 GiB sparse card. The load average is printed at the
// start and the end. With --recording-only: one recording round of each kind
// with the time it spent in reads, writes and barriers, and a raw round
// with as many barriers and the time of those. With --replay: where the
// gap to raw lies, in rounds of each kind: the recording's own writes and
// barriers replayed by plain pwrite and fdatasync (no library: what the
// card's layout and the write order cost by themselves), the same bytes
// between the same barriers packed into one run each from the image's
// start (what the places cost), and the raw writer (barriers spread
// evenly: what their spread over the bytes costs); with each barrier's
// page runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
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
std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_writtenBytes{0};
std::atomic<uint64_t> g_syncs{0};
// Nanoseconds spent in the reads, the writes and the barriers.
std::atomic<uint64_t> g_readNs{0};
std::atomic<uint64_t> g_writeNs{0};
std::atomic<uint64_t> g_syncNs{0};

// Adds the time from its making to its end to a counter.
class TimeInto {
 public:
  explicit TimeInto(std::atomic<uint64_t>* into) : into_(into), began_(bench::Clock::now()) {}
  ~TimeInto() {
    *into_ += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now() - began_).count());
  }

 private:
  std::atomic<uint64_t>* into_;
  bench::Clock::time_point began_;
};

// While tracing: every write (its bytes kept) and barrier of a recording,
// in order, for replaying it without the library.
struct TracedCall {
  uint64_t off;
  size_t len;        // 0 for a barrier
  size_t bytesAt;    // into g_tracedBytes
};
bool g_tracing = false;
std::vector<TracedCall> g_traced;
std::vector<uint8_t> g_tracedBytes;

// Counts the device calls that reach the image file (one system call each),
// the reads, the writes, their bytes and the barriers among them, and the
// time each kind takes.
class CountingBackend : public DevBackend {
 public:
  explicit CountingBackend(std::unique_ptr<DevBackend> inner) : inner_(std::move(inner)) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override {
    g_calls++;
    g_reads++;
    TimeInto t(&g_readNs);
    return inner_->ReadAt(off, buf, len);
  }
  bool WriteAt(uint64_t off, const void* buf, size_t len) override {
    g_calls++;
    g_writes++;
    g_writtenBytes += len;
    if (g_tracing) {
      g_traced.push_back({off, len, g_tracedBytes.size()});
      const auto* p = static_cast<const uint8_t*>(buf);
      g_tracedBytes.insert(g_tracedBytes.end(), p, p + len);
    }
    TimeInto t(&g_writeNs);
    return inner_->WriteAt(off, buf, len);
  }
  uint64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    g_calls++;
    g_syncs++;
    if (g_tracing) g_traced.push_back({0, 0, 0});
    TimeInto t(&g_syncNs);
    return inner_->Sync();
  }
  void Prefetch(uint64_t off, size_t len) override { inner_->Prefetch(off, len); }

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
  // A read-ahead moves its bytes too.
  void Prefetch(uint64_t off, size_t len) override {
    g_slowBytes += len;
    inner_->Prefetch(off, len);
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

// Stream bytes per second of one channel: 220 KB of video, with audio 8 KB more.
uint64_t StreamBytesPerSecond(bool audio) {
  uint64_t n = 0;
  for (const Frame& f : OneSecond(audio)) n += f.len;
  return n;
}

struct RecordFigures {
  double mbPerSecond = 0;
  uint64_t barriers = 0;
  double callsPerFrame = 0;
  double readsPerFrame = 0;
  double cardBytesPerPayloadByte = 0;
  double meanWriteKb = 0;
  double barriersPerSecond = 0;
  double barriersPerStreamSecond = 0;
  double cardBusySeconds = 0;  // on the simulated slow card
  uint64_t cardBarriers = 0;
  double wallSeconds = 0;
  // Of the wall time: in reads, writes and barriers.
  double readSeconds = 0;
  double writeSeconds = 0;
  double syncSeconds = 0;
};

// Writes the image's page cache out and drops it, so every round starts
// with none of the card in memory.
void DropImageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) abort();
  close(fd);
}

// One round of sustained recording on a freshly formatted card at path:
// `seconds` of the stream on `channels` channels, the writers kept open
// (segments open only at hour cuts).
RecordFigures RecordRound(const std::string& path, int channels, bool audio, int seconds, bool slowCard = false) {
  MountFresh(path, slowCard);
  if (!slowCard) DropImageCache(path);
  g_slowBytes = 0;
  g_slowBarriers = 0;
  const std::vector<Frame> sec = OneSecond(audio);
  std::vector<uint8_t> payload(100000, 0x5A);
  uint64_t frames = 0, bytes = 0, t = kStart;
  g_calls = 0;
  g_reads = 0;
  g_writes = 0;
  g_writtenBytes = 0;
  g_syncs = 0;
  g_readNs = 0;
  g_writeNs = 0;
  g_syncNs = 0;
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
  r.barriers = g_syncs.load();
  r.callsPerFrame = static_cast<double>(g_calls.load()) / static_cast<double>(frames);
  r.readsPerFrame = static_cast<double>(g_reads.load()) / static_cast<double>(frames);
  r.cardBytesPerPayloadByte = static_cast<double>(g_writtenBytes.load()) / static_cast<double>(bytes);
  r.meanWriteKb = static_cast<double>(g_writtenBytes.load()) / 1024.0 /
                  static_cast<double>(std::max<uint64_t>(1, g_writes.load()));
  r.barriersPerSecond = static_cast<double>(g_syncs.load()) / wall;
  r.barriersPerStreamSecond = static_cast<double>(g_syncs.load()) / seconds;
  r.cardBusySeconds = SlowCardBusySeconds();
  r.cardBarriers = g_slowBarriers.load();
  r.wallSeconds = wall;
  r.readSeconds = static_cast<double>(g_readNs.load()) / 1e9;
  r.writeSeconds = static_cast<double>(g_writeNs.load()) / 1e9;
  r.syncSeconds = static_cast<double>(g_syncNs.load()) / 1e9;
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return r;
}

// The same payload bytes written onward from the start of the image at
// path, with `barriers` barriers spread evenly over them: barrier k of n
// falls once k/n of the bytes are written, and every barrier follows bytes
// of its own (a barrier with nothing written before it costs the disk
// nothing and would flatter this writer). Writes are 256 KiB, or less where
// a barrier falls sooner; MB/s.
double RawRound(const std::string& path, int channels, bool audio, int seconds, uint64_t barriers) {
  DropImageCache(path);
  g_syncNs = 0;
  const std::vector<Frame> sec = OneSecond(audio);
  std::vector<uint8_t> payload(100000, 0x5A);
  constexpr size_t kChunk = 256 * 1024;
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunk);
  const uint64_t total = StreamBytesPerSecond(audio) * static_cast<uint64_t>(seconds) * static_cast<uint64_t>(channels);
  if (barriers == 0 || barriers > total) abort();
  // Where barrier k (from 0) falls: the first byte count at or past (k+1)/n
  // of the total; strictly rising, so each one carries at least a byte.
  const auto barrierAt = [&](uint64_t k) { return ((k + 1) * total + barriers - 1) / barriers; };
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) abort();
  const auto began = bench::Clock::now();
  uint64_t bytes = 0, written = 0, synced = 0;
  auto flush = [&] {
    if (!chunk.empty() && write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) abort();
    written += chunk.size();
    chunk.clear();
    if (synced < barriers && written >= barrierAt(synced)) {
      TimeInto t(&g_syncNs);
      if (fdatasync(fd) != 0) abort();
      ++synced;
    }
  };
  for (int s = 0; s < seconds; ++s)
    for (const Frame& f : sec)
      for (int c = 0; c < channels; ++c) {
        for (uint32_t at = 0; at < f.len;) {
          const uint64_t toBarrier = barrierAt(synced) - written - chunk.size();
          const size_t n = std::min<uint64_t>({f.len - at, kChunk - chunk.size(), toBarrier});
          chunk.insert(chunk.end(), payload.data() + at, payload.data() + at + n);
          at += static_cast<uint32_t>(n);
          if (chunk.size() == kChunk || n == toBarrier) flush();
        }
        bytes += f.len;
      }
  flush();
  const double wall = bench::Seconds(began, bench::Clock::now());
  close(fd);
  if (written != total || synced != barriers) abort();
  return static_cast<double>(bytes) / 1e6 / wall;
}

// The comparison's card: an image written through once, so that its blocks
// are allocated before any round (as a card's are) and both writers meet
// the same file.
constexpr uint64_t kCompareImageBytes = 1536ull << 20;
constexpr uint64_t kRoundPayloadBytes = 512ull << 20;
constexpr int kRecordRounds = 7;
// Channels and audio of each kind of round.
constexpr std::pair<int, bool> kRoundKinds[] = {{1, false}, {16, false}, {1, true}, {16, true}};

// Seconds of stream that make a round's payload bytes.
int RoundSeconds(int channels, bool audio) {
  return static_cast<int>(kRoundPayloadBytes / (StreamBytesPerSecond(audio) * static_cast<uint64_t>(channels)));
}

void WriteThrough(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) abort();
  std::vector<uint8_t> zeros(1 << 20, 0);
  for (uint64_t at = 0; at < size; at += zeros.size())
    if (pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(zeros.size())) abort();
  if (fdatasync(fd) != 0) abort();
  close(fd);
}

// Recording against raw writes, round by round alternately, so load from
// other processes falls on both alike; the first pair warms up and is not
// counted.
void CompareRecordingWithRaw() {
  SparseImage img(kCompareImageBytes);
  WriteThrough(img.path, kCompareImageBytes);
  for (const auto& [channels, audio] : kRoundKinds) {
    const int seconds = RoundSeconds(channels, audio);
    std::vector<double> sorv, raw, ratio;
    RecordFigures last = RecordRound(img.path, channels, audio, seconds);
    RawRound(img.path, channels, audio, seconds, last.barriers);
    for (int round = 0; round < kRecordRounds; ++round) {
      // Which goes first alternates too, so neither always follows the other.
      double r = 0;
      if (round % 2 == 1) r = RawRound(img.path, channels, audio, seconds, last.barriers);
      last = RecordRound(img.path, channels, audio, seconds);
      if (round % 2 == 0) r = RawRound(img.path, channels, audio, seconds, last.barriers);
      sorv.push_back(last.mbPerSecond);
      raw.push_back(r);
      ratio.push_back(last.mbPerSecond / r);
    }
    std::printf("%d channel(s), %s audio, %d s of stream (%.0f MB) a round\n", channels, audio ? "with" : "no",
                seconds, static_cast<double>(kRoundPayloadBytes) / 1e6);
    const bench::Figures a = bench::PrintFigures("  recording", sorv, "MB/s");
    const bench::Figures b = bench::PrintFigures("  raw 256 KiB writes, same barriers", raw, "MB/s");
    bench::PrintRatio("  recording / raw", a, b);
    bench::PrintFigures("  recording / raw round by round", ratio, "");
    std::printf("  recording: %.2f calls/frame (%.3f reads), %.3f card B/payload B, mean write %.0f KB, %.1f barriers/s, "
                "%.2f barriers per channel-second of stream\n",
                last.callsPerFrame, last.readsPerFrame, last.cardBytesPerPayloadByte, last.meanWriteKb, last.barriersPerSecond,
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
    SparseImage img(8 * kGiB);
    const RecordFigures r = RecordRound(img.path, channels, true, kSlowSeconds, true);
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

// With --recording-only: one recording round of each kind and then its raw
// round, each with where its time went, and nothing else (a tracer such as
// strace -c sees the recording's system calls, and the raw round's writes).
void RecordingOnly() {
  SparseImage img(kCompareImageBytes);
  WriteThrough(img.path, kCompareImageBytes);
  for (const auto& [channels, audio] : kRoundKinds) {
    const int seconds = RoundSeconds(channels, audio);
    const RecordFigures r = RecordRound(img.path, channels, audio, seconds);
    std::printf("%d channel(s), %s audio: %.0f MB/s, %.2f calls/frame (%.3f reads), mean write %.0f KB, %" PRIu64
                " barriers; of %.2f s: reads %.2f, writes %.2f, barriers %.2f\n",
                channels, audio ? "with" : "no", r.mbPerSecond, r.callsPerFrame, r.readsPerFrame, r.meanWriteKb,
                r.barriers, r.wallSeconds, r.readSeconds, r.writeSeconds, r.syncSeconds);
    const double raw = RawRound(img.path, channels, audio, seconds, r.barriers);
    std::printf("  raw with as many barriers: %.0f MB/s; barriers %.2f s\n", raw,
                static_cast<double>(g_syncNs.load()) / 1e9);
  }
}

// The traced writes and barriers by plain pwrite and fdatasync: at their
// own offsets, or (packed) each barrier's bytes as one run of whole pages
// onward from the image's start in 256 KiB writes. MB/s of the recording's
// payload; the barriers' seconds into *barrierSeconds.
double Replay(const std::string& path, bool packed, uint64_t payloadBytes, double* barrierSeconds) {
  DropImageCache(path);
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) abort();
  constexpr size_t kChunk = 256 * 1024;
  std::vector<uint8_t> run;
  uint64_t packedAt = 0;
  g_syncNs = 0;
  const auto began = bench::Clock::now();
  for (const TracedCall& c : g_traced) {
    if (c.len != 0 && !packed) {
      if (pwrite(fd, g_tracedBytes.data() + c.bytesAt, c.len, static_cast<off_t>(c.off)) != static_cast<ssize_t>(c.len)) abort();
      continue;
    }
    if (c.len != 0) {
      run.insert(run.end(), g_tracedBytes.begin() + static_cast<ptrdiff_t>(c.bytesAt),
                 g_tracedBytes.begin() + static_cast<ptrdiff_t>(c.bytesAt + c.len));
      continue;
    }
    // Whole pages, so that no write waits for a read of the page it ends in.
    run.resize((run.size() + 4095) / 4096 * 4096, 0);
    for (size_t at = 0; at < run.size(); at += kChunk) {
      const size_t n = std::min(kChunk, run.size() - at);
      if (pwrite(fd, run.data() + at, n, static_cast<off_t>(packedAt + at)) != static_cast<ssize_t>(n)) abort();
    }
    packedAt += run.size();
    run.clear();
    TimeInto t(&g_syncNs);
    if (fdatasync(fd) != 0) abort();
  }
  const double wall = bench::Seconds(began, bench::Clock::now());
  close(fd);
  *barrierSeconds = static_cast<double>(g_syncNs.load()) / 1e9;
  return static_cast<double>(payloadBytes) / 1e6 / wall;
}

// Of the traced barriers: the runs of dirty pages each one writes out (the
// pieces the disk is given) and the share that write out 16 KiB or less.
void PrintBarrierRuns() {
  uint64_t barriers = 0, runs = 0, small = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pages;  // first and last page of each write
  for (const TracedCall& c : g_traced) {
    if (c.len != 0) {
      pages.push_back({c.off / 4096, (c.off + c.len - 1) / 4096});
      continue;
    }
    std::sort(pages.begin(), pages.end());
    uint64_t dirty = 0;
    for (size_t i = 0; i < pages.size();) {
      uint64_t last = pages[i].second;
      size_t j = i + 1;
      while (j < pages.size() && pages[j].first <= last + 1) last = std::max(last, pages[j++].second);
      dirty += last - pages[i].first + 1;
      ++runs;
      i = j;
    }
    if (dirty <= 4) ++small;
    pages.clear();
    ++barriers;
  }
  std::printf("  each barrier writes out %.1f runs of pages; %.0f %% of them 16 KiB or less\n",
              static_cast<double>(runs) / static_cast<double>(std::max<uint64_t>(1, barriers)),
              100.0 * static_cast<double>(small) / static_cast<double>(std::max<uint64_t>(1, barriers)));
}

constexpr int kReplayRounds = 5;

void WhereTheGapLies() {
  SparseImage img(kCompareImageBytes);
  WriteThrough(img.path, kCompareImageBytes);
  for (const auto& [channels, audio] : kRoundKinds) {
    const int seconds = RoundSeconds(channels, audio);
    const uint64_t payload = StreamBytesPerSecond(audio) * static_cast<uint64_t>(seconds) * static_cast<uint64_t>(channels);
    std::vector<double> rec, replay, packed, raw, recB, replayB, packedB, rawB;
    for (int round = 0; round < kReplayRounds; ++round) {
      g_traced.clear();
      g_tracedBytes.clear();
      // Room for all it writes up front: the recording's rounds here also
      // copy what they write (a memory copy, well under its disk time).
      g_tracedBytes.reserve(kRoundPayloadBytes + kRoundPayloadBytes / 10);
      g_tracing = true;
      const RecordFigures r = RecordRound(img.path, channels, audio, seconds);
      g_tracing = false;
      rec.push_back(r.mbPerSecond);
      recB.push_back(r.syncSeconds);
      double b = 0;
      replay.push_back(Replay(img.path, false, payload, &b));
      replayB.push_back(b);
      packed.push_back(Replay(img.path, true, payload, &b));
      packedB.push_back(b);
      raw.push_back(RawRound(img.path, channels, audio, seconds, r.barriers));
      rawB.push_back(static_cast<double>(g_syncNs.load()) / 1e9);
      if (round == 0) {
        std::printf("%d channel(s), %s audio, %" PRIu64 " barriers a round\n", channels, audio ? "with" : "no", r.barriers);
        PrintBarrierRuns();
      }
    }
    const bench::Figures a = bench::PrintFigures("  recording", rec, "MB/s");
    const bench::Figures b = bench::PrintFigures("  its writes and barriers replayed", replay, "MB/s");
    const bench::Figures c = bench::PrintFigures("  the same, each barrier's bytes packed", packed, "MB/s");
    const bench::Figures d = bench::PrintFigures("  raw 256 KiB writes, same barriers", raw, "MB/s");
    bench::PrintRatio("  recording / replayed (the library's own work)", a, b);
    bench::PrintRatio("  replayed / packed (the places the bytes go)", b, c);
    bench::PrintRatio("  packed / raw (how the barriers are spread over the bytes)", c, d);
    bench::PrintRatio("  replayed / raw (the most a writer of this layout reaches)", b, d);
    bench::PrintFigures("  barrier seconds: recording", recB, "s");
    bench::PrintFigures("  barrier seconds: replayed", replayB, "s");
    bench::PrintFigures("  barrier seconds: packed", packedB, "s");
    bench::PrintFigures("  barrier seconds: raw", rawB, "s");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--recording-only") == 0) {
    RecordingOnly();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--replay") == 0) {
    tavrin::bench::PrintLoadAverage("start");
    WhereTheGapLies();
    tavrin::bench::PrintLoadAverage("end");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  tavrin::bench::PrintLoadAverage("start");
  CompareRecordingWithRaw();
  SlowCardChannels();
  benchmark::RunSpecifiedBenchmarks();
  tavrin::bench::PrintLoadAverage("end");
  benchmark::Shutdown();
  return 0;
}
