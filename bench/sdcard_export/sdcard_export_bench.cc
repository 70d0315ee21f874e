// sdcard_export_bench.cc: the reader over libsorv's exports, each figure with
// its reference measured in the same run.
//  - Export: Covert2AVI of one 64 MiB record into a writer that keeps
//    nothing (the reading and cutting alone), against `dd` reading the same
//    number of bytes of the image; MB/s of both and their ratio.
//  - Listing: GetRecordList over 10,000 segments (it seeks to the previous
//    segment's end before each search), against one handle walking them with
//    SorvOperateSearchNext; segments/s of both and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../sorv_support/sparse_image.h"
#include "base/logging.h"
#include "client/sdcard/read_sd_card.h"
#include "client/sdcard/sd_record_list.h"
#include "sdk/media/avi_file_writer.h"
#include "sorv.h"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kSecUs = 1000000;
constexpr SorvTime_t kStart = 1780000000ull * kSecUs;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Formats the image as drive 0 through SORV_DRIVES and leaves it mounted.
bool FormatImage(const std::string& path) {
  setenv("SORV_DRIVES", path.c_str(), 1);
  SorvAppointDevNO(0);
  SorvConfig_t config{};
  SorvInitialize(&config);
  return SorvFormat(SORV_FORMAT_QUICK, 512, 745, 0) == 0;
}

// Segments of `frames` frames of `len` bytes (a key frame first), 40 ms apart.
bool WriteSegments(int segments, int frames, uint32_t len) {
  std::vector<uint8_t> data(len, 0x41);
  data[0] = data[1] = data[2] = 0;
  data[3] = 1;
  SorvTime_t pts = kStart;
  for (int s = 0; s < segments; ++s) {
    uint32_t h = 0;
    if (SorvWriteStart(&h, 0, 64, 0, nullptr, 0) != 0) return false;
    for (int f = 0; f < frames; ++f) {
      SorvFrameHead_t head{};
      head.PTS = pts;
      head.Len = len;
      head.Attr = 1;
      head.Type = f == 0 ? 1 : 2;
      pts += 40000;
      if (SorvWrite(h, &head, data.data(), nullptr, 0, 0) != 0) return false;
    }
    if (SorvWriteStop(h) != 0) return false;
    pts += kSecUs;
  }
  return true;
}

struct NullWriter : FileWriter {
  int Start(const std::string&, int, int, int, int, int) override { return 0; }
  int Stop(int64_t) override { return 0; }
  int WriteVideo(const uint8_t*, int, int) override { return 0; }
  int WriteAudio(const uint8_t*, int) override { return 0; }
  bool IsStarted() override { return true; }
};

void BM_ExportReadVsDd(benchmark::State& state) {
  SparseImage image(4 * kGiB);
  if (!FormatImage(image.path) || !WriteSegments(1, 640, 100000)) {
    state.SkipWithError("card not made");
    return;
  }
  ReadSdCard reader;
  std::vector<SdRecordItem> records;
  std::atomic<bool> closing{false};
  ListSdRecords(reader, closing, &records);
  if (records.size() != 1) {
    state.SkipWithError("record not listed");
    return;
  }
  reader.SetWriterFactoryForTesting([] { return std::make_unique<NullWriter>(); });
  const uint64_t bytes = records[0].size;
  const std::string dd = "dd if='" + image.path + "' of=/dev/null bs=1M count=" +
                         std::to_string((bytes + (1u << 20) - 1) >> 20) + " status=none";
  double exportSeconds = 0, ddSeconds = 0;
  for (auto _ : state) {
    SdRecordItem record = records[0];
    const auto a = Clock::now();
    // The final file check fails with a writer that keeps nothing; the
    // reading is done by then.
    reader.Covert2AVI(image.dir + "/out", &record);
    const auto b = Clock::now();
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const auto c = Clock::now();
    exportSeconds += Seconds(a, b);
    ddSeconds += Seconds(b, c);
  }
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["export MB/s"] = mb / exportSeconds;
  state.counters["dd MB/s"] = mb / ddSeconds;
  state.counters["export/dd"] = ddSeconds / exportSeconds;
  SorvShutdown(0);
}
BENCHMARK(BM_ExportReadVsDd)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListingVsForwardWalk(benchmark::State& state) {
  constexpr int kSegments = 10000;
  SparseImage image(8 * kGiB);
  if (!FormatImage(image.path) || !WriteSegments(kSegments, 2, 1000)) {
    state.SkipWithError("card not made");
    return;
  }
  double listSeconds = 0, walkSeconds = 0;
  size_t listed = 0, walked = 0;
  for (auto _ : state) {
    ReadSdCard reader;
    std::vector<SdRecordItem> all;
    const auto a = Clock::now();
    int32_t handle = -1;
    reader.FindChannel();
    reader.OpenSDDev(&handle);
    SdRecordItem item;
    item.handle = handle;
    while (reader.GetRecordList(&item)) all.push_back(item);
    const auto b = Clock::now();
    SorvSearchCond_t cond{};
    cond.scChanMask = 1;
    cond.scTimeRange.end = 2147471999000000ull;
    cond.scDataAttr = 1;
    int h = -1;
    SorvSegmentInfo_t info{};
    size_t n = 0;
    if (SorvOperateOpen(&h, &cond, 0, 16) == 0) {
      while (SorvOperateSearchNext(h, &info) == 0) ++n;
      SorvOperateClose(h);
    }
    const auto c = Clock::now();
    listSeconds += Seconds(a, b);
    walkSeconds += Seconds(b, c);
    listed = all.size();
    walked = n;
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["walked"] = static_cast<double>(walked);
  state.counters["list seg/s"] = static_cast<double>(listed) * it / listSeconds;
  state.counters["walk seg/s"] = static_cast<double>(walked) * it / walkSeconds;
  state.counters["list/walk"] = walkSeconds / listSeconds;
  SorvShutdown(0);
}
BENCHMARK(BM_ListingVsForwardWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The reader logs a line per segment and frame failure: keep the figures readable.
  tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
  SorvDebugLevel(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
