// The receive path of one video channel, without threads or locks of its
// own (the channel serialises it; the fuzz target drives it directly):
// RTP header check, payload type, H.264 depacketizer, packet record, jitter
// buffer, assembly with start codes and the external decoder. Decoded
// pictures go to the decoder's callback, which the owner registered. A new
// SSRC (another sender, or a camera that restarted) resets the receive
// state: the buffer's timelines, the decoder, and a key frame is asked for.
// A packet of another SSRC alone is not believed: it is held back until
// kConfirmPackets packets of that SSRC in sequence, with none of the current
// one between them, confirm the new sender (they are then received as its
// first packets); otherwise the held ones are dropped, so a stray packet
// cannot blank the picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "engine/first_picture_record.h"
#include "engine/rtp_packet.h"
#include "engine/rtp_receive_statistics.h"
#include "engine/video_codec_interface.h"
#include "engine/video_jitter_buffer.h"

namespace tavrin::webrtc {

class VideoReceiver {
 public:
  // Payloads this short made only of SEI, SPS or PPS never end a frame.
  static constexpr size_t kShortParameterSetBytes = 30;
  // Packets in sequence of a new SSRC that make it the sender.
  static constexpr size_t kConfirmPackets = VCMJitterBuffer::kConfirmPackets;

  enum Result {
    kAccepted = 0,
    kBadHeader = -1,
    kUnknownPayloadType = -2,
    kBadPayload = -3,
    kPayloadTooLarge = -4,
    kNotStored = -5,
  };

  explicit VideoReceiver(int id);

  // The decoder for `payloadType`, not owned; null removes it.
  void SetDecoder(uint8_t payloadType, VideoDecoder* decoder);
  VideoDecoder* decoder() const { return decoder_; }
  void SetNackMode(bool enabled) { jitterBuffer_.SetNackMode(enabled); }

  // One received RTP packet; decodes whatever becomes ready.
  Result IncomingPacket(const uint8_t* data, size_t len, int64_t nowMs, int64_t rttMs);
  // Decodes frames that became ready by time (the wait for repairs ran out).
  void Process(int64_t nowMs, int64_t rttMs);
  std::vector<uint16_t> NackList(int64_t nowMs, int64_t rttMs) {
    return jitterBuffer_.GetNackList(nowMs, rttMs);
  }
  // When Process next has a frame to decode by time alone, and when
  // NackList next has a number to repeat; VCMJitterBuffer::kNoDeadline if
  // only a packet can bring either.
  int64_t NextDecodeDeadlineMs(int64_t rttMs) const { return jitterBuffer_.NextDecodeDeadlineMs(rttMs); }
  int64_t NextNackDeadlineMs(int64_t nowMs, int64_t rttMs) const {
    return jitterBuffer_.NextNackDeadlineMs(nowMs, rttMs);
  }

  // True once after the stream needs a key frame (a loss the decoder cannot
  // bridge, a decoder error, a flushed buffer); false again once a key
  // frame was decoded.
  bool TakeKeyFrameRequest();
  bool WaitingForKeyFrame() const { return waitingForKeyFrame_; }

  RtpReceiveStatistics& statistics() { return statistics_; }
  const VCMJitterBuffer& jitterBuffer() const { return jitterBuffer_; }
  uint64_t DecodedFrames() const { return decodedFrames_; }
  uint64_t DroppedPackets() const { return droppedPackets_; }
  // What arrived before the first decoded picture (read-only bookkeeping).
  const FirstPictureRecord& firstPicture() const { return firstPicture_; }

 private:
  void DecodeReady(int64_t nowMs, int64_t rttMs);
  // Resets the decoder and waits for (and asks for) a key frame.
  void StartOverFromKeyFrame();
  void Drop(const char* why, uint16_t seq);
  // A packet of another SSRC: held back, or the confirmation of a new sender.
  Result HoldBackOrSwitch(const RtpHeader& h, const uint8_t* data, size_t len, int64_t nowMs, int64_t rttMs);
  void DropHeldBack();

  struct HeldPacket {
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    std::vector<uint8_t> bytes;
  };

  const int id_;
  uint8_t payloadType_ = 0;
  VideoDecoder* decoder_ = nullptr;
  VCMJitterBuffer jitterBuffer_;
  RtpReceiveStatistics statistics_{90000};
  bool keyFrameRequest_ = false;
  bool haveSsrc_ = false;
  uint32_t ssrc_ = 0;  // the sender of the packets the buffer holds
  std::vector<HeldPacket> heldBack_;  // in sequence, of one other SSRC
  bool waitingForKeyFrame_ = true;
  bool warnedVp8_ = false;
  uint64_t decodedFrames_ = 0;
  uint64_t droppedPackets_ = 0;
  FirstPictureRecord firstPicture_;
};

}  // namespace tavrin::webrtc
