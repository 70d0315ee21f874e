// SocketAddress: a host (an IP address, a host name, or both once a name is
// resolved) and a port.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_address.h"

namespace tavrin::rtc {

class SocketAddress {
 public:
  SocketAddress() = default;
  // A literal IP text becomes the address; any other text is kept as a host
  // name to resolve (with a nil IP, so it can never be used as 0.0.0.0).
  SocketAddress(std::string_view hostOrLiteral, uint16_t port);
  SocketAddress(const IPAddress& ip, uint16_t port);
  // IPv4 from a host-order integer.
  SocketAddress(uint32_t ipv4HostOrder, uint16_t port);

  // As the constructor: literal → address (host name cleared), else host
  // name (address cleared).
  void SetIP(std::string_view hostOrLiteral);
  void SetIP(const IPAddress& ip);
  // Records the address a host name resolved to, keeping the name.
  void SetResolvedIP(const IPAddress& ip) { ip_ = ip; }
  void SetPort(uint16_t port) { port_ = port; }

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }

  // No host name and no address.
  bool IsNil() const { return hostname_.empty() && ip_.IsNil(); }
  // A host name without a resolved address.
  bool IsUnresolvedIP() const { return ip_.IsNil() && !hostname_.empty(); }
  bool IsAnyIP() const { return IPIsAny(ip_); }
  bool IsLoopbackIP() const { return IPIsLoopback(ip_); }
  bool IsPrivateIP() const { return IPIsPrivate(ip_); }

  // The IP text, else the host name; IPv6 in brackets.
  std::string HostAsURIString() const;
  // The IP text, else the host name.
  std::string ipaddrOrHost() const;
  // "host:port", "1.2.3.4:port" or "[::1]:port".
  std::string ToString() const;
  // Parses "host:port", "1.2.3.4:port" or "[v6]:port" (port 0-65535,
  // decimal). On failure returns false and leaves the address nil.
  bool FromString(std::string_view text);

  // Fills a sockaddr for the address; 0 when there is no IP to use.
  socklen_t ToSockAddrStorage(sockaddr_storage* out) const;
  // Reads an AF_INET or AF_INET6 sockaddr; false for other families.
  bool FromSockAddr(const sockaddr* sa, socklen_t len);

  // Equal when IPs and ports match; without IPs, the host names decide.
  bool operator==(const SocketAddress& other) const;
  bool operator!=(const SocketAddress& other) const { return !(*this == other); }
  bool operator<(const SocketAddress& other) const;

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::rtc
