// The segment list and the play-time follower: overlaps refused, video days
// once each in arrival order, the ruler following a report outside it, a
// report past midnight moving the day, and stale reports after a seek.
#include "client/history/history_play_follower.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tavrin::history {
namespace {

Segment MaySeg(int d, int h, int mi, int duration) { return {{2024, 5, d, h, mi, 0}, 0, duration}; }

class PlayFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  static int64_t At(int d, int h, int m, int s) { return ToUnix({2024, 5, d, h, m, s}); }
};

TEST_F(PlayFollowerTest, SegmentListDaysAndOverlaps) {
  SegmentList list;
  EXPECT_TRUE(list.Add(MaySeg(2, 10, 0, 600)));
  EXPECT_TRUE(list.Add(MaySeg(1, 9, 0, 600)));
  EXPECT_FALSE(list.Add(MaySeg(2, 10, 5, 60)));  // inside the first
  EXPECT_TRUE(list.Add(MaySeg(2, 10, 0, 60)));   // same start
  EXPECT_TRUE(list.Add(MaySeg(2, 12, 0, 60)));
  EXPECT_EQ(list.Get().size(), 4u);
  const std::vector<Date> days = list.VideoDays();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], (Date{2024, 5, 2}));
  EXPECT_EQ(days[1], (Date{2024, 5, 1}));
}

TEST_F(PlayFollowerTest, RulerAndDayFollowTheReports) {
  PlayFollower f;
  const LocalDateTime day{2024, 5, 1};
  EXPECT_FALSE(f.Report(0, {}, day, 8, 12, 0, 86400).applied);
  // 13:05 while 8..12 is shown: 12..16, thumb at 65 minutes of 4 hours.
  FollowResult r = f.Report(At(1, 13, 5, 0), {}, day, 8, 12, 0, 86400);
  EXPECT_TRUE(r.applied && r.hours_changed && !r.day_changed);
  EXPECT_EQ(r.first_hour, 12);
  EXPECT_EQ(r.last_hour, 16);
  EXPECT_EQ(r.slider_value, 86400 * 65 / 240);
  // Past midnight: the next day, hours 0..4.
  r = f.Report(At(2, 0, 0, 30), {}, day, 20, 24, 0, 86400);
  EXPECT_TRUE(r.day_changed && r.hours_changed);
  EXPECT_EQ(r.day.day, 2);
  EXPECT_EQ(r.first_hour, 0);
  // A zero-hour ruler never divides by zero.
  r = f.Report(At(1, 9, 0, 0), {}, day, 9, 9, 0, 86400);
  EXPECT_TRUE(r.applied);
}

TEST_F(PlayFollowerTest, StaleReportsAfterSeeks) {
  const std::vector<Segment> segs = {MaySeg(1, 8, 0, 4 * 3600)};
  const LocalDateTime day{2024, 5, 1};
  PlayFollower f;
  ASSERT_TRUE(f.Report(At(1, 9, 0, 0), segs, day, 8, 12, 0, 86400).applied);
  f.Seek({2024, 5, 1, 10, 0, 0});  // forward
  EXPECT_FALSE(f.Report(At(1, 9, 0, 5), segs, day, 8, 12, 0, 86400).applied);
  EXPECT_TRUE(f.Seeking());
  EXPECT_TRUE(f.Report(At(1, 10, 0, 0), segs, day, 8, 12, 0, 86400).applied);
  EXPECT_FALSE(f.Seeking());
  f.Seek({2024, 5, 1, 8, 0, 0});  // back from 10:00
  EXPECT_FALSE(f.Report(At(1, 10, 0, 1), segs, day, 8, 12, 0, 86400).applied);
  const FollowResult r = f.Report(At(1, 8, 0, 1), segs, day, 8, 12, 0, 86400);
  EXPECT_TRUE(r.applied);
  EXPECT_EQ(r.slider_value, 6);
  EXPECT_FALSE(f.Seeking());
}

}  // namespace
}  // namespace tavrin::history
