// HttpUrl: parsing of request URLs and redirect locations.
#include "base/http_url.h"

#include <cctype>

namespace tavrin::rtc {
namespace {

// At most five digits keeps value at or below 99999, so it cannot wrap; 0 and values above 65535
// are refused.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Any blank, control or non-ASCII byte, '@' or backslash refuses the authority, so "user:pw@h"
// never yields a host.
bool ParseAuthority(std::string_view authority, HttpUrl* out) {
  if (authority.empty()) return false;
  for (unsigned char c : authority)
    if (c <= 0x20 || c >= 0x7f || c == '@' || c == '\\') return false;  // no credentials
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    // close == 1 is "[]", an empty host.
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // "h:8080" splits into host "h" and port "8080"; an unbracketed "::1" keeps a colon in its
    // host and is refused.
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty() || host.find(':') != std::string_view::npos) return false;
    }
  }
  if (host.empty()) return false;
  out->host = std::string(host);
  // Reads out->scheme, so the caller must set the scheme first; an explicit port then overwrites
  // this default.
  out->port = out->https() ? 443 : 80;
  return port.empty() || ParsePort(port, &out->port);
}

}  // namespace

std::string HttpUrl::Origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + std::to_string(port);
}

bool IsValidRequestTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f || c == '#') return false;
  return true;
}

bool ParseHttpUrl(std::string_view text, HttpUrl* out) {
  // Built locally and moved to *out only on success, so a failed parse leaves *out unchanged.
  HttpUrl url;
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  for (char c : text.substr(0, schemeEnd))
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url.scheme != "http" && url.scheme != "https") return false;
  std::string_view rest = text.substr(schemeEnd + 3);
  size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  size_t pathStart = rest.find_first_of("/?");
  if (!ParseAuthority(rest.substr(0, pathStart), &url)) return false;
  url.target = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
  if (url.target.front() == '?') url.target.insert(0, "/");
  if (!IsValidRequestTarget(url.target)) return false;
  *out = std::move(url);
  return true;
}

bool IsHttpUrl(std::string_view text) {
  HttpUrl parsed;
  return ParseHttpUrl(text, &parsed);
}

bool ResolveHttpLocation(const HttpUrl& base, std::string_view location, HttpUrl* out) {
  if (location.find("://") != std::string_view::npos) return ParseHttpUrl(location, out);
  if (location.substr(0, 2) == "//") return ParseHttpUrl(base.scheme + ":" + std::string(location), out);
  // Copying base keeps its scheme, host and port for path-only locations.
  HttpUrl url = base;
  size_t fragment = location.find('#');
  if (fragment != std::string_view::npos) location = location.substr(0, fragment);
  if (location.empty()) return false;
  if (location.front() == '/') {
    url.target = std::string(location);
  } else {
    // The query goes before the last '/' is sought: "/pics/day/x.jpg?k=1" gives "/pics/day/".
    std::string folder = base.target.substr(0, base.target.find('?'));
    folder.erase(folder.rfind('/') + 1);
    url.target = folder + std::string(location);
  }
  // Dot segments are kept as written, e.g. "/pics/day/../up.jpg"; only the request-line rules are
  // checked.
  if (!IsValidRequestTarget(url.target)) return false;
  *out = std::move(url);
  return true;
}

}  // namespace tavrin::rtc
