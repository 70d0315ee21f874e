#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "sdk/codec/av_log_callback.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_decoder.h"
#include "sdk/codec/h264_encoder.h"

namespace tavrin::webrtc {
namespace {

using testing::CollectingDecodeCallback;
using testing::CollectingEncodeCallback;
using testing::MakeTestFrame;
using testing::NalType;
using testing::Psnr;

constexpr int kNalIdr = 5, kNalSps = 7, kNalPps = 8, kNalSei = 6;

VideoCodec Settings(int width, int height, int fps = 15, uint32_t maxKbit = 1500) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.plName, "H264");
  codec.plType = 96;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = maxKbit / 2;
  codec.maxBitrate = maxKbit;
  codec.maxFramerate = static_cast<uint8_t>(fps);
  return codec;
}

EncodedImage ImageOf(std::vector<uint8_t>& bytes, uint32_t timestamp = 0) {
  EncodedImage image(bytes.data(), bytes.size(), bytes.size());
  image._timeStamp = timestamp;
  return image;
}

class DecoderUnderTest {
 public:
  explicit DecoderUnderTest(const VideoCodec& codec) {
    decoder.RegisterDecodeCompleteCallback(&out);
    EXPECT_EQ(decoder.InitDecode(&codec, 1), 0);
  }
  int32_t Decode(std::vector<uint8_t> bytes, uint32_t timestamp = 0) {
    EncodedImage image = ImageOf(bytes, timestamp);
    return decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  H264Decoder decoder;
  CollectingDecodeCallback out;
};

TEST(H264CodecTest, ThreeHundredFramesSurviveTheRoundTripAtThirtyDecibels) {
  const VideoCodec codec = Settings(320, 240);
  H264Encoder encoder;
  CollectingEncodeCallback encoded;
  encoder.RegisterEncodeCompleteCallback(&encoded);
  ASSERT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
  DecoderUnderTest decoder(codec);
  double worst = 1000;
  for (int i = 0; i < 300; ++i) {
    const I420VideoFrame frame = MakeTestFrame(320, 240, i);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
    ASSERT_EQ(decoder.Decode(encoded.TakeAccessUnit(), frame.timestamp()), 0) << "frame " << i;
    ASSERT_EQ(decoder.out.frames.size(), static_cast<size_t>(i + 1));
    const I420VideoFrame& decoded = decoder.out.frames.back();
    EXPECT_EQ(decoded.timestamp(), frame.timestamp());
    worst = std::min(worst, Psnr(frame, decoded));
  }
  EXPECT_GE(worst, 30.0);
  // Every call carries one NAL unit behind a four-byte start code; no SEI.
  for (const auto& unit : encoded.units) {
    ASSERT_GE(unit.bytes.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(unit.bytes.begin(), unit.bytes.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_NE(NalType(unit.bytes.data(), unit.bytes.size()), kNalSei);
    ASSERT_EQ(unit.fragments.size(), 1u);
    EXPECT_EQ(unit.fragments[0].first, 4u);
    EXPECT_EQ(unit.fragments[0].second, unit.bytes.size() - 4);
    EXPECT_EQ(unit.width, 320u);
    EXPECT_EQ(unit.height, 240u);
  }
  // The first picture comes as SPS, PPS, IDR, all marked key.
  ASSERT_GE(encoded.units.size(), 4u);
  const int expected[] = {kNalSps, kNalPps, kNalIdr};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(NalType(encoded.units[i].bytes.data(), encoded.units[i].bytes.size()), expected[i]);
    EXPECT_EQ(encoded.units[i].frameType, kKeyFrame);
  }
  EXPECT_EQ(encoded.units[3].frameType, kDeltaFrame);
}

// Frames whose size or strides differ from the codec's, and odd sizes,
// which are encoded one smaller (4:2:0 H.264 has even sizes only).
TEST(H264CodecTest, FramesOfOtherStridesSizesAndOddWidthsDecodeAtTheCodecSize) {
  struct Case {
    int codecW, codecH, frameW, frameH, extraStride;
  } cases[] = {
      {320, 240, 320, 240, 32},   // wide rows
      {175, 143, 175, 143, 0},    // odd codec size
      {175, 143, 175, 143, 7},    // odd, with odd padding
      {320, 240, 640, 480, 0},    // larger frame: scaled down
      {321, 241, 160, 120, 5},    // smaller frame, odd codec size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codecW) + "x" + std::to_string(c.codecH) + " from " +
                 std::to_string(c.frameW) + "x" + std::to_string(c.frameH) + "+" +
                 std::to_string(c.extraStride));
    const VideoCodec codec = Settings(c.codecW, c.codecH);
    H264Encoder encoder;
    CollectingEncodeCallback encoded;
    encoder.RegisterEncodeCompleteCallback(&encoded);
    ASSERT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
    DecoderUnderTest decoder(codec);
    for (int i = 0; i < 10; ++i) {
      const I420VideoFrame frame = MakeTestFrame(c.frameW, c.frameH, i, c.extraStride);
      ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
      ASSERT_EQ(decoder.Decode(encoded.TakeAccessUnit()), 0);
      ASSERT_EQ(decoder.out.frames.size(), static_cast<size_t>(i + 1));
      const I420VideoFrame& decoded = decoder.out.frames.back();
      const int evenW = c.codecW & ~1, evenH = c.codecH & ~1;
      ASSERT_EQ(decoded.width(), evenW);
      ASSERT_EQ(decoded.height(), evenH);
      // An odd frame of the codec's size loses its last column and row;
      // another size is scaled to the even codec size.
      const I420VideoFrame reference =
          c.frameW == c.codecW && c.frameH == c.codecH
              ? testing::Cropped(frame, evenW, evenH)
              : testing::Scaled(frame, evenW, evenH);
      EXPECT_GE(Psnr(reference, decoded), 28.0) << "frame " << i;
    }
    EXPECT_EQ(encoded.units.back().width, static_cast<uint32_t>(c.codecW & ~1));
  }
}

// Records the frame type of each picture (the type of its last unit).
class KeyFrameProbe {
 public:
  KeyFrameProbe() {
    encoder.RegisterEncodeCompleteCallback(&encoded);
    const VideoCodec codec = Settings(160, 120, 10);  // keyint 50
    EXPECT_EQ(encoder.InitEncode(&codec, 1, 500), 0);
  }
  // Encodes one picture; returns 'K', 'D' or '-' (nothing came out).
  char Encode(std::vector<VideoFrameType> types = {}) {
    const size_t before = encoded.units.size();
    EXPECT_EQ(encoder.Encode(MakeTestFrame(160, 120, index++), nullptr, &types), 0);
    if (encoded.units.size() == before) return '-';
    return encoded.units.back().frameType == kKeyFrame ? 'K' : 'D';
  }
  int32_t RequestWithEmptyFrame(const CodecSpecificInfo* info = nullptr,
                                VideoFrameType type = kKeyFrame) {
    const std::vector<VideoFrameType> types = {type};
    return encoder.Encode(I420VideoFrame(), info, &types);
  }
  H264Encoder encoder;
  CollectingEncodeCallback encoded;
  int index = 0;
};

TEST(H264EncoderKeyFrameTest, ForcedKeyFramesKeepTwoAndAHalfSecondsApart) {
  rtc::ScopedFakeClock clock(1000000);
  KeyFrameProbe probe;
  EXPECT_EQ(probe.Encode(), 'K');  // the stream's first picture
  clock.AdvanceMs(1000);
  EXPECT_EQ(probe.Encode({kKeyFrame}), 'D');  // too soon: dropped
  clock.AdvanceMs(2000);
  EXPECT_EQ(probe.Encode(), 'D');  // the dropped request is not remembered
  EXPECT_EQ(probe.Encode({kKeyFrame}), 'K');
  clock.AdvanceMs(500);
  // A request through an empty frame encodes nothing and waits.
  const size_t before = probe.encoded.units.size();
  EXPECT_EQ(probe.RequestWithEmptyFrame(), 0);
  EXPECT_EQ(probe.encoded.units.size(), before);
  clock.AdvanceMs(1500);
  EXPECT_EQ(probe.Encode(), 'D');  // 2,000 ms after the last key frame
  clock.AdvanceMs(500);
  EXPECT_EQ(probe.Encode(), 'D');  // exactly 2,500 ms: still too soon
  clock.AdvanceMs(1);
  EXPECT_EQ(probe.Encode(), 'K');  // pending request honoured
  clock.AdvanceMs(3000);
  EXPECT_EQ(probe.Encode(), 'D');  // and then cleared
  // Empty frames with codec information or a delta request are refused.
  EXPECT_EQ(probe.RequestWithEmptyFrame(nullptr, kDeltaFrame), -4);
  CodecSpecificInfo info;
  EXPECT_EQ(probe.RequestWithEmptyFrame(&info), -4);
  clock.AdvanceMs(3000);
  EXPECT_EQ(probe.Encode(), 'D');
}

class TakingHook : public KeyFrameRequestHook {
 public:
  bool OnKeyFrameRequest() override {
    ++asked;
    return true;
  }
  int asked = 0;
};

TEST(H264EncoderKeyFrameTest, HookThatTakesRequestsLeavesOnlyTheKeyIntervalOfX264) {
  rtc::ScopedFakeClock clock(1000000);
  KeyFrameProbe probe;
  TakingHook hook;
  probe.encoder.SetKeyFrameRequestHook(&hook);
  std::string types;
  for (int i = 0; i < 60; ++i) {
    clock.AdvanceMs(3000);
    types += probe.Encode({kKeyFrame});
  }
  EXPECT_EQ(hook.asked, 60);
  // keyint = 5 x 10 fps: x264 itself starts a new GOP every 50 pictures.
  EXPECT_EQ(types, "K" + std::string(49, 'D') + "K" + std::string(9, 'D'));
  probe.encoder.SetKeyFrameRequestHook(nullptr);
  EXPECT_EQ(probe.Encode({kKeyFrame}), 'K');
}

// A viewer on a lossy link asks for key frames every 100 ms: the hook (a
// recording that jumps to its next key picture) is asked once per 2.5 s.
TEST(H264EncoderKeyFrameTest, HookIsAskedNoMoreOftenThanKeyFramesMayCome) {
  rtc::ScopedFakeClock clock(1000000);
  KeyFrameProbe probe;
  TakingHook hook;
  probe.encoder.SetKeyFrameRequestHook(&hook);
  std::vector<int> askedAt;
  for (int ms = 100; ms <= 10000; ms += 100) {
    clock.AdvanceMs(100);
    const int before = hook.asked;
    probe.Encode({kKeyFrame});
    if (hook.asked != before) askedAt.push_back(ms);
  }
  EXPECT_EQ(askedAt, (std::vector<int>{100, 2700, 5300, 7900}));
  probe.encoder.SetKeyFrameRequestHook(nullptr);
}

TEST(H264EncoderTest, SettingsAndStateAreCheckedBeforeAnythingIsEncoded) {
  H264Encoder encoder;
  struct Case {
    const char* name;
    void (*change)(VideoCodec&);
  } bad[] = {
      {"frame rate 0", [](VideoCodec& c) { c.maxFramerate = 0; }},
      {"start rate 0", [](VideoCodec& c) { c.startBitrate = 0; }},
      {"max rate 0", [](VideoCodec& c) { c.maxBitrate = 0; }},
      {"start above max", [](VideoCodec& c) { c.startBitrate = c.maxBitrate + 1; }},
      {"width 0", [](VideoCodec& c) { c.width = 0; }},
      {"height 0", [](VideoCodec& c) { c.height = 0; }},
      {"width 1", [](VideoCodec& c) { c.width = 1; }},
  };
  for (const Case& c : bad) {
    VideoCodec codec = Settings(160, 120);
    c.change(codec);
    EXPECT_EQ(encoder.InitEncode(&codec, 1, 1200), -4) << c.name;
  }
  const VideoCodec good = Settings(160, 120);
  EXPECT_EQ(encoder.InitEncode(nullptr, 1, 1200), -4);
  EXPECT_EQ(encoder.InitEncode(&good, 0, 1200), -4);

  const I420VideoFrame frame = MakeTestFrame(160, 120, 0);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);
  EXPECT_EQ(encoder.SetRates(300, 30), -7);
  EXPECT_EQ(encoder.Reset(), -7);
  ASSERT_EQ(encoder.InitEncode(&good, 1, 1200), 0);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);  // no callback yet
  EXPECT_EQ(encoder.SetRates(300, 0), -4);
  EXPECT_EQ(encoder.SetRates(300, 30), 0);
  EXPECT_EQ(encoder.Reset(), 0);
  EXPECT_EQ(encoder.SetPeriodicKeyFrames(true), -1);
  EXPECT_EQ(encoder.CodecConfigParameters(nullptr, 0), -1);
  EXPECT_EQ(encoder.SetChannelParameters(5, 100), 0);

  char version[20];
  std::memset(version, 'x', sizeof version);
  EXPECT_EQ(encoder.GetVersion(version, 16), -4);
  EXPECT_EQ(encoder.GetVersion(version, 17), 17);
  EXPECT_EQ(std::string(version, 17), "H264 version 0.9\n");
  EXPECT_EQ(encoder.GetVersion(version, 20), 17);
  EXPECT_EQ(version[17], '\0');  // the rest zero-filled
  EXPECT_EQ(version[19], '\0');
  EXPECT_EQ(encoder.Release(), 0);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);
}

