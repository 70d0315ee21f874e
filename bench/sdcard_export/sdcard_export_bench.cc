// sdcard_export_bench.cc: the reader over libsorv's exports, each figure with
// its reference measured in the same process and the same rounds.
//  - Export: Covert2AVI of one 64 MiB record into a writer that keeps
//    nothing (the reading and cutting alone), against a loop of 1 MiB
//    preads over the same bytes of the image (every extent the card holds
//    data in: the record's clusters and the few metadata sectors), both from
//    the page cache, in alternating rounds; median, min and max MB/s of both
//    and the ratio of the medians. Two records: frames of one byte value
//    (no zeros at all), and real H.264 pictures from x264 as cameras cut
//    them (four slices, AUD, SEI).
//    Five more rounds read both from the disk, the image's pages dropped
//    from the page cache before each side (what a card reader gives), and
//    read the record alone with the export's read-ahead against a cluster
//    at a time without it.
//    Each round also reads the same bytes in 1 MiB preads and reads each
//    block once more after its pread (the most any reader that copies the
//    card and then looks at every byte can reach), and reads the record
//    through a read handle as the export
//    opens one, without cutting it ("card reads alone"), which splits the
//    export's time between reading the card and cutting the frames, and
//    exports it into a real AVI file, which adds the output's writing.
//  - Listing: GetRecordList over 10,000 segments (it seeks to the previous
//    segment's end before each search), against one handle walking them with
//    SorvOperateSearchNext; seconds of both and their ratio.
// The load average is printed at the start and the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../sorv_support/sparse_image.h"
#include "bench/latency_figures.h"
#include "bench/load_average.h"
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

struct NullWriter : FileWriter {
  int Start(const std::string&, int, int, int, int, int) override { return 0; }
  int Stop(int64_t) override { return 0; }
  int WriteVideo(const uint8_t*, int, int) override { return 0; }
  int WriteAudio(const uint8_t*, int) override { return 0; }
  bool IsStarted() override { return true; }
};

// Reads n bytes once, 64 at a time, as fast as the core loads them.
void LookAtEveryByte(const uint8_t* p, size_t n) {
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  const auto* w = reinterpret_cast<const __m128i*>(p);
  for (size_t i = 0; i + 4 <= n / 16; i += 4) {
    a0 = _mm_or_si128(a0, _mm_loadu_si128(w + i));
    a1 = _mm_or_si128(a1, _mm_loadu_si128(w + i + 1));
    a2 = _mm_or_si128(a2, _mm_loadu_si128(w + i + 2));
    a3 = _mm_or_si128(a3, _mm_loadu_si128(w + i + 3));
  }
  __m128i all = _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3));
  benchmark::DoNotOptimize(all);
}

// Reads every data extent of the image (what the card holds) in 1 MiB
// preads, each block read once more after its pread with `look`; the bytes
// read, 0 on failure.
uint64_t PreadExtents(const std::string& path, std::vector<uint8_t>& block, bool look = false) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  uint64_t total = 0;
  off_t at = 0;
  for (;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t pos = data; pos < hole;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(block.size())));
      const ssize_t got = pread(fd, block.data(), want, pos);
      if (got <= 0) {
        close(fd);
        return 0;
      }
      if (look) LookAtEveryByte(block.data(), static_cast<size_t>(got));
      pos += got;
      total += static_cast<uint64_t>(got);
    }
    at = hole;
  }
  close(fd);
  return total;
}

// The data length the export opens its read handle with (it reads ahead),
// and one that holds a single cluster (no read-ahead).
constexpr uint32_t kExportDataLen = 4u << 20;
constexpr uint32_t kClusterDataLen = 512u << 10;

