/*
 * Counts and cuts UTF-8 text by its lead bytes, rewrites carriage returns and tabs the way the
 * service expects, builds the request path, and reads the port override from the environment.
 */
#include "client/menu/feedback_request.h"

#include <cstdlib>

#include "base/string_helpers.h"
#include "client/menu/url_encode.h"

namespace tavrin {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. Every other byte starts a code point.
bool IsContinuationByte(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

size_t CountChars(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if (!IsContinuationByte(c)) ++n;
  return n;
}

std::string FirstChars(std::string_view utf8, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (IsContinuationByte(static_cast<unsigned char>(utf8[i]))) continue;
    // Cuts at the lead byte of code point count+1. For example, with the two-byte character, then
    // a three-byte one, then "!", a count of 1 cuts at byte 2.
    if (seen == count) return std::string(utf8.substr(0, i));
    ++seen;
  }
  return std::string(utf8);
}

std::string FeedbackContent(std::string text) {
  // Carriage returns go first, so "\r\n" becomes "&nbsp\n".
  ReplaceAll(text, "\r", "&nbsp");
  ReplaceAll(text, "\t", "&nbsp");
  return text;
}

std::string FeedbackRequestPath(const std::string& sessionId, const std::string& content) {
  return "/index.php?mod=client&act=feedback&sessid=" + sessionId + "&content=" + UrlEncode(content);
}

int FeedbackPort() {
  const char* text = std::getenv("TAVRIN_FEEDBACK_PORT");
  if (!text || !*text) return kFeedbackPort;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // The whole value must be decimal digits giving 1 to 65535. For example, "8080" is taken, while
  // "80x" falls back to 80.
  return (*end == '\0' && port > 0 && port < 65536) ? static_cast<int>(port) : kFeedbackPort;
}

}  // namespace tavrin