// The x264 encoder is shared: a second encoder's settings win, and the first
// one's frames are brought to them instead of overrunning anything.
TEST(H264EncoderTest, SharedX264StateServesEveryEncoderSafely) {
  const VideoCodec big = Settings(320, 240), small = Settings(160, 120);
  H264Encoder first, second;
  CollectingEncodeCallback out1, out2;
  first.RegisterEncodeCompleteCallback(&out1);
  second.RegisterEncodeCompleteCallback(&out2);
  ASSERT_EQ(first.InitEncode(&big, 1, 1200), 0);
  ASSERT_EQ(second.InitEncode(&small, 1, 1200), 0);
  ASSERT_EQ(first.Encode(MakeTestFrame(320, 240, 0), nullptr, nullptr), 0);
  ASSERT_FALSE(out1.units.empty());
  EXPECT_EQ(out1.units.back().width, 160u);
  { H264Encoder neverStarted; }  // does not close the handle it never opened
  EXPECT_EQ(first.Encode(MakeTestFrame(320, 240, 1), nullptr, nullptr), 0);
  EXPECT_EQ(second.Release(), 0);  // the opener's release stops every encoder
  EXPECT_EQ(first.Encode(MakeTestFrame(320, 240, 2), nullptr, nullptr), -7);
}

