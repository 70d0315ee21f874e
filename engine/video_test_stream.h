// Test helpers for the video receive path: hand-made H.264 RTP packets and a
// decoder that shows (and counts) every picture it is given.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/i420_video_frame.h"
#include "engine/video_codec_interface.h"

namespace tavrin::webrtc {

// An RTP packet of payload type 96 carrying `payload`.
inline std::vector<uint8_t> PayloadPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp,
                                      const std::vector<uint8_t>& payload, bool marker) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 96), static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq), static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16), static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp), static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// An RTP packet of payload type 96 whose payload starts with `head` (a NAL
// header, or an FU-A indicator and header) followed by 200 filler bytes.
inline std::vector<uint8_t> H264Packet(uint32_t ssrc, uint16_t seq, uint32_t timestamp,
                                       const std::vector<uint8_t>& head, bool marker) {
  std::vector<uint8_t> payload = head;
  payload.insert(payload.end(), 200, 0x5A);
  return PayloadPacket(ssrc, seq, timestamp, payload, marker);
}

// An RTP packet holding one NAL unit of type `nalHeader` & 0x1F.
inline std::vector<uint8_t> NalPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp, uint8_t nalHeader,
                                      bool marker = true) {
  return H264Packet(ssrc, seq, timestamp, {nalHeader}, marker);
}

// Shows every picture it is given as a small blank frame, and remembers
// each one's RTP timestamp (to tell whose pictures were shown).
class ShowingDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    ++decoded;
    {
      std::lock_guard<std::mutex> guard(timestampsLock_);
      timestamps_.push_back(image._timeStamp);
    }
    I420VideoFrame frame;
    frame.CreateEmptyFrame(16, 16, 16, 8, 8);
    return callback_ != nullptr ? callback_->Decoded(frame) : -1;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }

  std::vector<uint32_t> DecodedTimestamps() {
    std::lock_guard<std::mutex> guard(timestampsLock_);
    return timestamps_;
  }

  std::atomic<int> decoded{0};

 private:
  DecodedImageCallback* callback_ = nullptr;
  std::mutex timestampsLock_;  // guards timestamps_
  std::vector<uint32_t> timestamps_;
};

}  // namespace tavrin::webrtc
