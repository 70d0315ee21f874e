// Upnpc: keeps one UDP port mapping ("Talvik") on the LAN's Internet gateway
// and reports the mapped port. Every job runs on the object's own thread, so
// slow gateways never block the worker; the job repeats every hour.
//
// Bounds: a walk of the gateway's mapping table reads at most
// kMaxTableEntries entries, a port draw at most kMaxPortDraws ports, and
// Stop makes a running job give up before its next gateway request, so Stop
// returns within one request's time-out.
// The UPnP User-Agent is the installed library's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/message_handler.h"
#include "base/signal_slot.h"
#include "sdk/p2p/upnp_gateway_finder.h"

namespace tavrin {

namespace rtc {
class Thread;
}

class Upnpc : public rtc::MessageHandler {
 public:
  static constexpr int64_t kJobIntervalMs = 3600000;
  static constexpr int kMaxTableEntries = 1024;
  static constexpr int kMaxPortDraws = 4000;
  static constexpr const char* kDescription = "Talvik";

  // SSDP discovery unless a finder is given.
  explicit Upnpc(std::unique_ptr<UpnpGatewayFinder> finder = nullptr);
  ~Upnpc() override;

  // Replaces a pending job by one that runs now.
  void Start();
  // Ends the thread; a running job stops before its next request.
  void Stop();
  uint16_t mappedPort() const { return mappedPort_.load(); }

  void OnMessage(rtc::Message* msg) override;

  // Emitted on the UPnP thread.
  rtc::Signal<Upnpc*, int> SignalMapped;
  rtc::Signal<Upnpc*> SignalFailed;

 private:
  bool MapPort();
  bool AddPortMapping(const UPNPUrls& urls, const IGDdatas& data, const std::string& port);
  bool RemovePortMapping(const UPNPUrls& urls, const IGDdatas& data, const std::string& port);
  bool ExternalAddress(const UPNPUrls& urls, const IGDdatas& data);
  // Walks the mapping table: the internal ports of every UDP entry, and the
  // first matching "Talvik" entry of this host when *reuse is 0.
  void ScanTable(const UPNPUrls& urls, const IGDdatas& data, std::set<uint16_t>* udpPorts, uint16_t* reuse,
                 bool stopAfterFirst);

  std::unique_ptr<UpnpGatewayFinder> finder_;
  std::unique_ptr<rtc::Thread> thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint16_t> mappedPort_{0};
  std::string localAddress_;
};

}  // namespace tavrin
