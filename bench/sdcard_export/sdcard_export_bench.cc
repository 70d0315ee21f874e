// sdcard_export_bench.cc: the reader over libsorv's exports, each figure with
// its reference measured in the same run.
//  - Export: Covert2AVI of one 64 MiB record into a writer that keeps
//    nothing (the reading and cutting alone), against `dd` reading the same
//    number of bytes of the image from the page cache, in alternating
//    rounds; median, min and max MB/s of both and the ratio of the medians.
//    Two records: frames of one byte value (no zeros at all), and real
//    H.264 pictures from x264 as cameras cut them (four slices, AUD, SEI).
//  - Listing: GetRecordList over 10,000 segments (it seeks to the previous
//    segment's end before each search), against one handle walking them with
//    SorvOperateSearchNext; segments/s of both and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// Segments of `frames` frames, the pictures in turn (Type 1 for key ones),
// 40 ms apart.
bool WritePictureSegments(int segments, int frames, const std::vector<std::vector<uint8_t>>& pictures,
                          const std::vector<bool>& key) {
  SorvTime_t pts = kStart;
  for (int s = 0; s < segments; ++s) {
    uint32_t h = 0;
    if (SorvWriteStart(&h, 0, 64, 0, nullptr, 0) != 0) return false;
    for (int f = 0; f < frames; ++f) {
      const size_t n = static_cast<size_t>(f) % pictures.size();
      SorvFrameHead_t head{};
      head.PTS = pts;
      head.Len = static_cast<uint32_t>(pictures[n].size());
      head.Attr = 1;
      head.Type = f == 0 || key[n] ? 1 : 2;
      pts += 40000;
      if (SorvWrite(h, &head, const_cast<uint8_t*>(pictures[n].data()), nullptr, 0, 0) != 0) return false;
    }
    if (SorvWriteStop(h) != 0) return false;
    pts += kSecUs;
  }
  return true;
}

// Segments of `frames` frames of `len` bytes (a key frame first), 40 ms apart.
bool WriteSegments(int segments, int frames, uint32_t len) {
  std::vector<uint8_t> data(len, 0x41);
  data[0] = data[1] = data[2] = 0;
  data[3] = 1;
  std::vector<std::vector<uint8_t>> pictures{data};
  return WritePictureSegments(segments, frames, pictures, {true});
}

// x264 pictures of a noisy 768x576 picture as cameras cut them (four
// slices, an AUD and SEI each), one record per picture: split at the AUDs.
bool CameraPictures(const std::string& dir, std::vector<std::vector<uint8_t>>* pictures, std::vector<bool>* key) {
  const std::string path = dir + "/camera.h264";
  const std::string make =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=768x576:rate=15 -t 4 "
      "-vf noise=alls=12:allf=t -c:v libx264 -threads 1 -g 30 -bf 0 -pix_fmt yuv420p -crf 20 "
      "-x264-params slices=4:aud=1:nal-hrd=vbr:vbv-maxrate=20000:vbv-bufsize=20000 -f h264 '" + path + "'";
  if (std::system(make.c_str()) != 0) return false;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const uint8_t kAud[5] = {0, 0, 0, 1, 9};
  std::vector<size_t> starts;
  for (auto at = all.begin(); (at = std::search(at, all.end(), kAud, kAud + 5)) != all.end(); ++at)
    starts.push_back(static_cast<size_t>(at - all.begin()));
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : all.size();
    pictures->emplace_back(all.begin() + static_cast<long>(starts[i]), all.begin() + static_cast<long>(end));
    // An IDR slice (type 5) anywhere in the picture makes it a key one.
    bool idr = false;
    for (size_t k = starts[i] + 5; k + 3 < end && !idr; ++k)
      idr = all[k] == 0 && all[k + 1] == 0 && all[k + 2] == 1 && (all[k + 3] & 0x1F) == 5;
    key->push_back(idr);
  }
  return !pictures->empty() && key->front();
}

struct Figures {
  double median, min, max;
};
Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

struct NullWriter : FileWriter {
  int Start(const std::string&, int, int, int, int, int) override { return 0; }
  int Stop(int64_t) override { return 0; }
  int WriteVideo(const uint8_t*, int, int) override { return 0; }
  int WriteAudio(const uint8_t*, int) override { return 0; }
  bool IsStarted() override { return true; }
};