TEST(H264DecoderTest, RefusesUntilReadyAndIgnoresEmptyImages) {
  H264Decoder decoder;
  std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 0x88};
  EncodedImage image = ImageOf(bytes);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -7);
  EXPECT_EQ(decoder.Reset(), -7);
  const VideoCodec codec = Settings(160, 120);
  ASSERT_EQ(decoder.InitDecode(&codec, 1), 0);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -7);  // no callback
  CollectingDecodeCallback out;
  decoder.RegisterDecodeCompleteCallback(&out);
  EncodedImage null;
  null._length = 4;
  EXPECT_EQ(decoder.Decode(null, false, nullptr, nullptr, 0), -4);
  image._length = 0;
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(out.frames.empty());
  EXPECT_EQ(decoder.Copy(), nullptr);
  EXPECT_EQ(decoder.SetCodecConfigParameters(nullptr, 0), -1);
  EXPECT_EQ(decoder.InitDecode(nullptr, 1), 0);  // size comes from the stream
}

// Encodes `count` pictures and returns their access units.
std::vector<std::vector<uint8_t>> EncodeStream(int width, int height, int count, int seed) {
  const VideoCodec codec = Settings(width, height);
  H264Encoder encoder;
  CollectingEncodeCallback encoded;
  encoder.RegisterEncodeCompleteCallback(&encoded);
  EXPECT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < count; ++i) {
    I420VideoFrame frame = MakeTestFrame(width, height, seed + i);
    frame.set_timestamp(static_cast<uint32_t>(i));
    EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
    units.push_back(encoded.TakeAccessUnit());
  }
  return units;
}

