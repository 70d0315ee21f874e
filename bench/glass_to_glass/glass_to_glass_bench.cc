// Glass to glass on loopback: the time from a test-pattern frame entering the
// sender's external capture device (then the x264 encoder) to the same frame
// reaching the receiver's render sink, read from the burned-in counter, over
// UDP on 127.0.0.1 between two engines; median, 95th percentile, minimum and
// maximum at 640x480 and 1280x720 against the reference of encoding and
// decoding the same frame back to back in-process (no packets, no engine),
// with the encode time the loop itself saw beside it. Then the CPU time per
// received 720p frame (RTP in, depacketize, assemble, decode, convert to
// ARGB) against decoding the same pictures alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/latency_figures.h"
#include "engine/capture_test_pattern.h"
#include "engine/video_channel.h"
#include "sdk/codec/codec_test_support.h"
#include "tests/video_loopback/video_loopback_harness.h"

namespace {

using namespace tavrin::webrtc;
namespace t = tavrin::webrtc::testing;

// Reads only the calling thread's CPU clock, so ReceiveCpuAgainstDecode counts the work done on
// the thread that feeds the packets or decodes, and nothing from other threads of the process; 1 s
// and 250,000,000 ns read as 1.25.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class CountingDecode : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame&) override {
    ++frames;
    return 0;
  }
  int frames = 0;
};

// Appends every encoded output it is handed. CodecOnlyLatencies clears it before each Encode, so
// it then holds that one frame's bytes even if they come in more than one callback.
class KeepEncoded : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    bytes.insert(bytes.end(), image._buffer, image._buffer + image._length);
    return 0;
  }
  std::vector<uint8_t> bytes;
};

// Encode then decode one frame in-process: the floor glass to glass can reach.
std::vector<double> CodecOnlyLatencies(int width, int height, int frames) {
  H264Encoder encoder;
  H264Decoder decoder;
  KeepEncoded encoded;
  CountingDecode decoded;
  encoder.RegisterEncodeCompleteCallback(&encoded);
  decoder.RegisterDecodeCompleteCallback(&decoded);
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  // 2500 kbit/s from 1280 pixels wide, 1200 below, with the start, the cap and the target all
  // equal.
  codec.startBitrate = codec.maxBitrate = codec.targetBitrate = width >= 1280 ? 2500 : 1200;
  codec.maxFramerate = 30;
  encoder.InitEncode(&codec, 1, 1388);
  decoder.InitDecode(&codec, 1);
  std::vector<double> ms;
  I420VideoFrame frame;
  for (int i = 0; i < frames; ++i) {
    CaptureTestPattern::Draw(frame, width, height, static_cast<uint32_t>(i), 0, true);
    // The timestamp advances by 3000 per frame.
    frame.set_timestamp(static_cast<uint32_t>(i * 3000));
    // The clock starts after the pattern is drawn, so drawing is left out; it covers the encode,
    // the wrap into an EncodedImage and the decode.
    const int64_t start = t::SteadyMicros();
    encoded.bytes.clear();
    encoder.Encode(frame, nullptr, nullptr);
    EncodedImage image(encoded.bytes.data(), encoded.bytes.size(), encoded.bytes.size());
    decoder.Decode(image, false, nullptr, nullptr, 0);
    ms.push_back(static_cast<double>(t::SteadyMicros() - start) / 1000.0);
  }
  return ms;
}

