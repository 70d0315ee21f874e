// NtpClient: the half-hourly time query and its answer checks.
#include "sdk/net/ntp_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/async_resolver.h"
#include "base/async_udp_socket.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/thread.h"

namespace tavrin {
NtpClient::NtpClient(std::vector<NtpServerEntry> servers, Resolver resolver)
    : servers_(std::move(servers)), resolver_(std::move(resolver)), thread_(std::make_unique<rtc::Thread>("NtpClient")) {
  // Without an injected resolver, lookups go to the system through rtc::ResolveHostname.
  if (!resolver_) resolver_ = rtc::ResolveHostname;
  thread_->Start();
  // The first query runs as soon as the thread takes this message; each query then queues the
  // next.
  thread_->Post(this, kJobQuery);
}

NtpClient::~NtpClient() {
  // Runs on the client's thread so the socket is destroyed there and no queued query runs after
  // this point.
  thread_->Invoke([this] {
    thread_->Clear(this);
    socket_.reset();
  });
  thread_->Stop();
}

void NtpClient::Stop() { thread_->Post(this, kJobClose); }

void NtpClient::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case kJobQuery:
      Query();
      // Re-posted after every query, so queries repeat every 30 minutes of clock time until
      // kJobClose clears the pending one.
      thread_->PostDelayed(kQueryIntervalMs, this, kJobQuery);
      break;
    case kJobClose:
      thread_->Clear(this, kJobQuery);
      // Only closed here; the destructor destroys it.
      if (socket_) socket_->Close();
      break;
    default:
      break;
  }
}

void NtpClient::Query() {
  // Dropping the old socket discards late answers to the previous query, and clearing asked_
  // limits answers to servers asked this time.
  socket_.reset();
  asked_.clear();
  int error = 0;
  socket_ = rtc::AsyncUdpSocket::Create(thread_.get(), AF_INET, &error);
  if (!socket_) {
    TAVRIN_LOG(LS_ERROR) << "NTPC|" << "socket failed: " << error;
    return;
  }
  socket_->SignalReadEvent.Connect(this, &NtpClient::OnReadEvent);
  for (const NtpServerEntry& entry : servers_) {
    rtc::SocketAddress address;
    if (!address.FromString(entry.host + ":" + entry.port) || address.port() == 0) {
      TAVRIN_LOG(LS_ERROR) << "NTPC|" << "bad address:" << entry.host << ":" << entry.port;
      continue;
    }
    // Host names are looked up with the blocking resolver on this thread; the first IPv4 result is
    // used.
    if (address.IsUnresolvedIP()) {
      std::vector<rtc::IPAddress> ips;
      int rc = resolver_(entry.host, AF_INET, &ips);
      auto v4 = std::find_if(ips.begin(), ips.end(), [](const rtc::IPAddress& ip) { return ip.family() == AF_INET; });
      if (rc != 0 || v4 == ips.end()) {
        TAVRIN_LOG(LS_ERROR) << "NTPC|" << "failed to resolve:" << address.ToString();
        continue;
      }
      address.SetResolvedIP(*v4);
    }
    if (address.family() != AF_INET) continue;  // the socket speaks IPv4
    asked_.push_back(address);
  }
  // Stamped after the blocking lookups, so the answer window counts from sending, not from the
  // start of the query.
  queryStartMs_ = rtc::TimeMillis();
  for (const rtc::SocketAddress& address : asked_) SendRequest(address);
}

void NtpClient::SendRequest(const rtc::SocketAddress& address) {
  uint8_t request[kPacketBytes] = {0};
  request[0] = 0x08;  // leap indicator 0, version 1, mode 0
  int sent = socket_->SendTo(request, sizeof request, address);
  if (sent != static_cast<int>(sizeof request)) {
    TAVRIN_LOG(LS_ERROR) << "NTPC|" << "ntp send request failed: " << socket_->GetError();
  }
}

void NtpClient::OnReadEvent(rtc::AsyncUdpSocket* socket) {
  uint8_t buffer[2048];
  // Drains every queued datagram; a blocking error ends the loop, while EMSGSIZE skips the
  // oversized datagram and reads on.
  for (;;) {
    rtc::SocketAddress from;
    int n = socket->RecvFrom(buffer, sizeof buffer, &from);
    if (n < 0) {
      if (!rtc::IsBlockingError(socket->GetError()) && socket->GetError() != EMSGSIZE) {
        TAVRIN_LOG(LS_ERROR) << "NTPC|" << "local_addr[" << socket->GetLocalAddress().ToString() << "] "
                             << "receive failed with error " << socket->GetError();
      }
      if (socket->GetError() == EMSGSIZE) continue;
      return;
    }
    OnAnswer(buffer, static_cast<size_t>(n), from);
  }
}

void NtpClient::OnAnswer(const uint8_t* data, size_t size, const rtc::SocketAddress& from) {
  TAVRIN_LOG(LS_INFO) << "NTPC|" << "recv " << size << " msg from " << from.ToString();
  const int64_t now = rtc::TimeMillis();
  // Strictly greater: an answer exactly 5000 ms after the query is still taken.
  if (now - queryStartMs_ > kAnswerWindowMs) {
    TAVRIN_LOG(LS_INFO) << "NTPC|" << "result too late,dropped";
    return;
  }
  // A short datagram (the time ports may answer with 4 bytes) holds no
  // transmit time; a stranger's datagram or a non-server packet is no answer.
  if (size < kPacketBytes || std::find(asked_.begin(), asked_.end(), from) == asked_.end() ||
      (data[0] & 0x07) != 4) {
    TAVRIN_LOG(LS_INFO) << "NTPC|" << "not an answer, dropped";
    return;
  }
  // Bytes 40 to 43 are the transmit timestamp's seconds, big-endian.
  const uint32_t seconds = (uint32_t{data[40]} << 24) | (uint32_t{data[41]} << 16) | (uint32_t{data[42]} << 8) |
                           uint32_t{data[43]};
  if (seconds == 0 || seconds == 0xFFFFFFFFu) return;
  NtpObserver* observer = observer_;
  // lastReportMs_ starts at 0, so nothing is reported before clock 600001 ms; after a report at
  // 10,000,000 ms, a second answer at 10,000,020 ms is dropped, which keeps one report per query.
  if (observer && now - lastReportMs_ > kReportGapMs) {
    lastReportMs_ = now;
    // Unsigned addition wraps: 3976214400 + 2085978496 modulo 2^32 gives 1767225600.
    observer->OnNtpTime(static_cast<int>(seconds + kNtpToUnix));
  }
}

}  // namespace tavrin
