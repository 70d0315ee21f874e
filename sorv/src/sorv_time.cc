// sorv_time.cc: tick clocks and UTC calendar conversions.
#include "sorv_time.h"

#include <ctime>

namespace tavrin {

uint64_t SorvTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so unaffected by clock changes; nanoseconds are truncated to whole milliseconds.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Derived from milliseconds, so always a multiple of 1000.
uint64_t SorvTickUs() { return SorvTickMs() * 1000u; }

uint32_t SorvUptimeSec() { return static_cast<uint32_t>(SorvTickMs() / 1000u); }

// Howard Hinnant's civil calendar algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March, so January and February belong to the year before and a leap day is the
  // last day of its year.
  y -= m <= 2;
  // Floors toward minus infinity so negative years land in the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: 1 March gives (153*0+2)/5 + 1 - 1 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count of days from 0000-03-01 to 1970-01-01, which makes 1970-01-01 day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Shifts day 0 back to 0000-03-01 so the era arithmetic runs on the March-based calendar.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int SorvMKUSTime(SorvTime_t t, SorvCalendar_t* cal) {
  if (!cal) return -1;
  // Seconds of t, whose unit is microseconds; values at 2^31 seconds or above are refused.
  const uint32_t secs32 = static_cast<uint32_t>(t / 1000000u);  // truncated to 32 bits
  if (secs32 >= 0x80000000u) return -1;
  const int64_t secs = secs32;
  const int64_t days = secs / 86400;
  const int64_t rem = secs % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  cal->year = static_cast<uint16_t>(y);
  cal->month = static_cast<uint8_t>(m);
  cal->day = static_cast<uint8_t>(d);
  // Day 0 is a Thursday, so (0 + 4) % 7 = 4, with 0 being Sunday.
  cal->weekday = static_cast<uint8_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  cal->hour = static_cast<uint8_t>(rem / 3600);
  cal->minute = static_cast<uint8_t>(rem / 60 % 60);
  cal->second = static_cast<uint8_t>(rem % 60);
  return 0;
}

int64_t SorvMKTime(const SorvCalendar_t* cal) {
  // Years 1970 to 2038 inclusive; second 60 is allowed for a leap second.
  if (!cal || cal->year < 1970 || cal->year > 2038) return -1;
  if (cal->month < 1 || cal->month > 12 || cal->day < 1 || cal->day > 31) return -1;
  if (cal->hour > 23 || cal->minute > 59 || cal->second > 60) return -1;
  const int64_t days = DaysFromCivil(cal->year, cal->month, cal->day);
  // 2016-03-31 23:30:00 gives 16891 * 86400 + 84600 = 1459467000.
  return days * 86400 + cal->hour * 3600 + cal->minute * 60 + cal->second;
}

}  // namespace tavrin
