// Fuzzes IPFromString and SocketAddress::FromString: no crash, and every
// accepted address prints to a text that parses back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/socket_address.h"

using tavrin::rtc::IPAddress;
using tavrin::rtc::IPFromString;
using tavrin::rtc::SocketAddress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IPAddress ip;
  if (IPFromString(text, &ip)) {
    IPAddress again;
    if (!IPFromString(ip.ToString(), &again) || again != ip) std::abort();
  } else if (!ip.IsNil()) {
    std::abort();  // a refused text must never leave an address behind
  }
  SocketAddress addr;
  if (addr.FromString(text)) {
    SocketAddress again;
    if (!again.FromString(addr.ToString()) || again != addr) std::abort();
  } else if (!addr.IsNil() || addr.port() != 0) {
    std::abort();
  }
  return 0;
}
