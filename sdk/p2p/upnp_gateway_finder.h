// UpnpGatewayFinder: how Upnpc finds the LAN's Internet gateway. The real
// one discovers it with SSDP; tests and fixed set-ups read its description
// from a URL, so nothing is multicast.
#pragma once

#include <miniupnpc/miniupnpc.h>

#include <string>

namespace tavrin {

class UpnpGatewayFinder {
 public:
  static constexpr int kNoDevice = -1;
  virtual ~UpnpGatewayFinder() = default;
  // Fills `urls` and `data` (free with FreeUPNPUrls when the result is not
  // kNoDevice) and this host's LAN address. Returns kNoDevice (with the
  // library's error in *error) or the IGD verdict: 0 none valid, 1 valid,
  // 2 not connected, 3 some UPnP device.
  virtual int Find(UPNPUrls* urls, IGDdatas* data, char* lanAddr, int lanAddrSize, int* error) = 0;
};

// SSDP discovery (2000 ms, IPv4, no fixed source port), then the library's
// choice of a valid IGD.
class SsdpGatewayFinder : public UpnpGatewayFinder {
 public:
  int Find(UPNPUrls* urls, IGDdatas* data, char* lanAddr, int lanAddrSize, int* error) override;
};

// The gateway whose root description lives at `url`; 1 when its WAN
// connection reports itself connected, else 2.
class UrlGatewayFinder : public UpnpGatewayFinder {
 public:
  explicit UrlGatewayFinder(std::string url) : url_(std::move(url)) {}
  int Find(UPNPUrls* urls, IGDdatas* data, char* lanAddr, int lanAddrSize, int* error) override;

 private:
  std::string url_;
};

}  // namespace tavrin
