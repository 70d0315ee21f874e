// Decoding speed of H264Decoder against the ffmpeg command line, one thread
// each, on streams ffmpeg's libx264 writes into a temporary folder at the
// start of the run (testsrc2 pattern, no B-frames, as cameras send). Our
// time is the user CPU time of feeding every access unit to Decode; ffmpeg's
// is the utime it reports with -benchmark (it also reads and parses the file). ratio = ffmpeg / ours: 1.0 means
// as fast, the goal is 0.95 or better. Best of three runs each.
#include <benchmark/benchmark.h>

#include "bench/latency_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_decoder.h"

namespace {

using namespace tavrin::webrtc;
namespace t = tavrin::webrtc::testing;

class CountingCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame&) override {
    ++frames;
    return 0;
  }
  int frames = 0;
};

struct Clip {
  const char* name;
  int width, height, frames;
};

std::string MakeStream(const std::string& dir, const Clip& clip) {
  const std::string path = dir + "/" + clip.name + ".h264";
  const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
  std::string error;
  const int status = t::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
       "-frames:v", std::to_string(clip.frames), "-c:v", "libx264", "-preset", "veryfast", "-bf", "0",
       "-g", "50", "-b:v", clip.height >= 1080 ? "6M" : "3M", "-x264-params", "log=-1", "-f", "h264",
       path},
      nullptr, &error);
  if (status != 0) {
    std::fprintf(stderr, "ffmpeg could not write %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  return path;
}

double OurDecode(const std::vector<std::vector<uint8_t>>& units, int width, int height, int* frames) {
  H264Decoder decoder;
  CountingCallback callback;
  decoder.RegisterDecodeCompleteCallback(&callback);
  VideoCodec codec;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  decoder.InitDecode(&codec, 1);
  const double start = t::ProcessUserSeconds();
  for (const auto& unit : units) {
    EncodedImage image(const_cast<uint8_t*>(unit.data()), unit.size(), unit.size());
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  const double used = t::ProcessUserSeconds() - start;
  *frames = callback.frames;
  return used;
}

// ffmpeg's own "bench: utime=...s" figure.
double FfmpegDecode(const std::string& path) {
  std::string error;
  const int status = t::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-threads", "1",
                                    "-benchmark", "-i", path, "-f", "null", "-"},
                                   nullptr, &error);
  const size_t at = error.find("utime=");
  if (status != 0 || at == std::string::npos) {
    std::fprintf(stderr, "ffmpeg -benchmark failed: %s\n", error.c_str());
    std::exit(1);
  }
  return std::atof(error.c_str() + at + 6);
}

void BM_DecodeFrame(benchmark::State& state, const Clip* clip,
                    std::vector<std::vector<uint8_t>> units) {
  H264Decoder decoder;
  CountingCallback callback;
  decoder.RegisterDecodeCompleteCallback(&callback);
  VideoCodec codec;
  codec.width = static_cast<uint16_t>(clip->width);
  codec.height = static_cast<uint16_t>(clip->height);
  decoder.InitDecode(&codec, 1);
  size_t i = 0;
  for (auto _ : state) {
    if (i == units.size()) {
      i = 0;
      decoder.Reset();
    }
    EncodedImage image(units[i].data(), units[i].size(), units[i].size());
    benchmark::DoNotOptimize(decoder.Decode(image, false, nullptr, nullptr, 0));
    ++i;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("h264_decode_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Clip clips[] = {{"1080p", 1920, 1080, 100}, {"720p", 1280, 720, 200}};
  std::vector<std::pair<const Clip*, std::vector<std::vector<uint8_t>>>> streams;
  for (const Clip& clip : clips) {
    const std::string path = MakeStream(dir, clip);
    auto units = t::SplitAccessUnits(t::ReadBinaryFile(path));
    std::vector<double> ours, theirs;  // ms per frame, per round
    int frames = 0;
    for (int run = 0; run < 5; ++run) {
      ours.push_back(1000 * OurDecode(units, clip.width, clip.height, &frames) / clip.frames);
      theirs.push_back(1000 * FfmpegDecode(path) / clip.frames);
    }
    if (frames != clip.frames) std::fprintf(stderr, "%s: decoded %d of %d frames\n", clip.name, frames, clip.frames);
    std::printf("%s, %d frames\n", clip.name, frames);
    const auto a = tavrin::bench::PrintFigures("  ours", ours, "ms/frame");
    const auto b = tavrin::bench::PrintFigures("  ffmpeg -benchmark", theirs, "ms/frame");
    tavrin::bench::PrintRatio("  ours / ffmpeg", a, b);
    streams.emplace_back(&clip, std::move(units));
  }
  for (auto& [clip, units] : streams) {
    benchmark::RegisterBenchmark((std::string("DecodeFrame/") + clip->name).c_str(), BM_DecodeFrame,
                                 clip, units);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(dir);
  return 0;
}