std::vector<double> GlassToGlass(int width, int height, int frames, std::vector<double>* encodeMs) {
  // Frames are pushed 33 ms apart, about 30 a second, and the 300 ms wait after the last push lets
  // the last ones arrive before Rendered is read.
  t::VideoLoopback loop(width, height, t::Impairment{}, true);
  for (int i = 0; i < frames; ++i) {
    loop.PushFrame(static_cast<uint32_t>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> ms;
  for (const t::RenderedFrame& r : loop.Rendered()) {
    // A rendered counter that PushedUs answers with 0 is skipped; pushed at 1,000,000 us and
    // rendered at 1,045,500 us gives 45.5 ms.
    const int64_t pushed = loop.PushedUs(r.counter);
    if (pushed != 0) ms.push_back(static_cast<double>(r.renderedUs - pushed) / 1000.0);
  }
  *encodeMs = loop.EncodeMs();
  return ms;
}

// Keeps each RTP packet for ReceiveCpuAgainstDecode to replay into the receiver. RTCP is dropped,
// and both methods return len so the sender sees a full send.
class Recorder : public Transport {
 public:
  int SendPacket(int, const void* data, int len) override {
    const auto* b = static_cast<const uint8_t*>(data);
    packets.emplace_back(b, b + len);
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  std::vector<std::vector<uint8_t>> packets;
};

// Forwards to the real decoder and keeps each picture it was given.
class TeeDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec* c, int32_t n) override { return inner.InitDecode(c, n); }
  int32_t Decode(const EncodedImage& image, bool missing, const RTPFragmentationHeader* f,
                 const CodecSpecificInfo* i, int64_t r) override {
    pictures.emplace_back(image._buffer, image._buffer + image._length);
    return inner.Decode(image, missing, f, i, r);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* c) override {
    return inner.RegisterDecodeCompleteCallback(c);
  }
  int32_t Release() override { return inner.Release(); }
  int32_t Reset() override { return inner.Reset(); }
  H264Decoder inner;
  std::vector<std::vector<uint8_t>> pictures;
};

class NullSink : public VideoRenderSink {
 public:
  // Reads the first ARGB byte through DoNotOptimize, so the compiler keeps that read of the
  // converted image.
  void RenderFrame(int, const VideoRenderImage& image) override { benchmark::DoNotOptimize(image.argb[0]); }
};

// Three steps, in order: encode 720p frames into recorded packets, replay them into a receiving
// channel on this thread, then decode the pictures the tee kept with a decoder alone.
void ReceiveCpuAgainstDecode(int frames) {
  Recorder recorder;
  H264Encoder encoder;
  {
    // The sender lives in its own scope, so it is shut down and destroyed before any receive
    // timing starts.
    VideoChannel sender(0, false, nullptr);
    sender.RegisterSendTransport(&recorder);
    sender.RegisterExternalEncoder(96, &encoder);
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    codec.plType = 96;
    codec.width = 1280;
    codec.height = 720;
    codec.startBitrate = codec.maxBitrate = codec.targetBitrate = 2500;
    codec.maxFramerate = 30;
    sender.SetSendCodec(codec);
    sender.StartSend();
    I420VideoFrame frame;
    for (int i = 0; i < frames; ++i) {
      CaptureTestPattern::Draw(frame, 1280, 720, static_cast<uint32_t>(i), 0, true);
      // Render times start at 1000 ms and step 33 ms a frame.
      frame.set_render_time_ms(1000 + i * 33);
      sender.DeliverFrame(frame);
    }
    sender.Shutdown();
  }
  VideoRenderModule render;
  NullSink sink;
  render.AddRenderer(0, &sink, 0, 0, 0, 1, 1);
  render.StartRender(0);
  TeeDecoder tee;
  CountingDecode unused;
  double receiveCpu = 0;
  uint64_t received = 0;
  {
    VideoChannel receiver(0, false, &render);
    receiver.RegisterExternalDecoder(96, &tee);
    receiver.StartReceive();
    // Only this thread's CPU is counted here, so any work the channel hands to other threads is
    // left out of receiveCpu.
    const double start = ThreadCpuSeconds();
    for (const auto& p : recorder.packets) receiver.ReceivedRtpPacket(p.data(), p.size());
    receiveCpu = ThreadCpuSeconds() - start;
    // The receiver's own count of decoded frames is the divisor for the per-frame figure.
    received = receiver.Stats().framesDecoded;
  }
  H264Decoder alone;
  CountingDecode counted;
  alone.RegisterDecodeCompleteCallback(&counted);
  VideoCodec codec;
  codec.width = 1280;
  codec.height = 720;
  alone.InitDecode(&codec, 1);
  const double start = ThreadCpuSeconds();
  for (auto& picture : tee.pictures) {
    EncodedImage image(picture.data(), picture.size(), picture.size());
    alone.Decode(image, false, nullptr, nullptr, 0);
  }
  const double decodeCpu = ThreadCpuSeconds() - start;
  // A zero count gives 0 rather than a division by zero; 3.0 s over 150 frames gives 20 ms a
  // frame.
  const double perReceived = received ? receiveCpu * 1000.0 / static_cast<double>(received) : 0;
  const double perDecoded = counted.frames ? decodeCpu * 1000.0 / counted.frames : 0;
  // The ratio above 1.0 is the receive path's cost beyond decoding; it prints 0 when the decode
  // alone measured nothing.
  std::printf("720p receive path: %.2f ms CPU per frame (%llu frames), decode alone %.2f ms "
              "(%d frames), ratio %.2f\n",
              perReceived, static_cast<unsigned long long>(received), perDecoded, counted.frames,
              perDecoded > 0 ? perReceived / perDecoded : 0.0);
}

}  // namespace

int main() {
  using tavrin::bench::PrintFigures;
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    std::vector<double> loopEncode;
    // Glass to glass runs first at each size, then the in-process encode and decode of the same
    // 150 pattern frames.
    const std::vector<double> g2g = GlassToGlass(w, h, 150, &loopEncode);
    const std::vector<double> codec = CodecOnlyLatencies(w, h, 150);
    std::printf("%dx%d\n", w, h);
    const auto a = PrintFigures("  glass to glass", g2g, "ms", true);
    const auto b = PrintFigures("  encode+decode back to back", codec, "ms", true);
    PrintFigures("  encode in the loop", loopEncode, "ms", true);
    tavrin::bench::PrintRatio("  glass to glass / encode+decode", a, b);
  }
  ReceiveCpuAgainstDecode(150);
  return 0;
}
