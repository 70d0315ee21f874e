// Logging of a byte buffer sent or received, as hex dump or as text lines,
// for a socket adapter that records its traffic.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/logging.h"

namespace tavrin {

// Carries a run of unprintable text lines over from one call to the next,
// one counter per direction (index 1 input, 0 output).
struct TrafficLogState {
  size_t unprintable[2] = {0, 0};
};

// Writes `data` as lines "<label> << ..." (input) or "<label> >> ..." (output)
// at `severity`; nothing when the severity is below the minimum severity.
//
// Hex mode: 24 bytes a line: the bytes as characters ('.' for unprintable),
// a blank, their hex digits with a blank after every 4 bytes, and a blank; a
// short last line is padded with blanks.
//
// Text mode: the data is cut at line feeds and each printable line is written
// with trailing white space removed. A line holding "Email" or "Passwd" is
// written as "## omitted for privacy ##", and any other is passed through
// RedactFields. Lines with unprintable bytes are counted (in bytes, with their
// line feeds), as are blank lines and lines under 4 characters while such a
// run is pending; the next printable line first writes
// "## <count> consecutive unprintable ##". With `state` the count carries over
// between calls; a call with no data writes a pending count and clears it.
void LogTraffic(LoggingSeverity severity, std::string_view label, bool input,
                const void* data, size_t length, bool hexMode, TrafficLogState* state);

}  // namespace tavrin
