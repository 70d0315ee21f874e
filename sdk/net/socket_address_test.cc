// Tests of SocketAddress: which texts are IPv4 literals, and the cache key.
#include "sdk/net/socket_address.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Texts that are not strict literals stay host names, and their key repeats the text unchanged.
// Only "::1" changes, because its colon gets brackets.
TEST(SocketAddressTest, LiteralsAndHostNames) {
  struct Case {
    const char* text;
    bool literal;
    const char* key;
  } const cases[] = {
      {"127.0.0.1", true, "127.0.0.1:80"},
      {"255.255.255.255", true, "255.255.255.255:80"},
      {"localhost", false, "localhost:80"},
      {"1.2.3", false, "1.2.3:80"},
      {"1.2.3.4.5", false, "1.2.3.4.5:80"},
      {"1.2.3.256", false, "1.2.3.256:80"},
      {"01.2.3.4", false, "01.2.3.4:80"},
      {"1.2.3.0004", false, "1.2.3.0004:80"},
      {"1..3.4", false, "1..3.4:80"},
      {" 1.2.3.4", false, " 1.2.3.4:80"},
      {"::1", false, "[::1]:80"},
  };
  for (const auto& c : cases) {
    // The trace names the text of a failing case, because all cases share one loop.
    SCOPED_TRACE(c.text);
    SocketAddress a(c.text, 80);
    EXPECT_EQ(a.HasIp(), c.literal);
    EXPECT_EQ(a.CacheKey(), c.key);
  }
}

TEST(SocketAddressTest, UnicastCheck) {
  uint32_t ip = 0;
  for (const char* ok : {"1.0.0.0", "10.0.0.1", "127.0.0.1", "223.255.255.255"}) {
    ASSERT_TRUE(SocketAddress::ParseIPv4(ok, &ip));
    EXPECT_TRUE(SocketAddress::IsUnicastIPv4(ip)) << ok;
  }
  for (const char* bad : {"0.0.0.0", "0.1.2.3", "224.0.0.1", "239.1.1.1", "240.0.0.1", "255.255.255.255"}) {
    ASSERT_TRUE(SocketAddress::ParseIPv4(bad, &ip));
    EXPECT_FALSE(SocketAddress::IsUnicastIPv4(ip)) << bad;
  }
}

TEST(SocketAddressTest, ResolvedHostKeepsItsNameInTheKey) {
  SocketAddress a("cloud.example.com", 7000);
  EXPECT_TRUE(a.IsUnresolved());
  a.SetResolvedIp(0x0a000001);
  EXPECT_EQ(a.CacheKey(), "cloud.example.com:7000");
  EXPECT_EQ(a.ToString(), "10.0.0.1:7000");
}

}  // namespace
}  // namespace tavrin
