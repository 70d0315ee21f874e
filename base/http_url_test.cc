// Tests of the URL and redirect-location parsing behind the HTTP client.
#include "base/http_url.h"

#include <gtest/gtest.h>

namespace tavrin::rtc {
namespace {

// Each case runs through both ParseHttpUrl and IsHttpUrl, which must agree; origin and target are
// checked only for accepted texts.
TEST(HttpUrlTest, ParsesWhatARequestNeedsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* origin;
    const char* target;
  };
  // Accepted rows show the default port filled in and IPv6 bracketed again; refused rows cover
  // other schemes, an empty host, credentials, ports 0, 65536 and empty, blanks, CR/LF and an
  // unclosed bracket.
  const Case cases[] = {
      {"http://a.example/x.jpg?s=1#frag", true, "http://a.example:80", "/x.jpg?s=1"},
      {"HTTPS://127.0.0.1:8443", true, "https://127.0.0.1:8443", "/"},
      {"http://h?q", true, "http://h:80", "/?q"},
      {"http://[::1]:81/p", true, "http://[::1]:81", "/p"},
      {"ftp://h/x", false, "", ""},
      {"http:///x", false, "", ""},
      {"http://user:pw@h/x", false, "", ""},
      {"http://h:0/x", false, "", ""},
      {"http://h:65536/x", false, "", ""},
      {"http://h:/x", false, "", ""},
      {"http://h/a b", false, "", ""},
      {"http://h/a\r\nX: y", false, "", ""},
      {"http://[::1/x", false, "", ""},
      {"h/x", false, "", ""},
      {"file:///etc/passwd", false, "", ""},
      {"javascript:alert(1)", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HttpUrl url;
    // ASSERT ends the test at the first mismatch, so the fields of a wrongly parsed text are never
    // compared.
    ASSERT_EQ(ParseHttpUrl(c.text, &url), c.ok);
    EXPECT_EQ(IsHttpUrl(c.text), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(url.Origin(), c.origin);
    EXPECT_EQ(url.target, c.target);
  }
}

TEST(HttpUrlTest, RedirectLocationsResolveAgainstTheRequest) {
  HttpUrl base;
  // The base has a query and a non-default port, so the relative cases show the query dropped and
  // port 8443 kept.
  ASSERT_TRUE(ParseHttpUrl("https://a.example:8443/pics/day/x.jpg?k=1", &base));
  const std::pair<const char*, const char*> cases[] = {
      {"http://b.example/y", "http://b.example:80/y"},
      {"//c.example/z", "https://c.example:443/z"},
      {"/root.jpg", "https://a.example:8443/root.jpg"},
      {"y.jpg", "https://a.example:8443/pics/day/y.jpg"},
      {"../up.jpg", "https://a.example:8443/pics/day/../up.jpg"},
  };
  for (const auto& [location, expected] : cases) {
    HttpUrl next;
    ASSERT_TRUE(ResolveHttpLocation(base, location, &next)) << location;
    EXPECT_EQ(next.ToString(), expected);
  }
  HttpUrl next;
  // An empty location, one with a blank, and an unsupported scheme are all refused.
  EXPECT_FALSE(ResolveHttpLocation(base, "", &next));
  EXPECT_FALSE(ResolveHttpLocation(base, "/a b", &next));
  EXPECT_FALSE(ResolveHttpLocation(base, "gopher://x/", &next));
}

}  // namespace
}  // namespace tavrin::rtc
