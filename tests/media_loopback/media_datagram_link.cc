// UDP carriage of a media agent's framed packets (see media_datagram_link.h).
#include "tests/media_loopback/media_datagram_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/thread.h"
#include "sdk/media/media_packet.h"

namespace tavrin::testing {

namespace {

// Carries one received packet from the receiving thread to the worker; Post takes ownership of it
// with the message.
struct Datagram : rtc::MessageData {
  uint8_t mediaType = 0;
  std::vector<uint8_t> payload;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

MediaDatagramLink::MediaDatagramLink(rtc::Thread* worker, uint16_t channel) : worker_(worker), channel_(channel) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Port 0 lets the kernel choose a free port, and getsockname reads back which one it chose.
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // On failure fd_ is -1, so ok() is false and no receiving thread is started.
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Receive(); });
}

MediaDatagramLink::~MediaDatagramLink() {
  // Joining the thread before close keeps the receiving thread from polling a closed descriptor.
  Stop();
  if (fd_ >= 0) close(fd_);
}

void MediaDatagramLink::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

int MediaDatagramLink::Send(uint8_t mediaType, const uint8_t* data, int len) {
  const uint16_t peer = peerPort_.load();
  // Packets are dropped with -1 until SetPeerPort has given a port. The payload may be at most
  // 2043 bytes, since 2043 + 4 = 2047.
  if (peer == 0 || len < 0 || static_cast<size_t>(len) + kHeader > kMaxDatagram) return -1;
  uint8_t buffer[kMaxDatagram];
  // Channel 0x4001 goes out as bytes 0x40, 0x01.
  buffer[0] = static_cast<uint8_t>(channel_ >> 8);
  buffer[1] = static_cast<uint8_t>(channel_);
  buffer[2] = mediaType;
  buffer[3] = 0;
  std::memcpy(buffer + kHeader, data, static_cast<size_t>(len));
  const sockaddr_in to = Loopback(peer);
  const ssize_t sent = sendto(fd_, buffer, static_cast<size_t>(len) + kHeader, 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return sent < 0 ? -1 : len;
}

int MediaDatagramLink::SendAudioPacket(const uint8_t* data, int len, bool) {
  ++audioOut;
  return Send(0, data, len);
}

int MediaDatagramLink::SendVideoPacket(const uint8_t* data, int len, bool) {
  ++videoOut;
  return Send(1, data, len);
}

void MediaDatagramLink::OnNotifyResolution(const std::string&, int w, int h) {
  width.store(w);
  height.store(h);
}

void MediaDatagramLink::OnOutgoingFrameRate(uint32_t, uint32_t) { ++outgoingRates; }
void MediaDatagramLink::OnNotifyRtcp(uint32_t, uint32_t) { ++incomingRates; }

void MediaDatagramLink::Receive() {
  // The buffer is one byte over the maximum, so an oversized datagram comes back as 2048 bytes and
  // is rejected as malformed.
  uint8_t buffer[kMaxDatagram + 1];
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms timeout makes the loop check stop_ at least that often, which bounds how long Stop
    // waits.
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < static_cast<ssize_t>(kHeader) || static_cast<size_t>(n) > kMaxDatagram || buffer[3] != 0 ||
        buffer[2] > 1) {
      ++malformed;
      continue;
    }
    auto datagram = std::make_unique<Datagram>();
    datagram->mediaType = buffer[2];
    datagram->payload.assign(buffer + kHeader, buffer + n);
    // An RTCP packet is counted here and still delivered and counted as audio or video below.
    if (IsRtcpPacket(datagram->payload.data(), static_cast<uint32_t>(datagram->payload.size()))) ++rtcpIn;
    ++(datagram->mediaType == 0 ? audioIn : videoIn);
    // Posting makes the agent get packets on its worker thread, not on this one.
    worker_->Post(this, 0, std::move(datagram));
  }
}

void MediaDatagramLink::OnMessage(rtc::Message* msg) {
  auto* datagram = static_cast<Datagram*>(msg->pdata.get());
  MediaAgent* agent = agent_.load();
  // SetAgent(nullptr) runs on the same worker thread, so packets still queued after it are dropped
  // here.
  if (datagram == nullptr || agent == nullptr) return;
  const auto len = static_cast<uint32_t>(datagram->payload.size());
  if (datagram->mediaType == 0) {
    agent->OnAudioPacket(nullptr, datagram->payload.data(), len);
  } else {
    agent->OnVideoPacket(nullptr, datagram->payload.data(), len);
  }
}

}  // namespace tavrin::testing
