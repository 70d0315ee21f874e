// The audio encoder interface of the voice engine's send path. The channel
// feeds 10 ms of audio per call; an encoder buffers blocks until a packet is
// complete and returns 0 bytes until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::webrtc {

class AudioEncoder {
 public:
  struct EncodedInfo {
    size_t encodedBytes = 0;
    uint32_t encodedTimestamp = 0;
    int payloadType = 0;
  };

  virtual ~AudioEncoder() = default;
  virtual int SampleRateHz() const = 0;
  virtual int NumChannels() const = 0;
  virtual size_t MaxEncodedBytes() const = 0;
  virtual int RtpTimestampRateHz() const = 0;
  virtual int Num10MsFramesInNextPacket() const = 0;
  virtual int Max10MsFramesInAPacket() const = 0;
  virtual void SetTargetBitrate(int /*bitsPerSecond*/) {}
  virtual void SetProjectedPacketLossRate(double /*fraction*/) {}
  // `audio` holds SampleRateHz()/100 × NumChannels() interleaved samples.
  virtual EncodedInfo Encode(uint32_t rtpTimestamp, const int16_t* audio, size_t maxEncodedBytes,
                             uint8_t* encoded) = 0;
};

// Collects 10-ms blocks until a packet's worth is there, remembering the RTP
// timestamp of the first block. Shared by the encoders that packetise.
class PacketSampleBuffer {
 public:
  explicit PacketSampleBuffer(size_t packetSamples) : packetSamples_(packetSamples) {
    samples_.reserve(packetSamples);
  }
  // Appends a block; true when the buffer now holds a whole packet.
  bool Append(uint32_t rtpTimestamp, const int16_t* audio, size_t count) {
    if (samples_.empty()) firstTimestamp_ = rtpTimestamp;
    samples_.insert(samples_.end(), audio, audio + count);
    return samples_.size() >= packetSamples_;
  }
  const std::vector<int16_t>& Samples() const { return samples_; }
  uint32_t FirstTimestamp() const { return firstTimestamp_; }
  size_t PacketSamples() const { return packetSamples_; }
  void Clear() { samples_.clear(); }

 private:
  const size_t packetSamples_;
  std::vector<int16_t> samples_;
  uint32_t firstTimestamp_ = 0;
};

}  // namespace tavrin::webrtc
