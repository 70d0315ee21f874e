// Hex and text traffic logging.
#include "base/log_traffic.h"

#include <string>

#include "base/log_text.h"

namespace tavrin {
namespace {

constexpr size_t kHexBytesPerLine = 24;
constexpr size_t kMinPrintableLine = 4;

bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }
// Covers the blank and \t, \n, \v, \f and \r.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void Emit(LoggingSeverity severity, std::string_view label, const char* direction,
          std::string_view text) {
  // Each line goes through a LogMessage, so control-character escaping and the sink thresholds
  // apply to traffic as well.
  LogMessage(__FILE__, __LINE__, severity).stream() << label << direction << text;
}

void EmitUnprintable(LoggingSeverity severity, std::string_view label, const char* direction,
                     size_t count) {
  Emit(severity, label, direction,
       "## " + std::to_string(count) + " consecutive unprintable ##");
}

void LogHex(LoggingSeverity severity, std::string_view label, const char* direction,
            const unsigned char* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Example: 26 bytes give two lines, and the second holds 2 bytes and 22 padded slots.
  for (size_t offset = 0; offset < length; offset += kHexBytesPerLine) {
    std::string chars;
    std::string hex;
    for (size_t i = 0; i < kHexBytesPerLine; ++i) {
      if (offset + i < length) {
        const unsigned char c = bytes[offset + i];
        chars.push_back(IsPrintable(c) ? static_cast<char>(c) : '.');
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 0xf]);
      } else {
        chars.push_back(' ');
        hex += "  ";
      }
      // A blank follows every fourth slot, padded ones included, so a line always has six groups
      // and the columns align.
      if (i % 4 == 3) hex.push_back(' ');
    }
    Emit(severity, label, direction, chars + " " + hex + " ");
  }
}

void LogText(LoggingSeverity severity, std::string_view label, const char* direction,
             const unsigned char* bytes, size_t length, size_t* pending) {
  size_t pos = 0;
  while (pos < length) {
    size_t end = pos;
    while (end < length && bytes[end] != '\n') ++end;
    // next steps past the line feed. A last fragment without one is treated as a whole line and
    // ends the buffer.
    const size_t next = end < length ? end + 1 : end;
    // A "\r" before the line feed stays in the line. IsSpace counts it, so it is trimmed later,
    // and a line of only "\r" is blank.
    const std::string_view line(reinterpret_cast<const char*>(bytes + pos), end - pos);

    bool printable = true;
    // Short lines only extend a run already pending; with no run, "ok" is written.
    if (*pending > 0 && line.size() < kMinPrintableLine) {
      printable = false;
    } else {
      bool blank = true;
      for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsSpace(c)) continue;
        blank = false;
        if (!IsPrintable(c)) printable = false;
      }
      // Blank lines likewise only extend a pending run.
      if (*pending > 0 && blank) printable = false;
    }
    if (!printable) {
      *pending += next - pos;
      pos = next;
      continue;
    }
    if (*pending > 0) {
      EmitUnprintable(severity, label, direction, *pending);
      *pending = 0;
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && IsSpace(static_cast<unsigned char>(trimmed.back()))) {
      trimmed.remove_suffix(1);
    }
    // The match is case-sensitive, so "passwd=2" is not omitted but goes to RedactFields instead.
    if (trimmed.find("Email") != std::string_view::npos ||
        trimmed.find("Passwd") != std::string_view::npos) {
      Emit(severity, label, direction, "## omitted for privacy ##");
    } else {
      Emit(severity, label, direction, RedactFields(trimmed));
    }
    pos = next;
  }
}

}  // namespace

void LogTraffic(LoggingSeverity severity, std::string_view label, bool input,
                const void* data, size_t length, bool hexMode, TrafficLogState* state) {
  // Returning before pending is touched leaves any carried count as it was.
  if (!LogMessage::IsLoggable(severity)) return;
  const char* direction = input ? " << " : " >> ";
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t local = 0;
  // Without state the counter lives only for this call.
  size_t* pending = state ? &state->unprintable[input ? 1 : 0] : &local;

  // A call with no data is the way to flush a run that ended a buffer.
  if (bytes == nullptr || length == 0) {
    if (*pending > 0) EmitUnprintable(severity, label, direction, *pending);
    *pending = 0;
    return;
  }
  if (hexMode) {
    // Hex mode neither writes nor clears a pending run count.
    LogHex(severity, label, direction, bytes, length);
  } else {
    LogText(severity, label, direction, bytes, length, pending);
  }
}

}  // namespace tavrin
