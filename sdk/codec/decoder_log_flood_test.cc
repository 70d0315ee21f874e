// One-packet pictures a stranger sends on a live camera's SSRC, in its
// sequence, 1,000 a second, decoded by the real H.264 decoder: each line the
// decoder and the receiver write for a picture (a key picture, a decode
// error, a reset) is written at most the sampler's lines a minute, and the
// engine trace of the flood stays under 100 KB.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log_sampler.h"
#include "engine/video_codec_database.h"
#include "engine/video_flood_receiver.h"
#include "sdk/codec/annexb.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_decoder.h"
#include "sdk/codec/h264_encoder.h"

namespace tavrin::webrtc::video_flood {
namespace {

constexpr int kFloodMs = 250;  // one picture a millisecond, within one sampling window

// The NAL units of an Annex-B access unit, without their start codes.
std::vector<Bytes> NalUnits(const Bytes& unit) {
  std::vector<Bytes> nals;
  StartCode code = FindAnnexBStartCode(unit.data(), unit.size(), 0);
  while (code.size != 0) {
    const size_t begin = code.at + code.size;
    code = FindAnnexBStartCode(unit.data(), unit.size(), begin);
    nals.emplace_back(unit.begin() + static_cast<long>(begin),
                      unit.begin() + static_cast<long>(code.size != 0 ? code.at : unit.size()));
  }
  return nals;
}

// One RTP payload for `nals`: the unit itself, or a STAP-A of them all.
Bytes OnePacket(const std::vector<Bytes>& nals) {
  if (nals.size() == 1) return nals.front();
  Bytes stap = {0x78};  // STAP-A, NRI 3
  for (const Bytes& nal : nals) {
    stap.push_back(static_cast<uint8_t>(nal.size() >> 8));
    stap.push_back(static_cast<uint8_t>(nal.size()));
    stap.insert(stap.end(), nal.begin(), nal.end());
  }
  return stap;
}

// A camera's stream of kKeyEvery small pictures, the first a key picture,
// each in one packet (the encoder's SEI left out so the key picture fits).
std::vector<Bytes> EncodeCameraStream() {
  VideoCodec codec;
  VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
  codec.width = 64;
  codec.height = 48;
  codec.startBitrate = 50;
  codec.maxBitrate = 100;
  codec.maxFramerate = 25;
  H264Encoder encoder;
  testing::CollectingEncodeCallback encoded;
  encoder.RegisterEncodeCompleteCallback(&encoded);
  EXPECT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
  std::vector<Bytes> pictures;
  for (int i = 0; i < kKeyEvery; ++i) {
    I420VideoFrame frame = testing::MakeTestFrame(codec.width, codec.height, i);
    frame.set_timestamp(static_cast<uint32_t>(i));
    EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
    std::vector<Bytes> nals;
    for (Bytes& nal : NalUnits(encoded.TakeAccessUnit()))
      if (tavrin::NalType(nal[0]) != kNalTypeSei) nals.push_back(std::move(nal));
    pictures.push_back(OnePacket(nals));
    EXPECT_LE(pictures.back().size(), 1200u) << "picture " << i;
  }
  return pictures;
}

struct DecoderFloodRow {
  const char* what;
  Bytes picture;                   // sent in sequence, one a millisecond
  std::vector<const char*> lines;  // the sites it reaches, by their text
};

TEST(DecoderLogFloodTest, EachDecoderSiteWritesTheSamplersLinesAMinute) {
  const std::vector<Bytes> camera = EncodeCameraStream();
  ASSERT_EQ(camera.size(), static_cast<size_t>(kKeyEvery));

  const DecoderFloodRow rows[] = {
      {"junk key-type pictures",
       FillerPayload(0, true),
       {"decoder failed (", "got keyframe", "decodeError", "Decoder Reset", "H264Decoder::InitDecode: ===>"}},
      {"copies of the camera's key picture", camera.front(), {"got keyframe"}},
      // The end of a sequence: the decoder takes it without a picture or an
      // error.
      {"end-of-sequence units", {0x0A}, {"no frame could be decompressed"}},
  };
  const auto cameraPicture = [&camera](int index, bool) { return camera[index % kKeyEvery]; };
  for (const DecoderFloodRow& row : rows) {
    SCOPED_TRACE(row.what);
    H264Decoder decoder;
    const std::string text = TraceOfFlood(
        decoder, [&row](FloodedReceiver& r) { r.InSequencePicture(row.picture); }, kFloodMs, cameraPicture);
    for (const char* line : row.lines) {
      const LinesOf written = Lines(text, line);
      EXPECT_GE(written.lines, 1u) << line << " not reached";
      EXPECT_LE(written.lines, LogSampler::kPerWindow) << line;
      std::printf("%s, 1000 a second for %d ms: \"%s\" %zu lines, %zu bytes\n", row.what, kFloodMs, line,
                  written.lines, written.bytes);
    }
    EXPECT_LT(text.size(), 100u * 1000);
    std::printf("%s: %zu bytes of trace in all\n", row.what, text.size());
  }
}

}  // namespace
}  // namespace tavrin::webrtc::video_flood
