// Decoding speed of H264Decoder against libavcodec's own decode loop, in the
// same process and alternating rounds, one thread each, on streams ffmpeg's
// libx264 writes into a temporary folder at the start of the run (testsrc2
// pattern, no B-frames, as cameras send). Both are timed as the CPU time,
// user and system (what `ffmpeg -benchmark` reports as utime and stime), of
// feeding every access unit: ours through Decode to a callback that
// counts the pictures; the reference through avcodec_send_packet and
// avcodec_receive_frame with the decoder's settings (one thread, the fast
// flag) from padded packets made before the clock starts, so no program
// start-up or file reading counts. Prints median, min, max per frame, the
// speed as reference time / ours (aim 0.97 or more at 1080p) and the load
// average at the start and the end.
#include <benchmark/benchmark.h>

#include "bench/latency_figures.h"
#include "bench/load_average.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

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
  const double start = t::ProcessCpuSeconds();
  for (const auto& unit : units) {
    EncodedImage image(const_cast<uint8_t*>(unit.data()), unit.size(), unit.size());
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  const double used = t::ProcessCpuSeconds() - start;
  *frames = callback.frames;
  return used;
}

// The same access units through libavcodec alone, with H264Decoder's
// settings: the pictures are received and dropped.
double LibavcodecDecode(const std::vector<std::vector<uint8_t>>& units, int width, int height, int* frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->flags2 |= AV_CODEC_FLAG2_FAST;
  context->width = width;
  context->height = height;
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) std::exit(1);
  std::vector<std::vector<uint8_t>> padded;
  for (const auto& unit : units) {
    padded.emplace_back(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(unit.begin(), unit.end(), padded.back().begin());
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  *frames = 0;
  const double start = t::ProcessCpuSeconds();
  for (size_t i = 0; i < units.size(); ++i) {
    packet->data = padded[i].data();
    packet->size = static_cast<int>(units[i].size());
    if (avcodec_send_packet(context, packet) < 0) continue;
    while (avcodec_receive_frame(context, picture) == 0) {
      ++*frames;
      av_frame_unref(picture);
    }
  }
  const double used = t::ProcessCpuSeconds() - start;
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return used;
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
  tavrin::bench::PrintLoadAverage("start");
  const Clip clips[] = {{"1080p", 1920, 1080, 100}, {"720p", 1280, 720, 200}};
  std::vector<std::pair<const Clip*, std::vector<std::vector<uint8_t>>>> streams;
  for (const Clip& clip : clips) {
    const std::string path = MakeStream(dir, clip);
    auto units = t::SplitAccessUnits(t::ReadBinaryFile(path));
    std::vector<double> ours, theirs;  // ms per frame, per round
    int frames = 0, referenceFrames = 0;
    // Alternating rounds, each side first in every other round, so neither
    // always runs on the caches the other left.
    for (int run = 0; run < 15; ++run) {
      const auto oursOnce = [&] {
        ours.push_back(1000 * OurDecode(units, clip.width, clip.height, &frames) / clip.frames);
      };
      const auto referenceOnce = [&] {
        theirs.push_back(1000 * LibavcodecDecode(units, clip.width, clip.height, &referenceFrames) / clip.frames);
      };
      tavrin::bench::InAlternateOrder(run, oursOnce, referenceOnce);
    }
    if (frames != clip.frames || referenceFrames != clip.frames)
      std::fprintf(stderr, "%s: decoded %d (reference %d) of %d frames\n", clip.name, frames, referenceFrames,
                   clip.frames);
    std::printf("%s, %d frames\n", clip.name, frames);
    const auto a = tavrin::bench::PrintFigures("  ours", ours, "ms/frame");
    const auto b = tavrin::bench::PrintFigures("  libavcodec decode loop", theirs, "ms/frame");
    std::printf("  speed, reference time / ours: %.3f (ratio of medians)\n", a.median > 0 ? b.median / a.median : 0);
    streams.emplace_back(&clip, std::move(units));
  }
  for (auto& [clip, units] : streams) {
    benchmark::RegisterBenchmark((std::string("DecodeFrame/") + clip->name).c_str(), BM_DecodeFrame,
                                 clip, units);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(dir);
  tavrin::bench::PrintLoadAverage("end");
  return 0;
}
