// Recording-time text forms over the C library's local-time conversion.
#include "base/time_format.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace tavrin {

std::string FormatTime(uint64_t time, bool readable) {
  const char* fallback = readable ? kUnknownTimeReadable : kUnknownTimeCompact;
  // Drops the sub-second part, so 1457132889500000 µs becomes 1457132889 s.
  const uint64_t seconds = time / 1000000u;
  // Without this check, a huge value such as a negative int64 read as unsigned could wrap into a
  // negative time_t.
  if (seconds > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return fallback;
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return fallback;
  const long long year = local.tm_year + 1900LL;
  // tm_year counts from 1900; the year check keeps "%04lld" at exactly four digits.
  if (year < 0 || year > 9999) return fallback;  // would not fit the fixed width
  char buf[32];
  // Both forms, at most 19 characters plus the NUL, fit in the 32-byte buffer.
  std::snprintf(buf, sizeof(buf),
                readable ? "%04lld-%02d-%02d %02d:%02d:%02d" : "%04lld%02d%02d%02d%02d%02d",
                year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  return buf;
}

}  // namespace tavrin
