#include "sdk/p2p/upnp_gateway_finder.h"

#include <cstring>

namespace tavrin {

int SsdpGatewayFinder::Find(UPNPUrls* urls, IGDdatas* data, char* lanAddr, int lanAddrSize, int* error) {
  *error = 0;
#if MINIUPNPC_API_VERSION >= 14
  UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, error);
#else
  UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, 0, 0, error);
#endif
  if (!devices) return kNoDevice;
  const int result = UPNP_GetValidIGD(devices, urls, data, lanAddr, lanAddrSize);
  freeUPNPDevlist(devices);
  return result;
}

int UrlGatewayFinder::Find(UPNPUrls* urls, IGDdatas* data, char* lanAddr, int lanAddrSize, int* error) {
  *error = 0;
  std::memset(urls, 0, sizeof *urls);
  if (UPNP_GetIGDFromUrl(url_.c_str(), urls, data, lanAddr, lanAddrSize) != 1) {
    FreeUPNPUrls(urls);
    *error = -1;
    return kNoDevice;
  }
  // The same verdict as the library's choice among discovered devices: the
  // WAN connection's GetStatusInfo must report it connected.
  return UPNPIGD_IsConnected(urls, data) ? 1 : 2;
}

}  // namespace tavrin
