/*
 * Tests trace naming in two ways. QualifiedFunctionName is checked against written-out pretty
 * function strings. A real H264Encoder, asked for a key frame through an empty frame, must leave a
 * line in the engine trace file naming its file, line and function.
 */
#include "sdk/codec/codec_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_rotation.h"
#include "base/log_test_support.h"
#include "sdk/codec/h264_encoder.h"

namespace tavrin {
namespace {

TEST(CodecTraceTest, QualifiedFunctionNameDropsReturnTypeParametersAndOurNamespace) {
  struct Case {
    const char* pretty;
    const char* expected;
  } cases[] = {
      {"int32_t tavrin::webrtc::H264Encoder::Encode(const tavrin::webrtc::I420VideoFrame&)",
       "webrtc::H264Encoder::Encode"},
      {"tavrin::webrtc::H264Decoder::H264Decoder()", "webrtc::H264Decoder::H264Decoder"},
      {"std::vector<std::pair<int, int> > tavrin::AviFile::Index(int)", "AviFile::Index"},
      {"void {anonymous}::X264Log(void*, int, const char*, va_list)", "{anonymous}::X264Log"},
      {"", ""},
  };
  // Each failure prints the pretty string, so it shows which case went wrong.
  for (const Case& c : cases) EXPECT_EQ(QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

TEST(CodecTraceTest, CodecLinesNameFileLineAndFunctionInTheEngineTrace) {
  testing::TempDir dir;
  const std::string path = dir.File(kEngineTraceFile);
  // The filter and file are set before the encoder exists, so the lines from its InitEncode and
  // Encode are captured.
  webrtc::Trace::SetLevelFilter(kEngineTraceFilter);
  ASSERT_TRUE(webrtc::Trace::SetTraceFile(path));
  {
    webrtc::H264Encoder encoder;
    webrtc::VideoCodec codec;
    codec.width = 64;
    codec.height = 48;
    codec.startBitrate = codec.maxBitrate = 100;
    codec.maxFramerate = 10;
    ASSERT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
    const std::vector<webrtc::VideoFrameType> key = {webrtc::kKeyFrame};
    EXPECT_EQ(encoder.Encode(webrtc::I420VideoFrame(), nullptr, &key), 0);
  }
  // Tracing is closed with an empty file name before the file is read back.
  webrtc::Trace::SetTraceFile("");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("VIDEO CODING:0 h264_encoder.cc("), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(") webrtc::H264Encoder::Encode: needIFrame====>"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace tavrin
