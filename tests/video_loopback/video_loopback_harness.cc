/*
 * Connects two video engines in one process, A sending and B receiving, through UDP sockets on
 * loopback. A's RTP leaves through an ImpairedUdpTransport that can drop, reorder, duplicate or
 * rewrite packets. B's feedback leaves through an unimpaired one that can remap an SSRC. PushFrame
 * draws a numbered test pattern into A's external capture and keeps its reference image and push
 * time. B's renderer calls RenderFrame, which reads the number back and records the arrival time
 * and the PSNR against the reference. The engines' threads and the test thread share this state
 * under lock_.
 */
#include "tests/video_loopback/video_loopback_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include "engine/capture_test_pattern.h"
#include "engine/rtp_packet.h"
#include "engine/video_render_module.h"

namespace tavrin::webrtc::testing {

// Uses a monotonic clock, so push and render times can be subtracted to get latency.
int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

UdpEndpoint::UdpEndpoint(std::function<void(const uint8_t*, size_t)> onDatagram)
    : onDatagram_(std::move(onDatagram)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to port 0 on loopback, so the kernel picks a free port and getsockname reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // 4 MiB (4 << 20) of receive buffer gives room for packet bursts while the thread hands each
  // datagram to the engine.
  int size = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  socklen_t len = sizeof(addr);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    std::vector<uint8_t> buffer(65536);
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms poll timeout bounds how long the destructor waits for stop_ to be seen.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) onDatagram_(buffer.data(), static_cast<size_t>(n));
    }
  });
}

UdpEndpoint::~UdpEndpoint() {
  stop_ = true;
  // Joins before closing, so the thread never polls or reads a closed descriptor.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Seeding from the impairment makes the sequence of drops, reorders and duplicates repeat from run
// to run.
ImpairedUdpTransport::ImpairedUdpTransport(int fd, uint16_t port, Impairment impairment)
    : fd_(fd), port_(port), impairment_(impairment), random_(impairment.seed) {}

// Sends from the sending endpoint's own socket, so each datagram's source port is that endpoint's
// port.
void ImpairedUdpTransport::Send(const void* data, size_t len) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  ::sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

namespace {
uint32_t Be32At(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBe32At(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
}  // namespace

void ImpairedUdpTransport::SetRewrite(const StreamRewrite& rewrite) {
  std::lock_guard<std::mutex> guard(lock_);
  rewrite_ = rewrite;
}

void ImpairedUdpTransport::MapFeedbackSsrc(uint32_t from, uint32_t to) {
  std::lock_guard<std::mutex> guard(lock_);
  feedbackMap_ = std::pair{from, to};
}

uint32_t ImpairedUdpTransport::LastRtpSsrc() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastRtpSsrc_;
}

int ImpairedUdpTransport::SendPacket(int, const void* data, int len) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> rewritten;
  if (len >= 12) {
    // Records the SSRC from the packet as it arrives, before any rewrite, so LastRtpSsrc names A's
    // own stream.
    lastRtpSsrc_ = Be32At(bytes + 8);
    if (rewrite_) {
      rewritten.assign(bytes, bytes + len);
      // The sequence number wraps modulo 65536, so 65530 with an offset of 10 gives 4. The
      // timestamp below wraps modulo 2^32 in the same way.
      const uint16_t seq = static_cast<uint16_t>(((rewritten[2] << 8) | rewritten[3]) + rewrite_->seqOffset);
      rewritten[2] = static_cast<uint8_t>(seq >> 8);
      rewritten[3] = static_cast<uint8_t>(seq);
      PutBe32At(rewritten.data() + 4, Be32At(bytes + 4) + rewrite_->timestampOffset);
      if (rewrite_->ssrc != 0) PutBe32At(rewritten.data() + 8, rewrite_->ssrc);
      bytes = rewritten.data();
      data = rewritten.data();
    }
  }
  // Drops every packet up to and including the one that carries the marker bit, then lets the rest
  // through.
  if (impairment_.dropFirstKeyFrame && !firstKeyFrameOver_) {
    // Every packet up to the first marker belongs to the first key frame.
    if (len >= 2 && (bytes[1] & 0x80) != 0) firstKeyFrameOver_ = true;
    ++dropped_;
    return len;
  }
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(random_) < impairment_.loss) {
    ++dropped_;
    return len;
  }
  // Holds at most one packet. It goes out right after the next packet that is sent, which swaps
  // their order.
  if (chance(random_) < impairment_.reorder && held_.empty()) {
    held_.assign(bytes, bytes + len);
    return len;
  }
  Send(data, static_cast<size_t>(len));
  // The duplicate is drawn independently of loss and reorder, so a sent packet can go out twice.
  if (chance(random_) < impairment_.duplicate) Send(data, static_cast<size_t>(len));
  if (!held_.empty()) {
    Send(held_.data(), held_.size());
    held_.clear();
  }
  return len;
}