// The record's frames through a read handle as the export opens one, each
// frame's bytes viewed where the handle read them: the card reading of an
// export without its cutting, which tells the two costs apart.
uint64_t SorvReadAlone(const SdRecordItem& record, uint32_t dataLen = kExportDataLen) {
  SorvSearchCond_t cond{};
  cond.scChanMask = 1;
  cond.scTimeRange.end = 2147471999000000ull;
  cond.scDataAttr = 1;
  int h = -1;
  if (SorvOperateOpen(&h, &cond, dataLen, 256) != 0) return 0;
  SorvOperateSeekByTime(h, record.start - 1);
  uint64_t total = 0, sum = 0;
  SorvFrameHead_t head{};
  while (total < record.size && SorvOperateReadHeadNext(h, 0, &head) == 0) {
    const uint8_t* view = nullptr;
    if (SorvOperateReadDataView(h, &view, head.Len, 0) != 0) break;
    sum += view[head.Len - 1];
    total += head.Len;
  }
  SorvOperateClose(h);
  benchmark::DoNotOptimize(sum);
  return total;
}

constexpr int kColdRounds = 5;

// Drops the image's pages from the page cache (its bytes are on the disk:
// the card was written through barriers).
bool DropCachedPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  return ok;
}

// Exports the card's one record in rounds alternating with the pread loop.
void ExportVsPread(benchmark::State& state, const SparseImage& image, const char* what) {
  ReadSdCard reader;
  std::vector<SdRecordItem> records;
  std::atomic<bool> closing{false};
  ListSdRecords(reader, closing, &records);
  if (records.size() != 1) {
    state.SkipWithError("record not listed");
    return;
  }
  reader.SetWriterFactoryForTesting([] { return std::make_unique<NullWriter>(); });
  std::vector<uint8_t> block(1u << 20);
  // A first pass of each brings the image into the page cache.
  SdRecordItem warm = records[0];
  reader.Covert2AVI(image.dir + "/out", &warm);
  const uint64_t readBytes = PreadExtents(image.path, block);
  if (readBytes == 0) {
    state.SkipWithError("pread failed");
    return;
  }
  // The same export into a real AVI file (in the image's folder), which
  // adds the writing of the output.
  ReadSdCard fileReader;
  std::vector<double> exportRates, preadRates, aloneRates, fileRates, lookRates;
  for (auto _ : state) {
    // As a first export of the record: no file of its name yet (replacing
    // one makes the file system write the new one out at the rename).
    std::error_code gone;
    std::filesystem::remove_all(image.dir + "/avi", gone);
    SdRecordItem toFile = records[0];
    const auto f0 = Clock::now();
    const bool written = fileReader.Covert2AVI(image.dir + "/avi", &toFile);
    const auto f1 = Clock::now();
    if (written) fileRates.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(f0, f1));
    const auto x = Clock::now();
    SorvReadAlone(records[0]);
    const auto y = Clock::now();
    aloneRates.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(x, y));
    SdRecordItem record = records[0];
    const auto a = Clock::now();
    // The final file check fails with a writer that keeps nothing; the
    // reading is done by then.
    reader.Covert2AVI(image.dir + "/out", &record);
    const auto b = Clock::now();
    PreadExtents(image.path, block);
    const auto c = Clock::now();
    PreadExtents(image.path, block, true);
    lookRates.push_back(static_cast<double>(readBytes) / 1e6 / Seconds(c, Clock::now()));
    exportRates.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(a, b));
    preadRates.push_back(static_cast<double>(readBytes) / 1e6 / Seconds(b, c));
  }
  std::printf("%s: export of %.1f MB against 1 MiB preads of the image's %.1f MB of data\n", what,
              static_cast<double>(records[0].size) / 1e6, static_cast<double>(readBytes) / 1e6);
  const bench::Figures e = bench::PrintFigures("  export", exportRates, "MB/s");
  const bench::Figures p = bench::PrintFigures("  1 MiB preads", preadRates, "MB/s");
  const double ratio = bench::PrintRatio("  export / preads", e, p);
  const bench::Figures look = bench::PrintFigures("  1 MiB preads, each block then read once", lookRates, "MB/s");
  bench::PrintRatio("  preads and a read of every byte / preads", look, p);
  const bench::Figures alone = bench::PrintFigures("  card reads alone", aloneRates, "MB/s");
  bench::PrintRatio("  card reads alone / preads", alone, p);
  if (!fileRates.empty()) {
    const bench::Figures file = bench::PrintFigures("  export to an AVI file", fileRates, "MB/s");
    bench::PrintRatio("  export to an AVI file / preads", file, p);
  } else {
    std::printf("  export to an AVI file: none written (frames without a picture's parameter sets)\n");
  }
  // Then from the disk: the image's pages are dropped from the page cache
  // before each side, so both read what a card reader would, the export
  // with its read-ahead and the reference in its 1 MiB preads.
  std::vector<double> coldExport, coldPread, coldRuns, coldClusters;
  for (int round = 0; round < kColdRounds; ++round) {
    if (!DropCachedPages(image.path)) break;
    const auto r0 = Clock::now();
    SorvReadAlone(records[0], kExportDataLen);
    const auto r1 = Clock::now();
    if (!DropCachedPages(image.path)) break;
    const auto r2 = Clock::now();
    SorvReadAlone(records[0], kClusterDataLen);
    const auto r3 = Clock::now();
    coldRuns.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(r0, r1));
    coldClusters.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(r2, r3));
    if (!DropCachedPages(image.path)) break;
    SdRecordItem record = records[0];
    const auto a = Clock::now();
    reader.Covert2AVI(image.dir + "/out", &record);
    const auto b = Clock::now();
    if (!DropCachedPages(image.path)) break;
    const auto c = Clock::now();
    PreadExtents(image.path, block);
    const auto d = Clock::now();
    coldExport.push_back(static_cast<double>(records[0].size) / 1e6 / Seconds(a, b));
    coldPread.push_back(static_cast<double>(readBytes) / 1e6 / Seconds(c, d));
  }
  if (!coldExport.empty()) {
    const bench::Figures ce = bench::PrintFigures("  export from the disk", coldExport, "MB/s");
    const bench::Figures cp = bench::PrintFigures("  1 MiB preads from the disk", coldPread, "MB/s");
    bench::PrintRatio("  export / preads from the disk", ce, cp);
    const bench::Figures runs = bench::PrintFigures("  card reads with read-ahead from the disk", coldRuns, "MB/s");
    const bench::Figures one = bench::PrintFigures("  card reads a cluster at a time from the disk", coldClusters, "MB/s");
    bench::PrintRatio("  read-ahead / a cluster at a time from the disk", runs, one);
  }
  state.counters["export MB/s"] = e.median;
  state.counters["pread MB/s"] = p.median;
  state.counters["export/pread"] = ratio;
}

