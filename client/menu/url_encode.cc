/*
 * Writes each input byte as "%" and two lower-case hex digits, so "a" becomes "%61" and the size
 * triples.
 */
#include "client/menu/url_encode.h"

namespace tavrin {

std::string UrlEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (unsigned char c : utf8) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

}  // namespace tavrin
