// Tests of IPAddress and SocketAddress: literal parsing (never a silent
// 0.0.0.0), text forms, the private-address test and sockaddr round trips.
#include "base/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace tavrin::rtc {
namespace {

// Each case starts from a set address, so a refused text must also reset the output to nil (family
// AF_UNSPEC, empty text) rather than leave it as it was.
TEST(IPAddressTest, ParsesOnlyLiterals) {
  struct Case {
    const char* text;
    int family;          // AF_UNSPEC: must be refused
    const char* canonical;
  };
  // Accepted IPv6 comes back lowercased with zeros compressed. The refused texts include
  // surrounding spaces, short or hex IPv4 forms, out-of-range octets, brackets and a zone suffix.
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"255.255.255.255", AF_INET, "255.255.255.255"},
      {"::1", AF_INET6, "::1"},
      {"FE80:0:0:0:0:0:0:1", AF_INET6, "fe80::1"},
      {"::ffff:10.0.0.1", AF_INET6, "::ffff:10.0.0.1"},
      {"", AF_UNSPEC, ""},
      {" 127.0.0.1", AF_UNSPEC, ""},
      {"127.0.0.1 ", AF_UNSPEC, ""},
      {"127.1", AF_UNSPEC, ""},        // inet_aton would take it; we do not
      {"0x7f.0.0.1", AF_UNSPEC, ""},
      {"256.0.0.1", AF_UNSPEC, ""},
      {"1.2.3.4.5", AF_UNSPEC, ""},
      {"example.com", AF_UNSPEC, ""},
      {"[::1]", AF_UNSPEC, ""},
      {"fe80::1%eth0", AF_UNSPEC, ""},
      {"0000000000000000000000000000000000000000000000000000000000001.2.3.4", AF_UNSPEC, ""},
  };
  for (const Case& c : cases) {
    IPAddress ip(0x01020304u);
    EXPECT_EQ(IPFromString(c.text, &ip), c.family != AF_UNSPEC) << c.text;
    EXPECT_EQ(ip.family(), c.family) << c.text;
    EXPECT_EQ(ip.ToString(), c.canonical) << c.text;
  }
}

TEST(IPAddressTest, Classification) {
  struct Case {
    const char* text;
    bool isPrivate, loopback, any;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true, false},     {"127.255.1.2", true, true, false},
      {"10.1.2.3", true, false, false},     {"172.16.0.1", true, false, false},
      {"172.31.255.255", true, false, false}, {"172.32.0.1", false, false, false},
      {"172.15.255.255", false, false, false}, {"192.168.1.1", true, false, false},
      {"192.169.0.1", false, false, false}, {"169.254.3.4", true, false, false},
      {"8.8.8.8", false, false, false},     {"0.0.0.0", false, false, true},
      {"::1", true, true, false},           {"fe80::1", true, false, false},
      {"fec0::1", false, false, false},     {"2001:db8::1", false, false, false},
      {"::", false, false, true},
  };
  for (const Case& c : cases) {
    IPAddress ip;
    ASSERT_TRUE(IPFromString(c.text, &ip)) << c.text;
    EXPECT_EQ(IPIsPrivate(ip), c.isPrivate) << c.text;
    EXPECT_EQ(IPIsLoopback(ip), c.loopback) << c.text;
    EXPECT_EQ(IPIsAny(ip), c.any) << c.text;
  }
  // A nil address is neither private nor any.
  EXPECT_FALSE(IPIsPrivate(IPAddress()));
  EXPECT_FALSE(IPIsAny(IPAddress()));
  EXPECT_EQ(IPAddress(0x7F000001u).ToString(), "127.0.0.1");
  EXPECT_EQ(IPAddress(0x7F000001u).v4AddressAsHostOrderInteger(), 0x7F000001u);
}

TEST(SocketAddressTest, HostNamesStayNamesAndNeverBecomeAnyAddress) {
  SocketAddress named("server.example", 8000);
  EXPECT_TRUE(named.IsUnresolvedIP());
  EXPECT_TRUE(named.ipaddr().IsNil());
  EXPECT_FALSE(named.IsAnyIP());
  EXPECT_EQ(named.ToString(), "server.example:8000");
  sockaddr_storage ss;
  // An unresolved name yields length 0 instead of a zeroed sockaddr that would mean 0.0.0.0.
  EXPECT_EQ(named.ToSockAddrStorage(&ss), 0u);  // nothing to send to

  // An empty host is neither a literal nor a name, so the address is nil.
  SocketAddress empty("", 80);
  EXPECT_TRUE(empty.IsNil());
  EXPECT_EQ(empty.ToSockAddrStorage(&ss), 0u);

  named.SetResolvedIP(IPAddress(0x7F000002u));
  EXPECT_EQ(named.hostname(), "server.example");
  // Once resolved, the IP is printed while hostname() still returns the name.
  EXPECT_EQ(named.ToString(), "127.0.0.2:8000");
  named.SetIP("127.0.0.3");
  EXPECT_EQ(named.hostname(), "");
  // SetIP with a literal drops the name, so the address equals one built from the host-order
  // integer.
  EXPECT_EQ(named, SocketAddress(0x7F000003u, 8000));
}

TEST(SocketAddressTest, FromStringAcceptsHostPortForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // The host column is compared with HostAsURIString, so IPv6 is expected in brackets, and every
  // refused text must leave "" and port 0.
  const Case cases[] = {
      {"127.0.0.1:80", true, "127.0.0.1", 80},
      {"[::1]:65535", true, "[::1]", 65535},
      {"name.local:0", true, "name.local", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":80", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:8a", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"::1:80", false, "", 0},
      {"[name]:80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    EXPECT_EQ(a.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(a.HostAsURIString(), c.host) << c.text;
    EXPECT_EQ(a.port(), c.port) << c.text;
  }
}

TEST(SocketAddressTest, SockAddrRoundTrip) {
  // Both families survive ToSockAddrStorage followed by FromSockAddr, compared both with == and as
  // text.
  for (const char* text : {"127.0.0.1:4000", "[::1]:4001"}) {
    SocketAddress a;
    ASSERT_TRUE(a.FromString(text));
    sockaddr_storage ss;
    const socklen_t len = a.ToSockAddrStorage(&ss);
    ASSERT_GT(len, 0u);
    SocketAddress b;
    ASSERT_TRUE(b.FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.ToString(), text);
  }
  // An AF_UNIX family is refused even with a full-size buffer.
  sockaddr_storage unix{};
  unix.ss_family = AF_UNIX;
  SocketAddress c;
  EXPECT_FALSE(c.FromSockAddr(reinterpret_cast<sockaddr*>(&unix), sizeof(unix)));
  sockaddr_in shortSin{};
  shortSin.sin_family = AF_INET;
  // A length of 4 is shorter than sockaddr_in, so a matching family alone is not enough.
  EXPECT_FALSE(c.FromSockAddr(reinterpret_cast<sockaddr*>(&shortSin), 4));
}

}  // namespace
}  // namespace tavrin::rtc