void BM_ExportReadVsPread(benchmark::State& state) {
  SparseImage image(4 * kGiB);
  if (!FormatImage(image.path) || !WriteSegments(1, 640, 100000)) {
    state.SkipWithError("card not made");
    return;
  }
  ExportVsPread(state, image, "frames of one byte value");
  SorvShutdown(0);
}
BENCHMARK(BM_ExportReadVsPread)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ExportCameraPicturesVsPread(benchmark::State& state) {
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
  ExportVsPread(state, image, "camera H.264 pictures");
  SorvShutdown(0);
}
BENCHMARK(BM_ExportCameraPicturesVsPread)->Unit(benchmark::kMillisecond)->Iterations(15);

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
  std::printf("%zu segments listed, %zu walked\n", listed, walked);
  const bench::Figures l = bench::PrintFigures("  listing", listRounds, "s");
  const bench::Figures w = bench::PrintFigures("  forward walk", walkRounds, "s");
  bench::PrintRatio("  forward walk / listing", w, l);
  SorvShutdown(0);
}
BENCHMARK(BM_ListingVsForwardWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The reader logs a line per segment and frame failure: keep the figures readable.
  tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
  SorvDebugLevel(0);
  benchmark::Initialize(&argc, argv);
  tavrin::bench::PrintLoadAverage("start");
  benchmark::RunSpecifiedBenchmarks();
  tavrin::bench::PrintLoadAverage("end");
  benchmark::Shutdown();
  return 0;
}
