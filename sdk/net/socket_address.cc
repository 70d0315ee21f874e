// SocketAddress parsing and texts.
#include "sdk/net/socket_address.h"

namespace tavrin {

// Only a text that ParseIPv4 accepts becomes the address, and it leaves the host name empty. Any
// other text is kept unresolved as the host name, including an IPv6 text such as "::1".
SocketAddress::SocketAddress(std::string_view hostOrIp, uint16_t port) : port_(port) {
  uint32_t ip = 0;
  if (ParseIPv4(hostOrIp, &ip)) {
    SetResolvedIp(ip);
  } else {
    hostname_ = std::string(hostOrIp);
  }
}

bool SocketAddress::ParseIPv4(std::string_view text, uint32_t* ip) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t part = 0;
    size_t digits = 0;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checking after every digit bounds both the value and the width: "256" fails at its third
      // digit and "0004" at its fourth.
      if (++digits > 3 || part > 255) return false;
      ++i;
    }
    // "01" is refused here, while a lone "0" passes.
    if (digits > 1 && text[start] == '0') return false;  // no octal look-alikes
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  // Anything after the fourth part, such as ".5" or a trailing blank, refuses the whole text.
  if (i != text.size()) return false;
  *ip = value;
  return true;
}

std::string SocketAddress::IPv4Text(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
         std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

bool SocketAddress::IsUnicastIPv4(uint32_t ip) {
  const uint32_t first = ip >> 24;
  // Only the first byte is tested: 0 is refused, and 224 and above covers multicast, reserved and
  // 255.255.255.255.
  return first != 0 && first < 224;
}

std::string SocketAddress::HostText() const {
  // A resolved host name shows its IP here, unlike CacheKey.
  return hasIp_ ? IPv4Text(ip_) : hostname_;
}

std::string SocketAddress::CacheKey() const {
  // A literal has an empty hostname_ and falls back to its IP text. A resolved name keeps the
  // name.
  std::string host = hostname_.empty() ? IPv4Text(ip_) : hostname_;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port_);
}

std::string SocketAddress::ToString() const {
  return HostText() + ":" + std::to_string(port_);
}

}  // namespace tavrin
