// sorv_format_bench.cc: measures Sorv's format and mount of sparse images
// (1, 32, 128 GiB) against writing the same bytes with raw pwrite, sector
// reads and writes through the device layer against pread/pwrite on the
// same file, and the cost of the ordering barrier, in interleaved
// repetitions; prints median, minimum and maximum and each ratio of medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/gbench_rounds.h"
#include "dev_backend.h"
#include "device.h"
#include "sorv.h"
#include "sorv_mutex.h"

#include "../sorv_support/sparse_image.h"

namespace {

using namespace tavrin;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kCluster = 745 * 512;

void UseImageAsDrive0(const std::string& path) {
  SorvDevSetOpener([path](int drive) -> std::unique_ptr<DevBackend> {
    return drive == 0 ? FileBackend::Open(path) : nullptr;
  });
  SorvAppointDevNO(0);
}

// Card sizes formatted, in GiB.
constexpr int64_t kFormatGiB[] = {1, 32, 128};
// Barriers one format issues, by card size in GiB: the reference issues as many.
std::map<int64_t, uint64_t> g_formatSyncs;

class SyncCounter : public DevBackend {
 public:
  SyncCounter(std::unique_ptr<DevBackend> inner, uint64_t* syncs) : inner_(std::move(inner)), syncs_(syncs) {}
  bool ReadAt(uint64_t off, void* buf, size_t len) override { return inner_->ReadAt(off, buf, len); }
  bool WriteAt(uint64_t off, const void* buf, size_t len) override { return inner_->WriteAt(off, buf, len); }
  uint64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    ++*syncs_;
    return inner_->Sync();
  }

 private:
  std::unique_ptr<DevBackend> inner_;
  uint64_t* syncs_;
};

// Drive 0 is `img`, its barriers counted in *syncs.
void UseCountedImageAsDrive0(const SparseImage& img, uint64_t* syncs) {
  SorvDevSetOpener([&img, syncs](int drive) -> std::unique_ptr<DevBackend> {
    auto f = drive == 0 ? FileBackend::Open(img.path) : nullptr;
    return f ? std::make_unique<SyncCounter>(std::move(f), syncs) : nullptr;
  });
  SorvAppointDevNO(0);
  SorvDebugLevel(0);
}

void BM_FormatAndMount(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) * kGiB;
  SparseImage img(size);
  uint64_t syncs = 0;
  UseCountedImageAsDrive0(img, &syncs);
  SorvConfig_t cfg{};
  uint64_t formats = 0;
  for (auto _ : state) {
    SorvInitialize(&cfg);
    if (SorvFormat(SORV_FORMAT_QUICK, 512, 745, 0) != 0) state.SkipWithError("format failed");
    if (SorvInitialize(&cfg) != 0) state.SkipWithError("mount failed");
    ++formats;
  }
  state.counters["barriers"] = static_cast<double>(formats ? (syncs + formats - 1) / formats : 1);
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
}

// Barriers of one format of a card of `gib` GiB, counted before any timing so
// the reference issues as many whatever order the repetitions run in.
uint64_t FormatBarriers(int64_t gib) {
  SparseImage img(static_cast<uint64_t>(gib) * kGiB);
  uint64_t syncs = 0;
  UseCountedImageAsDrive0(img, &syncs);
  SorvConfig_t cfg{};
  SorvInitialize(&cfg);
  if (SorvFormat(SORV_FORMAT_QUICK, 512, 745, 0) != 0) abort();
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return std::max<uint64_t>(syncs, 1);
}

// What a quick format writes, done with plain pwrite in 8 KiB blocks and
// as many fdatasync calls as the format issued (after the table copies and
// at the end): the reference for BM_FormatAndMount.
void BM_RawWriteSameBytes(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) * kGiB;
  SparseImage img(size);
  const uint64_t count = size / kCluster - 1;
  const uint64_t n = (count * 8 + kCluster - 1) / kCluster;
  int fd = open(img.path.c_str(), O_RDWR);
  std::vector<uint8_t> block(8192, 0);
  const auto known = g_formatSyncs.find(state.range(0));
  const uint64_t syncs = known != g_formatSyncs.end() ? std::max<uint64_t>(known->second, 1) : 1;
  for (auto _ : state) {
    uint64_t issued = 0;
    for (uint64_t k = 0; k < 4; ++k) {
      const uint64_t base = (1 + k * n) * kCluster;
      for (uint64_t off = 0; off < n * kCluster; off += block.size()) {
        const size_t len = std::min<uint64_t>(block.size(), n * kCluster - off);
        if (pwrite(fd, block.data(), len, static_cast<off_t>(base + off)) != static_cast<ssize_t>(len)) abort();
      }
      if (issued + 1 < syncs) {
        fdatasync(fd);
        ++issued;
      }
    }
    if (pwrite(fd, block.data(), 512, 0) != 512 || pwrite(fd, block.data(), 512, (4 * n + 3) * kCluster - 512) != 512)
      abort();
    for (; issued < syncs; ++issued) fdatasync(fd);
  }
  close(fd);
}

