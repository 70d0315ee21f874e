// IPAddress: literal parsing, text form and classification.
#include "base/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace tavrin::rtc {

IPAddress::IPAddress() : family_(AF_UNSPEC) {}
IPAddress::IPAddress(const in_addr& v4) : family_(AF_INET), v4_(v4) {}
IPAddress::IPAddress(const in6_addr& v6) : family_(AF_INET6), v6_(v6) {}
// htonl stores the bytes in network order as in_addr expects; v4AddressAsHostOrderInteger undoes
// it with ntohl.
IPAddress::IPAddress(uint32_t v4HostOrder) : family_(AF_INET) { v4_.s_addr = htonl(v4HostOrder); }

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  return family_ == AF_INET ? ntohl(v4_.s_addr) : 0;
}

std::string IPAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family_ == AF_INET) return inet_ntop(AF_INET, &v4_, buf, sizeof(buf)) ? buf : "";
  if (family_ == AF_INET6) return inet_ntop(AF_INET6, &v6_, buf, sizeof(buf)) ? buf : "";
  return "";
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  if (family_ == AF_INET) return v4_.s_addr == other.v4_.s_addr;
  if (family_ == AF_INET6) return std::memcmp(&v6_, &other.v6_, sizeof(v6_)) == 0;
  // Two nil addresses are equal.
  return true;
}

bool IPAddress::operator<(const IPAddress& other) const {
  // Different families order by their AF_ value, so all addresses of one family sort together.
  if (family_ != other.family_) return family_ < other.family_;
  if (family_ == AF_INET) return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
  if (family_ == AF_INET6) return std::memcmp(&v6_, &other.v6_, sizeof(v6_)) < 0;
  return false;
}

// Resetting *out first is what leaves it nil on every false return.
bool IPFromString(std::string_view text, IPAddress* out) {
  *out = IPAddress();
  // inet_pton needs a terminated string; longer texts are no literal anyway.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  // Zeroed and at least one byte longer than text, so the copy is terminated.
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  in_addr v4{};
  // IPv4 is tried first; a text inet_pton takes for neither family, such as a name or "[::1]",
  // gives false.
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    *out = IPAddress(v4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buf, &v6) == 1) {
    *out = IPAddress(v6);
    return true;
  }
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == 0;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  if (ip.family() == AF_INET) return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

bool IPIsLinkLocal(const IPAddress& ip) {
  // 0xA9FE is 169.254 in the top 16 bits.
  if (ip.family() == AF_INET) return (ip.v4AddressAsHostOrderInteger() >> 16) == 0xA9FE;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_LINKLOCAL(&a);
  }
  return false;
}

bool IPIsPrivate(const IPAddress& ip) {
  if (IPIsLoopback(ip) || IPIsLinkLocal(ip)) return true;
  // For IPv6 only loopback and link-local count as private.
  if (ip.family() != AF_INET) return false;
  const uint32_t a = ip.v4AddressAsHostOrderInteger();
  // Top 8 bits 10, top 12 bits 0xAC1 (172.16 to 172.31), top 16 bits 0xC0A8 (192.168).
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
}

}  // namespace tavrin::rtc
