// SocketAddress: a host name or an IPv4 address with a port, as the
// signalling connection and the DNS cache carry them. A host name keeps its
// text after it is resolved, so the cache key stays the name the caller gave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

class SocketAddress {
 public:
  SocketAddress() = default;
  // A literal dotted IPv4 text is taken as an address, anything else as a
  // host name.
  SocketAddress(std::string_view hostOrIp, uint16_t port);

  // Strict dotted-decimal IPv4 (four parts 0-255 without leading zeros,
  // signs or blanks). `ip` is in host byte order.
  static bool ParseIPv4(std::string_view text, uint32_t* ip);
  static std::string IPv4Text(uint32_t ip);
  // An address a host can connect to: not 0.0.0.0/8, not multicast
  // (224/4), not reserved (240/4) and not the broadcast address.
  static bool IsUnicastIPv4(uint32_t ip);

  const std::string& hostname() const { return hostname_; }
  uint16_t port() const { return port_; }
  bool HasIp() const { return hasIp_; }
  uint32_t ipv4() const { return ip_; }
  // A host name without an address yet.
  bool IsUnresolved() const { return !hasIp_; }
  bool IsNil() const { return hostname_.empty() && !hasIp_; }

  void SetPort(uint16_t port) { port_ = port; }
  void SetResolvedIp(uint32_t ip) {
    ip_ = ip;
    hasIp_ = true;
  }
  void ClearIp() {
    ip_ = 0;
    hasIp_ = false;
  }

  // The address text: the IPv4 text when there is one, else the host name.
  std::string HostText() const;
  // "host:port" with the host name when there is one (bracketed when it holds
  // a colon), else the IP text: the DNS cache key.
  std::string CacheKey() const;
  // "ip:port" when resolved, else "host:port".
  std::string ToString() const;

 private:
  std::string hostname_;
  uint32_t ip_ = 0;
  bool hasIp_ = false;
  uint16_t port_ = 0;
};

}  // namespace tavrin
