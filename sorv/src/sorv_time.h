// sorv_time.h: 64-bit tick clocks and UTC calendar arithmetic, independent
// of the process's time zone.
#ifndef SORV_SRC_SORV_TIME_H_
#define SORV_SRC_SORV_TIME_H_

#include <cstdint>

#include "sorv.h"

namespace tavrin {

// Calendar of a time (8 bytes as the library passes it around).
struct SorvCalendar_t {
  uint16_t year;
  uint8_t month;    // 1..12
  uint8_t day;      // 1..31
  uint8_t weekday;  // 0 = Sunday
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
static_assert(sizeof(SorvCalendar_t) == 8);

uint64_t SorvTickMs();
// Millisecond tick x 1000: the descriptor stamp; 64 bits, never wraps.
uint64_t SorvTickUs();
// Millisecond tick / 1000 (its low byte stamps data clusters).
uint32_t SorvUptimeSec();
// UTC calendar of t; -1 without a record or when the seconds reach 2^31.
int SorvMKUSTime(SorvTime_t t, SorvCalendar_t* cal);
// Seconds since 1970 of a UTC calendar; -1 outside the years 1970 to 2038.
int64_t SorvMKTime(const SorvCalendar_t* cal);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d);

}  // namespace tavrin

#endif  // SORV_SRC_SORV_TIME_H_
