// Encoding cost of H264Encoder in milliseconds per frame against the x264
// command line run with the same options (one thread, no lookahead or
// B-frames, CRF 25 under a VBV cap) on the same synthetic frames, written to
// a raw I420 file first. Both are CPU time, user and system. x264's figure
// per frame is (time for all frames - time for one frame) / (frames - 1),
// which takes its start-up out; reading the raw file still counts against
// it. The two alternate round by round, each first in every other round.
// Printed: speed = x264's time / ours (above 1.0: ours is faster), and the
// load average at the start and the end.
#include <benchmark/benchmark.h>

#include "bench/latency_figures.h"
#include "bench/load_average.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_encoder.h"

namespace {

using namespace tavrin::webrtc;
namespace t = tavrin::webrtc::testing;

constexpr int kFrames = 150;
constexpr int kFps = 15;

class CountingCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    bytes += image._length;
    return 0;
  }
  size_t bytes = 0;
};

uint32_t MaxKbit(int width) { return width >= 1280 ? 2000 : width >= 640 ? 1000 : 500; }

VideoCodec Settings(int width, int height) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxBitrate = MaxKbit(width);
  codec.startBitrate = codec.maxBitrate / 2;
  codec.maxFramerate = kFps;
  return codec;
}

double OurEncode(const std::vector<I420VideoFrame>& frames, size_t* bytes) {
  H264Encoder encoder;
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  const VideoCodec codec = Settings(frames[0].width(), frames[0].height());
  encoder.InitEncode(&codec, 1, 1200);
  const double start = t::ProcessCpuSeconds();
  for (const auto& frame : frames) encoder.Encode(frame, nullptr, nullptr);
  const double used = t::ProcessCpuSeconds() - start;
  encoder.Release();
  *bytes = callback.bytes;
  return used;
}

double X264Encode(const std::string& yuv, int width, int height, int frames) {
  const uint32_t maxKbit = MaxKbit(width);
  double cpu = 0;
  std::string error;
  const int status = t::RunProgram(
      {"x264", "--quiet", "--threads", "1", "--sliced-threads", "--sync-lookahead", "0", "--keyint",
       std::to_string(5 * kFps), "--bframes", "0", "--no-8x8dct", "--cqm", "flat", "--subme", "5",
       "--crf", "25", "--crf-max", "51", "--qpmin", "20", "--vbv-maxrate", std::to_string(maxKbit),
       "--vbv-bufsize", std::to_string(maxKbit / 2), "--no-mbtree", "--rc-lookahead", "0",
       "--input-csp", "i420", "--input-res", std::to_string(width) + "x" + std::to_string(height),
       "--fps", "25", "--frames", std::to_string(frames), "-o", "/dev/null", yuv},
      &cpu, &error);
  if (status != 0) {
    std::fprintf(stderr, "x264 failed: %s\n", error.c_str());
    std::exit(1);
  }
  return cpu;
}

void BM_EncodeFrame(benchmark::State& state, std::vector<I420VideoFrame> frames) {
  H264Encoder encoder;
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  const VideoCodec codec = Settings(frames[0].width(), frames[0].height());
  encoder.InitEncode(&codec, 1, 1200);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.Encode(frames[i++ % frames.size()], nullptr, nullptr));
  }
}

}  // namespace

int main(int argc, char** argv) {
  tavrin::bench::PrintLoadAverage("start");
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("h264_encode_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    std::vector<I420VideoFrame> frames;
    const std::string yuv = dir + "/frames.yuv";
    {
      std::ofstream out(yuv, std::ios::binary);
      for (int i = 0; i < kFrames; ++i) {
        frames.push_back(t::MakeTestFrame(w, h, i));
        const I420VideoFrame& f = frames.back();
        for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
          out.write(reinterpret_cast<const char*>(f.buffer(p)), static_cast<std::streamsize>(f.allocated_size(p)));
        }
      }
    }
    std::vector<double> ours, theirs;  // ms per frame, per round
    size_t bytes = 0;
    for (int run = 0; run < 6; ++run) {
      const auto oursOnce = [&] { ours.push_back(1000 * OurEncode(frames, &bytes) / kFrames); };
      const auto x264Once = [&] {
        const double all = X264Encode(yuv, w, h, kFrames), one = X264Encode(yuv, w, h, 1);
        theirs.push_back(1000 * (all - one) / (kFrames - 1));
      };
      tavrin::bench::InAlternateOrder(run, oursOnce, x264Once);
    }
    std::printf("%dx%d, our stream %zu kB\n", w, h, bytes / 1024);
    const auto a = tavrin::bench::PrintFigures("  ours", ours, "ms/frame");
    const auto b = tavrin::bench::PrintFigures("  x264 program", theirs, "ms/frame");
    std::printf("  speed, x264 time / ours: %.3f (ratio of medians)\n", a.median > 0 ? b.median / a.median : 0);
    benchmark::RegisterBenchmark(("EncodeFrame/" + std::to_string(w) + "x" + std::to_string(h)).c_str(),
                                 BM_EncodeFrame, frames);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(dir);
  tavrin::bench::PrintLoadAverage("end");
  return 0;
}