TEST(H264DecoderTest, CorruptInputFailsResetsAndTheNextKeyFrameDecodesAgain) {
  const auto stream = EncodeStream(160, 120, 6, 0);
  DecoderUnderTest decoder(Settings(160, 120));
  ASSERT_EQ(decoder.Decode(stream[0]), 0);
  ASSERT_EQ(decoder.Decode(stream[1]), 0);
  // A slice whose header is garbage.
  std::vector<uint8_t> corrupt = stream[2];
  for (size_t i = 5; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(0xFF - i);
  EXPECT_EQ(decoder.Decode(corrupt), -1);
  // Reset: a delta picture now has no reference and fails too.
  EXPECT_EQ(decoder.Decode(stream[3]), -1);
  const size_t before = decoder.out.frames.size();
  ASSERT_EQ(decoder.Decode(stream[0]), 0);  // key frame: clean again
  EXPECT_EQ(decoder.out.frames.size(), before + 1);
  EXPECT_EQ(decoder.Decode(stream[1]), 0);
}

TEST(H264DecoderTest, EachDecoderKeepsItsOwnContextAndErrorFlag) {
  const auto a = EncodeStream(160, 120, 8, 0);
  const auto b = EncodeStream(176, 144, 8, 50);
  DecoderUnderTest first(Settings(160, 120)), second(Settings(176, 144));
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(first.Decode(a[i]), 0) << i;
    if (i == 3) {
      std::vector<uint8_t> junk = b[i];
      for (size_t k = 5; k < junk.size(); ++k) junk[k] ^= 0x5A;
      EXPECT_EQ(second.Decode(junk), -1);
      continue;
    }
    EXPECT_EQ(second.Decode(b[i]), i < 3 ? 0 : -1) << i;  // no reference after its reset
  }
  ASSERT_EQ(first.out.frames.size(), a.size());
  for (const auto& frame : first.out.frames) EXPECT_EQ(frame.width(), 160);
  EXPECT_EQ(second.out.frames.size(), 3u);
  EXPECT_EQ(second.out.frames[0].width(), 176);
}

