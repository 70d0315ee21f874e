// HttpUrl: an http or https URL split for a request: scheme, host, port and
// the request target, with the checks every request made from outside text
// needs (no credentials, no blanks or control bytes, a valid port).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::rtc {

struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // a name, an IPv4 literal or an IPv6 literal without brackets
  uint16_t port = 0;   // 80 or 443 when the URL names none
  std::string target;  // "/path?query", never empty, no fragment

  bool https() const { return scheme == "https"; }
  // "scheme://host:port" (IPv6 in brackets).
  std::string Origin() const;
  std::string ToString() const { return Origin() + target; }
};

// Parses "http[s]://host[:port][/target]". False for anything else.
bool ParseHttpUrl(std::string_view text, HttpUrl* out);

// Whether `text` is such a URL: the test for addresses from outside that
// may be fetched or handed to a browser (file:, javascript:, credentials,
// blanks and the like are refused).
bool IsHttpUrl(std::string_view text);

// The URL a redirect's Location names, taken relative to `base`: an absolute
// URL, "//host/...", "/path" or a path relative to base's folder.
bool ResolveHttpLocation(const HttpUrl& base, std::string_view location, HttpUrl* out);

// Whether `target` may go on a request line as it is: starts with "/", no
// blanks, control bytes or fragment.
bool IsValidRequestTarget(std::string_view target);

}  // namespace tavrin::rtc