int ImpairedUdpTransport::SendRTCPPacket(int, const void* data, int len) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  if (feedbackMap_) {
    // Walk the compound: transport (205) and payload-specific (206)
    // feedback name their media source at offset 8.
    for (size_t at = 0; at + 4 <= packet.size();) {
      // The RTCP length field counts 32-bit words minus one, so a field of 2 means 12 bytes. A
      // block that runs past the end stops the walk.
      const size_t bytes = (((size_t{packet[at + 2]} << 8) | packet[at + 3]) + 1) * 4;
      if (at + bytes > packet.size()) break;
      const uint8_t type = packet[at + 1];
      if ((type == 205 || type == 206) && bytes >= 12 && Be32At(&packet[at + 8]) == feedbackMap_->first)
        PutBe32At(&packet[at + 8], feedbackMap_->second);
      at += bytes;
    }
  }
  Send(packet.data(), packet.size());
  return len;
}

VideoLoopback::VideoLoopback(int width, int height, Impairment impairment, bool nack)
    : width_(width), height_(height) {
  engineA_ = VideoEngine::Create();
  engineB_ = VideoEngine::Create();
  baseA_ = ViEBase::GetInterface(engineA_);
  baseB_ = ViEBase::GetInterface(engineB_);
  netA_ = ViENetwork::GetInterface(engineA_);
  netB_ = ViENetwork::GetInterface(engineB_);
  codecA_ = ViECodec::GetInterface(engineA_);
  rtpA_ = ViERTP_RTCP::GetInterface(engineA_);
  rtpB_ = ViERTP_RTCP::GetInterface(engineB_);
  renderB_ = ViERender::GetInterface(engineB_);
  captureA_ = ViECapture::GetInterface(engineA_);
  extA_ = ViEExternalCodec::GetInterface(engineA_);
  extB_ = ViEExternalCodec::GetInterface(engineB_);
  baseA_->Init();
  baseB_->Init();
  baseA_->CreateChannel(channelA_);
  baseB_->CreateChannel(channelB_);

  // Builds one receive callback per side. It runs on that endpoint's thread and passes each
  // datagram to that side's engine as RTCP or RTP.
  auto deliver = [](ViENetwork* net, int channel) {
    return [net, channel](const uint8_t* data, size_t len) {
      if (IsRtcpPacket(data, len)) {
        net->ReceivedRTCPPacket(channel, data, len);
      } else {
        net->ReceivedRTPPacket(channel, data, len);
      }
    };
  };
  endpointA_ = std::make_unique<UdpEndpoint>(deliver(netA_, channelA_));
  endpointB_ = std::make_unique<UdpEndpoint>(deliver(netB_, channelB_));
  // Only A's transport is impaired. B's carries feedback, such as NACK and PLI, back to A.
  transportA_ = std::make_unique<ImpairedUdpTransport>(endpointA_->fd(), endpointB_->port(), impairment);
  transportB_ = std::make_unique<ImpairedUdpTransport>(endpointB_->fd(), endpointA_->port(), Impairment{});
  netA_->RegisterSendTransport(channelA_, *transportA_);
  netB_->RegisterSendTransport(channelB_, *transportB_);
  for (auto [rtp, channel] : {std::pair{rtpA_, channelA_}, std::pair{rtpB_, channelB_}}) {
    rtp->SetNACKStatus(channel, nack);
    rtp->SetKeyFrameRequestMethod(channel, kViEKeyFrameRequestPliRtcp);
  }

  // Payload type 96 is used for both the send and the receive registration, so B decodes A's
  // stream with the external decoder.
  extA_->RegisterExternalSendCodec(channelA_, 96, &encoder_, true);
  VideoCodec codec;
  codecA_->GetCodec(1, codec);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  // A width of 1280 or more gets 2500 for the start, maximum and target rate. Anything narrower
  // gets 1200.
  codec.startBitrate = codec.maxBitrate = codec.targetBitrate = width >= 1280 ? 2500 : 1200;
  codec.maxFramerate = 30;
  codecA_->SetSendCodec(channelA_, codec);
  extB_->RegisterExternalReceiveCodec(channelB_, 96, &decoder_, false, 0);
  renderB_->AddRenderer(channelB_, this, 0, 0, 0, 1, 1);
  renderB_->StartRender(channelB_);
  captureA_->AllocateExternalCaptureDevice(captureId_, input_);
  captureA_->ConnectCaptureDevice(captureId_, channelA_);
  // B starts receiving before A starts sending, so A's first packets are not arrived at a channel
  // that is not listening.
  baseB_->StartReceive(channelB_);
  baseA_->StartReceive(channelA_);
  baseA_->StartSend(channelA_);
}

VideoLoopback::~VideoLoopback() {
  // The engines' threads send through the endpoints' sockets: take the
  // transports away (waiting out a send in progress) before the sockets close.
  baseA_->StopSend(channelA_);
  netA_->DeregisterSendTransport(channelA_);
  netB_->DeregisterSendTransport(channelB_);
  endpointA_.reset();
  endpointB_.reset();
  // Interfaces are released only after their channels are deleted, and each engine is deleted only
  // after all its interfaces are released.
  captureA_->ReleaseCaptureDevice(captureId_);
  baseA_->DeleteChannel(channelA_);
  baseB_->DeleteChannel(channelB_);
  renderB_->RemoveRenderer(channelB_);
  for (auto* i : {static_cast<ViEBase*>(baseA_), baseB_}) i->Release();
  netA_->Release();
  netB_->Release();
  codecA_->Release();
  rtpA_->Release();
  rtpB_->Release();
  renderB_->Release();
  captureA_->Release();
  extA_->Release();
  extB_->Release();
  VideoEngine::Delete(engineA_);
  VideoEngine::Delete(engineB_);
}

