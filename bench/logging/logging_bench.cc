// Lines per second through the log (file sink, the program's options) with 1
// and 8 threads, against one raw write(2) of a line of the same length to a
// file, in interleaved repetitions; prints median, minimum and maximum of each
// and the ratio of medians log / raw for each thread count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/logging.h"
#include "bench/gbench_rounds.h"

namespace {

std::string gDir;
int gRawFd = -1;
// What a typical statement of the SDK writes after the time prefix.
const std::string kRawLine =
    "20260314-07:08:09.123|Conductor|OnMessage id:1013 len:128 from server\n";

void BM_LogLine(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    TAVRIN_LOG(LS_INFO) << "Conductor|" << "OnMessage id:" << 1013 << " len:" << (i++ & 127)
                        << " from server";
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_RawWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (::write(gRawFd, kRawLine.data(), kRawLine.size()) < 0) state.SkipWithError("write");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWrite)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tavrin::bench::InitializeInterleaved(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin_logbench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  gDir = pattern;
  // The program's options, with nothing copied to standard error.
  tavrin::LogMessage::ConfigureLogging("info file tstamp none debug", gDir + "/velmora_t.txt");
  gRawFd = ::open((gDir + "/raw.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (gRawFd < 0) return 1;

  tavrin::bench::RoundsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("BM_LogLine", "BM_RawWrite", "ns/line");
  benchmark::Shutdown();

  tavrin::LogMessage::RemoveAllLogSinks();
  ::close(gRawFd);
  std::filesystem::remove_all(gDir);
  return 0;
}
