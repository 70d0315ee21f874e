// SocketAddress: text forms, parsing and conversion to and from sockaddr.
#include "base/socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tavrin::rtc {

SocketAddress::SocketAddress(std::string_view hostOrLiteral, uint16_t port) : port_(port) { SetIP(hostOrLiteral); }
SocketAddress::SocketAddress(const IPAddress& ip, uint16_t port) : ip_(ip), port_(port) {}
SocketAddress::SocketAddress(uint32_t ipv4HostOrder, uint16_t port) : ip_(ipv4HostOrder), port_(port) {}

void SocketAddress::SetIP(std::string_view hostOrLiteral) {
  IPAddress ip;
  // Text that IPFromString refuses is kept as a name, and each branch clears the other field. An
  // empty text ends with neither set.
  if (IPFromString(hostOrLiteral, &ip)) {
    hostname_.clear();
    ip_ = ip;
  } else {
    hostname_.assign(hostOrLiteral);
    ip_ = IPAddress();
  }
}

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  ip_ = ip;
}

// A resolved name shows its IP: after SetResolvedIP the name is kept but not printed.
std::string SocketAddress::ipaddrOrHost() const { return ip_.IsNil() ? hostname_ : ip_.ToString(); }

std::string SocketAddress::HostAsURIString() const {
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  return ipaddrOrHost();
}

std::string SocketAddress::ToString() const { return HostAsURIString() + ":" + std::to_string(port_); }

bool SocketAddress::FromString(std::string_view text) {
  *this = SocketAddress();
  std::string_view host, portText;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // A colon and at least one character must follow the bracket. "[::1]:65535" gives host "::1"
    // and port text "65535", and the bracketed text must parse as IPv6, so "[name]:80" is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
    IPAddress v6;
    if (!IPFromString(host, &v6) || v6.family() != AF_INET6) return false;
  } else {
    const size_t colon = text.rfind(':');
    // Only one colon is allowed outside brackets, so a bare IPv6 form such as "::1:80" is refused
    // rather than split.
    if (colon == std::string_view::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (host.empty() || portText.empty()) return false;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The end check refuses trailing text such as "8a", parsing as unsigned refuses "-1", and the
  // range check refuses 65536.
  if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) return false;
  SetIP(host);
  port_ = static_cast<uint16_t>(port);
  return true;
}

socklen_t SocketAddress::ToSockAddrStorage(sockaddr_storage* out) const {
  // Zeroing first leaves every field not set below at 0. A nil IP, as for an unresolved name,
  // returns 0.
  std::memset(out, 0, sizeof(*out));
  if (ip_.family() == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port_);
    sin->sin_addr = ip_.ipv4_address();
    return sizeof(sockaddr_in);
  }
  if (ip_.family() == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port_);
    sin6->sin6_addr = ip_.ipv6_address();
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool SocketAddress::FromSockAddr(const sockaddr* sa, socklen_t len) {
  *this = SocketAddress();
  if (sa == nullptr) return false;
  // The length check makes sure the whole structure is present before it is copied. memcpy reads
  // it without relying on how the caller's pointer is aligned or typed.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof(sin));
    ip_ = IPAddress(sin.sin_addr);
    port_ = ntohs(sin.sin_port);
    return true;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, sa, sizeof(sin6));
    ip_ = IPAddress(sin6.sin6_addr);
    port_ = ntohs(sin6.sin6_port);
    return true;
  }
  return false;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  if (port_ != other.port_ || ip_ != other.ip_) return false;
  // With a non-nil IP the names are ignored, so a resolved name equals the bare literal. With both
  // IPs nil, only the names decide.
  return !ip_.IsNil() || hostname_ == other.hostname_;
}

bool SocketAddress::operator<(const SocketAddress& other) const {
  if (ip_ != other.ip_) return ip_ < other.ip_;
  // Matches operator==: names order only addresses without an IP, so two equal addresses never
  // compare as less.
  if (ip_.IsNil() && hostname_ != other.hostname_) return hostname_ < other.hostname_;
  return port_ < other.port_;
}

}  // namespace tavrin::rtc