// The pixels of a frame's three planes, row by row (strides left out).
std::vector<uint8_t> PlanePixels(const I420VideoFrame& frame) {
  std::vector<uint8_t> out;
  for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
    const int w = plane == kYPlane ? frame.width() : (frame.width() + 1) / 2;
    const int h = plane == kYPlane ? frame.height() : (frame.height() + 1) / 2;
    for (int row = 0; row < h; ++row) {
      const uint8_t* p = frame.buffer(plane) + static_cast<size_t>(row) * frame.stride(plane);
      out.insert(out.end(), p, p + w);
    }
  }
  return out;
}

// Decoded pictures are handed on without a copy; one held (as the last
// rendered picture is) keeps its pixels while later pictures are decoded
// from it and after the decoder is gone.
TEST(H264DecoderTest, DecodedFrameHeldByTheReceiverIsNeverOverwritten) {
  const auto stream = EncodeStream(160, 120, 30, 0);
  std::vector<I420VideoFrame> held;
  std::vector<std::vector<uint8_t>> pixels;
  {
    DecoderUnderTest decoder(Settings(160, 120));
    for (const auto& unit : stream) {
      ASSERT_EQ(decoder.Decode(unit), 0);
      ASSERT_FALSE(decoder.out.frames.empty());
      held.push_back(decoder.out.frames.back());
      pixels.push_back(PlanePixels(held.back()));
      decoder.out.frames.clear();  // only `held` keeps them
    }
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(PlanePixels(held[i]), pixels[i]) << i;
    // Consecutive pictures differ, so a picture written over would show.
    EXPECT_NE(pixels[1], pixels[2]);
  }
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(PlanePixels(held[i]), pixels[i]) << i;
  // Writing into a copy of a held picture gives the copy a buffer of its
  // own: the held picture stays as decoded.
  I420VideoFrame copy = held[0];
  ASSERT_EQ(copy.CreateEmptyFrame(160, 120, 160, 80, 80), 0);
  std::fill(copy.buffer(kYPlane), copy.buffer(kYPlane) + 160 * 120, uint8_t{0});
  EXPECT_EQ(PlanePixels(held[0]), pixels[0]);
}

