// Control-character escaping and secret redaction for log text.
#include "base/log_text.h"

#include <cctype>

namespace tavrin {
namespace {

// The cast is needed because isalnum is undefined for negative char values, such as UTF-8 bytes.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool EndsUnquotedValue(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ',' ||
         c == ';' || c == '}' || c == ']';
}

// If a secret field starts at `pos` (a word boundary), returns where its value
// begins and ends; otherwise returns false.
bool MatchField(std::string_view text, size_t pos, std::span<const std::string_view> names, size_t* valueBegin,
                size_t* valueEnd) {
  size_t wordEnd = pos;
  while (wordEnd < text.size() && IsWordChar(text[wordEnd])) ++wordEnd;
  const std::string_view word = text.substr(pos, wordEnd - pos);
  bool known = false;
  for (std::string_view name : names) known = known || EqualsNoCase(word, name);
  if (!known) return false;

  size_t i = wordEnd;
  // A name preceded by a double quote must also be closed by one, as in "password": so "pass x=1
  // is rejected.
  const bool quotedName = pos > 0 && text[pos - 1] == '"';
  if (quotedName) {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // For "pass is not a field", the next character after the blank is 'i', so no field is matched.
  if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return false;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

  if (i < text.size() && text[i] == '"') {
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += (text[j] == '\\') ? 2 : 1;
    *valueBegin = i + 1;
    *valueEnd = j < text.size() ? j : text.size();
    return true;
  }
  size_t j = i;
  while (j < text.size() && !EndsUnquotedValue(text[j])) ++j;
  *valueBegin = i;
  *valueEnd = j;
  return true;
}

}  // namespace

std::string EscapeControlChars(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 and up fall in this branch, so UTF-8 passes unchanged.
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // The high and low nibble each index the digit table, for example 0x1b gives "1b".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string Redacted(std::string_view secret) {
  return secret.empty() ? std::string() : std::string(kRedactedText);
}

std::string RedactFields(std::string_view text, std::initializer_list<std::string_view> names) {
  return RedactFields(text, std::span<const std::string_view>(names.begin(), names.size()));
}

std::string RedactFields(std::string_view text, std::span<const std::string_view> names) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // A name is tried only where a word starts, so "bypass" is never matched at its inner "pass".
    const bool wordStart = IsWordChar(text[pos]) && (pos == 0 || !IsWordChar(text[pos - 1]));
    size_t valueBegin = 0;
    size_t valueEnd = 0;
    if (wordStart && MatchField(text, pos, names, &valueBegin, &valueEnd)) {
      // Copies the name, the quotes, the blanks and the separator, up to where the value begins.
      out.append(text.substr(pos, valueBegin - pos));
      if (valueEnd > valueBegin) out += kRedactedText;
      // Continuing at valueEnd leaves the closing quote or the terminator to be copied by the next
      // pass as an ordinary separator.
      pos = valueEnd;
      continue;
    }
    // Copy the rest of this word (or the single separator) unchanged.
    size_t next = pos + 1;
    // The rest of an unmatched word is copied whole, so its interior is never tested; "passport"
    // stays as it is.
    if (wordStart) {
      while (next < text.size() && IsWordChar(text[next])) ++next;
    }
    out.append(text.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

}  // namespace tavrin