BENCHMARK(BM_FormatAndMount)->Arg(1)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteSameBytes)->Arg(1)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sector I/O on a 256 MiB image: random positions, the same sequence for both.
constexpr uint64_t kIoImage = 256ull << 20;

struct IoFixture {
  SparseImage img{kIoImage};
  std::vector<uint64_t> offsets;
  IoFixture() {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 4096; ++i) offsets.push_back(rng() % (kIoImage / 65536) * 65536);
  }
};

void DevIo(benchmark::State& state, bool write) {
  IoFixture fx;
  const size_t len = static_cast<size_t>(state.range(0));
  UseImageAsDrive0(fx.img.path);
  const int h = SorvDevOpen(0);
  SorvMutex_t m;
  SorvMutexInit(&m, "dev0");
  std::vector<uint8_t> buf(len, 0x5A);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t off = fx.offsets[i++ % fx.offsets.size()];
    const int64_t r = write ? SorvDevWrite(&m, h, off, buf.data(), len) : SorvDevRead(&m, h, off, buf.data(), len);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  SorvDevClose(h);
  SorvDevSetOpener(nullptr);
}

void RawIo(benchmark::State& state, bool write) {
  IoFixture fx;
  const size_t len = static_cast<size_t>(state.range(0));
  int fd = open(fx.img.path.c_str(), O_RDWR);
  std::vector<uint8_t> buf(len, 0x5A);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t off = fx.offsets[i++ % fx.offsets.size()];
    const ssize_t r = write ? pwrite(fd, buf.data(), len, static_cast<off_t>(off))
                            : pread(fd, buf.data(), len, static_cast<off_t>(off));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  close(fd);
}

void BM_DevRead(benchmark::State& s) { DevIo(s, false); }
void BM_PreadRef(benchmark::State& s) { RawIo(s, false); }
void BM_DevWrite(benchmark::State& s) { DevIo(s, true); }
void BM_PwriteRef(benchmark::State& s) { RawIo(s, true); }
BENCHMARK(BM_DevRead)->Arg(512)->Arg(65536);
BENCHMARK(BM_PreadRef)->Arg(512)->Arg(65536);
BENCHMARK(BM_DevWrite)->Arg(512)->Arg(65536);
BENCHMARK(BM_PwriteRef)->Arg(512)->Arg(65536);

// A sector write followed by the barrier, against the write alone.
void SectorWrite(benchmark::State& state, bool barrier) {
  IoFixture fx;
  UseImageAsDrive0(fx.img.path);
  const int h = SorvDevOpen(0);
  SorvMutex_t m;
  SorvMutexInit(&m, "dev0");
  uint8_t sector[512] = {1};
  size_t i = 0;
  for (auto _ : state) {
    SorvDevWrite(&m, h, fx.offsets[i++ % fx.offsets.size()], sector, sizeof sector);
    if (barrier) SorvDevSync(h);
  }
  SorvDevClose(h);
  SorvDevSetOpener(nullptr);
}
void BM_WriteWithBarrier(benchmark::State& s) { SectorWrite(s, true); }
void BM_WriteNoBarrier(benchmark::State& s) { SectorWrite(s, false); }
BENCHMARK(BM_WriteWithBarrier)->UseRealTime();
BENCHMARK(BM_WriteNoBarrier)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tavrin::bench::InitializeInterleaved(&argc, argv);
  for (int64_t gib : kFormatGiB) g_formatSyncs[gib] = FormatBarriers(gib);
  tavrin::bench::RoundsReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.PrintRatios("BM_FormatAndMount", "BM_RawWriteSameBytes", "ms");
  rep.PrintRatios("BM_DevRead", "BM_PreadRef", "ns");
  rep.PrintRatios("BM_DevWrite", "BM_PwriteRef", "ns");
  rep.PrintRatios("BM_WriteWithBarrier", "BM_WriteNoBarrier", "ns");
  benchmark::Shutdown();
  return 0;
}