TEST(H264DecoderTest, StreamDecidesTheSizeWithinTheBoundAndOtherChromaFormatsBecomeI420) {
  const auto stream = EncodeStream(160, 120, 2, 0);
  {
    DecoderUnderTest decoder(Settings(320, 240));  // settings say otherwise
    ASSERT_EQ(decoder.Decode(stream[0]), 0);
    ASSERT_EQ(decoder.out.frames.size(), 1u);
    EXPECT_EQ(decoder.out.frames[0].width(), 160);
    EXPECT_EQ(decoder.out.frames[0].height(), 120);
  }
  {
    H264Decoder tooSmall(160 * 120 - 1);
    CollectingDecodeCallback out;
    tooSmall.RegisterDecodeCompleteCallback(&out);
    ASSERT_EQ(tooSmall.InitDecode(nullptr, 1), 0);
    std::vector<uint8_t> bytes = stream[0];
    EncodedImage image = ImageOf(bytes);
    EXPECT_EQ(tooSmall.Decode(image, false, nullptr, nullptr, 0), -1);
    EXPECT_TRUE(out.frames.empty());
  }
  // A 4:4:4 stream with B-frames (written by ffmpeg's libx264; one of the
  // fuzz seeds): pictures come out in display order, so the last ones wait
  // for later input.
  const char* source = getenv("TAVRIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto units = testing::SplitAccessUnits(
      testing::ReadBinaryFile(std::string(source) + "/fuzz/h264_decoder/corpus/yuv444_64x48.h264"));
  ASSERT_FALSE(units.empty());
  DecoderUnderTest decoder(Settings(64, 48));
  for (const auto& unit : units) EXPECT_EQ(decoder.Decode(unit), 0);
  ASSERT_FALSE(decoder.out.frames.empty());
  const I420VideoFrame& frame = decoder.out.frames.back();
  EXPECT_EQ(frame.width(), 64);
  EXPECT_EQ(frame.stride(kUPlane), 32);
  EXPECT_EQ(frame.allocated_size(kVPlane), 32u * 24);
}

class AvLogCallbackTest : public tavrin::testing::LogTest {};

void CallLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AvLogCallback(nullptr, level, format, args);
  va_end(args);
}

TEST_F(AvLogCallbackTest, WarningsAndWorseFlagTheDecodeChattierLevelsAreDropped) {
  auto lines = Capture(LS_INFO);
  struct Case {
    int level;
    bool flags;
    bool logged;
  } cases[] = {{AV_LOG_PANIC, true, true},    {AV_LOG_ERROR, true, true},
               {AV_LOG_WARNING, true, true},  {AV_LOG_INFO, false, true},
               {AV_LOG_VERBOSE, false, false}, {AV_LOG_DEBUG, false, false}};
  for (const Case& c : cases) {
    bool flag = false;
    const size_t before = lines->Lines().size();
    {
      ScopedDecodeErrorTarget target(&flag);
      CallLog(c.level, "nal %d bad\n", c.level);
    }
    EXPECT_EQ(flag, c.flags) << c.level;
    const auto now = lines->Lines();
    if (!c.logged) {
      EXPECT_EQ(now.size(), before) << c.level;
      continue;
    }
    ASSERT_EQ(now.size(), before + 1) << c.level;
    EXPECT_NE(now.back().find("webrtc::AvLogCallback: avcodec:" + std::to_string(c.level) +
                              ",nal " + std::to_string(c.level) + " bad"),
              std::string::npos)
        << now.back();
    // Only Warning and Error lines carry their severity word.
    EXPECT_EQ(now.back().find("Error") != std::string::npos, c.flags) << now.back();
  }
  bool untouched = false;
  { ScopedDecodeErrorTarget target(&untouched); }
  CallLog(AV_LOG_ERROR, "outside any decode");  // no target: only logged
  EXPECT_FALSE(untouched);
}

// A peer's broken stream makes the decoder complain on every packet: the
// lines are sampled per minute, while every error still flags the decode.
TEST_F(AvLogCallbackTest, AFloodOfDecoderErrorsIsSampledAndComesBackLater) {
  tavrin::rtc::ScopedFakeClock clock;
  auto lines = Capture(LS_INFO);
  int flagged = 0;
  for (int i = 0; i < 5000; ++i) {
    bool flag = false;
    ScopedDecodeErrorTarget target(&flag);
    CallLog(AV_LOG_ERROR, "corrupt slice %d\n", i);
    flagged += flag;
  }
  EXPECT_EQ(flagged, 5000);
  EXPECT_EQ(lines->Lines().size(), LogSampler::kPerWindow);
  clock.AdvanceMs(LogSampler::kWindowMs);
  CallLog(AV_LOG_ERROR, "after the flood");
  ASSERT_EQ(lines->Lines().size(), LogSampler::kPerWindow + 1);
  EXPECT_NE(lines->Lines().back().find("after the flood (4990 more like it not logged)"), std::string::npos)
      << lines->Lines().back();
}

}  // namespace
}  // namespace tavrin::webrtc