// Exports the card's one record in rounds alternating with dd.
void ExportVsDd(benchmark::State& state, const SparseImage& image, const char* what) {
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
  const double mb = static_cast<double>(bytes) / 1e6;
  // A first pass of each brings the image into the page cache.
  SdRecordItem warm = records[0];
  reader.Covert2AVI(image.dir + "/out", &warm);
  if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
  std::vector<double> exportRates, ddRates;
  for (auto _ : state) {
    SdRecordItem record = records[0];
    const auto a = Clock::now();
    // The final file check fails with a writer that keeps nothing; the
    // reading is done by then.
    reader.Covert2AVI(image.dir + "/out", &record);
    const auto b = Clock::now();
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const auto c = Clock::now();
    exportRates.push_back(mb / Seconds(a, b));
    ddRates.push_back(mb / Seconds(b, c));
  }
  const Figures e = Summarise(exportRates), d = Summarise(ddRates);
  std::printf("%s, %zu rounds, MB/s median (min-max): export %.0f (%.0f-%.0f), dd %.0f (%.0f-%.0f), export/dd %.2f\n",
              what, exportRates.size(), e.median, e.min, e.max, d.median, d.min, d.max, e.median / d.median);
  state.counters["export MB/s"] = e.median;
  state.counters["dd MB/s"] = d.median;
  state.counters["export/dd"] = e.median / d.median;
}

void BM_ExportReadVsDd(benchmark::State& state) {
  SparseImage image(4 * kGiB);
  if (!FormatImage(image.path) || !WriteSegments(1, 640, 100000)) {
    state.SkipWithError("card not made");
    return;
  }
  ExportVsDd(state, image, "frames of one byte value");
  SorvShutdown(0);
}
BENCHMARK(BM_ExportReadVsDd)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_ExportCameraPicturesVsDd(benchmark::State& state) {
  SparseImage image(4 * kGiB);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<bool> key;
  if (!CameraPictures(image.dir, &pictures, &key)) {
    state.SkipWithError("ffmpeg made no pictures");
    return;
  }
  uint64_t perLoop = 0;
  for (const auto& p : pictures) perLoop += p.size();
  // About 64 MiB of pictures, the stream over and over.
  const int frames = static_cast<int>((64ull << 20) * pictures.size() / perLoop);
  if (!FormatImage(image.path) || !WritePictureSegments(1, frames, pictures, key)) {
    state.SkipWithError("card not made");
    return;
  }
  ExportVsDd(state, image, "camera H.264 pictures");
  SorvShutdown(0);
}
BENCHMARK(BM_ExportCameraPicturesVsDd)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_ListingVsForwardWalk(benchmark::State& state) {
  constexpr int kSegments = 10000;
  SparseImage image(8 * kGiB);
  if (!FormatImage(image.path) || !WriteSegments(kSegments, 2, 1000)) {
    state.SkipWithError("card not made");
    return;
  }
  double listSeconds = 0, walkSeconds = 0;
  size_t listed = 0, walked = 0;
  std::vector<double> listRounds, walkRounds;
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
    listRounds.push_back(Seconds(a, b));
    walkRounds.push_back(Seconds(b, c));
    listed = all.size();
    walked = n;
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["walked"] = static_cast<double>(walked);
  state.counters["list seg/s"] = static_cast<double>(listed) * it / listSeconds;
  state.counters["walk seg/s"] = static_cast<double>(walked) * it / walkSeconds;
  state.counters["list/walk"] = walkSeconds / listSeconds;
  const Figures l = Summarise(listRounds), w = Summarise(walkRounds);
  std::printf("%zu segments, %zu rounds, seconds median (min-max): listing %.3f (%.3f-%.3f), "
              "forward walk %.3f (%.3f-%.3f), walk/listing %.2f\n",
              listed, listRounds.size(), l.median, l.min, l.max, w.median, w.min, w.max, w.median / l.median);
  SorvShutdown(0);
}
BENCHMARK(BM_ListingVsForwardWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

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
