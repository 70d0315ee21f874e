// IPAddress: an IPv4 or IPv6 address, or nil. Parsing accepts only literal
// addresses; an empty or malformed text gives nil, never 0.0.0.0 (which on
// Linux would reach the local host).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::rtc {

class IPAddress {
 public:
  IPAddress();  // nil: family AF_UNSPEC
  explicit IPAddress(const in_addr& v4);
  explicit IPAddress(const in6_addr& v6);
  // An IPv4 address given as a host-order integer (0x7F000001 = 127.0.0.1).
  explicit IPAddress(uint32_t v4HostOrder);

  int family() const { return family_; }
  bool IsNil() const { return family_ == AF_UNSPEC; }
  in_addr ipv4_address() const { return v4_; }
  in6_addr ipv6_address() const { return v6_; }
  // The IPv4 address as a host-order integer; 0 for other families.
  uint32_t v4AddressAsHostOrderInteger() const;
  // Dotted IPv4 or RFC 5952 IPv6 text; empty for nil.
  std::string ToString() const;

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  bool operator<(const IPAddress& other) const;

 private:
  int family_;
  in_addr v4_{};
  in6_addr v6_{};
};

// Parses an IPv4 dotted-quad or an IPv6 literal (no brackets, no zone).
// Returns false, and leaves *out nil, for anything else.
bool IPFromString(std::string_view text, IPAddress* out);

// 0.0.0.0 or ::.
bool IPIsAny(const IPAddress& ip);
// 127/8 or ::1.
bool IPIsLoopback(const IPAddress& ip);
// 169.254/16 or fe80::/10.
bool IPIsLinkLocal(const IPAddress& ip);
// An address that is not routed on the public Internet: loopback, 10/8,
// 172.16/12, 192.168/16, link-local (IPv4 and IPv6) and ::1. Nil is not
// private.
bool IPIsPrivate(const IPAddress& ip);

}  // namespace tavrin::rtc