int32_t TimedH264Encoder::Encode(const I420VideoFrame& inputImage,
                                 const CodecSpecificInfo* codecSpecificInfo,
                                 const std::vector<VideoFrameType>* frameTypes) {
  // Measures wall time around the base encoder's Encode, and appends it under the lock because the
  // encoder's thread and the test thread both use the list.
  const int64_t start = SteadyMicros();
  const int32_t result = H264Encoder::Encode(inputImage, codecSpecificInfo, frameTypes);
  const double ms = static_cast<double>(SteadyMicros() - start) / 1000.0;
  std::lock_guard<std::mutex> guard(lock_);
  encodeMs_.push_back(ms);
  return result;
}

std::vector<double> TimedH264Encoder::EncodeMs() {
  std::lock_guard<std::mutex> guard(lock_);
  return encodeMs_;
}

void VideoLoopback::PushFrame(uint32_t counter) {
  I420VideoFrame frame;
  CaptureTestPattern::Draw(frame, width_, height_, counter, static_cast<uint32_t>(SteadyMicros() / 1000),
                           true);
  // Keeps the reference as tightly packed ARGB, width * 4 bytes per row, keyed by counter for
  // RenderFrame to compare against.
  std::vector<uint8_t> argb(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  ConvertI420ToArgb(frame, argb.data(), width_ * 4);
  {
    std::lock_guard<std::mutex> guard(lock_);
    sentArgb_[counter] = std::move(argb);
    // The clock starts as the frame enters the engine, not while the
    // harness draws and keeps it.
    pushedUs_[counter] = SteadyMicros();
  }
  input_->IncomingFrame(frame);
}

void VideoLoopback::RenderFrame(int, const VideoRenderImage& image) {
  const int64_t now = SteadyMicros();
  uint32_t counter = 0;
  // Frames whose pattern cannot be read are not recorded.
  if (!CaptureTestPattern::ReadArgb(image.argb, image.width, image.height, image.stride, &counter,
                                    nullptr))
    return;
  std::lock_guard<std::mutex> guard(lock_);
  RenderedFrame r{counter, now, 0.0};
  auto it = sentArgb_.find(counter);
  // PSNR stays 0.0 when no reference exists for the counter or the rendered size differs from the
  // sent size.
  if (it != sentArgb_.end() && image.width == width_ && image.height == height_) {
    double squared = 0;
    size_t count = 0;
    for (int row = 0; row < height_; ++row) {
      const uint8_t* a = it->second.data() + static_cast<size_t>(row) * static_cast<size_t>(width_) * 4;
      // The rendered rows are addressed by the image's stride, because they may be wider than
      // width * 4.
      const uint8_t* b = image.argb + static_cast<size_t>(row) * static_cast<size_t>(image.stride);
      for (int i = 0; i < width_ * 4; ++i) {
        if (i % 4 == 3) continue;  // alpha
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squared += d * d;
        ++count;
      }
    }
    const double mse = squared / static_cast<double>(count);
    // Compares only the three colour bytes of each pixel. An MSE of 1 gives 10 * log10(65025),
    // about 48.1 dB. Identical images would give log of infinity, so they are capped at 99.
    r.psnr = mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }
  rendered_.push_back(r);
}

std::vector<RenderedFrame> VideoLoopback::Rendered() {
  std::lock_guard<std::mutex> guard(lock_);
  return rendered_;
}

size_t VideoLoopback::RenderedCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return rendered_.size();
}

int64_t VideoLoopback::PushedUs(uint32_t counter) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = pushedUs_.find(counter);
  // A counter that was never pushed gives 0.
  return it == pushedUs_.end() ? 0 : it->second;
}

void VideoLoopback::RewriteSentStream(const StreamRewrite& rewrite) {
  // The map is set before the rewrite starts. Feedback from B that names the new SSRC is then
  // changed back to A's own SSRC, so A can match it to its stream. A zero SSRC keeps the stream's
  // own SSRC, and no map is set.
  if (rewrite.ssrc != 0) transportB_->MapFeedbackSsrc(rewrite.ssrc, transportA_->LastRtpSsrc());
  transportA_->SetRewrite(rewrite);
}

VideoChannelStats VideoLoopback::SenderStats() {
  VideoChannelStats stats;
  static_cast<VideoEngineImpl*>(engineA_)->ChannelStats(channelA_, &stats);
  return stats;
}

VideoChannelStats VideoLoopback::ReceiverStats() {
  VideoChannelStats stats;
  static_cast<VideoEngineImpl*>(engineB_)->ChannelStats(channelB_, &stats);
  return stats;
}

}  // namespace tavrin::webrtc::testing
