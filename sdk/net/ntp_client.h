// NtpClient: asks a table of time servers for the time every half hour
// (first at start) and reports the first valid answer of a query, as Unix
// seconds, to its observer, at most once per 10 minutes.
//
// Everything runs on the client's own thread ("NtpClient"): the queries, the
// blocking name lookups, the answers and the observer's call. An answer is
// valid when it is a whole 48-byte NTP packet in server mode (4), from an
// address this query asked, within 5000 ms of the query, with transmit
// seconds other than 0 and 0xFFFFFFFF. Times are 64-bit clock milliseconds,
// so nothing falls silent when the 32-bit tick count passes 2^31 or wraps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/message_handler.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"
#include "sdk/net/ntp_observer.h"
#include "sdk/net/ntp_server_table.h"

namespace tavrin {

namespace rtc {
class AsyncUdpSocket;
class Thread;
}  // namespace rtc

class NtpClient : public rtc::MessageHandler, public rtc::SignalReceiver {
 public:
  static constexpr int64_t kQueryIntervalMs = 1800000;
  static constexpr int64_t kAnswerWindowMs = 5000;
  static constexpr int64_t kReportGapMs = 600000;
  static constexpr size_t kPacketBytes = 48;
  // NTP seconds (from 1900) plus this, modulo 2^32, are Unix seconds.
  static constexpr uint32_t kNtpToUnix = 2085978496u;

  // A blocking host-name lookup (rtc::ResolveHostname's shape); tests give
  // their own so that no lookup leaves the machine.
  using Resolver = std::function<int(std::string_view host, int family, std::vector<rtc::IPAddress>* out)>;

  // Starts the thread and queues the first query at once.
  explicit NtpClient(std::vector<NtpServerEntry> servers, Resolver resolver = nullptr);
  ~NtpClient() override;
  NtpClient(const NtpClient&) = delete;
  NtpClient& operator=(const NtpClient&) = delete;

  // May be called from any thread; null stops the reports.
  void SetObserver(NtpObserver* observer) { observer_ = observer; }
  // Queues the end of the queries and the closing of the socket.
  void Stop();

  void OnMessage(rtc::Message* msg) override;

 private:
  enum : uint32_t { kJobQuery = 0, kJobClose = 1 };

  void Query();
  void SendRequest(const rtc::SocketAddress& address);
  void OnReadEvent(rtc::AsyncUdpSocket* socket);
  void OnAnswer(const uint8_t* data, size_t size, const rtc::SocketAddress& from);

  std::vector<NtpServerEntry> servers_;
  Resolver resolver_;
  std::atomic<NtpObserver*> observer_{nullptr};
  std::unique_ptr<rtc::Thread> thread_;
  // The rest belongs to the client's thread.
  std::unique_ptr<rtc::AsyncUdpSocket> socket_;
  std::vector<rtc::SocketAddress> asked_;
  int64_t queryStartMs_ = 0;
  int64_t lastReportMs_ = 0;
};

}  // namespace tavrin
