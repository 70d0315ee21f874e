// Tests of FormatTime under fixed time zones.
#include "base/time_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace tavrin {
namespace {

// Sets TZ for one test and restores it afterwards.
class TimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(TimeFormatTest, BothFormsInFixedZones) {
  struct Case {
    const char* tz;
    uint64_t micros;
    const char* readable;
    const char* compact;
  } cases[] = {
      // local 2016-03-05 07:08:09.5 at UTC+8: the half second is dropped
      {"<+08>-8", 1457132889500000ULL, "2016-03-05 07:08:09", "20160305070809"},
      {"UTC0", 1457132889999999ULL, "2016-03-04 23:08:09", "20160304230809"},
      {"UTC0", 0, "1970-01-01 00:00:00", "19700101000000"},
      {"<-05>5", 0, "1969-12-31 19:00:00", "19691231190000"},
      {"UTC0", 253402300799000000ULL, "9999-12-31 23:59:59", "99991231235959"},
  };
  for (const Case& c : cases) {
    UseZone(c.tz);
    EXPECT_EQ(FormatTime(c.micros, true), c.readable) << c.tz << " " << c.micros;
    EXPECT_EQ(FormatTime(c.micros, false), c.compact) << c.tz << " " << c.micros;
  }
}

// Times with no four-digit local year give the all-zero form, never a crash
// or a file name of another shape.
TEST_F(TimeFormatTest, OutOfRangeFallsBack) {
  UseZone("UTC0");
  const uint64_t cases[] = {
      253402300800000000ULL,                       // year 10000
      UINT64_MAX,                                  // far beyond
      static_cast<uint64_t>(int64_t{-1}),          // a negative int64 time
      static_cast<uint64_t>(INT64_MIN),
  };
  for (uint64_t micros : cases) {
    EXPECT_EQ(FormatTime(micros, true), kUnknownTimeReadable) << micros;
    EXPECT_EQ(FormatTime(micros, false), kUnknownTimeCompact) << micros;
  }
  EXPECT_EQ(std::string(kUnknownTimeCompact).size(), 14u);
}

}  // namespace
}  // namespace tavrin
