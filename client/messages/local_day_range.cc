/*
 * Finds the local day holding a time stamp by zeroing its local time of day, then letting mktime
 * turn that midnight and the one a day later back into time stamps.
 */
#include "client/messages/local_day_range.h"

#include <ctime>

namespace tavrin {

LocalDayRange LocalDayOf(int64_t timeStamp) {
  const std::time_t t = static_cast<std::time_t>(timeStamp);
  std::tm day{};
  if (!localtime_r(&t, &day)) return {};
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  // Lets mktime decide daylight saving for each midnight on its own.
  day.tm_isdst = -1;
  std::tm next = day;
  next.tm_mday += 1;  // mktime carries into the month and year
  const std::time_t start = std::mktime(&day);
  const std::time_t end = std::mktime(&next);
  if (start == static_cast<std::time_t>(-1) || end == static_cast<std::time_t>(-1) || end <= start) {
    return {};
  }
  return {static_cast<int64_t>(start), static_cast<int64_t>(end)};
}

}  // namespace tavrin
