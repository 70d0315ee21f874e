// sorv_time_test.cc: tick clocks and UTC calendar arithmetic, which must not
// depend on the process's time zone.
#include "sorv_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tcluster.h"

namespace tavrin {
namespace {

// Microseconds per second, the unit of SorvTime_t.
constexpr uint64_t kUs = 1000000;

class TimeZoneTest : public ::testing::Test {
 protected:
  // A zone with a half-hour offset and summer time makes any use of local time shift the results;
  // the old TZ is saved to restore.
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "America/St_Johns", 1);  // -3:30, with summer time
    tzset();
  }
  void TearDown() override {
    // Unsets TZ when it was absent before, so later tests see the same zone as at start.
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeZoneTest, HourSlotsAreUtc) {
  // Year counts from 1970 (46 is 2016); slot is the hour of the month, (day - 1) * 24 + hour, e.g.
  // 31 March 23:30 gives 30 * 24 + 23 = 743.
  struct Case { uint64_t secs; uint8_t year, month; uint32_t slot; };
  const Case cases[] = {
      {1459467000, 46, 3, 743},  // 2016-03-31 23:30 UTC: last hour of a 31-day month
      {1459468800, 46, 4, 0},    // 2016-04-01 00:00 UTC
      {0, 0, 1, 0},              // 1970-01-01 00:00
      {951868799, 30, 2, 695},   // 2000-02-29 23:59:59, leap day
      {2147483647, 68, 1, 435},  // 2038-01-19 03:14:07, the last second
  };
  for (const Case& c : cases) {
    SorvSlot s{};
    // The last microsecond of the second must still fall in the same hour slot.
    ASSERT_TRUE(SorvTimeToSlot(c.secs * kUs + 999999, &s)) << c.secs;
    EXPECT_EQ(c.year, s.year) << c.secs;
    EXPECT_EQ(c.month, s.month) << c.secs;
    EXPECT_EQ(c.slot, s.slot) << c.secs;
    SorvTime_t start = 0;
    ASSERT_TRUE(SorvSlotToTime(s.year, s.month, s.slot, &start));
    // The start of a slot is the time rounded down to its hour.
    EXPECT_EQ((c.secs - c.secs % 3600) * kUs, start) << c.secs;
  }
  SorvTime_t t = 0;
  ASSERT_TRUE(SorvSlotToTime(46, 3, 743, &t));
  EXPECT_EQ(1459465200u * kUs, t);  // 2016-03-31 23:00:00 UTC
  // March has 31 * 24 = 744 hours, slots 0 to 743, so 744 is refused.
  EXPECT_FALSE(SorvSlotToTime(46, 3, 744, &t));
}

TEST_F(TimeZoneTest, CalendarLimits) {
  SorvCalendar_t cal{};
  EXPECT_EQ(-1, SorvMKUSTime(0, nullptr));
  // 2^31 seconds is the first value refused.
  EXPECT_EQ(-1, SorvMKUSTime(2147483648ull * kUs, &cal));  // 2^31 seconds
  ASSERT_EQ(0, SorvMKUSTime(0, &cal));
  EXPECT_EQ(1970, cal.year);
  EXPECT_EQ(4, cal.weekday);  // a Thursday
  ASSERT_EQ(0, SorvMKUSTime(1459467000ull * kUs, &cal));
  EXPECT_EQ(2016, cal.year);
  EXPECT_EQ(31, cal.day);
  EXPECT_EQ(23, cal.hour);
  EXPECT_EQ(30, cal.minute);
  EXPECT_EQ(4, cal.weekday);
  // Converting the calendar back gives the original seconds.
  EXPECT_EQ(1459467000, SorvMKTime(&cal));
  cal.year = 1969;
  EXPECT_EQ(-1, SorvMKTime(&cal));
  cal.year = 2039;
  EXPECT_EQ(-1, SorvMKTime(&cal));
  EXPECT_EQ(-1, SorvMKTime(nullptr));
}

TEST(TickTest, TicksAre64BitMilliseconds) {
  const uint64_t a = SorvTickUs();
  const uint64_t b = SorvTickUs();
  EXPECT_LE(a, b);
  // Microsecond ticks are built from milliseconds, so they end in three zeros.
  EXPECT_EQ(0u, a % 1000);
  EXPECT_EQ(static_cast<uint32_t>(SorvTickMs() / 1000), SorvUptimeSec());
}

}  // namespace
}  // namespace tavrin
