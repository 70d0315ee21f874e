// Two video engines exchanging H.264 over UDP on 127.0.0.1 through an
// impairment shim (loss, duplicates, reordering, a dropped first key frame):
// the sender's external capture device feeds test-pattern frames to its
// x264 encoder, the receiver decodes with libavcodec and renders into a sink
// that reads the burned-in frame counter back and measures each picture's
// PSNR against the frame that was sent. Shared by the loopback test and the
// glass-to-glass benchmark.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>
#include "engine/rtp_transport.h"
#include "engine/video_engine.h"
#include "engine/video_engine_impl.h"
#include "sdk/codec/h264_decoder.h"
#include "sdk/codec/h264_encoder.h"

namespace tavrin::webrtc::testing {

struct Impairment {
  double loss = 0.0;       // fraction of RTP packets dropped
  double duplicate = 0.0;  // fraction sent twice
  double reorder = 0.0;    // fraction held back behind the next packet
  bool dropFirstKeyFrame = false;
  uint32_t seed = 1;
};

// A change of the sender's stream as a restarted camera makes it: from now
// on every RTP packet gets this SSRC (0: kept) and its timestamp and
// sequence number moved by the offsets (modulo 2^32 and 2^16).
struct StreamRewrite {
  uint32_t ssrc = 0;
  uint32_t timestampOffset = 0;
  uint16_t seqOffset = 0;
};

// A UDP socket bound to 127.0.0.1 on an ephemeral port, with a thread
// handing every datagram to `onDatagram`.
class UdpEndpoint {
 public:
  explicit UdpEndpoint(std::function<void(const uint8_t*, size_t)> onDatagram);
  ~UdpEndpoint();
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::function<void(const uint8_t*, size_t)> onDatagram_;
  std::thread thread_;
};

// The engine's transport: sends to 127.0.0.1:`port` from `fd`, impairing RTP.
class ImpairedUdpTransport : public Transport {
 public:
  ImpairedUdpTransport(int fd, uint16_t port, Impairment impairment);
  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;
  uint64_t Dropped() const { return dropped_.load(); }
  void SetRewrite(const StreamRewrite& rewrite);
  // RTCP feedback (NACK, PLI) about `from` is sent as feedback about `to`,
  // so the sender answers requests for the stream it no longer knows by name.
  void MapFeedbackSsrc(uint32_t from, uint32_t to);
  uint32_t LastRtpSsrc();

 private:
  void Send(const void* data, size_t len);
  const int fd_;
  const uint16_t port_;
  const Impairment impairment_;
  std::mutex lock_;
  std::mt19937 random_;
  std::vector<uint8_t> held_;
  bool firstKeyFrameOver_ = false;
  std::optional<StreamRewrite> rewrite_;
  uint32_t lastRtpSsrc_ = 0;
  std::optional<std::pair<uint32_t, uint32_t>> feedbackMap_;
  std::atomic<uint64_t> dropped_{0};
};

struct RenderedFrame {
  uint32_t counter = 0;
  int64_t renderedUs = 0;  // steady clock
  double psnr = 0.0;
};

// The x264 encoder, keeping how long each Encode call took: the encode cost
// as the loop itself sees it.
class TimedH264Encoder : public H264Encoder {
 public:
  int32_t Encode(const I420VideoFrame& inputImage, const CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<VideoFrameType>* frameTypes) override;
  std::vector<double> EncodeMs();

 private:
  std::mutex lock_;
  std::vector<double> encodeMs_;
};

class VideoLoopback : private VideoRenderSink {
 public:
  VideoLoopback(int width, int height, Impairment impairment, bool nack);
  ~VideoLoopback() override;

  // Draws frame `counter`, remembers it, and pushes it into the sender.
  void PushFrame(uint32_t counter);
  std::vector<RenderedFrame> Rendered();
  size_t RenderedCount();
  ViERTP_RTCP* receiverRtp() { return rtpB_; }
  int receiverChannel() const { return channelB_; }
  VideoChannelStats SenderStats();
  VideoChannelStats ReceiverStats();
  // Steady-clock time at which frame `counter` entered the sender's engine
  // (after the harness drew and kept it).
  int64_t PushedUs(uint32_t counter);
  // Milliseconds each of the sender's encodes took.
  std::vector<double> EncodeMs() { return encoder_.EncodeMs(); }
  // From now on the sender's packets arrive rewritten (see StreamRewrite).
  void RewriteSentStream(const StreamRewrite& rewrite);

 private:
  void RenderFrame(int renderId, const VideoRenderImage& image) override;

  const int width_;
  const int height_;
  VideoEngine* engineA_ = nullptr;
  VideoEngine* engineB_ = nullptr;
  ViEBase* baseA_ = nullptr;
  ViEBase* baseB_ = nullptr;
  ViENetwork* netA_ = nullptr;
  ViENetwork* netB_ = nullptr;
  ViECodec* codecA_ = nullptr;
  ViERTP_RTCP* rtpA_ = nullptr;
  ViERTP_RTCP* rtpB_ = nullptr;
  ViERender* renderB_ = nullptr;
  ViECapture* captureA_ = nullptr;
  ViEExternalCodec* extA_ = nullptr;
  ViEExternalCodec* extB_ = nullptr;
  int channelA_ = -1;
  int channelB_ = -1;
  int captureId_ = -1;
  ViEExternalCapture* input_ = nullptr;
  TimedH264Encoder encoder_;
  H264Decoder decoder_;
  std::unique_ptr<UdpEndpoint> endpointA_;
  std::unique_ptr<UdpEndpoint> endpointB_;
  std::unique_ptr<ImpairedUdpTransport> transportA_;
  std::unique_ptr<ImpairedUdpTransport> transportB_;

  std::mutex lock_;
  std::map<uint32_t, std::vector<uint8_t>> sentArgb_;  // by counter
  std::map<uint32_t, int64_t> pushedUs_;
  std::vector<RenderedFrame> rendered_;
};

int64_t SteadyMicros();

}  // namespace tavrin::webrtc::testing
