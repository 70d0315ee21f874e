// The local calendar day of a message time as a half-open range
// [start, end): start is the local midnight at or before the time, end the
// next local midnight (23 or 25 hours later on a clock change). The list,
// the local delete and the server request all use this same range, so a
// message at exactly the next midnight belongs to the next day everywhere.
#pragma once

#include <cstdint>

namespace tavrin {

struct LocalDayRange {
  int64_t start = 0;
  int64_t end = 0;  // excluded
  bool Contains(int64_t t) const { return start <= t && t < end; }
};

// {0, 0} (containing nothing) when the time has no local form.
LocalDayRange LocalDayOf(int64_t timeStamp);

}  // namespace tavrin
