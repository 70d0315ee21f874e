// Issue tracker JSON: a bounded token scan and an escaping writer.
#include "sdk/net/issue_report.h"

#include <cstdio>

namespace tavrin {
namespace {

// Longest accepted token: the scan refuses the 257th byte, so a 256-byte token passes.
constexpr size_t kMaxTokenBytes = 256;

bool IsTokenByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Escapes quote, backslash and control bytes; bytes 0x80 and above pass through unchanged, so
// UTF-8 text stays as is.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> ParseUploadToken(std::string_view answer) {
  // Takes the first "token" key anywhere in the text, without checking which object holds it.
  const size_t key = answer.find("\"token\"");
  if (key == std::string_view::npos) return std::nullopt;
  // 7 is the length of the quoted key, so at lands just past its closing quote.
  size_t at = key + 7;
  while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t' || answer[at] == '\r' || answer[at] == '\n'))
    ++at;
  if (at >= answer.size() || answer[at] != ':') return std::nullopt;
  ++at;
  while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t' || answer[at] == '\r' || answer[at] == '\n'))
    ++at;
  if (at >= answer.size() || answer[at] != '"') return std::nullopt;
  const size_t start = ++at;
  while (at < answer.size() && answer[at] != '"') {
    if (!IsTokenByte(answer[at]) || at - start >= kMaxTokenBytes) return std::nullopt;
    ++at;
  }
  // Rejects an unterminated string and an empty token; for example "token":"" returns nullopt.
  if (at >= answer.size() || at == start) return std::nullopt;
  return std::string(answer.substr(start, at - start));
}

std::string IssueJson(const std::string& subject, const std::string& description, const std::string& token) {
  // All three texts go through JsonString, so quotes or newlines in them cannot end the JSON
  // strings early.
  return "{\"issue\":{\"fixed_version_id\":6,\"category_id\":7,\"project_id\":2,\"subject\":" + JsonString(subject) +
         ",\"description\":" + JsonString(description) + ",\"uploads\":[{\"token\":" + JsonString(token) +
         ",\"filename\":\"logcat.txt\",\"content_type\":\"plain/text\"}]}}";
}

}  // namespace tavrin
