// Feeds arbitrary bytes, cut into access units at their start codes, through
// one H.264 decoder, as the receive path does with what a peer sends. A
// failed decode resets the decoder; the next unit must decode or fail
// cleanly again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_decoder.h"

namespace {

using namespace tavrin::webrtc;

class CheckingCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& frame) override {
    // Touch the last byte of every plane: a frame must own what it claims.
    for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
      volatile uint8_t last = frame.buffer(p)[frame.allocated_size(p) - 1];
      (void)last;
    }
    return 0;
  }
};

bool Setup() {
  tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size > 1 << 20) return 0;
  H264Decoder decoder(512 * 512);
  CheckingCallback callback;
  decoder.RegisterDecodeCompleteCallback(&callback);
  VideoCodec codec;
  codec.width = 64;
  codec.height = 48;
  if (decoder.InitDecode(&codec, 1) != 0) return 0;
  std::vector<uint8_t> stream(data, data + size);
  auto units = testing::SplitAccessUnits(stream);
  if (units.empty()) units.push_back(stream);
  uint32_t timestamp = 0;
  for (auto& unit : units) {
    EncodedImage image(unit.data(), unit.size(), unit.size());
    image._timeStamp = timestamp += 3000;
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  return 0;
}
